/*
 * Puts the relay's three datagram types into bytes and reads them back, all at fixed offsets in
 * big-endian order. The byte at 0 tells the types apart, the allocation sits at 1 to 4 and the leg
 * at 5, so a layout change must be made in the writer and its parser together. The parsers check
 * the length before they index and answer nothing for a datagram that does not fit.
 */
#include "relay_wire.h"

#include <cstring>

namespace corvel::relay {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * (7 - i)));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p) {
  return uint64_t(get32(p)) << 32 | get32(p + 4);
}

}  // namespace

Bytes encodeBind(const Bind& b) {
  Bytes out(1 + 4 + 1 + 16 + 8);
  out[0] = kBind;
  put32(&out[1], b.allocation);
  out[5] = b.leg;
  std::memcpy(&out[6], b.token.data(), 16);
  put64(&out[22], b.nonce);
  return out;
}

Bytes encodeBound(const BoundAnswer& a) {
  Bytes out(1 + 4 + 1 + 8 + 1);
  out[0] = kBound;
  put32(&out[1], a.allocation);
  out[5] = a.leg;
  put64(&out[6], a.nonce);
  out[14] = static_cast<uint8_t>(a.status);
  return out;
}

void writeDataHeader(const DataHeader& h, uint8_t* out) {
  out[0] = kData;
  put32(out + 1, h.allocation);
  out[5] = h.leg;
}

std::optional<Bind> parseBind(std::span<const uint8_t> d) {
  // The size, 1 + 4 + 1 + 16 + 8 = 30, is tested first, so the later indexes stay in range.
  if (d.size() != 30 || d[0] != kBind || d[5] > 1) return std::nullopt;
  Bind b;
  b.allocation = get32(&d[1]);
  b.leg = d[5];
  std::memcpy(b.token.data(), &d[6], 16);
  b.nonce = get64(&d[22]);
  return b;
}

std::optional<BoundAnswer> parseBound(std::span<const uint8_t> d) {
  // 4 is the highest Status, so the cast below yields a named value.
  if (d.size() != 15 || d[0] != kBound || d[5] > 1 || d[14] > 4) return std::nullopt;
  BoundAnswer a;
  a.allocation = get32(&d[1]);
  a.leg = d[5];
  a.nonce = get64(&d[6]);
  a.status = static_cast<Status>(d[14]);
  return a;
}

std::optional<std::pair<DataHeader, std::span<const uint8_t>>> parseData(
    std::span<const uint8_t> d) {
  // A bare 6-byte header is refused too: data needs at least one payload byte.
  if (d.size() <= kDataHeader || d[0] != kData || d[5] > 1) return std::nullopt;
  // The payload is a view into d, not a copy, and lasts only as long as the caller's buffer.
  return std::make_pair(DataHeader{get32(&d[1]), d[5]}, d.subspan(kDataHeader));
}

}  // namespace corvel::relay
