/*
 * Decides whether a flash may start now, from the flashes already admitted. admit() first drops
 * expired entries, then tests each limit, and records the flash only after all have passed, so a
 * refused request uses up no allowance. Callers sharing a governor must pass times from one clock.
 */
#include "game_fx/flash_governor.h"

#include <algorithm>

#include "base/clock.h"

namespace qv::fx {

FlashGovernor& FlashGovernor::shared() {
  static FlashGovernor governor;
  return governor;
}

double FlashGovernor::clock() {
  // The stopwatch keeps a pointer to this clock, so both are static.
  static const base::RealClock real;
  static const FxStopwatch watch(real);
  return watch.seconds();
}

bool FlashGovernor::admit(FxFlashClass flashClass, double now, double duration, double area) {
  if (flashClass == FxFlashClass::none) return true;
  if (!enabled) return false;
  while (!history_.empty() && now - history_.front() >= historyWindow) history_.pop_front();
  std::erase_if(areas_, [now](const LitArea& a) { return a.until <= now; });
  if (now < coolUntil_) return false;
  if (now - lastFlashAt_ < minGap) return false;
  const auto recent =
      std::count_if(history_.begin(), history_.end(), [now](double at) { return now - at < 1.0; });
  if (recent >= maxPerSecond) return false;
  if (flashClass == FxFlashClass::strong && now - lastStrongAt_ < strongGap) return false;
  double lit = area;
  for (const LitArea& a : areas_) lit += a.area;
  if (lit > maxArea) return false;
  if (flashClass == FxFlashClass::strong) lastStrongAt_ = now;
  lastFlashAt_ = now;
  history_.push_back(now);
  if (area > 0) areas_.push_back({now + duration, area});
  // Flashes at 0, 0.4 and 0.8 block the next until 2.0; one admitted then still finds them in the
  // 2.5 s history and starts another pause.
  if (static_cast<int>(history_.size()) >= runLength) coolUntil_ = now + coolDown;
  return true;
}

FxStopwatch::FxStopwatch(const base::Clock& clock)
    : clock_(&clock), startUs_(clock.monotonicUs()) {}

double FxStopwatch::seconds() const noexcept {
  return static_cast<double>(clock_->monotonicUs() - startUs_) / 1e6;
}

}  // namespace qv::fx
