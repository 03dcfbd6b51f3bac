// Constants and helpers the card-art painters share.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "games_ui/stage/paint/colour.h"

namespace qv::stage::cards {

inline constexpr double kPi = 3.14159265358979323846;
// Stained glass's lead and clay's shadow brown.
inline constexpr Argb kLead = 0xFF07050D;
inline constexpr Argb kClayDark = 0xFF3A2A22;

// Lets the name caches look up a string_view without making a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

}  // namespace qv::stage::cards
