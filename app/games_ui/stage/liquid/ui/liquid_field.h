// The stage's liquid layer over the board: ticks the liquid controller on
// every frame (every second one at lite quality) while impulses live, on
// the time since it was made, stills it under reduced motion, and paints it through the field
// painter, with the liquid shader once it has loaded (never at minimal quality) and the CPU painter
// until then or without it. Transparent to the pointer; touches reach the controller through the
// stage's liquid.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "base/subscription.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class LiquidController;
class LiquidProgram;
class LiquidShader;

class LiquidField final : public QWidget {
 public:
  // `shader` null: the process's.
  LiquidField(LiquidController& controller, LiquidSpec spec, double intensity,
              base::Scheduler& scheduler, const base::Clock& clock, LiquidShader* shader = nullptr,
              QWidget* parent = nullptr);
  ~LiquidField() override;

  // New inputs from the stage's build; the ticker follows the controller's
  // reduced-motion state and runs only while impulses live.
  void setInputs(LiquidSpec spec, double intensity);
  // The program to draw with; null: the CPU painter. The loaded shader
  // sets it.
  void setProgram(std::shared_ptr<LiquidProgram> program);
  LiquidProgram* program() const noexcept { return program_.get(); }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  int frames() const noexcept { return frames_; }
  double intensity() const noexcept { return intensity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void syncTicker();
  void frame();
  // Seconds since the field was made.
  double now() const;

  LiquidController& controller_;
  const base::Clock& clock_;
  LiquidSpec spec_;
  double intensity_;
  std::int64_t originUs_;
  std::shared_ptr<LiquidProgram> program_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription sub_;
  int frames_ = 0;
  bool drew_ = false;
};

}  // namespace qv::stage
