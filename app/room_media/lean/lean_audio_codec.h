#pragma once
// Small pieces of the audio lane that need no voice core: packet durations
// from the Opus header, the one-byte shutoff packet and the gap-aware
// sequence mapper of received frames.
#include <cstdint>
#include <optional>
#include <span>

namespace qv::room_media {

// Sent once when a sender falls silent, so peers stop expecting audio.
inline constexpr std::uint8_t kLeanShutoffPacket[1] = {0xFF};

// Milliseconds of an Opus packet from its table-of-contents byte (2.5 ms
// frames count as 2); 20 for an empty packet.
int opusPacketMs(std::span<const std::uint8_t> packet) noexcept;
// 40 when the packet lasts exactly 40 ms, else 20.
int leanSendFrameMs(std::span<const std::uint8_t> packet) noexcept;

// Exactly one byte 0xFF at offset inside bytes.
bool isLeanShutoff(std::span<const std::uint8_t> bytes, std::size_t offset,
                   std::size_t length) noexcept;

// Turns a peer's frame numbers on the 20 ms grid into consecutive playout
// numbers that leave one hole per lost frame. kind 0: ordinary; 1: a break
// follows (the gap after it is not loss); 2: advance only, no output.
class LeanSeqMapper {
 public:
  static constexpr std::int64_t kDefaultBase = std::int64_t{1} << 32;

  explicit LeanSeqMapper(std::int64_t base = kDefaultBase) : base_(base) {}

  struct Result {
    std::optional<std::int64_t> sequence;
    // The frame number jumped further than the numbers can follow: the
    // mapper started over at it, so the caller marks a discontinuity.
    bool restarted = false;
  };

  std::optional<std::int64_t> map(std::int64_t frame, int frameMs, int kind) noexcept {
    return mapChecked(frame, frameMs, kind).sequence;
  }
  Result mapChecked(std::int64_t frame, int frameMs, int kind) noexcept;
  void reset() noexcept;

  bool started() const noexcept { return started_; }
  std::int64_t base() const noexcept { return base_; }

 private:
  Result start(std::int64_t frame, int units, int kind, bool restarted) noexcept;

  std::int64_t base_;
  bool started_ = false;
  std::int64_t lastFrame_ = 0;
  std::int64_t lastOutput_ = 0;
  int lastUnits_ = 1;
  bool breakPending_ = false;
};

}  // namespace qv::room_media
