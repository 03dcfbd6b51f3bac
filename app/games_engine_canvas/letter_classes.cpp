/*
 * Settles ASCII by plain comparison and every other code point by binary search, which needs both
 * tables sorted by code point.
 */
#include "games_engine_canvas/letter_classes.h"

#include <algorithm>

namespace qv::games::canvas {

bool isLetterOrNumber(char32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  const auto* begin = detail::kLetterNumberRanges;
  const auto* end = begin + detail::kLetterNumberRangeCount;
  // This finds the first range that starts after cp, so only the one before it can hold cp.
  const auto* it = std::upper_bound(
      begin, end, cp, [](char32_t c, const detail::CodeRange& r) { return c < r.first; });
  return it != begin && cp <= (it - 1)->last;
}

char32_t toLowerCodePoint(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto* begin = detail::kLowerCase;
  const auto* end = begin + detail::kLowerCaseCount;
  const auto* it = std::lower_bound(
      begin, end, cp, [](const detail::CodeMap& m, char32_t c) { return m.from < c; });
  return (it != end && it->from == cp) ? it->to : cp;
}

}  // namespace qv::games::canvas
