// The stage's liquid layer over the board: ticks the liquid controller on
// every frame (every second one at lite quality), stills it under reduced
// motion, and paints it through the field painter. Transparent to the
// pointer; touches reach the controller through the stage's liquid.
#pragma once

#include <QWidget>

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

class LiquidField final : public QWidget {
 public:
  LiquidField(LiquidController& controller, LiquidSpec spec, double intensity,
              base::Scheduler& scheduler, const base::Clock& clock, QWidget* parent = nullptr);
  ~LiquidField() override;

  // New inputs from the stage's build; the ticker follows the controller's
  // reduced-motion state.
  void setInputs(LiquidSpec spec, double intensity);
  // The program to draw with; null: the CPU painter.
  void setProgram(LiquidProgram* program);
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  int frames() const noexcept { return frames_; }
  double intensity() const noexcept { return intensity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void syncTicker();
  void frame(double elapsedMs);

  LiquidController& controller_;
  LiquidSpec spec_;
  double intensity_;
  LiquidProgram* program_ = nullptr;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription sub_;
  int frames_ = 0;
  bool drew_ = false;
};

}  // namespace qv::stage
