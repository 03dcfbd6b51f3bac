#pragma once
// STUN messages (RFC 8489) as the peer connections' connectivity checks use
// them: short-term credentials (MESSAGE-INTEGRITY, HMAC-SHA1), FINGERPRINT,
// XOR-MAPPED-ADDRESS and the ICE attributes (RFC 8445).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace corvel::stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr uint16_t kBindingRequest = 0x0001;
inline constexpr uint16_t kBindingSuccess = 0x0101;
inline constexpr uint16_t kBindingError = 0x0111;
inline constexpr uint16_t kBindingIndication = 0x0011;

enum Attr : uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kXorMappedAddress = 0x0020,
  kPriority = 0x0024,
  kUseCandidate = 0x0025,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
  kIceControlled = 0x8029,
  kIceControlling = 0x802A,
};

using TransactionId = std::array<uint8_t, 12>;
using Bytes = std::vector<uint8_t>;

struct Attribute {
  uint16_t type;
  Bytes value;
};

struct Message {
  uint16_t type = kBindingRequest;
  TransactionId transaction{};
  std::vector<Attribute> attributes;

  const Attribute* find(uint16_t type) const;
  std::optional<uint32_t> u32(uint16_t type) const;
  std::optional<uint64_t> u64(uint16_t type) const;
  void add(uint16_t type, Bytes value) { attributes.push_back({type, std::move(value)}); }
  void addU32(uint16_t type, uint32_t v);
  void addU64(uint16_t type, uint64_t v);
};

// The attributes are written in order, then MESSAGE-INTEGRITY under key
// (when given) and FINGERPRINT (when asked).
Bytes encode(const Message& m, std::span<const uint8_t> integrityKey, bool fingerprint);
// None for anything that is no well-formed STUN message. MESSAGE-INTEGRITY
// and FINGERPRINT are parsed like other attributes; check them with the
// functions below on the raw bytes.
std::optional<Message> parse(std::span<const uint8_t> bytes);
bool checkIntegrity(std::span<const uint8_t> raw, std::span<const uint8_t> key);
bool checkFingerprint(std::span<const uint8_t> raw);
uint32_t crc32(std::span<const uint8_t> bytes);

// XOR-MAPPED-ADDRESS of an IPv4 or IPv6 socket address.
Bytes xorAddress(const sockaddr_storage& address, const TransactionId& transaction);
std::optional<sockaddr_storage> readXorAddress(std::span<const uint8_t> value,
                                               const TransactionId& transaction);

}  // namespace corvel::stun
