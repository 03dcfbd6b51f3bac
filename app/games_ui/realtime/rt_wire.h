#pragma once
// Payloads carried in the realtime link's input and snapshot frames, and the
// delta body of snapshots. Big-endian throughout; ticks and sequence numbers
// are 16-bit and compared modulo 65536.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::games::rt {

inline constexpr std::size_t kMaxPayload = 700;
inline constexpr std::size_t kMaxInputBytes = 32;
inline constexpr std::size_t kMaxEntries = 3;
inline constexpr std::size_t kMaxRuns = 255;
inline constexpr std::uint8_t kFormat = 1;
inline constexpr std::uint8_t kFlagDelta = 1;
inline constexpr std::uint8_t kFlagHash = 2;

// b is newer than a when it lies 1..32767 ahead.
constexpr bool newer16(std::uint16_t a, std::uint16_t b) noexcept {
  const auto d = static_cast<std::uint16_t>(b - a);
  return d >= 1 && d <= 32767;
}
constexpr std::uint16_t ahead16(std::uint16_t from, std::uint16_t to) noexcept {
  return static_cast<std::uint16_t>(to - from);
}

struct InputEntry {
  std::uint16_t seq = 0;
  std::uint16_t estTick = 0;  // informational; the host does not read it
  std::vector<std::uint8_t> bytes;
};

struct InputPayload {
  std::uint16_t snapshotAck = 0;
  std::vector<InputEntry> entries;  // oldest first
};

// Entries must be 1..3, each at most 32 bytes (the caller keeps them so).
void encodeInputs(std::uint16_t snapshotAck, std::span<const InputEntry> entries,
                  std::vector<std::uint8_t>& out);
// None unless the payload is well formed and ends with its last entry.
std::optional<InputPayload> decodeInputs(std::span<const std::uint8_t> payload);

struct SnapshotHeader {
  std::uint8_t flags = 0;
  std::uint16_t tick = 0;
  std::uint16_t inputAck = 0;
  std::uint16_t baseTick = 0;  // with the delta flag
  std::uint32_t hash = 0;      // with the hash flag
  std::size_t bodyOffset = 0;

  bool delta() const noexcept { return (flags & kFlagDelta) != 0; }
  bool hashed() const noexcept { return (flags & kFlagHash) != 0; }
};

// None when the payload is too short for the header its flags announce,
// not of format 1, or flagged with unknown bits.
std::optional<SnapshotHeader> parseSnapshotHeader(std::span<const std::uint8_t> payload);

// Header then body into out (cleared first). The caller checks the size.
void encodeSnapshot(std::uint16_t tick, std::uint16_t inputAck, std::optional<std::uint16_t> base,
                    std::optional<std::uint32_t> hash, std::span<const std::uint8_t> body,
                    std::vector<std::uint8_t>& out);

// Delta body of next against base into out; false (out unspecified) when it
// takes more than 255 runs or next is empty or longer than 700 bytes.
bool buildDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> next,
                std::vector<std::uint8_t>& out);

// Applies the delta body that starts at offset and runs to the payload's end.
bool applyDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> payload,
                std::size_t offset, std::vector<std::uint8_t>& out);

// Standard base64 with padding; decoding refuses anything else.
std::string toBase64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromBase64Strict(std::string_view text);

}  // namespace qv::games::rt
