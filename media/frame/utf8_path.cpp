/*
 * Turns a bounded C string into an absolute filesystem path by checking length, then encoding,
 * then absoluteness, and assigns the output after the last check, so a refusal leaves it as it
 * was.
 */
#include "frame/utf8_path.h"

#include <cstdint>
#include <cstring>

namespace quorvanta::media {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<uint8_t>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum for the sequence length rejects overlong forms: C0 80 decodes to 0, below 0x80.
    // Surrogates and values past U+10FFFF fail here too.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

size_t boundedLength(const char* text, size_t maxBytes) {
  if (text == nullptr) return 0;
  // The extra byte of the scan tells a text of exactly maxBytes, where it finds the terminator,
  // from a longer one.
  const size_t n = strnlen(text, maxBytes + 1);
  return n > maxBytes ? 0 : n;
}

bool absolutePathFromUtf8(const char* text, size_t maxBytes, std::filesystem::path& out) {
  const size_t n = boundedLength(text, maxBytes);
  if (n == 0) return false;
  const std::string_view view(text, n);
  if (!isValidUtf8(view)) return false;
  std::filesystem::path path(view);
  if (!path.is_absolute()) return false;
  out = std::move(path);
  return true;
}

}  // namespace quorvanta::media
