/*
 * Builds the bind, keep and data datagrams a client sends, and reads the kind and group id of
 * received ones. In the built datagrams the slot follows the id at byte 4, and putId and idOf must
 * keep the same byte order.
 */
#include "room_lean/group/sr1.h"

#include <algorithm>
#include <stdexcept>

namespace qv::group {

// Id 0x010203 is stored as 03 02 01; bits above the 24th are dropped.
void Sr1::putId(std::span<uint8_t> at, uint32_t groupId) noexcept {
  at[0] = static_cast<uint8_t>(groupId);
  at[1] = static_cast<uint8_t>(groupId >> 8);
  at[2] = static_cast<uint8_t>(groupId >> 16);
}

// The token fills bytes 5 to 20 and the cookie 21 to 36. Without a cookie those bytes stay zero,
// as does the padding up to 64.
std::vector<uint8_t> Sr1::gbind(std::optional<std::span<const uint8_t>> cookie, uint32_t groupId,
                                uint8_t slot, std::span<const uint8_t> token) {
  if (token.size() != 16 || (cookie && cookie->size() != 16)) {
    throw std::invalid_argument("token and cookie are 16 bytes");
  }
  std::vector<uint8_t> out(kBindSize, 0);
  out[0] = kBind;
  putId(std::span(out).subspan(1, 3), groupId);
  out[4] = slot;
  std::copy(token.begin(), token.end(), out.begin() + 5);
  if (cookie) std::copy(cookie->begin(), cookie->end(), out.begin() + 21);
  return out;
}

std::vector<uint8_t> Sr1::gkeep(uint32_t groupId, std::optional<uint32_t> pins, uint8_t slot) {
  std::vector<uint8_t> out(pins ? 9 : 5, 0);
  out[0] = kKeep;
  putId(std::span(out).subspan(1, 3), groupId);
  out[4] = slot;
  if (pins) {
    // Lowest byte first: pins 0x102 become 02 01 00 00.
    for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<uint8_t>(*pins >> (8 * i));
  }
  return out;
}

std::vector<uint8_t> Sr1::gdata(uint32_t groupId, std::span<const uint8_t> payload, uint8_t slot) {
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  out[0] = kData;
  putId(std::span(out).subspan(1, 3), groupId);
  out[4] = slot;
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

int Sr1::kindOf(std::span<const uint8_t> bytes) noexcept {
  if (bytes.size() < 4 || bytes[0] < 0x40 || bytes[0] > 0x4F) return -1;
  // Bit 0 is ignored: 0x4A >> 1 is 0x25, and its low three bits give 5, kBindKind.
  return (bytes[0] >> 1) & 7;
}

uint32_t Sr1::idOf(std::span<const uint8_t> bytes) noexcept {
  return uint32_t(bytes[1]) | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]) << 16;
}

}  // namespace qv::group
