#pragma once

// Synthetic camera frames, a stepped clock and a result waiter for the
// tracker tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tracker/tracker_clock.h"

namespace qv::vision::testing {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

inline constexpr Rgb kGrey{80, 80, 80};  // about the balance target, so gains stay near 1
inline constexpr Rgb kRed{230, 20, 30};
inline constexpr Rgb kBlue{30, 40, 220};

struct Disc {
  double x = 0;  // centre, frame pixels
  double y = 0;
  double radius = 0;
  Rgb colour;
};

// A frame of `background` with hard-edged discs; RGBA, or BGRA for format 1.
std::vector<uint8_t> makeFrame(int width, int height, Rgb background,
                               std::initializer_list<Disc> discs = {}, int format = 0);

// Monotonic and wall time that only move when a test says so.
class ManualClock final : public TrackerClock {
 public:
  double monotonicMs() override { return mono_.load(); }
  double wallMs() override { return wall_.load(); }
  void advance(double ms) {
    mono_.store(mono_.load() + ms);
    wall_.store(wall_.load() + ms);
  }

 private:
  std::atomic<double> mono_{10000};
  std::atomic<double> wall_{1.7e12};
};

// The result callback of the tests: remembers the newest seq, and can hold
// the worker inside the callback of one seq until released.
class ResultWaiter {
 public:
  static void callback(int64_t seq);
  static void reset();
  // True once the callback saw `seq` (or a later one) within the limit.
  static bool waitFor(int64_t seq, std::chrono::milliseconds limit = std::chrono::seconds(20));
  static int64_t last();
  static void holdAt(int64_t seq);
  static void release();
};

}  // namespace qv::vision::testing
