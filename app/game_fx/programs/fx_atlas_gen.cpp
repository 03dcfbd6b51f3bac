/*
 * Fills two RGBA byte buffers from plain formulas, with no state and no random source. An integer
 * hash supplies the randomness: value noise blends hashed lattice corners, fbm3 sums three such
 * noises, and worley uses the hash to place one point in each cell. Lattice indices wrap at the
 * period, which is what makes the noises tile. Values stay doubles until toByte stores them.
 */
#include "game_fx/programs/fx_atlas_gen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::fx {

namespace {

constexpr std::int64_t kLow31 = 0x7FFFFFFF;

// The remainder in C++ keeps the sign of i, so a negative one is shifted up: i = -1 with n = 12
// gives r = -1 and answers 11. n must be positive.
std::int64_t wrapIndex(std::int64_t i, std::int64_t n) noexcept {
  const std::int64_t r = i % n;
  return r < 0 ? r + n : r;
}

// First and second derivatives are zero at t = 0 and t = 1, so neighbouring noise cells join
// without a crease.
double quintic(double t) noexcept {
  return t * t * t * (t * (6 * t - 15) + 10);
}

double mix(double a, double b, double t) noexcept {
  return a + (b - a) * t;
}

// Clamps before rounding, so overshoot saturates instead of wrapping: 1.2 gives 255, and 0.5 gives
// 127.5, rounded to 128.
std::uint8_t toByte(double unit) noexcept {
  return static_cast<std::uint8_t>(std::round(255.0 * std::clamp(unit, 0.0, 1.0)));
}

}  // namespace

// Keeps the low 31 bits, mixes them with shifts and one multiply, and scales 16 bits to 0..1, both
// ends included. A negative h is fine because the unsigned conversion is modular. hash(0) is 12345
// / 65535, about 0.188.
double FxAtlasGen::hash(std::int64_t h) noexcept {
  // Unsigned arithmetic: the product may pass 2^63 before the mask.
  std::uint64_t x = static_cast<std::uint64_t>(h) & kLow31;
  x = ((x ^ (x >> 13)) * 1103515245ULL + 12345ULL) & kLow31;
  return static_cast<double>((x ^ (x >> 16)) & 0xFFFF) / 65535.0;
}

// Blends the hashes of the four lattice corners around the point. With period 16 and u = 255 /
// 256, fx is 15.9375, so the corners are columns 15 and 16, and 16 wraps to 0: the right edge runs
// into the left one.
double FxAtlasGen::valueNoise(int period, int seed, double u, double v) noexcept {
  const double fx = u * period;
  const double fy = v * period;
  const double ix = std::floor(fx);
  const double iy = std::floor(fy);
  const double tx = quintic(fx - ix);
  const double ty = quintic(fy - iy);
  const auto x0 = wrapIndex(static_cast<std::int64_t>(ix), period);
  const auto x1 = wrapIndex(static_cast<std::int64_t>(ix) + 1, period);
  const auto y0 = wrapIndex(static_cast<std::int64_t>(iy), period);
  const auto y1 = wrapIndex(static_cast<std::int64_t>(iy) + 1, period);
  auto corner = [seed](std::int64_t xi, std::int64_t yi) {
    return hash(xi * 374761393LL + yi * 668265263LL +
                static_cast<std::int64_t>(seed) * 1274126177LL);
  };
  return mix(mix(corner(x0, y0), corner(x1, y0), tx), mix(corner(x0, y1), corner(x1, y1), tx), ty);
}

double FxAtlasGen::fbm3(double u, double v) noexcept {
  const double n = 0.5714 * valueNoise(8, 11, u, v) + 0.2857 * valueNoise(16, 23, u, v) +
                   0.1429 * valueNoise(32, 37, u, v);
  // The weights sum to 1, so n stays within 0..1; the stretch around 0.5 raises contrast. n = 0.7
  // becomes 0.82, and from 0.8125 upwards the result is 1.
  return std::clamp(1.6 * (n - 0.5) + 0.5, 0.0, 1.0);
}

