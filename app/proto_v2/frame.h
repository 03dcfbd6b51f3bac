// The 12-byte frame header, the frame encoders and the frame splitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "proto_v2/bytes.h"
#include "proto_v2/message.h"
#include "proto_v2/proto_exception.h"

namespace qv::proto {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxBodyLength = 65524;  // a whole frame stays within 64 KiB

inline constexpr uint16_t kFlagAckNow = 1;
inline constexpr uint16_t kFlagCritical = 2;
inline constexpr uint16_t kFlagLossy = 4;
inline constexpr uint16_t kAllowedFlags = 0x005F;
inline constexpr uint16_t kReservedFlags = 0xFFA0;

struct Header {
  uint8_t family = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t bodyLength = 0;
  uint32_t seq = 0;  // 0: unsequenced

  // Writes the 12 bytes at the start of `buffer`; checks only its size.
  void encode(std::span<uint8_t> buffer) const;
  // Reads and checks the 12 bytes at the start of `bytes`; the body need
  // not be there.
  static Header decode(std::span<const uint8_t> bytes);

  bool operator==(const Header&) const = default;
};

// One received frame; its body is a slice of the received bytes.
struct Frame {
  Header header;
  Bytes body;
};

// The whole frame in a new array of exactly 12 + bodyLength bytes.
std::vector<uint8_t> encodeFrame(const Message& msg, uint32_t seq, uint16_t extraFlags = 0);
// Writes the frame at the start of `buffer`; returns its size.
size_t encodeFrameInto(const Message& msg, uint32_t seq, std::span<uint8_t> buffer,
                       uint16_t extraFlags = 0);

struct FrameSentinel {};

// Cuts one frame per step. Frames before a faulty one have been handed out
// when the error is raised; nothing after it is looked at.
class FrameIterator {
 public:
  using value_type = Frame;
  using difference_type = std::ptrdiff_t;
  using reference = const Frame&;
  using pointer = const Frame*;
  using iterator_category = std::input_iterator_tag;

  FrameIterator() = default;

  // The frame stays valid until the iterator moves on; copy it to keep it.
  const Frame& operator*() const noexcept { return frame_; }
  const Frame* operator->() const noexcept { return &frame_; }
  FrameIterator& operator++() {
    advance();
    return *this;
  }
  void operator++(int) { advance(); }
  friend bool operator==(const FrameIterator& it, FrameSentinel) noexcept { return it.done_; }

 private:
  friend class FrameRange;
  explicit FrameIterator(const Bytes& bytes);
  void advance();

  Bytes bytes_;  // holds the received bytes; the current frame borrows them
  size_t next_ = 0;
  Frame frame_;
  bool done_ = true;
};

class FrameRange {
 public:
  explicit FrameRange(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}
  // Empty input fails with `truncated` here, at the first step.
  FrameIterator begin() const { return FrameIterator(bytes_); }
  FrameSentinel end() const noexcept { return {}; }

 private:
  Bytes bytes_;
};

// The frames concatenated in `bytes`, cut lazily as the iteration reaches
// them.
inline FrameRange frames(Bytes bytes) noexcept {
  return FrameRange(std::move(bytes));
}

}  // namespace qv::proto
