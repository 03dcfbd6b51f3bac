// The tier-0 art vocabulary: palettes by skin, the icon names, and which
// built-in element an art key stands for. Pure: no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::games_art {

struct ArtPalette {
  std::string_view name;
  // 0xAARRGGBB
  std::uint32_t body;
  std::uint32_t accent;
  std::uint32_t paper;
  std::uint32_t ink;
  std::uint32_t edge;
  std::uint32_t glow;

  // Skin modulo 4, never negative.
  static const ArtPalette& of(int skin) noexcept;
};

// The pips and the icons' dark details, the same in every palette.
inline constexpr std::uint32_t kArtInk = 0xFF050810;

inline constexpr std::array<std::string_view, 24> kArtIconNames = {
    "heart", "star",   "moon", "sun",  "leaf",  "flame",  "drop", "cloud",
    "bolt",  "key",    "bell", "gem",  "crown", "anchor", "flag", "note",
    "paw",   "flower", "cup",  "gift", "house", "boat",   "eye",  "smile"};

// Exact, case-sensitive.
bool isArtIconName(std::string_view name) noexcept;

enum class ArtMarkKind { x, o };
// "ArtMarkKind.x" / "ArtMarkKind.o"
std::string_view toString(ArtMarkKind kind) noexcept;

enum class ArtElementKind { cardBack, cardFace, tile, pad, mark, die, placeholder };

// What a key draws without any pack.
struct Tier0Art {
  ArtElementKind kind = ArtElementKind::placeholder;
  int skin = 0;
  ArtMarkKind mark = ArtMarkKind::x;
  int dieValue = 1;
  std::string icon;    // card faces
  std::string artKey;  // placeholders
  bool operator==(const Tier0Art&) const = default;
};

Tier0Art tier0ArtFor(std::string_view key, int skin);

// The placeholder's text: the key after its last ".", "?" for the empty
// key, at most 12 code points (never half a UTF-8 sequence).
std::string placeholderLabel(std::string_view key);

}  // namespace qv::games_art
