/*
 * Runs a callback from a repeating scheduler timer that exists only while the ticker is running,
 * not manual and not hidden. Starting, showing the widget, leaving manual mode and changing the
 * period go through arm, the one place that creates the timer. Each tick reads the clock instead
 * of counting periods, so late ticks do not make the reported time drift.
 */
#include "base/ui/frame_ticker.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <utility>

#include "base/clock.h"
#include "base/qt_scheduler.h"

namespace qv::ui {

// Follows the owner widget's hide and show.
class FrameTicker::Watch final : public QObject {
 public:
  explicit Watch(FrameTicker& ticker) : ticker_(ticker) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt also sends Hide to a child when its parent hides, so the ticker pauses with any ancestor.
    if (event->type() == QEvent::Hide) ticker_.setHidden(true);
    if (event->type() == QEvent::Show) ticker_.setHidden(false);
    return QObject::eventFilter(watched, event);
  }

 private:
  FrameTicker& ticker_;
};

namespace {

const base::Clock& systemClock() {
  static const base::RealClock clock;
  return clock;
}

}  // namespace

// ownScheduler_ must stay declared before scheduler_, which binds to the object it owns.
FrameTicker::FrameTicker(QObject* owner, OnTick onTick)
    : ownScheduler_(std::make_unique<base::QtScheduler>()),
      scheduler_(*ownScheduler_),
      clock_(systemClock()),
      onTick_(std::move(onTick)) {
  if (auto* widget = qobject_cast<QWidget*>(owner)) {
    watch_ = std::make_unique<Watch>(*this);
    widget->installEventFilter(watch_.get());
    // A new widget counts as hidden until first shown; the attribute limits this to an explicit
    // hide, so a ticker may run before the first show.
    hidden_ = widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
  }
}

FrameTicker::FrameTicker(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock,
                         OnTick onTick)
    : scheduler_(scheduler), clock_(clock), onTick_(std::move(onTick)) {
  if (auto* widget = qobject_cast<QWidget*>(owner)) {
    watch_ = std::make_unique<Watch>(*this);
    widget->installEventFilter(watch_.get());
    hidden_ = widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
  }
}

FrameTicker::~FrameTicker() {
  timer_.cancel();
  // The filter goes with watch_; Qt drops destroyed filters by itself.
}

void FrameTicker::start() {
  if (running_) return;
  running_ = true;
  startUs_ = clock_.monotonicUs();
  arm();
}

void FrameTicker::stop() {
  running_ = false;
  timer_.cancel();
}

std::int64_t FrameTicker::elapsedUs() const noexcept {
  return running_ ? clock_.monotonicUs() - startUs_ : 0;
}

void FrameTicker::setManual(bool manual) {
  manual_ = manual;
  if (manual_) {
    timer_.cancel();
  } else {
    arm();
  }
}

// Ignores the manual and hidden flags; only a stopped ticker drops the call.
void FrameTicker::tickAt(double elapsedMs) {
  if (running_ && onTick_) onTick_(elapsedMs);
}

void FrameTicker::arm() {
  if (!running_ || manual_ || hidden_) return;
  if (timer_.active()) return;
  timer_ = scheduler_.every(period_, [this] { tick(); });
}

void FrameTicker::setPeriod(base::Millis period) {
  if (period.count() < 1) period = base::Millis(1);
  if (period == period_) return;
  period_ = period;
  // Without an active timer the new period is just stored for the next arm.
  if (timer_.active()) {
    timer_.cancel();
    arm();
  }
}

void FrameTicker::tick() {
  if (!running_ || hidden_) return;
  const double ms = static_cast<double>(elapsedUs()) / 1000.0;
  if (onTick_) onTick_(ms);
}

void FrameTicker::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (hidden_) {
    timer_.cancel();
  } else {
    // startUs_ is untouched: hidden at 100 ms and shown at 500, the next tick reports at least
    // 500.
    arm();
  }
}

}  // namespace qv::ui
