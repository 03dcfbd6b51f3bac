#pragma once
// The pair relay's wire (ours; corvel/README.md, "Relay wire"): a leg binds
// to an allocation with its token and keeps the binding alive; data between
// the two legs of an allocation passes the relay sealed, as the session
// wrote it. First bytes 0xE0-0xE2, outside RFC 7983's ranges and our
// session's.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvel::relay {

using Token = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kBind = 0xE0;
inline constexpr uint8_t kBound = 0xE1;
inline constexpr uint8_t kData = 0xE2;
inline constexpr size_t kDataHeader = 6;  // type, allocation, leg

enum class Status : uint8_t {
  ok = 0,
  unknownAllocation = 1,
  wrongToken = 2,
  expired = 3,
  refused = 4
};

struct Bind {
  uint32_t allocation = 0;
  uint8_t leg = 0;  // 0 the initiator's, 1 the responder's
  Token token{};
  uint64_t nonce = 0;  // echoed in the answer
};

struct BoundAnswer {
  uint32_t allocation = 0;
  uint8_t leg = 0;
  uint64_t nonce = 0;
  Status status = Status::ok;
};

struct DataHeader {
  uint32_t allocation = 0;
  uint8_t leg = 0;  // the sender's leg
};

Bytes encodeBind(const Bind& b);
Bytes encodeBound(const BoundAnswer& a);
// The data header in front of a payload, written into out (which holds
// kDataHeader + payload bytes).
void writeDataHeader(const DataHeader& h, uint8_t* out);

std::optional<Bind> parseBind(std::span<const uint8_t> d);
std::optional<BoundAnswer> parseBound(std::span<const uint8_t> d);
// The header and the payload after it.
std::optional<std::pair<DataHeader, std::span<const uint8_t>>> parseData(
    std::span<const uint8_t> d);

}  // namespace corvel::relay
