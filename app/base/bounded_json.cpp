/*
 * Checks the nesting of JSON text in one pass over its characters before the parser sees it, so
 * text nested too deeply is turned away without building a value.
 */
#include "base/bounded_json.h"

#include <nlohmann/json.hpp>

namespace qv::app {

namespace {

// Nesting depth outside strings; stops counting past the limit.
bool withinDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 2, "[[1]]" passes, while the third bracket of "[[[1]]]" returns false.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parseJsonBounded(std::string_view text, int maxDepth) {
  if (!withinDepth(text, maxDepth)) return std::nullopt;
  // The last argument turns exceptions off; invalid text gives a discarded value instead.
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qv::app
