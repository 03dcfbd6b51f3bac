// The retro pack's 12 × 12 pixel sprites of the glyph names, drawn by hand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::stage {

inline constexpr int kRetroCells = 12;
enum RetroCell : std::uint8_t { kRetroEmpty = 0, kRetroBody = 1, kRetroAccent = 2 };
// Rows top to bottom, cells left to right.
using RetroGrid = std::array<std::array<std::uint8_t, kRetroCells>, kRetroCells>;

// The hand-drawn sprite of a glyph name, vertically centred in the grid as
// drawn; none for a name without art.
std::optional<RetroGrid> handDrawnRetro(std::string_view name);

}  // namespace qv::stage
