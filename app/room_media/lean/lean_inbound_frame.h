// One received audio frame on its way to playout. The payload is borrowed:
// it is valid only while the playout callback runs, so a sink that keeps the
// frame takes copyOpus(). One record is reused for every frame of a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::room_media {

struct LeanInboundFrame {
  // 0: audio of more than 2 bytes; 1: a frame of 1 or 2 bytes; 2: empty.
  static constexpr uint8_t kAudio = 0;
  static constexpr uint8_t kShort = 1;
  static constexpr uint8_t kEmpty = 2;

  int64_t frameNumber = 0;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  bool voiced = false;   // the marker flag
  uint8_t frameMs = 20;  // 20 or 40
  uint8_t kind = kAudio;

  std::span<const uint8_t> payload() const noexcept { return {bytes, length}; }
  std::vector<uint8_t> copyOpus() const { return {bytes, bytes + length}; }

  // The frame kind of a payload of this many bytes.
  static constexpr uint8_t kindOf(size_t length) noexcept {
    return length == 0 ? kEmpty : length <= 2 ? kShort : kAudio;
  }
};

}  // namespace qv::room_media
