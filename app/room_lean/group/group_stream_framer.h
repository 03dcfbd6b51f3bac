// The forwarder's TLS stream: every datagram is one frame of a 2-byte
// big-endian length and that many bytes (at most 1,536; empty frames are
// skipped), and the first non-empty frame each way is the preface "LNS1\0".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::group {

inline constexpr size_t kMaxStreamFrame = 1536;
inline constexpr size_t kMaxStreamPending = 32768;
inline constexpr std::array<uint8_t, 5> kStreamPreface{0x4C, 0x4E, 0x53, 0x31, 0x00};

// The length and the bytes; none for a datagram above the frame limit.
std::optional<std::vector<uint8_t>> encodeStreamFrame(std::span<const uint8_t> datagram);
// The client's preface as its 7-byte frame.
std::vector<uint8_t> streamPrefaceFrame();

// Splits received bytes into datagrams; checks the peer's preface.
class GroupStreamFramer {
 public:
  struct Result {
    std::vector<std::vector<uint8_t>> datagrams;
    bool failed = false;  // an oversized frame or a wrong preface: the stream ends
  };
  // After a failure every later call fails at once.
  Result feed(std::span<const uint8_t> bytes);
  bool prefaceSeen() const noexcept { return prefaceSeen_; }
  size_t buffered() const noexcept { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  bool prefaceSeen_ = false;
  bool failed_ = false;
};

// The bytes written since the last completed flush, and whether one runs.
class GroupStreamBudget {
 public:
  // A datagram may go while no more than 32,768 bytes are pending.
  bool mayWrite() const noexcept { return pending_ <= kMaxStreamPending; }
  // True when a flush should start now.
  bool wrote(size_t bytes) noexcept {
    pending_ += bytes;
    if (flushing_) return false;
    flushing_ = true;
    return true;
  }
  void flushed() noexcept {
    pending_ = 0;
    flushing_ = false;
  }
  size_t pending() const noexcept { return pending_; }
  bool flushing() const noexcept { return flushing_; }

 private:
  size_t pending_ = 0;
  bool flushing_ = false;
};

}  // namespace qv::group
