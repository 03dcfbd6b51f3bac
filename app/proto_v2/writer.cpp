/*
 * Encodes fields into a caller's fixed buffer and moves a position forward past them. A blob
 * checks its cap first, then claims its space in one step and only then copies, so the copy stays
 * within the claimed bytes.
 */
#include "proto_v2/writer.h"

namespace qv::proto {

namespace {
// The low seven bits go first and the high bit marks that more follow: 300 becomes AC 02.
size_t encodeVarint(uint8_t* out, uint64_t v) {
  size_t n = 0;
  while (v > 127) {
    out[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}
}  // namespace

Writer::Writer(std::span<uint8_t> buffer, size_t position)
    : data_(buffer.data()), size_(buffer.size()), pos_(position) {
  if (position > size_) detail::fail(ProtoErrorKind::bufferTooSmall);
}

void Writer::varint(uint64_t v) {
  if (v < 128) {
    u8(static_cast<uint8_t>(v));
    return;
  }
  encodeVarint(reserve(varintLen(v)), v);
}

void Writer::put(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
}

void Writer::blob(std::span<const uint8_t> bytes, uint64_t cap) {
  if (bytes.size() > cap) detail::failTooLongWrite(bytes.size(), cap);
  // One claim covers the length and the bytes: 200 bytes need 2 + 200.
  uint8_t* p = reserve(blobLen(bytes.size()));
  p += encodeVarint(p, bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

void Writer::fixed(std::span<const uint8_t> bytes, size_t n) {
  if (bytes.size() != n) detail::failTooLongWrite(bytes.size(), n);
  put(bytes);
}

void Writer::bitmap(unsigned n, uint16_t bits) {
  if (n == 0) return;
  if (n <= 8) {
    u8(static_cast<uint8_t>(bits));
  } else {
    u16(bits);
  }
}

}  // namespace qv::proto
