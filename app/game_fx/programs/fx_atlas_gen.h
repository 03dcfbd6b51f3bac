// The two textures effect programs may sample, generated as bytes: a
// tiling noise atlas (value noise, fbm, cellular) and a table of eight
// easing curves. Pure and deterministic.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::fx {

class FxAtlasGen {
 public:
  static constexpr int kAtlasSize = 256;
  static constexpr int kEaseWidth = 256;
  static constexpr int kEaseRows = 8;

  // 256 × 256 RGBA, rows top first: value noise, fbm, cellular, 255.
  static std::vector<std::uint8_t> noiseAtlas();
  // 256 × 8 RGBA: row k is curve k stored as 255 × clamp(0.5 e + 0.25).
  static std::vector<std::uint8_t> easeLut();

  static double hash(std::int64_t h) noexcept;
  static double valueNoise(int period, int seed, double u, double v) noexcept;
  static double fbm3(double u, double v) noexcept;
  static double worley(double u, double v) noexcept;
  static double ease(int k, double x) noexcept;
};

}  // namespace qv::fx
