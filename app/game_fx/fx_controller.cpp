/*
 * Holds the live events of one event-driven effect. A trigger goes to the governor first, and only
 * an admitted one is stamped with the controller's stopwatch and stored; the governor is asked at
 * its own time source, so the two clocks need not agree. One expiry timer serves all events: each
 * trigger restarts it, and its firing prunes and re-arms while events remain.
 */
#include "game_fx/fx_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv::fx {

FxController::FxController(base::Scheduler& scheduler, const base::Clock& clock)
    : FxController(scheduler, clock, FlashGovernor::shared(), &FlashGovernor::clock) {}

FxController::FxController(base::Scheduler& scheduler, const base::Clock& clock,
                           FlashGovernor& governor, std::function<double()> governorTime)
    : scheduler_(&scheduler),
      watch_(clock),
      governor_(&governor),
      governorTime_(std::move(governorTime)) {}

FxController::~FxController() {
  dispose();
}

bool FxController::trigger(const FxDescriptor& descriptor, double x, double y, double intensity) {
  if (disposed_) return false;
  const double strength = std::clamp(intensity, 0.0, 1.0);
  if (!governor_->admit(descriptor.flashClass, governorTime_(), descriptor.life,
                        descriptor.flashWeight * strength)) {
    return false;
  }
  events_.push_back({x, y, now(), strength});
  const auto slots = static_cast<std::size_t>(std::max(descriptor.slots, 0));
  // With 3 slots a fourth event pushes out the first; with 0 slots even the new one goes.
  if (events_.size() > slots) {
    events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(slots));
  }
  arm(descriptor.life > 0 ? descriptor.life : 1);
  notify();
  return true;
}

bool FxController::prune(double life) {
  const double t = now();
  // The comparison is strict: an event aged exactly `life` stays.
  std::erase_if(events_, [&](const FxEvent& e) { return t - e.at > life; });
  return !events_.empty();
}

base::Subscription FxController::listen(std::function<void()> listener) {
  if (!changed_) return {};
  return changed_->subscribe(std::move(listener));
}

void FxController::dispose() {
  disposed_ = true;
  timer_.cancel();
  changed_.reset();
}

void FxController::arm(double life) {
  if (disposed_) return;
  maxLife_ = std::max(maxLife_, life);
  timer_.cancel();
  // At a longest life of 1.2 s this gives 1450 ms; the extra 250 ms lets the newest event age past
  // prune's limit before the timer fires.
  const auto ms = std::llround(maxLife_ * 1000 + 250);
  timer_ = scheduler_->after(base::Millis(ms), [this] { expire(); });
}

void FxController::expire() {
  if (disposed_) return;
  // Armed before listeners hear of it, so one that disposes or destroys the
  // controller leaves no timer behind.
  if (prune(maxLife_)) arm(maxLife_);
  notify();
}

void FxController::notify() {
  if (changed_) changed_->emit();
}

}  // namespace qv::fx
