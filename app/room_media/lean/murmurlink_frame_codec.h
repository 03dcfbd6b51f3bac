#pragma once
// One whisper frame record body (the receive format of the voice core):
// 28 header bytes, big-endian numbers, then the payload.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

namespace qv::room_media {

// The value is the codec's one-byte wire id.
enum class MurmurlinkCodec : std::uint8_t {
  opusCelt = 1,
  pcm24Bit = 2,
  pcmFloat32 = 3,
  flac = 4,
  rice32Khz = 5,
  composite = 6,
};

// Throws std::invalid_argument("Unsupported codec id: N") for 0 and 7 up.
MurmurlinkCodec murmurlinkCodecFromWireId(int id);

class MurmurlinkFrameCodec {
 public:
  static constexpr std::size_t kHeaderSize = 28;

  // Writes the body at offset 4 of buffer (payload from offset 32) and
  // answers 28 + n, n being payloadLength when given, else the payload's
  // size; the 4-byte length prefix is the caller's. Fails before writing:
  // std::out_of_range for n outside 0..payload size or a buffer shorter
  // than 32 + n, std::invalid_argument("Invalid frame header") for a kind
  // outside 0..4, channels other than 1 or 2 or flags outside 0..255.
  // Payload and buffer may overlap.
  static std::size_t writeFrame(std::span<std::uint8_t> buffer, std::uint64_t capturePosition,
                                int channels, MurmurlinkCodec codec, int flags,
                                std::uint64_t senderClockMs, std::span<const std::uint8_t> payload,
                                std::uint64_t sequence, int kind,
                                std::optional<std::int64_t> payloadLength = std::nullopt);
};

}  // namespace qv::room_media
