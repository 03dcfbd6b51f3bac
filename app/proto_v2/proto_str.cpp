#include "proto_v2/proto_str.h"

#include <cstring>

#include "proto_v2/proto_exception.h"

namespace qv::proto {

bool isValidUtf8(const uint8_t* p, size_t n) noexcept {
  size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case; take them eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t chunk;
      std::memcpy(&chunk, p + i, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

void detail::claim(ProtoStr& s) noexcept {
  BytesAccess::claim(s.bytes_);
}

bool ProtoStr::isUtf8() const noexcept {
  return isValidUtf8(bytes_.data(), bytes_.size());
}

std::string_view ProtoStr::text() const {
  if (!isUtf8()) detail::fail(ProtoErrorKind::badUtf8);
  return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

std::string ProtoStr::toString() const {
  if (!isUtf8()) return "<" + std::to_string(bytes_.size()) + " bytes, not UTF-8>";
  return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

}  // namespace qv::proto
