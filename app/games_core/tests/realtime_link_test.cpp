/*
 * Exercises a realtime link's numbering, rate limits, loss counts and round-trip timing without a
 * network. Two links share a virtual clock, and what one sends waits in a queue as bytes until a
 * test hands it to the other, so delay, loss and order are under the test's control. Some tests
 * skip the queue and pass handmade frames straight to receiveRaw. Results are read from the links'
 * stats and from the payloads that b's subscription collects.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/fnv32.h"
#include "games_core/realtime_link.h"

namespace qv::games {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Two links joined by a pipe that holds frames until the test delivers,
// drops, reorders or duplicates them.
struct Pipe {
  // Declared first because both links are constructed with it; sub comes last so that it is
  // destroyed before gotB and b. The lambdas capture this, so a Pipe has to stay where it was
  // made.
  base::VirtualClock clock;
  std::deque<Bytes> toB, toA;
  // When set, a's sender reports failure and queues nothing; b's sender is not affected.
  bool refuse = false;
  RealtimeLink a{[this](std::span<const std::uint8_t> f) {
                   if (refuse) return false;
                   toB.emplace_back(f.begin(), f.end());
                   return true;
                 },
                 clock};
  RealtimeLink b{[this](std::span<const std::uint8_t> f) {
                   toA.emplace_back(f.begin(), f.end());
                   return true;
                 },
                 clock};
  std::vector<Bytes> gotB;
  base::Subscription sub = b.frames().subscribe([this](const Bytes& p) { gotB.push_back(p); });

  void deliverToB() {
    // Each frame is copied and popped before the link sees it, and the loop runs until the queue
    // is empty. A pong that b sends in answer goes to toA and waits there for deliverToA.
    while (!toB.empty()) {
      Bytes f = toB.front();
      toB.pop_front();
      b.receiveRaw(f);
    }
  }
  void deliverToA() {
    while (!toA.empty()) {
      Bytes f = toA.front();
      toA.pop_front();
      a.receiveRaw(f);
    }
  }
};

std::uint16_t seqOf(const Bytes& f) {
  // Byte 0 holds the kind and the number follows, high byte first: 1 and then 2 give 258. The
  // frame needs at least three bytes.
  return static_cast<std::uint16_t>(f[1] << 8 | f[2]);
}

Bytes frame(RealtimeFrameKind k, std::uint16_t seq, Bytes payload = {}) {
  // Nothing is checked here, so tests can build unknown kinds and oversized payloads.
  Bytes f = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(seq >> 8),
             static_cast<std::uint8_t>(seq)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(RealtimeLink, BucketsSizeAndSequence) {
  Pipe p;
  const Bytes payload = {1, 2, 3};
  // The clock stands still, so no tokens come back during the burst: eleven sends pass and the
  // twelfth is refused.
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(p.a.sendInput(payload)) << i;
  EXPECT_FALSE(p.a.sendInput(payload));
  EXPECT_EQ(p.a.stats().rate, 1);
  p.clock.advance(milliseconds(24));
  EXPECT_FALSE(p.a.sendInput(payload));
  p.clock.advance(milliseconds(1));
  EXPECT_TRUE(p.a.sendInput(payload));  // 25 ms refill one token at 40/s
  // Eleven from the burst and one after the refill. They run from 1 to 12 without a gap, so the
  // refused sends used up no number.
  ASSERT_EQ(p.toB.size(), 12u);
  EXPECT_EQ(seqOf(p.toB.front()), 1);
  EXPECT_EQ(seqOf(p.toB.back()), 12);

  // Snapshots share the sequence; size and bucket refusals keep it.
  p.clock.advance(milliseconds(1000));
  EXPECT_TRUE(p.a.sendSnapshot(Bytes(700, 7)));
  // 700 bytes is the largest payload; one byte more is refused and counted as bad.
  EXPECT_FALSE(p.a.sendSnapshot(Bytes(701, 7)));
  EXPECT_EQ(p.a.stats().bad, 1);
  EXPECT_EQ(p.a.lastSentSeq(), 13);
  // A refused send puts its number back.
  p.refuse = true;
  EXPECT_FALSE(p.a.sendInput(payload));
  p.refuse = false;
  EXPECT_TRUE(p.a.sendInput(payload));
  // The failed attempt would have been 14, and the next good one takes that number. Twelve inputs,
  // one snapshot and this input make 14 sent.
  EXPECT_EQ(seqOf(p.toB.back()), 14);
  EXPECT_EQ(p.a.stats().sent, 14);
}

TEST(RealtimeLink, SequenceWrapsAfter65535) {
  Pipe p;
  for (int i = 0; i < 65536; ++i) {
    // 100 ms between sends is more than the 25 ms a token takes, so the rate limit does not
    // interfere. Clearing the queue keeps 65,536 frames from piling up.
    p.clock.advance(milliseconds(100));
    ASSERT_TRUE(p.a.sendInput({}));
    p.toB.clear();
  }
  // Numbers start at 1, so send 65,536 wraps to 0 and the next one carries 1.
  EXPECT_EQ(p.a.lastSentSeq(), 0);
  p.clock.advance(milliseconds(100));
  p.a.sendInput({});
  EXPECT_EQ(seqOf(p.toB.back()), 1);

  // The receiver takes 0 after 65535 as newer.
  p.b.receiveRaw(frame(RealtimeFrameKind::input, 65535));
  p.b.receiveRaw(frame(RealtimeFrameKind::input, 0));
  EXPECT_EQ(p.b.stats().recv, 2);
  EXPECT_EQ(p.b.stats().old, 0);
}

TEST(RealtimeLink, LossReorderAndDuplicates) {
  Pipe p;
  for (std::uint8_t s : {1, 2, 5}) p.b.receiveRaw(frame(RealtimeFrameKind::snapshot, s, {9, s}));
  p.b.receiveRaw(frame(RealtimeFrameKind::snapshot, 4));
  p.b.receiveRaw(frame(RealtimeFrameKind::snapshot, 5));
  RealtimeStats s = p.b.stats();
  // When 5 follows 2, the missing 3 and 4 count as lost. The late 4 is then old and is not taken
  // off lost again; the second 5 is old too.
  EXPECT_EQ(s.recv, 3);
  EXPECT_EQ(s.lost, 2);
  EXPECT_EQ(s.old, 2);
  ASSERT_EQ(p.gotB.size(), 3u);
  EXPECT_EQ(p.gotB[2], (Bytes{9, 5}));  // the payload without its header

  // Malformed frames count as bad and change nothing else.
  p.b.receiveRaw(Bytes{0, 0});
  p.b.receiveRaw(frame(static_cast<RealtimeFrameKind>(4), 6));
  Bytes tooLong = frame(RealtimeFrameKind::input, 6, Bytes(701, 0));
  p.b.receiveRaw(tooLong);
  RealtimeStats t = p.b.stats();
  // One each for the two-byte frame, which is shorter than the header, the unknown kind 4 and the
  // payload of 701 bytes.
  EXPECT_EQ(t.bad, 3);
  EXPECT_EQ(t.recv, 3);
  EXPECT_EQ(p.gotB.size(), 3u);
}

TEST(RealtimeLink, PipeWithLossReorderAndDuplicationCounts) {
  Pipe p;
  // Ten inputs; the pipe drops 3 and 7, swaps 5 and 6, doubles 9.
  for (int i = 0; i < 10; ++i) {
    p.clock.advance(milliseconds(30));
    ASSERT_TRUE(p.a.sendInput(Bytes{static_cast<std::uint8_t>(i + 1)}));
  }
  std::vector<Bytes> sent(p.toB.begin(), p.toB.end());
  // The frame at index i carries number i + 1, so the link sees 1 2 4 6 5 8 9 9 10.
  std::vector<Bytes> wire = {sent[0], sent[1], sent[3], sent[5], sent[4],
                             sent[7], sent[8], sent[8], sent[9]};
  for (const auto& f : wire) p.b.receiveRaw(f);
  RealtimeStats s = p.b.stats();
  EXPECT_EQ(s.recv, 7);  // 1 2 4 6 8 9 10
  EXPECT_EQ(s.old, 2);   // 5 after 6, the second 9
  EXPECT_EQ(s.lost, 3);  // 3, 5, 7 missing when 4, 6, 8 arrived
  Json j = s.toJson();
  // Lost over received plus lost: 3 / (7 + 3) is 30 percent. The 5 that came late still counts as
  // lost.
  EXPECT_DOUBLE_EQ(j["lossPct"].get<double>(), 30.0);
  EXPECT_EQ(p.gotB.size(), 7u);
}

TEST(RealtimeLink, PingPongMeasuresRoundTrips) {
  Pipe p;
  EXPECT_TRUE(p.a.stats().toJson()["rttMs"].is_null());
  p.clock.advance(milliseconds(100));
  p.a.sendPing();
  p.clock.advance(milliseconds(40));
  p.deliverToB();  // b answers with a pong
  ASSERT_EQ(p.toA.size(), 1u);
  EXPECT_EQ(p.toA.front()[0], 3);
  p.clock.advance(milliseconds(40));
  p.deliverToA();
  // 40 ms pass each way on the shared clock. The first sample becomes the average as it is.
  EXPECT_DOUBLE_EQ(*p.a.stats().rttMs, 80.0);

  p.a.sendPing();
  p.clock.advance(milliseconds(120));
  p.deliverToB();
  p.deliverToA();
  RealtimeStats s = p.a.stats();
  // A later sample weighs one fifth: 64 + 24 = 88.
  EXPECT_DOUBLE_EQ(*s.rttMs, 80 * 0.8 + 120 * 0.2);
  EXPECT_EQ(s.rttSamples, (std::vector<double>{80, 120}));
  EXPECT_EQ(s.pongs, 2);
  EXPECT_EQ(s.toJson()["rttMs"], 88.0);

  // A pong claiming a minute of round trip is not timed; odd sizes are
  // counted and ignored.
  std::uint32_t stale = static_cast<std::uint32_t>(p.a.clockMs() - 60000);
  // The payload is a sending time in four bytes, high byte first. Numbers 50 and 51 are ahead of
  // b's two pongs, so these frames are not dropped as old: both add to recv, while pongs stays at
  // 2.
  p.a.receiveRaw(frame(RealtimeFrameKind::pong, 50,
                       {std::uint8_t(stale >> 24), std::uint8_t(stale >> 16),
                        std::uint8_t(stale >> 8), std::uint8_t(stale)}));
  p.a.receiveRaw(frame(RealtimeFrameKind::pong, 51, {1, 2, 3}));
  EXPECT_EQ(p.a.stats().pongs, 2);
  EXPECT_EQ(p.a.stats().recv, 4);
}

TEST(RealtimeLink, SampleWindowAndRates) {
  Pipe p;
  // Round i measures i ms, because just the second advance falls between ping and pong. Forty
  // rounds give 0 to 39, and a window of 32 samples leaves 8 to 39.
  for (int i = 0; i < 40; ++i) {
    p.clock.advance(milliseconds(100));
    p.a.sendPing();
    p.deliverToB();
    p.clock.advance(milliseconds(i));
    p.deliverToA();
  }
  RealtimeStats s = p.a.stats();
  ASSERT_EQ(s.rttSamples.size(), 32u);
  EXPECT_EQ(s.rttSamples.front(), 8);
  EXPECT_EQ(s.rttSamples.back(), 39);
  EXPECT_GT(s.sentPerSec, 0);
  EXPECT_GT(s.recvPerSec, 0);
}

TEST(RealtimeLink, StatsJsonAndDispose) {
  RealtimeStats s;
  EXPECT_EQ(
      s.toJson().dump(),
      R"({"sent":0,"recv":0,"old":0,"rate":0,"bad":0,"lost":0,"lossPct":0.0,"rttMs":null,"sentPerSec":0,"recvPerSec":0})");
  s.recv = 90;
  s.lost = 10;
  s.rttMs = 12.345;
  // 10 / (90 + 10) is 10 percent. The round trip is written with one decimal place, so 12.345
  // becomes 12.3.
  EXPECT_DOUBLE_EQ(s.toJson()["lossPct"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(s.toJson()["rttMs"].get<double>(), 12.3);

  Pipe p;
  p.b.dispose();
  // A disposed link neither delivers nor counts the frame, and its sends report false.
  p.b.receiveRaw(frame(RealtimeFrameKind::input, 1, {1}));
  EXPECT_FALSE(p.b.sendInput({}));
  EXPECT_TRUE(p.gotB.empty());
  EXPECT_EQ(p.b.stats().recv, 0);
}

TEST(Fnv32, KnownValues) {
  EXPECT_EQ(fnv32(std::string_view()), 0x811C9DC5u);
  EXPECT_EQ(fnv32(std::string_view("a")), 0xE40C292Cu);
  EXPECT_EQ(fnv32(std::u16string_view(u"a")), 0xE40C292Cu);
  // 0x161 has the low byte 0x61, the code of "a", hence the same hash.
  const int ints[] = {0x161};  // only the low byte counts
  EXPECT_EQ(fnv32(std::begin(ints), std::end(ints)), 0xE40C292Cu);
}

}  // namespace
}  // namespace qv::games
