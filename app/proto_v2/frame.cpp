/*
 * Converts between messages and byte frames, each a 12-byte header followed by a body. Encoding
 * checks the caller's flags, writes the body behind a gap left for the header, and fills the gap
 * once the length is known; encodeFrame sizes an array first and hands it to encodeFrameInto. In
 * the other direction FrameIterator steps through concatenated frames, checking each header and
 * handing out the body as a slice of the received bytes.
 */
#include "proto_v2/frame.h"

#include <cstddef>
#include <cstring>

#include "proto_v2/proto_exception.h"
#include "proto_v2/writer.h"

namespace qv::proto {

namespace {
// The header's members sit at their wire offsets, so one copy reads them.
static_assert(sizeof(Header) == kHeaderSize && offsetof(Header, type) == 1 &&
              offsetof(Header, flags) == 2 && offsetof(Header, bodyLength) == 4 &&
              offsetof(Header, seq) == 8);

inline void decodeHeaderInto(Header& h, const uint8_t* p, size_t n) {
  if (n < kHeaderSize) detail::fail(ProtoErrorKind::truncated);
  // Frames follow bodies of any length, so the header may start at an unaligned address; a copy
  // works there where a cast would not.
  std::memcpy(&h, p, kHeaderSize);
  // Reserved flags are reported before an oversized body.
  if (h.flags & kReservedFlags) {
    throw ProtoException(ProtoErrorKind::reservedFlags,
                         {static_cast<uint64_t>(h.flags & kReservedFlags)});
  }
  if (h.bodyLength > kMaxBodyLength) {
    throw ProtoException(ProtoErrorKind::frameTooLarge,
                         {uint64_t{h.bodyLength}, uint64_t{kMaxBodyLength}});
  }
}

void checkExtraFlags(uint16_t extraFlags) {
  if (extraFlags & kReservedFlags) {
    throw ProtoException(ProtoErrorKind::reservedFlags,
                         {static_cast<uint64_t>(extraFlags & kReservedFlags)});
  }
}

[[noreturn]] void failTooLarge(size_t bodyLength) {
  throw ProtoException(ProtoErrorKind::frameTooLarge,
                       {uint64_t{bodyLength}, uint64_t{kMaxBodyLength}});
}
}  // namespace

void Header::encode(std::span<uint8_t> buffer) const {
  if (buffer.size() < kHeaderSize) detail::fail(ProtoErrorKind::bufferTooSmall);
  std::memcpy(buffer.data(), this, kHeaderSize);
}

Header Header::decode(std::span<const uint8_t> bytes) {
  Header h;
  decodeHeaderInto(h, bytes.data(), bytes.size());
  return h;
}

size_t encodeFrameInto(const Message& msg, uint32_t seq, std::span<uint8_t> buffer,
                       uint16_t extraFlags) {
  checkExtraFlags(extraFlags);
  if (buffer.size() < kHeaderSize) detail::fail(ProtoErrorKind::bufferTooSmall);
  // The writer starts at offset 12, so its position counts the header too: a 5-byte body ends at
  // 17, and 17 - 12 gives the body length.
  Writer w(buffer, kHeaderSize);
  msg.write(w);
  const size_t bodyLength = w.position() - kHeaderSize;
  if (bodyLength > kMaxBodyLength) failTooLarge(bodyLength);
  const MsgMeta& meta = msg.info();
  Header h;
  h.family = meta.family;
  h.type = meta.type;
  // The caller's flags are only added; they cannot clear the critical or lossy flag that the
  // message type carries.
  h.flags = static_cast<uint16_t>((meta.critical ? kFlagCritical : 0) |
                                  (meta.lossy ? kFlagLossy : 0) | extraFlags);
  h.bodyLength = static_cast<uint32_t>(bodyLength);
  h.seq = seq;
  h.encode(buffer);
  return kHeaderSize + bodyLength;
}

std::vector<uint8_t> encodeFrame(const Message& msg, uint32_t seq, uint16_t extraFlags) {
  checkExtraFlags(extraFlags);
  // Sized before anything is written, so the array is never grown. A body
  // that is too long fails here instead of after a large allocation.
  const size_t bodyLength = msg.bodyLength();
  if (bodyLength > kMaxBodyLength) failTooLarge(bodyLength);
  // Leaves room for exactly bodyLength() bytes, so that count must agree with what write()
  // produces.
  std::vector<uint8_t> out(kHeaderSize + bodyLength);
  encodeFrameInto(msg, seq, out, extraFlags);
  return out;
}

FrameIterator::FrameIterator(const Bytes& bytes) : bytes_(bytes) {
  // advance() alone would take empty input for a normal end, so it is refused first.
  if (bytes_.empty()) detail::fail(ProtoErrorKind::truncated);
  advance();
}

void FrameIterator::advance() {
  // A failed step ends the iteration.
  done_ = true;
  const size_t size = bytes_.size();
  // next_ equals size after a complete last frame. A few stray bytes do not end the iteration
  // here: they reach the header check and fail as truncated.
  if (next_ >= size) {
    frame_ = Frame{};
    return;
  }
  const size_t left = size - next_;
  Header& h = frame_.header;
  decodeHeaderInto(h, bytes_.data() + next_, left);
  // At least 12 bytes are left once the header has decoded, so the subtraction cannot wrap. With
  // 20 left, a body of 8 fits and one of 9 fails.
  if (left - kHeaderSize < h.bodyLength) detail::fail(ProtoErrorKind::truncated);
  // The body borrows the block instead of counting a reference (the final true), so it relies on
  // bytes_ to keep the block alive. The offset counts from the block's start, hence the slice's
  // own offset is added.
  detail::BytesAccess::assign(
      frame_.body, detail::BytesAccess::block(bytes_),
      detail::BytesAccess::offset(bytes_) + static_cast<uint32_t>(next_ + kHeaderSize),
      h.bodyLength, true);
  next_ += kHeaderSize + h.bodyLength;
  done_ = false;
}

}  // namespace qv::proto
