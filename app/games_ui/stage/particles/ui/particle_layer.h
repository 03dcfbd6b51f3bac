// The particle layer view: steps its controller on a frame ticker (at most
// 50 ms a step, so a stalled frame does not fling particles) while any
// particle lives, and repaints when the controller says so. Transparent to
// the pointer.
#pragma once

#include <QWidget>

#include <memory>

#include "base/subscription.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class FxController;

class FxLayer final : public QWidget {
 public:
  explicit FxLayer(FxController& controller, QWidget* parent = nullptr);
  FxLayer(FxController& controller, base::Scheduler& scheduler, const base::Clock& clock,
          QWidget* parent = nullptr);
  ~FxLayer() override;

  ui::FrameTicker& ticker() { return *ticker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void wake();
  void tick(double elapsedMs);

  FxController& controller_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription sub_;
  double lastMs_ = 0;
};

}  // namespace qv::stage
