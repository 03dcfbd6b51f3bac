/*
 * Exercises the numbering, windowing, acknowledgement and replay of frames on channels that
 * correspond to message families. Outgoing messages pass through transmit to a carrier callback,
 * which stores the raw bytes and the parsed frames for the tests to compare. Incoming traffic is
 * imitated by bare headers given to checkInbound, and the acknowledgements it causes leave through
 * the same carrier. Virtual time drives the acknowledgement timer, so delays are exact. A carrier
 * must be attached before transmit accepts anything.
 */
#include "v2_client/v2_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/registry.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;

struct Sent {
  proto::Header header;
  proto::AnyMessage msg;
};

// Channel tables wired to a recording carrier on virtual time.
class V2ChannelsTest : public ::testing::Test {
 protected:
  V2ChannelsTest() { attach(); }

  // Also called again after a detach to imitate a reconnect; the earlier records stay in place.
  void attach() {
    channels.attach([this](std::span<const uint8_t> bytes) {
      raw.emplace_back(bytes.begin(), bytes.end());
      // The span does not own its bytes, so the parsed frames are built on a copy that does not
      // depend on the carrier call.
      const auto block = proto::Bytes::copyOf(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      for (const proto::Frame& f : proto::frames(block)) {
        sent.push_back(Sent{f.header, proto::parseFrame(f)});
      }
    });
  }

  // The request id marks a message so its place in the sending order can be checked, and the text
  // length sets the frame size for the byte limit.
  static proto::AnyMessage chat(uint32_t rid, size_t textLength = 1) {
    proto::LiveChat m;
    m.rid = rid;
    m.text = proto::ProtoStr::of(std::string(textLength, 'x'));
    return m;
  }

  InboundVerdict in(uint8_t family, uint32_t seq, uint16_t flags = 0) {
    proto::Header h;
    h.family = family;
    h.type = 1;
    h.flags = flags;
    h.seq = seq;
    return channels.checkInbound(h);
  }

  // Picks acknowledgements out of everything sent, in sending order, as pairs of acknowledged
  // channel and sequence number.
  std::vector<std::pair<unsigned, uint32_t>> acks() const {
    std::vector<std::pair<unsigned, uint32_t>> out;
    for (const Sent& s : sent) {
      if (const auto* a = dynamic_cast<const proto::SysAck*>(s.msg.get())) {
        out.emplace_back(a->channel, a->seq);
      }
    }
    return out;
  }

  // Must precede the channels, which are constructed from it.
  base::VirtualScheduler scheduler;
  V2Channels channels{scheduler};
  std::vector<Sent> sent;
  std::vector<std::vector<uint8_t>> raw;
};

TEST(V2SeqTest, SerialArithmeticAndWrap) {
  EXPECT_EQ(nextSeq(0), 1u);
  EXPECT_EQ(nextSeq(41), 42u);
  // The counter skips 0 at the wrap, because 0 means that nothing has been numbered: unsequenced
  // frames carry it and fresh counters hold it.
  EXPECT_EQ(nextSeq(0xFFFFFFFFu), 1u);
  EXPECT_TRUE(seqAtOrBefore(5, 5));
  EXPECT_TRUE(seqAtOrBefore(4, 5));
  EXPECT_FALSE(seqAtOrBefore(6, 5));
  // From 0xFFFFFFF0 to 3 is 19 steps forward modulo 2^32, so the large number is the earlier one.
  // A plain comparison would order them the other way.
  EXPECT_TRUE(seqAtOrBefore(0xFFFFFFF0u, 3));  // across the wrap
  EXPECT_FALSE(seqAtOrBefore(3, 0xFFFFFFF0u));
}

TEST(V2SeqTest, SequencedChannelsFollowTheCatalogue) {
  // A family is sequenced inbound when it is not sys, audio, conv, game or
  // doc and has at least one message that is not lossy.
  for (unsigned family = 0; family < v2ChannelCount; ++family) {
    bool anyReliable = false;
    for (const proto::MsgMeta* m : proto::allMsgMeta()) {
      if (m->family == family && !m->lossy) anyReliable = true;
    }
    const bool excluded = family == 0 || family == 3 || family >= 10;
    EXPECT_EQ(v2IsSequencedChannel(family), anyReliable && !excluded) << family;
  }
  // The flag on a single frame overrides its family: a lossy frame is unsequenced even on a
  // sequenced channel.
  EXPECT_FALSE(v2IsSequenced(1, proto::kFlagLossy));
  EXPECT_TRUE(v2IsSequenced(1, proto::kFlagAckNow));
}

TEST_F(V2ChannelsTest, InboundDuplicatesAndGaps) {
  struct Case {
    std::vector<uint32_t> seqs;
    std::vector<InboundVerdict> expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 2, 3},
       {InboundVerdict::accepted, InboundVerdict::accepted, InboundVerdict::duplicate,
        InboundVerdict::accepted}},
      {{1, 2, 4}, {InboundVerdict::accepted, InboundVerdict::accepted, InboundVerdict::gap}},
      {{2}, {InboundVerdict::gap}},
      {{1, 1, 1}, {InboundVerdict::accepted, InboundVerdict::duplicate, InboundVerdict::duplicate}},
  };
  for (const Case& c : cases) {
    // New tables for each case, so the first expected number is 1 again; that is why a lone 2 is
    // already a gap.
    V2Channels fresh{scheduler};
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      proto::Header h;
      h.family = 1;
      h.seq = c.seqs[i];
      EXPECT_EQ(fresh.checkInbound(h), c.expected[i]) << "case frame " << i;
    }
  }
}

