/*
 * Packs one frame into the caller's buffer by checking all sizes and header values first, then
 * moving the payload into place, then laying the header over the bytes in front of it. No state is
 * kept between calls.
 */
#include "room_media/lean/murmurlink_frame_codec.h"

#include <cstring>
#include <string>

namespace qv::room_media {

namespace {

// Fills from the last byte back, so the result doesn't depend on the machine's byte order: 0x0102
// leaves 1 in out[6], 2 in out[7] and zeros before them.
void putBigEndian64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

// The range test has to come before the cast, which would accept an id without an enumerator, such
// as 7.
MurmurlinkCodec murmurlinkCodecFromWireId(int id) {
  if (id < 1 || id > 6) throw std::invalid_argument("Unsupported codec id: " + std::to_string(id));
  return static_cast<MurmurlinkCodec>(id);
}

std::size_t MurmurlinkFrameCodec::writeFrame(std::span<std::uint8_t> buffer,
                                             std::uint64_t capturePosition, int channels,
                                             MurmurlinkCodec codec, int flags,
                                             std::uint64_t senderClockMs,
                                             std::span<const std::uint8_t> payload,
                                             std::uint64_t sequence, int kind,
                                             std::optional<std::int64_t> payloadLength) {
  const std::int64_t n = payloadLength ? *payloadLength : static_cast<std::int64_t>(payload.size());
  // A length below the payload's size is allowed and takes only the first n bytes.
  if (n < 0 || static_cast<std::uint64_t>(n) > payload.size())
    throw std::out_of_range("payloadOffset + payloadLength: not in range 0.." +
                            std::to_string(payload.size()));
  if (kind < 0 || kind > 4 || (channels != 1 && channels != 2) || flags < 0 || flags > 255)
    throw std::invalid_argument("Invalid frame header");
  const auto length = static_cast<std::size_t>(n);
  if (buffer.size() < 4 + kHeaderSize + length)
    throw std::out_of_range("buffer shorter than the frame");
  std::uint8_t* body = buffer.data() + 4;
  // Copy first: the payload may sit where the header goes.
  if (length != 0) std::memmove(body + kHeaderSize, payload.data(), length);
  putBigEndian64(body, sequence);
  putBigEndian64(body + 8, capturePosition);
  putBigEndian64(body + 16, senderClockMs);
  body[24] = static_cast<std::uint8_t>(kind);
  body[25] = static_cast<std::uint8_t>(codec);
  body[26] = static_cast<std::uint8_t>(channels);
  body[27] = static_cast<std::uint8_t>(flags);
  // The count leaves out the 4 prefix bytes: a 10-byte payload gives 38, though 42 bytes of buffer
  // are in use.
  return kHeaderSize + length;
}

}  // namespace qv::room_media
