/*
 * Walks playlist text line by line and tallies what it lists. A tag leaves a note about the URI
 * expected after it, and the next line that is not a tag uses that note to count as a variant, as
 * a segment or as nothing. Unreadable durations become zero seconds instead of errors.
 */
#include "listening/onboarding/manifest_probe_result.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace qv::listening {

namespace {

std::string_view trimmedLine(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number, 0 when the text is not one (letters, empty, trailing
// garbage, not finite).
double extinfSeconds(std::string_view text) {
  const std::string copy(trimmedLine(text));
  if (copy.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 || value > 1e9)
    return 0;
  return value;
}

}  // namespace

ParsedManifest parseMediaPlaylist(std::string_view text) {
  static constexpr std::string_view kExtinf = "#EXTINF:";
  static constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF:";
  ParsedManifest parsed;
  std::optional<double> pending;
  bool variant = false;
  size_t pos = 0;
  // Between the two characters of "\r\n" lies an empty line, which is skipped. Without a final
  // line break, end is text.size(), so pos becomes size + 1 and the loop stops.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmedLine(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.starts_with(kExtinf)) {
      std::string_view rest = line.substr(kExtinf.size());
      rest = rest.substr(0, rest.find(','));
      pending = extinfSeconds(rest);
    } else if (line.starts_with(kStreamInf)) {
      variant = true;
    } else if (line.front() == '#') {
      continue;
    } else {
      if (variant) {
        ++parsed.variantCount;
      } else if (pending) {
        // "#EXTINF:6.006,title" and then "a.ts" add one segment and 6,006,000 microseconds. An
        // unreadable duration sets pending to 0, so its segment still counts.
        ++parsed.segmentCount;
        parsed.totalDuration += std::chrono::microseconds(std::llround(*pending * 1e6));
        pending.reset();
      }
      variant = false;
    }
  }
  return parsed;
}

}  // namespace qv::listening