TEST_F(V2ChannelsTest, UnsequencedFramesAreNeverChecked) {
  EXPECT_EQ(in(4, 77, proto::kFlagLossy), InboundVerdict::unsequenced);  // lossy flag
  EXPECT_EQ(in(0, 5), InboundVerdict::unsequenced);                      // sys
  EXPECT_EQ(in(10, 9), InboundVerdict::unsequenced);                     // conv
  EXPECT_EQ(in(9, 9), InboundVerdict::unsequenced);                      // stat: all lossy
  EXPECT_EQ(in(200, 1), InboundVerdict::unsequenced);                    // unknown family
  // The lossy frame numbered 77 left the counter alone; otherwise the next reliable frame would
  // look like a duplicate or a gap.
  EXPECT_EQ(channels.rxSeq(4), 0u);
}

TEST_F(V2ChannelsTest, SixteenthFrameAcknowledgesAtOnceAndNoTimerFollows) {
  // One acknowledgement carries the highest number and covers all sixteen frames. It must also
  // settle what the timer started by the first frame would have sent 250 ms later.
  for (uint32_t s = 1; s <= 16; ++s) ASSERT_EQ(in(4, s), InboundVerdict::accepted);
  EXPECT_EQ(acks(), (std::vector<std::pair<unsigned, uint32_t>>{{4, 16}}));
  scheduler.advance(1s);
  EXPECT_EQ(acks().size(), 1u);
}

TEST_F(V2ChannelsTest, AckNowFlagAndTimerDrivenAck) {
  in(1, 1, proto::kFlagAckNow);
  EXPECT_EQ(acks(), (std::vector<std::pair<unsigned, uint32_t>>{{1, 1}}));
  in(5, 1);
  in(2, 1);
  in(2, 2);
  scheduler.advance(249ms);
  EXPECT_EQ(acks().size(), 1u);
  scheduler.advance(1ms);
  // The timer sends one acknowledgement per channel that is due, with its latest number. They go
  // in channel order, so 2 precedes 5 although 5 received its frame first.
  EXPECT_EQ(acks(), (std::vector<std::pair<unsigned, uint32_t>>{{1, 1}, {2, 2}, {5, 1}}));
  scheduler.advance(1s);
  EXPECT_EQ(acks().size(), 3u);
}

TEST_F(V2ChannelsTest, AcksStayDueWithoutCarrier) {
  in(1, 1);
  channels.detach();
  scheduler.advance(300ms);
  EXPECT_TRUE(acks().empty());
  attach();
  in(1, 2);  // restarts the timer; the earlier count is still due
  scheduler.advance(250ms);
  // A single acknowledgement up to 2 covers both frames, including the one whose timer ran out
  // while there was no carrier.
  EXPECT_EQ(acks(), (std::vector<std::pair<unsigned, uint32_t>>{{1, 2}}));
}

TEST_F(V2ChannelsTest, AcksTakeChannelZeroSequenceNumbers) {
  // The value set is the last number used, so the next frame on the channel takes 1.
  channels.setTxSeq(0, 0);
  in(1, 1, proto::kFlagAckNow);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.seq, 1u);
  EXPECT_EQ(channels.unackedCount(0), 0u);  // control frames are never kept
}

