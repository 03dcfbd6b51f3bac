/*
 * Steps through length-prefixed records without copying them, so the caller's bytes must stay
 * alive and unchanged while the reader or a payload view is in use.
 */
#include "audio/encoded_frame_reader.h"

#include "audio/audio_errors.h"
#include "audio/little_endian.h"

namespace qv::audio {

void EncodedFrameReader::start(std::span<const std::uint8_t> bytes,
                               std::optional<std::size_t> length) {
  const std::size_t n = length.value_or(bytes.size());
  if (n > bytes.size()) {
    throw AudioRangeError::inclusive(static_cast<std::int64_t>(n), 0,
                                     static_cast<std::int64_t>(bytes.size()), "length");
  }
  bytes_ = bytes;
  end_ = n;
  cursor_ = 0;
}

bool EncodedFrameReader::moveNext() {
  if (cursor_ >= end_) return false;
  if (end_ - cursor_ < 4) throw AudioFormatError("Truncated record length");
  const std::uint8_t* at = bytes_.data() + cursor_;
  const std::uint32_t length = u32Le(at);
  // The check above guarantees four bytes remain, so this subtraction can't wrap. The minimum of
  // 20 covers the fixed fields: a length of 23 means 3 payload bytes and moves the cursor by 27.
  if (length < 20 || length > end_ - cursor_ - 4) throw AudioFormatError("Invalid record length");
  sequence = u64Le(at + 4);
  capturePosition = u64Le(at + 12);
  kind = at[20];
  flags = at[21];
  format = at[22];
  channels = at[23];
  payloadOffset = cursor_ + 24;
  payloadLength = length - 20;
  cursor_ += 4 + static_cast<std::size_t>(length);
  return true;
}

}  // namespace qv::audio
