// The taps and bursts an event-driven effect layer draws: each admitted
// trigger adds an event, the oldest make room for new ones beyond the
// effect's slots, and an expiry timer drops them once they are older than
// the longest life seen.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "game_fx/flash_governor.h"

namespace qv::fx {

struct FxEvent {
  double x = 0;
  double y = 0;
  double at = 0;  // seconds on the owning controller's stopwatch
  double intensity = 0;
};

class FxController {
 public:
  static constexpr double initialMaxLife = 1.2;

  // The product's controller: the shared governor at its process clock.
  FxController(base::Scheduler& scheduler, const base::Clock& clock);
  // `governorTime` reads the time `governor` is asked at.
  FxController(base::Scheduler& scheduler, const base::Clock& clock, FlashGovernor& governor,
               std::function<double()> governorTime);
  FxController(const FxController&) = delete;
  FxController& operator=(const FxController&) = delete;
  ~FxController();

  // Adds an event at (x, y) (fractions of the layer) when the governor
  // admits the effect's flash; false when refused or disposed.
  bool trigger(const FxDescriptor& descriptor, double x, double y, double intensity);
  // Drops events older than `life` seconds; whether any remain.
  bool prune(double life);
  bool hasEvents() const noexcept { return !events_.empty(); }
  const std::vector<FxEvent>& events() const noexcept { return events_; }
  double now() const noexcept { return watch_.seconds(); }
  double maxLife() const noexcept { return maxLife_; }

  // Told after every change of the events.
  base::Subscription listen(std::function<void()> listener);
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 private:
  void arm(double life);
  void expire();
  void notify();

  base::Scheduler* scheduler_;
  FxStopwatch watch_;
  FlashGovernor* governor_;
  std::function<double()> governorTime_;
  std::vector<FxEvent> events_;
  base::TimerHandle timer_;
  double maxLife_ = initialMaxLife;
  bool disposed_ = false;
  std::unique_ptr<base::Broadcast<>> changed_ = std::make_unique<base::Broadcast<>>();
};

}  // namespace qv::fx
