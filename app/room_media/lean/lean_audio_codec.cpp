/*
 * Reads packet durations out of Opus headers, spots the shutoff packet and numbers received frames
 * for playout. The duration helpers keep no state. The mapper remembers the last frame, its length
 * and its output, and judges each new frame number as ahead, duplicate or late against them.
 */
#include "room_media/lean/lean_audio_codec.h"

namespace qv::room_media {

namespace {

struct OpusShape {
  int frameMs;
  int count;
};

// Needs a non-empty packet, which opusPacketMs checks first. A count byte that is absent or
// outside 1..48 leaves one frame. Example: bytes 0x7B 0x03 give config 15, so 20 ms, times 3
// frames, 60 ms.
OpusShape opusShape(std::span<const std::uint8_t> packet) noexcept {
  const std::uint8_t toc = packet[0];
  const int config = toc >> 3;
  int frameMs;
  if (config < 12) {
    static constexpr int kSilk[] = {10, 20, 40, 60};
    frameMs = kSilk[config & 3];
  } else if (config < 16) {
    frameMs = (toc & 0x08) ? 20 : 10;
  } else {
    static constexpr int kCelt[] = {2, 5, 10, 20};
    frameMs = kCelt[config & 3];
  }
  int count = 1;
  switch (toc & 3) {
    case 1:
    case 2:
      count = 2;
      break;
    case 3:
      if (packet.size() >= 2) {
        const int n = packet[1] & 0x3F;
        if (n >= 1 && n <= 48) count = n;
      }
      break;
    default:
      break;
  }
  return {frameMs, count};
}

}  // namespace

int opusPacketMs(std::span<const std::uint8_t> packet) noexcept {
  if (packet.empty()) return 20;
  const OpusShape s = opusShape(packet);
  return s.frameMs * s.count;
}

int leanSendFrameMs(std::span<const std::uint8_t> packet) noexcept {
  return !packet.empty() && opusPacketMs(packet) == 40 ? 40 : 20;
}

bool isLeanShutoff(std::span<const std::uint8_t> bytes, std::size_t offset,
                   std::size_t length) noexcept {
  return length == 1 && offset < bytes.size() && bytes[offset] == 0xFF;
}

LeanSeqMapper::Result LeanSeqMapper::start(std::int64_t frame, int units, int kind,
                                           bool restarted) noexcept {
  started_ = true;
  lastFrame_ = frame;
  lastOutput_ = base_;
  lastUnits_ = units;
  breakPending_ = kind != 0;
  // With kind 2 nothing is output, and the next frame ahead gets base_ + 1.
  return {kind == 2 ? std::nullopt : std::optional<std::int64_t>(base_), restarted};
}

LeanSeqMapper::Result LeanSeqMapper::mapChecked(std::int64_t frame, int frameMs,
                                                int kind) noexcept {
  const int units = frameMs < 40 ? 1 : 2;
  if (!started_) return start(frame, units, kind, false);
  std::int64_t ahead = 0;
  if (frame > lastFrame_) {
    // A peer can send any number: a distance or an output the numbers
    // cannot hold starts the source over instead of wrapping.
    if (__builtin_sub_overflow(frame, lastFrame_, &ahead)) return start(frame, units, kind, true);
    std::int64_t gap = 0;
    // Grid steps the previous frame did not cover, counted in frames of the current length: frame
    // 100 of 40 ms with output 7, then frame 106 of 40 ms, gives (6 - 2) / 2 = 2 and output 10.
    if (!breakPending_ && ahead > lastUnits_) gap = (ahead - lastUnits_) / units;
    if (kind == 2) {
      lastFrame_ = frame;
      lastUnits_ = units;
      breakPending_ = true;
      return {};
    }
    std::int64_t next = 0;
    if (__builtin_add_overflow(lastOutput_, gap, &next) ||
        __builtin_add_overflow(next, std::int64_t{1}, &next))
      return start(frame, units, kind, true);
    lastOutput_ = next;
    lastFrame_ = frame;
    lastUnits_ = units;
    breakPending_ = kind != 0;
    return {lastOutput_, false};
  }
  std::int64_t behind = 0;
  if (__builtin_sub_overflow(lastFrame_, frame, &behind)) return {};
  const std::int64_t back = behind / units;
  // A late frame gets the number its hole kept: frame 104 after that example gets 9. A duplicate,
  // or one that would land before base_, gets none.
  if (back != 0 && back <= lastOutput_ - base_ && kind != 2) return {lastOutput_ - back, false};
  return {};
}

void LeanSeqMapper::reset() noexcept {
  started_ = false;
  lastFrame_ = 0;
  lastOutput_ = 0;
  lastUnits_ = 1;
  breakPending_ = false;
}

}  // namespace qv::room_media
