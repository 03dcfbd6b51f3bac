// Per-channel sequencing of one server connection: numbering of reliable
// frames, the send window and backlog, inbound sequence checks and batched
// acknowledgements. The tables outlive carriers; the connection attaches and
// detaches the carrier's writer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "proto_v2/frame.h"

namespace qv::v2 {

inline constexpr unsigned v2ChannelCount = 13;
inline constexpr size_t kWindowFrames = 256;
inline constexpr size_t kWindowBytes = 262144;
inline constexpr size_t kBacklogLimit = 1024;
inline constexpr unsigned kAckEvery = 16;
inline constexpr base::Millis kAckDelay{250};

// Serial arithmetic on 32-bit sequence numbers; 0 means "not sequenced".
constexpr uint32_t nextSeq(uint32_t n) noexcept {
  return n == 0xFFFFFFFFu ? 1u : n + 1u;
}
constexpr bool seqAtOrBefore(uint32_t a, uint32_t b) noexcept {
  return a == b || static_cast<uint32_t>(b - a) < 0x80000000u;
}

// Channels whose inbound frames carry sequence numbers.
bool v2IsSequencedChannel(unsigned channel) noexcept;
bool v2IsSequenced(unsigned channel, uint16_t flags) noexcept;
// Whether an outbound message takes a sequence number at all.
bool v2IsReliable(const proto::MsgMeta& meta) noexcept;
// Throws std::invalid_argument for extra flags a message cannot go with: the
// lossy bit on a message that takes a sequence number (the peer's check
// skips lossy frames, so the next sequenced one would look like a gap).
void v2CheckExtraFlags(const proto::MsgMeta& meta, uint16_t extraFlags);

enum class InboundVerdict {
  unsequenced,  // process it; nothing was checked
  accepted,     // process it
  duplicate,    // ignore it entirely
  gap,          // drop the carrier (4432) and the resume token
};

class V2Channels {
 public:
  using Writer = std::function<void(std::span<const uint8_t>)>;

  explicit V2Channels(base::Scheduler& scheduler);
  V2Channels(const V2Channels&) = delete;
  V2Channels& operator=(const V2Channels&) = delete;

  // The carrier's writer; without one nothing is written and nothing drains.
  void attach(Writer writer) { writer_ = std::move(writer); }
  void detach() noexcept { writer_ = nullptr; }
  bool hasCarrier() const noexcept { return static_cast<bool>(writer_); }

  // True: sent or queued. False: no carrier, or the channel's backlog is full.
  // Extra flags are checked first (v2CheckExtraFlags).
  bool transmit(const proto::AnyMessage& msg, uint16_t extraFlags = 0);
  // Control frames (hello, ping, pong, ack): numbered but never kept.
  void writeRaw(const proto::Message& msg);

  InboundVerdict checkInbound(const proto::Header& header);
  void onAck(unsigned channel, uint32_t seq);
  void flushAcks();
  void stopAckTimer() noexcept { ackTimer_.cancel(); }
  bool ackTimerActive() const noexcept { return ackTimer_.active(); }

  void setFlowPaused(unsigned channel, bool paused) noexcept;
  bool isFlowPaused(unsigned channel) const noexcept;
  void clearFlowPaused() noexcept { paused_ = 0; }

  // Welcome with mode replay: prune by the server's acknowledged sequences and
  // resend the rest as first sent. Channel 0 is left alone.
  void applyReplay(std::span<const uint32_t> acked);
  // Welcome with mode fresh or soft: channels 1 to 12 start over.
  void resetSession();

  void setTxSeq(unsigned channel, uint32_t seq) noexcept { tx_[channel].txSeq = seq; }
  uint32_t txSeq(unsigned channel) const noexcept { return tx_[channel].txSeq; }
  uint32_t rxSeq(unsigned channel) const noexcept { return rx_[channel].rxSeq; }
  // The last received sequence of every channel, for a resume block.
  std::vector<uint32_t> rxSeqs() const;
  size_t unackedCount(unsigned channel) const noexcept { return tx_[channel].unacked.size(); }
  size_t unackedBytes(unsigned channel) const noexcept { return tx_[channel].unackedBytes; }
  size_t backlogSize(unsigned channel) const noexcept { return tx_[channel].backlog.size(); }

 private:
  struct Unacked {
    uint32_t seq;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared so a resend copies nothing
  };
  struct Queued {
    proto::AnyMessage msg;
    uint16_t extraFlags;
  };
  struct TxChannel {
    uint32_t txSeq = 0;
    std::deque<Unacked> unacked;
    size_t unackedBytes = 0;
    std::deque<Queued> backlog;
  };
  struct RxChannel {
    uint32_t rxSeq = 0;
    unsigned ackDue = 0;
  };

  bool windowOpen(const TxChannel& ch) const noexcept {
    return ch.unacked.size() < kWindowFrames && ch.unackedBytes < kWindowBytes;
  }
  void sendReliable(unsigned channel, const proto::Message& msg, uint16_t extraFlags);
  void pruneTo(TxChannel& ch, uint32_t seq);
  void drainBacklog(unsigned channel);
  void sendAck(unsigned channel);

  base::Scheduler& scheduler_;
  Writer writer_;
  std::array<TxChannel, v2ChannelCount> tx_;
  std::array<RxChannel, v2ChannelCount> rx_;
  uint32_t paused_ = 0;  // bit per channel
  base::TimerHandle ackTimer_;
};

}  // namespace qv::v2
