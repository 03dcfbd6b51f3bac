#include "tracker/tracker_clock.h"

#include <time.h>

namespace qv::vision {

namespace {

double readMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class SystemTrackerClock final : public TrackerClock {
 public:
  double monotonicMs() override { return monotonicNowMs(); }
  double wallMs() override { return wallNowMs(); }
};

}  // namespace

double monotonicNowMs() {
  return readMs(CLOCK_MONOTONIC);
}

double wallNowMs() {
  return readMs(CLOCK_REALTIME);
}

TrackerClock& systemTrackerClock() {
  // Never destroyed: a worker may still read it while the process exits.
  static auto* clock = new SystemTrackerClock();
  return *clock;
}

}  // namespace qv::vision
