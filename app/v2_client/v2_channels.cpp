/*
 * Numbers outbound messages per family, keeps sent frames until the peer acknowledges them, and
 * checks the numbers of inbound frames. transmit writes at once, sends through sendReliable, or
 * queues; onAck prunes the kept frames, which reopens the window and lets drainBacklog send queued
 * ones. checkInbound moves the receive side on and batches acks behind one shared timer. After a
 * welcome the owner calls applyReplay or resetSession. A writer may be detached during a write, so
 * the loops that write look at writer_ again on every pass.
 */
#include "v2_client/v2_channels.h"

#include <stdexcept>
#include <string>

#include "proto_v2/families/sys.h"

namespace qv::v2 {

namespace {
// Audio, conversations, games and docs are never numbered: they are either
// realtime or carry their own request ids and are answered after a resume.
bool unsequencedFamily(unsigned family) noexcept {
  return family == 3 || family == 10 || family == 11 || family == 12;
}
}  // namespace

bool v2IsSequencedChannel(unsigned channel) noexcept {
  switch (channel) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

bool v2IsSequenced(unsigned channel, uint16_t flags) noexcept {
  return (flags & proto::kFlagLossy) == 0 && v2IsSequencedChannel(channel);
}

// Families 0 and 9 are in neither list: outbound they take a number here, while
// v2IsSequencedChannel lets their inbound frames pass unchecked.
bool v2IsReliable(const proto::MsgMeta& meta) noexcept {
  return !meta.lossy && !unsequencedFamily(meta.family);
}

void v2CheckExtraFlags(const proto::MsgMeta& meta, uint16_t extraFlags) {
  if ((extraFlags & proto::kFlagLossy) != 0 && v2IsReliable(meta)) {
    throw std::invalid_argument("the lossy flag cannot go on " + std::string(meta.name) +
                                ", which is sequenced");
  }
}

V2Channels::V2Channels(base::Scheduler& scheduler) : scheduler_(scheduler) {}

bool V2Channels::transmit(const proto::AnyMessage& msg, uint16_t extraFlags) {
  if (!msg) return false;
  const proto::MsgMeta& meta = msg->info();
  v2CheckExtraFlags(meta, extraFlags);
  if (!writer_) return false;
  if (!v2IsReliable(meta)) {
    const auto bytes = proto::encodeFrame(*msg, 0, extraFlags);
    writer_(bytes);
    return true;
  }
  const unsigned channel = meta.family;
  TxChannel& ch = tx_[channel];
  // A critical message skips both window and backlog, so it can overtake queued ones. Those get
  // their numbers only when sent, so number order and wire order still agree.
  if (meta.critical || (extraFlags & proto::kFlagCritical) != 0 || windowOpen(ch)) {
    sendReliable(channel, *msg, extraFlags);
    return true;
  }
  if (ch.backlog.size() >= kBacklogLimit) return false;
  ch.backlog.push_back(Queued{msg, extraFlags});
  return true;
}

void V2Channels::sendReliable(unsigned channel, const proto::Message& msg, uint16_t extraFlags) {
  TxChannel& ch = tx_[channel];
  ch.txSeq = nextSeq(ch.txSeq);
  auto bytes =
      std::make_shared<const std::vector<uint8_t>>(proto::encodeFrame(msg, ch.txSeq, extraFlags));
  ch.unackedBytes += bytes->size();
  // Kept before the write, so a frame lost with its carrier is still there for applyReplay.
  ch.unacked.push_back(Unacked{ch.txSeq, bytes});
  // Our own reference keeps the bytes alive should the writer re-enter.
  if (writer_) writer_(*bytes);
}

void V2Channels::writeRaw(const proto::Message& msg) {
  if (!writer_) return;
  const proto::MsgMeta& meta = msg.info();
  uint32_t seq = 0;
  if (v2IsReliable(meta)) {
    TxChannel& ch = tx_[meta.family];
    ch.txSeq = nextSeq(ch.txSeq);
    seq = ch.txSeq;
  }
  const auto bytes = proto::encodeFrame(msg, seq);
  writer_(bytes);
}

// With rxSeq at 7, number 7 or a little lower is a duplicate, 8 is accepted and 9 is a gap. After
// 0xFFFFFFFF comes 1, as 0 is reserved; a 0 on a fresh sequenced channel counts as a duplicate.
InboundVerdict V2Channels::checkInbound(const proto::Header& header) {
  const unsigned channel = header.family;
  if (channel >= v2ChannelCount || !v2IsSequenced(channel, header.flags)) {
    return InboundVerdict::unsequenced;
  }
  RxChannel& rx = rx_[channel];
  const uint32_t s = header.seq;
  if (seqAtOrBefore(s, rx.rxSeq)) return InboundVerdict::duplicate;
  if (s != nextSeq(rx.rxSeq)) return InboundVerdict::gap;
  rx.rxSeq = s;
  rx.ackDue += 1;
  if ((header.flags & proto::kFlagAckNow) != 0 || rx.ackDue >= kAckEvery) {
    sendAck(channel);
  } else if (!ackTimer_.active()) {
    // Armed by the first frame that waits and not pushed back by later ones, so steady traffic
    // cannot postpone the ack.
    ackTimer_ = scheduler_.after(kAckDelay, [this] { flushAcks(); });
  }
  return InboundVerdict::accepted;
}

void V2Channels::sendAck(unsigned channel) {
  if (!writer_) return;
  rx_[channel].ackDue = 0;
  proto::SysAck ack;
  ack.channel = static_cast<uint8_t>(channel);
  ack.seq = rx_[channel].rxSeq;
  writeRaw(ack);
}

void V2Channels::flushAcks() {
  ackTimer_.cancel();
  for (unsigned channel = 0; channel < v2ChannelCount && writer_; ++channel) {
    if (rx_[channel].ackDue > 0) sendAck(channel);
  }
}

void V2Channels::pruneTo(TxChannel& ch, uint32_t seq) {
  // Acks are cumulative: with 5, 6 and 7 kept, an ack for 6 leaves only 7.
  while (!ch.unacked.empty() && seqAtOrBefore(ch.unacked.front().seq, seq)) {
    ch.unackedBytes -= ch.unacked.front().bytes->size();
    ch.unacked.pop_front();
  }
}

void V2Channels::onAck(unsigned channel, uint32_t seq) {
  if (channel >= v2ChannelCount) return;
  pruneTo(tx_[channel], seq);
  drainBacklog(channel);
}

void V2Channels::drainBacklog(unsigned channel) {
  TxChannel& ch = tx_[channel];
  while (writer_ && !ch.backlog.empty() && windowOpen(ch)) {
    // Taken out before the send, since a writer that re-enters transmit may change the deque.
    Queued next = std::move(ch.backlog.front());
    ch.backlog.pop_front();
    sendReliable(channel, *next.msg, next.extraFlags);
  }
}

void V2Channels::setFlowPaused(unsigned channel, bool paused) noexcept {
  if (channel >= 32) return;
  if (paused) {
    paused_ |= (1u << channel);
  } else {
    paused_ &= ~(1u << channel);
  }
}

bool V2Channels::isFlowPaused(unsigned channel) const noexcept {
  return channel < 32 && (paused_ & (1u << channel)) != 0;
}

void V2Channels::applyReplay(std::span<const uint32_t> acked) {
  if (!writer_) return;
  for (unsigned channel = 1; channel < v2ChannelCount; ++channel) {
    const uint32_t upTo = channel < acked.size() ? acked[channel] : 0;
    TxChannel& ch = tx_[channel];
    pruneTo(ch, upTo);
    // Snapshot: a writer that drops the carrier must not disturb the loop.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> resend;
    resend.reserve(ch.unacked.size());
    for (const Unacked& u : ch.unacked) resend.push_back(u.bytes);
    for (const auto& bytes : resend) {
      if (!writer_) return;
      writer_(*bytes);
    }
  }
}

void V2Channels::resetSession() {
  // Channel 0 keeps its count, as the hello already used a number on the new carrier.
  // Unacknowledged and queued messages of the other channels are discarded.
  for (unsigned channel = 1; channel < v2ChannelCount; ++channel) {
    tx_[channel] = TxChannel{};
    rx_[channel] = RxChannel{};
  }
}

std::vector<uint32_t> V2Channels::rxSeqs() const {
  std::vector<uint32_t> out;
  out.reserve(v2ChannelCount);
  for (const RxChannel& rx : rx_) out.push_back(rx.rxSeq);
  return out;
}

}  // namespace qv::v2
