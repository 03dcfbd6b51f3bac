#pragma once

#include <cmath>
#include <cstddef>

namespace qv::voice {

// Table-based dB conversions: no logarithm or power call on the audio path.
// The tables are built once per process on first use.
double dbToGain(double db) noexcept;
double powerToDb(double power) noexcept;
// Builds both tables; call from set-up code so the audio path never does.
void warmDbTables() noexcept;

// Every byte zero: positive zeros only, for arrays of floating point.
bool allBitsZero(const void* p, std::size_t bytes) noexcept;

// One-pole coefficient for a time constant in milliseconds.
inline double onePole(double ms, double rate) noexcept {
  return std::exp(-1.0 / (ms * 0.001 * rate));
}

// Transposed direct form II second-order section, coefficients over a0.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;

  double run(double x) noexcept {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
  void clearMemory() noexcept { s1 = s2 = 0; }

  // Designs change the coefficients only, so a running filter keeps its memory.
  void lowPass(double f, double q, double rate) noexcept;
  void highPass(double f, double q, double rate) noexcept;
  void bandPass(double f, double q, double rate) noexcept;  // 0 dB peak
  void peaking(double f, double q, double gainDb, double rate) noexcept;
  void lowShelf(double f, double gainDb, double rate) noexcept;
  void highShelf(double f, double gainDb, double rate) noexcept;

 private:
  void set(double nb0, double nb1, double nb2, double a0, double na1, double na2) noexcept;
};

}  // namespace qv::voice
