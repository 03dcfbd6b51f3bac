/*
 * Cleans typed text in three steps: decode UTF-8, rewrite the code points, encode again. Both
 * public functions share one pass and differ in what they blank, and in the length limit on
 * statements. Counting code points keeps the cut from splitting a multi-byte character.
 */
#include "games_engine_content/text_clean.h"

#include <vector>

#include "games_core/text_units.h"

namespace qv::games::content {

namespace {

bool inRange(char32_t cp, char32_t lo, char32_t hi) {
  return cp >= lo && cp <= hi;
}

bool blankedInCompliment(char32_t cp) {
  return cp < 0x20 || inRange(cp, 0x7F, 0x9F) || inRange(cp, 0x200B, 0x200F) ||
         inRange(cp, 0x2028, 0x202E) || inRange(cp, 0x2066, 0x2069);
}

// Leaves out U+2028 and U+2029, unlike the compliment set.
bool blankedInStatement(char32_t cp) {
  return cp < 0x20 || inRange(cp, 0x7F, 0x9F) || inRange(cp, 0x200B, 0x200F) ||
         inRange(cp, 0x202A, 0x202E) || inRange(cp, 0x2066, 0x2069);
}

// Blanks, folds white-space runs and trims, on code points.
template <class Blanked>
std::vector<char32_t> clean(const std::vector<char32_t>& in, Blanked blanked) {
  std::vector<char32_t> out;
  out.reserve(in.size());
  bool inSpace = false;
  for (char32_t cp : in) {
    if (blanked(cp)) cp = 0x20;
    if (isTrimSpace(cp)) {
      // The first blank of a run is kept unless nothing precedes it, so "  a \t b " becomes "a b "
      // here and loses its last blank below.
      if (!inSpace && !out.empty()) out.push_back(0x20);
      inSpace = true;
    } else {
      out.push_back(cp);
      inSpace = false;
    }
  }
  while (!out.empty() && out.back() == 0x20) out.pop_back();
  return out;
}

}  // namespace

std::string sanitizeComplimentText(std::string_view text) {
  return encodeUtf8(clean(decodeUtf8(text), blankedInCompliment));
}

std::string sanitizeStatement(const Json& value) {
  if (!value.is_string()) return {};
  auto cps = clean(decodeUtf8(value.get_ref<const std::string&>()), blankedInStatement);
  if (cps.size() > 140) {
    // The cut can expose a blank: 139 letters, a blank and more text end up as 139 code points.
    cps.resize(140);
    while (!cps.empty() && cps.back() == 0x20) cps.pop_back();
  }
  return encodeUtf8(cps);
}

}  // namespace qv::games::content
