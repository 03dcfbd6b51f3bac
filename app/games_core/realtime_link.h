#pragma once
// Codec and flow control of the realtime game's frames: a kind byte, a
// 16-bit big-endian sequence number and at most 700 bytes of payload. The
// link owns no socket: it is given a send function and fed received frames.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/broadcast.h"
#include "base/clock.h"

namespace qv::games {

enum class RealtimeFrameKind : std::uint8_t { input = 0, snapshot = 1, ping = 2, pong = 3 };

// Tokens refill continuously at rate per second up to rate / 4 + 1.
class TokenBucket {
 public:
  TokenBucket(double rate, std::int64_t nowMs) noexcept
      : rate_(rate), capacity_(rate / 4 + 1), tokens_(capacity_), last_(nowMs) {}
  bool tryTake(std::int64_t nowMs) noexcept;
  double capacity() const noexcept { return capacity_; }
  double tokens() const noexcept { return tokens_; }

 private:
  double rate_;
  double capacity_;
  double tokens_;
  std::int64_t last_;
};

struct RealtimeStats {
  std::int64_t sent = 0;
  std::int64_t recv = 0;
  std::int64_t old = 0;
  std::int64_t rate = 0;
  std::int64_t bad = 0;
  std::int64_t lost = 0;
  std::optional<double> rttMs;
  std::int64_t sentPerSec = 0;
  std::int64_t recvPerSec = 0;
  std::int64_t pongs = 0;
  std::vector<double> rttSamples;  // oldest first

  // {"sent", "recv", "old", "rate", "bad", "lost", "lossPct", "rttMs",
  //  "sentPerSec", "recvPerSec"}
  nlohmann::ordered_json toJson() const;
};

class RealtimeLink {
 public:
  static constexpr std::size_t kMaxPayload = 700;
  static constexpr std::size_t kHeader = 3;
  static constexpr std::size_t kMaxSamples = 32;
  static constexpr std::int64_t kMaxRttMs = 60000;

  using SendFn = std::function<bool(std::span<const std::uint8_t> frame)>;

  // The clock's monotonic time, from the moment of creation, is the link
  // clock that pings carry.
  RealtimeLink(SendFn send, const base::Clock& clock);
  RealtimeLink(const RealtimeLink&) = delete;
  RealtimeLink& operator=(const RealtimeLink&) = delete;

  bool sendInput(std::span<const std::uint8_t> payload);
  bool sendSnapshot(std::span<const std::uint8_t> payload);
  void sendPing();
  void receiveRaw(std::span<const std::uint8_t> frame);

  // Payloads of received input and snapshot frames, delivered synchronously
  // from receiveRaw. Nothing is delivered once the link is disposed.
  base::Broadcast<std::vector<std::uint8_t>>& frames() noexcept { return frames_; }

  // Updates the rate window first.
  RealtimeStats stats();
  void dispose() noexcept { disposed_ = true; }
  bool disposed() const noexcept { return disposed_; }

  // Milliseconds since creation.
  std::int64_t clockMs() const noexcept { return clock_->monotonicMs() - originMs_; }
  std::uint16_t lastSentSeq() const noexcept { return sendSeq_; }

 private:
  bool sendFrame(RealtimeFrameKind kind, TokenBucket& bucket,
                 std::span<const std::uint8_t> payload);
  void updateWindow(std::int64_t now) noexcept;

  SendFn send_;
  const base::Clock* clock_;
  std::int64_t originMs_;
  TokenBucket input_;
  TokenBucket snapshot_;
  TokenBucket ping_;
  TokenBucket pong_;
  std::uint16_t sendSeq_ = 0;
  std::optional<std::uint16_t> lastRecv_;
  RealtimeStats counters_;
  std::deque<double> samples_;
  std::int64_t windowStart_ = 0;
  std::int64_t windowSent_ = 0;
  std::int64_t windowRecv_ = 0;
  bool disposed_ = false;
  std::vector<std::uint8_t> frameBuf_;
  base::Broadcast<std::vector<std::uint8_t>> frames_;
};

// Owns one link: provides its send function, feeds its receiveRaw.
class RealtimeChannel {
 public:
  virtual ~RealtimeChannel() = default;
  virtual RealtimeLink& link() = 0;
  // Stops receiving and disposes the link.
  virtual void dispose() = 0;
};

}  // namespace qv::games
