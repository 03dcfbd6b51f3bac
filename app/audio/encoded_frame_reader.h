#pragma once
// Walks the version-2 records of a send-ring drain in place:
//   [u32 L][u64 sequence][u64 capturePosition][kind][flags][format][channels][L - 20 bytes]
// (little-endian). One reader per consumer, restarted for every drain.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv::audio {

class EncodedFrameReader {
 public:
  // Walks the first `length` bytes (all of them by default); a length past
  // the view raises AudioRangeError naming "length".
  void start(std::span<const std::uint8_t> bytes, std::optional<std::size_t> length = {});
  // The next record, or false at the end. A malformed stream raises
  // AudioFormatError ("Truncated record length", "Invalid record length").
  bool moveNext();

  // The current record's fields (after moveNext answered true).
  std::uint64_t sequence = 0;
  std::uint64_t capturePosition = 0;  // 48 kHz samples
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint8_t format = 0;
  std::uint8_t channels = 0;
  std::size_t payloadOffset = 0;
  std::size_t payloadLength = 0;

  std::span<const std::uint8_t> payload() const {
    return bytes_.subspan(payloadOffset, payloadLength);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t end_ = 0;
  std::size_t cursor_ = 0;
};

}  // namespace qv::audio