TEST_F(V2ChannelsTest, WindowBacklogAndDrainInOrder) {
  for (uint32_t i = 1; i <= 256; ++i) ASSERT_TRUE(channels.transmit(chat(i)));
  EXPECT_EQ(channels.unackedCount(4), 256u);
  // The window holds 256 frames. Beyond that transmit still reports success, but the message waits
  // in the backlog.
  ASSERT_TRUE(channels.transmit(chat(257)));
  EXPECT_EQ(channels.backlogSize(4), 1u);
  for (uint32_t i = 258; i <= 266; ++i) ASSERT_TRUE(channels.transmit(chat(i)));
  ASSERT_EQ(sent.size(), 256u);
  EXPECT_EQ(sent.back().header.seq, 256u);

  // Frees ten places, which the ten waiting messages 257 to 266 fill at once, so 256 frames are
  // again unacknowledged.
  channels.onAck(4, 10);
  ASSERT_EQ(sent.size(), 266u);
  for (size_t i = 256; i < 266; ++i) {
    EXPECT_EQ(sent[i].header.seq, i + 1);
    EXPECT_EQ(sent[i].msg->requestId(), i + 1);
  }
  EXPECT_EQ(channels.backlogSize(4), 0u);
  EXPECT_EQ(channels.unackedCount(4), 256u);
}

TEST_F(V2ChannelsTest, FullBacklogRefusesAndCriticalBypassesWindow) {
  // 256 messages fill the window and 1024 the backlog, so the next one is refused outright.
  for (uint32_t i = 1; i <= 256 + 1024; ++i) ASSERT_TRUE(channels.transmit(chat(i)));
  EXPECT_FALSE(channels.transmit(chat(9999)));
  EXPECT_EQ(channels.backlogSize(4), 1024u);

  // safety.setBlock is critical, on a channel whose window is open anyway;
  // use the critical flag to push a live message past the full window.
  const size_t before = sent.size();
  EXPECT_TRUE(channels.transmit(chat(1), proto::kFlagCritical));
  ASSERT_EQ(sent.size(), before + 1);
  // The critical message takes 257 although 1024 older ones are waiting, so numbers are given out
  // on sending, not on queueing. Otherwise the receiver would see a gap.
  EXPECT_EQ(sent.back().header.seq, 257u);
  EXPECT_TRUE(sent.back().header.flags & proto::kFlagCritical);
}

TEST_F(V2ChannelsTest, CriticalMessageIgnoresFullWindow) {
  for (uint32_t i = 1; i <= 300; ++i) {
    proto::SafetyGetTerms m;
    ASSERT_TRUE(channels.transmit(m));
  }
  ASSERT_EQ(channels.backlogSize(5), 44u);
  // No flag is passed here: the message's own definition makes it critical. It goes out past the
  // 44 waiting ones and takes the count above the usual 256.
  proto::SafetySetBlock block;
  EXPECT_TRUE(channels.transmit(block));
  EXPECT_EQ(sent.back().msg->info().name, "safety.setBlock");
  EXPECT_EQ(channels.unackedCount(5), 257u);
}

TEST_F(V2ChannelsTest, ByteLimitClosesWindowAfterTheFrameThatCrossesIt) {
  // Each chat frame holds ~3000 bytes: the 88th crosses 256 KiB.
  size_t frames = 0;
  while (channels.backlogSize(4) == 0) {
    ASSERT_TRUE(channels.transmit(chat(++frames, 3000)));
  }
  EXPECT_GE(channels.unackedBytes(4), kWindowBytes);
  // The last message was queued, so the last one sent is at frames - 2. Without it the total lies
  // below the limit, so the window closes after the crossing frame and not before it.
  EXPECT_LT(channels.unackedBytes(4) - raw[frames - 2].size(), kWindowBytes);
  EXPECT_EQ(channels.unackedCount(4), frames - 1);
}

TEST_F(V2ChannelsTest, NoCarrierRefusesAndBacklogWaitsForCarrier) {
  channels.detach();
  // Refused and not queued either: after the new attach, 257 messages leave exactly one in the
  // backlog.
  EXPECT_FALSE(channels.transmit(chat(1)));
  attach();
  for (uint32_t i = 1; i <= 257; ++i) ASSERT_TRUE(channels.transmit(chat(i)));
  channels.detach();
  channels.onAck(4, 256);  // pruned, but nothing goes out without a carrier
  EXPECT_EQ(channels.unackedCount(4), 0u);
  EXPECT_EQ(channels.backlogSize(4), 1u);
  attach();
  channels.onAck(4, 256);
  EXPECT_EQ(channels.backlogSize(4), 0u);
  EXPECT_EQ(sent.back().header.seq, 257u);
}

