/*
 * Trims and checks server names, working on code points between a UTF-8 decode and a re-encode.
 * Text that does not decode, is empty after trimming or is too long gives none, as does a refused
 * character inside.
 */
#include "servers/server_text.h"

#include <nlohmann/json.hpp>

namespace qv::servers {

namespace {

// U+FEFF is also in isHiddenOrControl: trimming removes it at the ends, so only one inside a name
// is refused.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

bool isHiddenOrControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::u32string trimSpace(std::u32string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::u32string(text.substr(begin, end - begin));
}

// Code points above U+FFFF take two units, so U+1F600 counts as 2.
std::size_t utf16Length(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

std::optional<std::string> cleanServerNameText(std::string_view value) {
  const auto decoded = decodeUtf8(value);
  if (!decoded) return std::nullopt;
  const std::u32string trimmed = trimSpace(*decoded);
  // Counts code points after trimming, unlike checkedName, which counts UTF-16 units: 40 copies of
  // U+1F600 pass here but make 80 units there.
  if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
  for (char32_t c : trimmed) {
    if (isHiddenOrControl(c)) return std::nullopt;
  }
  return encodeUtf8(trimmed);
}

std::optional<std::string> cleanServerName(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return cleanServerNameText(value.get_ref<const std::string&>());
}

std::optional<std::string> checkedName(std::string_view value) {
  const auto decoded = decodeUtf8(value);
  if (!decoded) return std::nullopt;
  const std::u32string trimmed = trimSpace(*decoded);
  const std::size_t units = utf16Length(trimmed);
  if (units < 1 || units > 64) return std::nullopt;
  for (char32_t c : trimmed) {
    if (c < 32 || c == 127) return std::nullopt;
  }
  return encodeUtf8(trimmed);
}

}  // namespace qv::servers
