// A small set of seeded visual choices per game (hue shift, mirroring,
// scale, entrance, ambient, celebration, transition). Both peers derive the
// same variant from pack, game, seed and pinned flag.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct GameFlavor {
  std::span<const StageEntrance> entrances;
  std::span<const std::string_view> ambients;
  std::span<const std::string_view> rings;
  // Exact id; the default row for anything else or none.
  static const GameFlavor& of(std::string_view gameId);
};

struct StyleVariant {
  double hue = 0;
  bool mirror = false;
  double scale = 1;
  StageEntrance entrance = StageEntrance::rise;
  int entranceMs = 560;
  int count = 6;
  double angle = 0;
  std::optional<std::string> ambient;
  double ambientLevel = 0.2;
  std::string ring;
  std::string celebration;
  std::string transition;
  int direction = 1;

  static StyleVariant of(bool pinned, std::string_view gameId, bool lightPack,
                         std::string_view packId, std::int64_t seed);
  // FNV-1a over the UTF-16 units of "pack|game", masked to 31 bits at
  // every step.
  static std::uint64_t keyHash(std::string_view packId, std::string_view gameId);
  // The 4×5 hue-rotate colour matrix, row by row.
  std::array<double, 20> hueMatrix() const;

  // Equality leaves out entranceMs, ambientLevel and transition.
  friend bool operator==(const StyleVariant& a, const StyleVariant& b) {
    return a.hue == b.hue && a.mirror == b.mirror && a.scale == b.scale &&
           a.entrance == b.entrance && a.count == b.count && a.ambient == b.ambient &&
           a.ring == b.ring && a.celebration == b.celebration && a.direction == b.direction &&
           a.angle == b.angle;
  }
  std::size_t hash() const noexcept;
};

}  // namespace qv::stage
