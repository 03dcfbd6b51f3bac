/*
 * Turns the buffer's seconds into the scrub range, its value and a label; live sits at the right
 * end, so 12.3 s buffered gives a maximum and a value of 13.
 */
#include "listening/realtime_timeshift_status.h"

#include <algorithm>
#include <cmath>

namespace qv::listening {

double RealtimeTimeshiftStatus::scrubWindow() const {
  return bufferedSeconds == 0 ? 60.0 : std::max(1.0, bufferedSeconds);
}

int RealtimeTimeshiftStatus::scrubMax() const {
  return static_cast<int>(std::ceil(scrubWindow()));
}

double RealtimeTimeshiftStatus::scrubValue() const {
  return recorded ? positionSeconds : std::ceil(scrubWindow());
}

std::string RealtimeTimeshiftStatus::label() const {
  if (!recorded) return "Live";
  return std::to_string(std::lround(behindLiveSeconds)) + "s behind live";
}

}  // namespace qv::listening
