/*
 * Converts between UTF-8 and code points, counts UTF-16 units and trims white space. Decoding does
 * not fail: a malformed byte becomes U+FFFD and reading goes on at the next byte. The measures
 * build on decodeUtf8, while trimSpace also uses appendUtf8 to turn code points back into byte
 * offsets, which works because the decoder accepts only the shortest form of a character.
 */
#include "games_core/text_units.h"

namespace qv::games {

std::vector<char32_t> decodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  // Checks the bound before it reads, so a sequence cut off at the end of s fails here instead of
  // reading past it.
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      out.push_back(((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      char32_t cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      // Refuses forms longer than needed: E0 80 80 would decode to 0. Only one byte is consumed,
      // so its two continuation bytes are then read alone and the result is three U+FFFD.
      if (cp < 0x800) {
        out.push_back(0xFFFD);
        i += 1;
        continue;
      }
      out.push_back(cp);
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      char32_t cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                    (p[i + 3] & 0x3Fu);
      // Too long a form, or past the last code point: F4 90 80 80 would give 0x110000.
      if (cp < 0x10000 || cp > 0x10FFFF) {
        out.push_back(0xFFFD);
        i += 1;
        continue;
      }
      out.push_back(cp);
      i += 4;
    } else {
      out.push_back(0xFFFD);
      i += 1;
    }
  }
  return out;
}

// The branches follow the encoded length: U+00E9 becomes C3 A9. A lone surrogate takes the
// three-byte branch, so one kept by decodeUtf8 comes back as the same bytes.
void appendUtf8(std::string& out, char32_t cp) {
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

std::string encodeUtf8(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) appendUtf8(out, cp);
  return out;
}

std::size_t utf16Length(const std::vector<char32_t>& cps) noexcept {
  std::size_t n = 0;
  for (char32_t cp : cps) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

std::size_t utf16Length(std::string_view s) {
  // Fast path: ASCII counts one unit per byte.
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  return ascii ? s.size() : utf16Length(decodeUtf8(s));
}

bool isTrimSpace(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// The result is a view into s, so the text behind s must outlive it. For U+00A0, "hi" and a space
// (5 bytes), begin is 2 and the tail 1, which leaves the 2 bytes of "hi".
std::string_view trimSpace(std::string_view s) {
  auto cps = decodeUtf8(s);
  // Work in byte offsets: find the first and last non-space code points.
  std::size_t begin = 0;
  std::size_t end = s.size();
  {
    std::size_t i = 0;
    std::size_t byte = 0;
    std::string tmp;
    // Leading.
    while (i < cps.size() && isTrimSpace(cps[i])) {
      // The encoded size equals the bytes read from s. A malformed byte cannot upset this, since
      // U+FFFD is no white space and ends the loop.
      tmp.clear();
      appendUtf8(tmp, cps[i]);
      byte += tmp.size();
      ++i;
    }
    begin = byte;
    // Empty or all white space: an empty view at the end of s. Past this point a non-space exists,
    // so the two runs cannot overlap.
    if (i == cps.size()) return s.substr(s.size());
    // Trailing.
    std::size_t j = cps.size();
    std::size_t tail = 0;
    while (j > i && isTrimSpace(cps[j - 1])) {
      tmp.clear();
      appendUtf8(tmp, cps[j - 1]);
      tail += tmp.size();
      --j;
    }
    end = s.size() - tail;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qv::games
