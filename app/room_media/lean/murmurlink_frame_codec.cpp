#include "room_media/lean/murmurlink_frame_codec.h"

#include <cstring>

namespace qv::room_media {

namespace {

void putBigEndian64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

std::size_t MurmurlinkFrameCodec::writeFrame(std::span<std::uint8_t> buffer,
                                             std::uint64_t capturePosition, int channels,
                                             MurmurlinkCodec codec, int flags,
                                             std::uint64_t senderClockMs,
                                             std::span<const std::uint8_t> payload,
                                             std::uint64_t sequence, int kind) {
  if (kind < 0 || kind > 4 || (channels != 1 && channels != 2) || flags < 0 || flags > 255)
    throw std::invalid_argument("Invalid frame header");
  if (buffer.size() < 4 + kHeaderSize + payload.size())
    throw std::out_of_range("buffer shorter than the frame");
  std::uint8_t* body = buffer.data() + 4;
  putBigEndian64(body, sequence);
  putBigEndian64(body + 8, capturePosition);
  putBigEndian64(body + 16, senderClockMs);
  body[24] = static_cast<std::uint8_t>(kind);
  body[25] = static_cast<std::uint8_t>(codec);
  body[26] = static_cast<std::uint8_t>(channels);
  body[27] = static_cast<std::uint8_t>(flags);
  if (!payload.empty()) std::memcpy(body + kHeaderSize, payload.data(), payload.size());
  return kHeaderSize + payload.size();
}

}  // namespace qv::room_media
