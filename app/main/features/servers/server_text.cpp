/*
 * Turns server names from outside into trimmed, checked UTF-8. Text is decoded strictly to code
 * points, trimmed, measured and scanned for forbidden characters, then encoded again. Two sets of
 * rules share these helpers: the cleanServerName pair refuses hidden characters and counts code
 * points, while checkedName refuses only ASCII controls and counts UTF-16 units. Nothing is
 * repaired: input that breaks a rule gives nullopt.
 */
#include "main/features/servers/server_text.h"

#include <nlohmann/json.hpp>

namespace qv::servers {

// Strict decoder: one bad sequence refuses the whole text. The lead byte sets how many bytes
// follow and gives the top bits, and each following byte adds six. E2 82 AC, for example, grows
// from 2 to 0x82 to 0x20AC.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      cp = b0 & 0x07;
    } else {
      return std::nullopt;
    }
    // i + extra is the index of the sequence's last byte, so a text cut off in the middle is
    // refused before the loop reads past its end.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms need no check here, because lead bytes C0 and C1 were already refused. E0 80
    // 80 would decode to 0 and is caught as overlong.
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Does not check for surrogates or values above 0x10FFFF. The callers here pass code points from
// decodeUtf8, which has ruled them out.
std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Overlaps with isSpace on purpose of order: trimming runs first, so a tab or U+FEFF at either end
// is removed, while one inside the name refuses it.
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

// Code points above 0xFFFF take a surrogate pair, so they count as two.
std::size_t utf16Length(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

std::optional<std::string> cleanServerNameText(std::string_view value) {
  const auto decoded = decodeUtf8(value);
  if (!decoded) return std::nullopt;
  const std::u32string trimmed = trimSpace(*decoded);
  // The limit is in code points and applies after trimming, so outer spaces do not use it up.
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
  // Counted in UTF-16 units: 33 emoji above 0xFFFF make 66 and are refused here, though
  // cleanServerNameText would count 33.
  const std::size_t units = utf16Length(trimmed);
  if (units < 1 || units > 64) return std::nullopt;
  for (char32_t c : trimmed) {
    if (c < 32 || c == 127) return std::nullopt;
  }
  return encodeUtf8(trimmed);
}

}  // namespace qv::servers
