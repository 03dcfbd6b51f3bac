#pragma once
// One whisper frame record body (the receive format of the voice core):
// 28 header bytes, big-endian numbers, then the payload.
#include <cstdint>
#include <span>
#include <stdexcept>

namespace qv::room_media {

enum class MurmurlinkCodec : std::uint8_t { opusCelt = 1, pcm = 3 };

class MurmurlinkFrameCodec {
 public:
  static constexpr std::size_t kHeaderSize = 28;

  // Writes the body at offset 4 of buffer (payload from offset 32) and
  // answers 28 + payload length; the 4-byte length prefix is the caller's.
  // Throws std::invalid_argument("Invalid frame header") for a kind outside
  // 0..4, channels other than 1 or 2 or flags above 255, and
  // std::out_of_range when the buffer is shorter than 32 + payload length.
  static std::size_t writeFrame(std::span<std::uint8_t> buffer, std::uint64_t capturePosition,
                                int channels, MurmurlinkCodec codec, int flags,
                                std::uint64_t senderClockMs, std::span<const std::uint8_t> payload,
                                std::uint64_t sequence, int kind);
};

}  // namespace qv::room_media
