#pragma once

namespace qv::vision {

// The tracker's two time bases: monotonic milliseconds (frame stamps, result
// times, auto-tune) and wall-clock milliseconds since 1970 (ball packets).
// Called from the worker and from callers' threads.
class TrackerClock {
 public:
  virtual ~TrackerClock() = default;
  virtual double monotonicMs() = 0;
  virtual double wallMs() = 0;
};

double monotonicNowMs();  // CLOCK_MONOTONIC
double wallNowMs();       // CLOCK_REALTIME

TrackerClock& systemTrackerClock();

}  // namespace qv::vision
