/*
 * Reads the variable-size parts of a body: long varints, capped counts, byte slices and presence
 * bitmaps.
 */
#include "proto_v2/reader.h"

namespace qv::proto {

uint64_t Reader::varintSlow() {
  uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    const uint8_t b = u8();
    // Nine bytes carry 63 bits, so the tenth may add only bit 63.
    if (i == 9 && (b & 0x7F) > 1) detail::fail(ProtoErrorKind::badVarint);
    // The lowest seven bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) {
      // A zero last byte means a longer form than needed.
      if (i > 0 && b == 0) detail::fail(ProtoErrorKind::badVarint);
      return value;
    }
  }
  detail::fail(ProtoErrorKind::badVarint);
}

uint64_t Reader::varintCap(uint64_t cap) {
  const uint64_t v = varint();
  constexpr uint64_t kTop = uint64_t{1} << 63;
  if (cap >= kNoCap) {
    // No body can hold 2^63 bytes or elements, so such a count is reported as running out of
    // input.
    if (v >= kTop) detail::fail(ProtoErrorKind::truncated);
  } else if (v > cap) {
    detail::failTooLongRead(v, cap);
  }
  return v;
}

Bytes Reader::take(size_t n) {
  need(n);
  Bytes out;
  detail::BytesAccess::assign(out, block_, base_ + static_cast<uint32_t>(pos_),
                              static_cast<uint32_t>(n), false);
  pos_ += n;
  return out;
}

uint16_t Reader::bitmap(unsigned n, bool strict) {
  if (n == 0) return 0;
  const uint16_t bits = n <= 8 ? u8() : u16();
  // Bits beyond the n fields must be zero: with n = 3, 0x08 fails.
  if (strict && n < 16 && (bits >> n) != 0) detail::fail(ProtoErrorKind::badBitmap);
  return bits;
}

}  // namespace qv::proto
