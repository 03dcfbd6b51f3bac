#pragma once

#include <cmath>
#include <cstdint>

namespace qv::voice {

// The last 100 packet arrival intervals of a slot; their spread is the
// jitter the buffer statistics report.
class ArrivalIntervalTracker {
 public:
  static constexpr uint32_t kIntervals = 100;

  void arrive(double nowMs) {
    if (hasLast_) {
      intervals_[next_] = nowMs - last_;
      next_ = (next_ + 1) % kIntervals;
      if (filled_ < kIntervals) ++filled_;
    }
    last_ = nowMs;
    hasLast_ = true;
  }

  // Population standard deviation; 0 with fewer than two intervals.
  double stddevMs() const {
    if (filled_ < 2) return 0.0;
    double mean = 0.0;
    for (uint32_t i = 0; i < filled_; ++i) mean += intervals_[i];
    mean /= filled_;
    double var = 0.0;
    for (uint32_t i = 0; i < filled_; ++i) var += (intervals_[i] - mean) * (intervals_[i] - mean);
    return std::sqrt(var / filled_);
  }

  void reset() { *this = ArrivalIntervalTracker{}; }

 private:
  double intervals_[kIntervals] = {};
  uint32_t next_ = 0;
  uint32_t filled_ = 0;
  double last_ = 0.0;
  bool hasLast_ = false;
};

}  // namespace qv::voice
