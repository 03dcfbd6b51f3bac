/*
 * Encodes a datagram as one length-prefixed frame and cuts a received byte stream back into
 * datagrams. feed() keeps an incomplete frame in its buffer for the next call, so frames may
 * arrive in pieces of any size. The first failure is final and drops the buffered bytes.
 */
#include "room_lean/group/group_stream_framer.h"

#include <algorithm>

namespace qv::group {

std::optional<std::vector<uint8_t>> encodeStreamFrame(std::span<const uint8_t> datagram) {
  if (datagram.size() > kMaxStreamFrame) return std::nullopt;
  std::vector<uint8_t> out(2 + datagram.size());
  out[0] = static_cast<uint8_t>(datagram.size() >> 8);
  out[1] = static_cast<uint8_t>(datagram.size());
  std::copy(datagram.begin(), datagram.end(), out.begin() + 2);
  return out;
}

std::vector<uint8_t> streamPrefaceFrame() {
  return *encodeStreamFrame(kStreamPreface);
}

GroupStreamFramer::Result GroupStreamFramer::feed(std::span<const uint8_t> bytes) {
  Result out;
  if (failed_) {
    out.failed = true;
    return out;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (buffer_.size() - at >= 2) {
    // Big-endian: the bytes 0x01 0x02 give 1 * 256 + 2 = 258.
    const size_t length = size_t(buffer_[at]) << 8 | buffer_[at + 1];
    if (length > kMaxStreamFrame) {
      failed_ = true;
      break;
    }
    if (buffer_.size() - at - 2 < length) break;  // wait for the rest
    const auto frame = std::span(buffer_).subspan(at + 2, length);
    at += 2 + length;
    if (length == 0) continue;
    if (!prefaceSeen_) {
      if (!std::equal(frame.begin(), frame.end(), kStreamPreface.begin(), kStreamPreface.end())) {
        failed_ = true;
        break;
      }
      prefaceSeen_ = true;
      continue;
    }
    out.datagrams.emplace_back(frame.begin(), frame.end());
  }
  // Datagrams split off before the bad frame are still returned along with the failure.
  if (failed_) {
    buffer_.clear();
    out.failed = true;
    return out;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

}  // namespace qv::group