TEST_F(V2ChannelsTest, TransmitCounterWrapsToOne) {
  channels.setTxSeq(4, 0xFFFFFFFFu);
  ASSERT_TRUE(channels.transmit(chat(1)));
  EXPECT_EQ(sent.back().header.seq, 1u);
  // An acknowledgement from before the wrap prunes nothing after it.
  channels.onAck(4, 0xFFFFFFFEu);
  EXPECT_EQ(channels.unackedCount(4), 1u);
  channels.onAck(4, 1);
  EXPECT_EQ(channels.unackedCount(4), 0u);
}

TEST_F(V2ChannelsTest, UnsequencedMessagesAreNeverKept) {
  proto::ConvSend conv;
  conv.rid = 3;
  proto::LivePresence presence;
  ASSERT_TRUE(channels.transmit(conv));
  ASSERT_TRUE(channels.transmit(presence));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.seq, 0u);
  EXPECT_EQ(sent[1].header.seq, 0u);
  EXPECT_EQ(channels.unackedCount(10), 0u);
  EXPECT_EQ(channels.unackedCount(4), 0u);
  // An empty list acknowledges nothing, so a replay would send again whatever had been kept. That
  // nothing goes out shows neither message was.
  channels.applyReplay({});
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(V2ChannelsTest, ReplayPrunesAndResendsTheSameBytes) {
  for (uint32_t i = 1; i <= 10; ++i) {
    proto::SafetyGetTerms m;
    ASSERT_TRUE(channels.transmit(m));
  }
  ASSERT_TRUE(channels.transmit(chat(1)));
  channels.setTxSeq(0, 5);
  // The first eleven blocks are saved, safety frames at 0 to 9 and the chat at 10, so that raw
  // then holds the replay alone.
  const auto firstSent = raw;
  raw.clear();

  std::vector<uint32_t> acked(13, 0);
  // The index is the channel. Seven of the ten frames on channel 5 are pruned, while channel 4
  // stays at 0 and keeps its frame.
  acked[5] = 7;
  channels.applyReplay(acked);
  // Channel 5: frames 8 to 10 again; channel 4: its only frame again.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0], firstSent[0 + 10]);  // channel 4 comes first
  EXPECT_EQ(raw[1], firstSent[7]);
  EXPECT_EQ(raw[2], firstSent[8]);
  EXPECT_EQ(raw[3], firstSent[9]);
  EXPECT_EQ(channels.unackedCount(5), 3u);
  EXPECT_EQ(channels.txSeq(0), 5u);

  // A short list treats missing channels as acknowledged up to 0.
  raw.clear();
  // The same four frames go out again: a replay does not remove what it sends, and a lower number
  // does not bring back the seven already pruned.
  channels.applyReplay(std::vector<uint32_t>{0, 0});
  EXPECT_EQ(raw.size(), 4u);
}

TEST_F(V2ChannelsTest, ResetSessionSparesChannelZero) {
  channels.setTxSeq(0, 9);
  // Fills the window and puts 44 messages in the backlog, so the reset has both to clear.
  for (uint32_t i = 1; i <= 300; ++i) ASSERT_TRUE(channels.transmit(chat(i)));
  in(1, 1);
  channels.resetSession();
  // Channel zero keeps counting from 9 across the reset, while the other channels start again at
  // 1.
  EXPECT_EQ(channels.txSeq(0), 9u);
  EXPECT_EQ(channels.txSeq(4), 0u);
  EXPECT_EQ(channels.unackedCount(4), 0u);
  EXPECT_EQ(channels.unackedBytes(4), 0u);
  EXPECT_EQ(channels.backlogSize(4), 0u);
  EXPECT_EQ(channels.rxSeq(1), 0u);
  EXPECT_EQ(channels.rxSeqs(), std::vector<uint32_t>(13, 0));
  ASSERT_TRUE(channels.transmit(chat(1)));
  EXPECT_EQ(sent.back().header.seq, 1u);
  // The due acknowledgement went with the reset.
  const size_t before = acks().size();
  scheduler.advance(1s);
  EXPECT_EQ(acks().size(), before);
}

TEST_F(V2ChannelsTest, FlowPauseAndOutOfRangeAck) {
  channels.setFlowPaused(4, true);
  EXPECT_TRUE(channels.isFlowPaused(4));
  EXPECT_FALSE(channels.isFlowPaused(5));
  channels.setFlowPaused(4, false);
  EXPECT_FALSE(channels.isFlowPaused(4));
  channels.setFlowPaused(7, true);
  channels.clearFlowPaused();
  EXPECT_FALSE(channels.isFlowPaused(7));
  // There are 13 channels, 0 to 12, so both numbers lie outside the tables and must not be used as
  // an index.
  channels.onAck(13, 5);  // ignored
  channels.onAck(255, 5);
}

}  // namespace
}  // namespace qv::v2
