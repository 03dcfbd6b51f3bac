// Makes a board throb with a red frame in the last three seconds of one's
// own running turn, when the style's extras ask for the pulse and motion
// is not reduced. Off, the board is shown as it is.
#pragma once

#include <QWidget>

#include <memory>

#include "base/scheduler.h"
#include "base/ui/effect_slot.h"

namespace qv::base {
class Clock;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class PulseEffect;
class StageScope;

class StagePulse final : public QWidget {
 public:
  static constexpr double kPeriodMs = 1200;
  static constexpr base::Millis kPoll{200};

  // Takes the board. The pulse finds its stage through the scope above it.
  StagePulse(QWidget* board, base::Scheduler& scheduler, const base::Clock& clock,
             QWidget* parent = nullptr);
  ~StagePulse() override;

  // The pulse's condition at this moment.
  bool wanted() const;
  // The controller's value (0..1, forward and back) and its eased form.
  double value() const noexcept { return c_; }
  double eased() const noexcept;
  bool running() const noexcept;
  QWidget* board() const noexcept { return board_; }
  // One poll (the 200 ms timer runs it).
  void poll();

 private:
  void tick(double ms);
  void syncEffect();

  QWidget* board_;
  base::TimerHandle timer_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  double c_ = 0;
  ui::EffectSlot<PulseEffect> effect_{this};
  friend class PulseEffect;
};

}  // namespace qv::stage