// Distance to the nearest of the points scattered one per cell over a 12 × 12 grid. Searching 3 ×
// 3 cells is enough: a point outside them is at least one cell away, and distances from 0.9 up
// give 1 anyway.
double FxAtlasGen::worley(double u, double v) noexcept {
  const double px = u * 12;
  const double py = v * 12;
  const auto cx = static_cast<std::int64_t>(std::floor(px));
  const auto cy = static_cast<std::int64_t>(std::floor(py));
  double best = 9;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      // The wrapped index chooses the hash, the unwrapped one places the point. For cx = 0 and dx
      // = -1 the cell hashes as column 11, yet its point lies between -1 and 0, next to the
      // sample.
      const std::int64_t wx = wrapIndex(cx + dx, 12);
      const std::int64_t wy = wrapIndex(cy + dy, 12);
      const std::int64_t k = wy * 668265263LL + wx * 374761393LL;
      const double fx = static_cast<double>(cx + dx) + hash(k + 2075663589LL);
      const double fy = static_cast<double>(cy + dy) + hash(k - 1417766295LL);
      best = std::min(best, (px - fx) * (px - fx) + (py - fy) * (py - fy));
    }
  }
  return std::min(std::sqrt(best) / 0.9, 1.0);
}

double FxAtlasGen::ease(int k, double x) noexcept {
  switch (k) {
    case 0:
      return 1 - std::pow(1 - x, 3);
    case 1:
      // Overshoots to about 1.1 before settling at 1.
      return 1 + 2.70158 * std::pow(x - 1, 3) + 1.70158 * std::pow(x - 1, 2);
    case 2:
      // The ends are pinned because the formula does not land on 1: at x = 1 it would give about
      // 1.0025.
      if (x <= 0) return 0;
      if (x >= 1) return 1;
      return 1 - std::exp(-6 * x) * std::cos(9.4247 * x);
    case 3:
      return x * x * (3 - 2 * x);
    case 4:
      return x >= 1 ? 1 : 1 - std::pow(2.0, -10 * x);
    case 5:
      return (1 - std::cos(std::numbers::pi * x)) / 2;
    case 6:
      return x < 0.5 ? 4 * x * x * x : 1 - std::pow(2 - 2 * x, 3) / 2;
    case 7: {
      // n is d squared, so the arcs meet at height 1: at x = 1 / d the first gives 1 and the
      // second 0.25 + 0.75.
      constexpr double n = 7.5625;
      constexpr double d = 2.75;
      if (x < 1 / d) return n * x * x;
      if (x < 2 / d) return n * (x - 1.5 / d) * (x - 1.5 / d) + 0.75;
      if (x < 2.5 / d) return n * (x - 2.25 / d) * (x - 2.25 / d) + 0.9375;
      return n * (x - 2.625 / d) * (x - 2.625 / d) + 0.984375;
    }
    default:
      return x;
  }
}

std::vector<std::uint8_t> FxAtlasGen::noiseAtlas() {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kAtlasSize) * kAtlasSize * 4);
  std::size_t i = 0;
  for (int r = 0; r < kAtlasSize; ++r) {
    for (int c = 0; c < kAtlasSize; ++c) {
      // Divides by 256, not 255: column 256 would equal column 0, so a repeated texture has no
      // doubled column.
      const double u = c / 256.0;
      const double v = r / 256.0;
      out[i++] = toByte(valueNoise(16, 3, u, v));
      out[i++] = toByte(fbm3(u, v));
      out[i++] = toByte(worley(u, v));
      out[i++] = 255;
    }
  }
  return out;
}

std::vector<std::uint8_t> FxAtlasGen::easeLut() {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kEaseWidth) * kEaseRows * 4);
  std::size_t i = 0;
  for (int k = 0; k < kEaseRows; ++k) {
    for (int j = 0; j < kEaseWidth; ++j) {
      // Half scale with an offset leaves room for curves that pass 1: e = 0 is stored as 64, e = 1
      // as 191, and 1.1 as 204. A reader gets e back as 2 s - 0.5. Here x divides by 255, so the
      // last column is exactly x = 1.
      const std::uint8_t b = toByte(0.5 * ease(k, j / 255.0) + 0.25);
      out[i++] = b;
      out[i++] = b;
      out[i++] = b;
      out[i++] = 255;
    }
  }
  return out;
}

}  // namespace qv::fx
