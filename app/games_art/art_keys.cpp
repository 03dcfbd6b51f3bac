/*
 * Decides what an art key stands for when no pack is involved, and picks the palette for a skin.
 * tier0ArtFor goes from exact keys to the die prefix, then to the last segment as an icon name,
 * and ends with a placeholder that carries the whole key. No state is kept between calls.
 */
#include "games_art/art_keys.h"

#include <algorithm>
#include <charconv>

namespace qv::games_art {

namespace {

constexpr std::array<ArtPalette, 4> kPalettes = {{
    {"Ocean", 0xFF233B55, 0xFF56A9DF, 0xFFEEF5FF, 0xFF050810, 0xFF5686B3, 0xFF56A9DF},
    {"Forest", 0xFF1F4A36, 0xFF5F9F78, 0xFFEEF5FF, 0xFF050810, 0xFF3F7F5F, 0xFF5F9F78},
    {"Ember", 0xFF3B2A0B, 0xFFFFB74D, 0xFFFFF4E0, 0xFF050810, 0xFFFFB74D, 0xFFFFB74D},
    {"Berry", 0xFF3B1111, 0xFFF87171, 0xFFFEE2E2, 0xFF050810, 0xFFEF4444, 0xFFF87171},
}};

constexpr std::size_t kPlaceholderCodePoints = 12;

// "a.b.sun" gives "sun", a key without a dot comes back whole, and one ending in a dot gives an
// empty view.
std::string_view lastSegment(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// "1" to "6" exactly; no sign, spaces or leading zeros beyond what the
// integer reads.
int dieValueOf(std::string_view rest) {
  if (rest.empty()) return 0;
  int value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars stops at the first character it can't use, so the end check is what rejects "3x". 0
  // means "not a die".
  if (error != std::errc{} || end != rest.data() + rest.size()) return 0;
  return value >= 1 && value <= 6 ? value : 0;
}

}  // namespace

const ArtPalette& ArtPalette::of(int skin) noexcept {
  // In C++ the remainder keeps the sign: -1 % 4 is -1, then + 4 gives 3, a valid index. The last %
  // 4 brings 5 back to 1.
  const int index = ((skin % 4) + 4) % 4;
  return kPalettes[static_cast<std::size_t>(index)];
}

bool isArtIconName(std::string_view name) noexcept {
  return std::find(kArtIconNames.begin(), kArtIconNames.end(), name) != kArtIconNames.end();
}

std::string_view toString(ArtMarkKind kind) noexcept {
  return kind == ArtMarkKind::x ? "ArtMarkKind.x" : "ArtMarkKind.o";
}

// Fields that don't belong to the chosen kind keep their defaults. "die.7" fails the die test and,
// as "7" is no icon, ends as a placeholder.
Tier0Art tier0ArtFor(std::string_view key, int skin) {
  Tier0Art art;
  art.skin = skin;
  if (key == "card.back") {
    art.kind = ArtElementKind::cardBack;
  } else if (key == "tile") {
    art.kind = ArtElementKind::tile;
  } else if (key == "pad") {
    art.kind = ArtElementKind::pad;
  } else if (key == "mark.x" || key == "mark.o") {
    art.kind = ArtElementKind::mark;
    art.mark = key == "mark.x" ? ArtMarkKind::x : ArtMarkKind::o;
  } else if (key.substr(0, 4) == "die." && dieValueOf(key.substr(4)) != 0) {
    art.kind = ArtElementKind::die;
    art.dieValue = dieValueOf(key.substr(4));
  } else if (isArtIconName(lastSegment(key))) {
    art.kind = ArtElementKind::cardFace;
    art.icon = std::string(lastSegment(key));
  } else {
    art.kind = ArtElementKind::placeholder;
    art.artKey = std::string(key);
  }
  return art;
}

std::string placeholderLabel(std::string_view key) {
  if (key.empty()) return "?";
  const std::string_view segment = lastSegment(key);
  std::size_t points = 0;
  std::size_t end = 0;
  std::size_t inPoint = 0;
  for (; end < segment.size(); ++end) {
    // A code point starts at every byte that is not a continuation byte;
    // in malformed text, a run of continuation bytes counts a point per
    // four bytes, so the label stays bounded.
    const auto byte = static_cast<unsigned char>(segment[end]);
    if ((byte & 0xC0) != 0x80 || inPoint == 4 || points == 0) {
      // Stops on the first byte of point 13, before counting it, so the cut falls between two
      // sequences.
      if (points == kPlaceholderCodePoints) break;
      ++points;
      inPoint = 0;
    }
    ++inPoint;
  }
  return std::string(segment.substr(0, end));
}

}  // namespace qv::games_art
