// White space as the moderation rules trim it.
#pragma once

#include <string>
#include <string_view>

namespace qv::moderation {

// Just these six ASCII characters, whatever the locale; a UTF-8 no-break space counts as text.
inline bool isBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Empty text is blank, as the loop finds nothing against it.
inline bool isBlank(std::string_view text) {
  for (char c : text) {
    if (!isBlankChar(c)) return false;
  }
  return true;
}

// For all-blank text the first loop stops at end, so the result is empty.
inline std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlankChar(text[begin])) ++begin;
  while (end > begin && isBlankChar(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace qv::moderation
