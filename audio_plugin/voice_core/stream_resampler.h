#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::voice {

// Windowed-sinc rate converter for one stream of float samples. Rates whose
// reduced output rate has at most 2,048 phases get an exact phase table;
// others interpolate between 1,025 fractional-offset filters.
class StreamResampler {
 public:
  static constexpr int kMinRate = 8000;
  static constexpr int kMaxRate = 192000;
  static constexpr int kTaps = 97;
  static constexpr int kHistory = 98;
  static constexpr uint32_t kMaxExactPhases = 2048;
  static constexpr int kFineSteps = 1024;

  StreamResampler();

  // Refuses rates outside 8,000..192,000 Hz and keeps the previous set-up then.
  bool configure(int inputRate, int outputRate);
  // Produces what the input allows; outputs beyond capacity are lost.
  size_t process(const float* in, size_t count, float* out, size_t capacity);
  // Forgets the stream (history and counters), keeping the filters.
  void clearHistory();

  bool isIdentity() const { return identity_; }
  int inputRate() const { return inputRate_; }
  int outputRate() const { return outputRate_; }
  uint32_t divisor() const { return gcd_; }
  uint32_t phases() const { return phases_; }
  bool usesExactTable() const { return !identity_ && phases_ <= kMaxExactPhases; }

 private:
  using Filter = std::array<double, kTaps>;
  static void design(Filter& f, double offset, double cutoff, bool shifted);

  int inputRate_ = 48000;
  int outputRate_ = 48000;
  double cutoff_ = 0.9;
  uint32_t gcd_ = 48000;
  uint32_t phases_ = 1;
  bool identity_ = true;
  // Each input is stored twice, kHistory apart, so that the newest kTaps
  // inputs are always contiguous.
  std::array<float, 2 * kHistory> history_{};
  uint64_t received_ = 0;
  uint64_t produced_ = 0;
  Filter zeroFilter_{};
  std::vector<Filter> table_;  // exact phases, or the fine offsets
};

}  // namespace qv::voice
