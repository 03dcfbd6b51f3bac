// Reading the play boards' view maps: views come from the peer, so a value
// of the wrong kind counts as missing.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

#include "games_core/json.h"
#include "games_core/json_read.h"

namespace qv::games::play {

// A whole number of sane size, else none.
inline std::optional<int> smallInt(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const auto n = truncatedOf(*v);
  if (!n || *n < -1000000 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

// The member as a whole number within 0..size-1, else none.
inline std::optional<int> indexIn(const Json& m, std::string_view key, int size) {
  const auto n = smallInt(member(m, key));
  if (!n || *n < 0 || *n >= size) return std::nullopt;
  return n;
}

inline std::int64_t intOr(const Json& m, std::string_view key, std::int64_t fallback) {
  const Json* v = member(m, key);
  if (v == nullptr || !v->is_number()) return fallback;
  return truncatedOf(*v).value_or(fallback);
}

inline QString num(std::int64_t n) {
  return QString::number(n);
}

}  // namespace qv::games::play
