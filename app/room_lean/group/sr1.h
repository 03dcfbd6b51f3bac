// The datagrams between a client and the group forwarder. Every one starts
// with a kind byte in 0x40..0x4F (kind = bits 1 to 3) and the 24-bit group
// id in little-endian order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::group {

struct Sr1 {
  static constexpr uint8_t kBind = 0x4A;
  static constexpr uint8_t kKeep = 0x4E;
  static constexpr uint8_t kData = 0x4C;
  static constexpr int kChallengeKind = 2;
  static constexpr int kAckKind = 3;
  static constexpr int kBindKind = 5;
  static constexpr int kDataKind = 6;
  static constexpr int kKeepKind = 7;
  static constexpr size_t kBindSize = 64;
  static constexpr size_t kChallengeSize = 20;
  static constexpr size_t kAckSize = 4;
  static constexpr size_t kHeaderSize = 5;
  // Datagram header, sealed frame header and authentication tag.
  static constexpr size_t kMinData = 29;

  // Throws std::invalid_argument("token and cookie are 16 bytes").
  static std::vector<uint8_t> gbind(std::optional<std::span<const uint8_t>> cookie,
                                    uint32_t groupId, uint8_t slot, std::span<const uint8_t> token);
  static std::vector<uint8_t> gkeep(uint32_t groupId, std::optional<uint32_t> pins, uint8_t slot);
  static std::vector<uint8_t> gdata(uint32_t groupId, std::span<const uint8_t> payload,
                                    uint8_t slot);
  // 0..7, or -1 below 4 bytes or outside 0x40..0x4F.
  static int kindOf(std::span<const uint8_t> bytes) noexcept;
  // Bytes 1 to 3; the array holds at least 4 bytes.
  static uint32_t idOf(std::span<const uint8_t> bytes) noexcept;
  static void putId(std::span<uint8_t> at, uint32_t groupId) noexcept;
};

}  // namespace qv::group
