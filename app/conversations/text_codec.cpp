/*
 * Converts raw bytes to displayable UTF-8, and to Base64 and back. The lossy conversion walks the
 * input one sequence at a time, and a single helper both measures and validates, so the loop only
 * copies or substitutes. Base64 works in 24-bit groups, three bytes against four characters, and
 * the decoder gives up at the first bad character instead of returning a partial result. Nothing
 * here keeps state between calls.
 */
#include "conversations/text_codec.h"

#include <array>

#include "base/utf8.h"

namespace qv::conv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The sequence at `i`: its length when well formed; otherwise the length
// of its longest well-formed start (at least 1), which counts as one error.
struct Sequence {
  size_t length;
  bool ok;
};

Sequence sequenceAt(std::span<const std::uint8_t> b, size_t i) noexcept {
  const std::uint8_t c = b[i];
  if (c < 0x80) return {1, true};
  size_t n;
  // These limits apply to the second byte only. E0 needs at least A0 and F0 at least 90 to rule
  // out overlong forms, ED stops at 9F to rule out surrogates, and F4 stops at 8F to stay within
  // U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= b.size()) return {k, false};
    const std::uint8_t first = k == 1 ? lo : 0x80;
    const std::uint8_t last = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, so the caller reads it again as a new start: E2 41 gives
    // one replacement and then keeps the A.
    if (b[i + k] < first || b[i + k] > last) return {k, false};
  }
  return {n, true};
}

int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string lossyUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const Sequence seq = sequenceAt(bytes, i);
    if (seq.ok) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), seq.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += seq.length;
  }
  return out;
}

std::string lossyUtf8(std::string_view bytes) {
  return lossyUtf8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool isStrictUtf8(std::span<const std::uint8_t> bytes) noexcept {
  return base::isValidUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte fills the top eight of the 24 bits: 4D becomes 4D0000, whose first two sextets are
    // 19 and 16, giving TQ==.
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<ByteVector> base64Decode(std::string_view text) {
  // Whole groups of four also keep text[i + k] in range below. Empty text passes and decodes to an
  // empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  ByteVector out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> s{};
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        s[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      s[k] = sextet(c);
      if (s[k] < 0) return std::nullopt;
    }
    const std::uint32_t v = s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // TWE= gives 4D6100 with one pad, so only 4D and 61 are kept.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace qv::conv
