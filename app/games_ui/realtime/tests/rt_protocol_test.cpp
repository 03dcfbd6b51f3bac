// The host's input queue and snapshot choice, the guest's application of
// snapshots and checkpoints, over the test simulation.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "games_core/fnv32.h"
#include "games_ui/realtime/rt_protocol.h"
#include "games_ui/realtime/testing/test_sim.h"

namespace qv::games::rt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TestSim;

// Encodes one payload with the given snapshot acknowledgement. Each entry carries the low byte of
// its sequence number. encodeInputs requires one to three entries, so longer runs need several
// payloads.
Bytes inputs(std::uint16_t ack, std::vector<std::uint16_t> seqs) {
  std::vector<InputEntry> list;
  for (auto s : seqs) list.push_back({s, 0, Bytes{static_cast<std::uint8_t>(s)}});
  Bytes out;
  encodeInputs(ack, list, out);
  return out;
}

std::vector<std::uint16_t> drain(HostFrames& host) {
  std::vector<std::uint16_t> seqs;
  while (auto q = host.takeInput()) seqs.push_back(q->seq);
  return seqs;
}

// Records diagnostic lines as key and text. fn captures this, so a Lines object must stay in place
// and outlive the frames object that holds the callback.
struct Lines {
  std::vector<std::pair<std::string, std::string>> all;
  DiagFn fn() {
    return [this](std::string_view k, const std::string& t) { all.emplace_back(k, t); };
  }
  int count(std::string_view key) const {
    int n = 0;
    for (const auto& l : all) n += l.first == key;
    return n;
  }
};

TEST(RtHostInputs, QueueSkipsRepeatsAndKeepsTheNewestFour) {
  // Payloads are delivered without taking anything in between, so queued is what the queue holds
  // at the end. With 1 to 6 delivered, 1 and 2 are pushed out; 0 follows 65535 because the
  // difference modulo 65536 is 1; 18 and 19 are not newer than 20.
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint16_t>> payloads;
    std::vector<std::uint16_t> queued;
  } cases[] = {
      {"repeats skipped", {{7, 8, 9}, {8, 9, 10}}, {7, 8, 9, 10}},
      {"six at once", {{1, 2, 3}, {4, 5, 6}}, {3, 4, 5, 6}},
      {"wrap to zero", {{65534, 65535, 0}}, {65534, 65535, 0}},
      {"older ones skipped", {{20}, {18, 19}}, {20}},
  };
  for (const auto& c : cases) {
    HostFrames host;
    for (const auto& p : c.payloads) ASSERT_TRUE(host.onInputPayload(inputs(0, p)));
    EXPECT_EQ(drain(host), c.queued) << c.what;
  }
  // 7, 8, 9 taken, then 8, 9, 10 arrives: only 10 is new.
  HostFrames host;
  host.onInputPayload(inputs(0, {7, 8, 9}));
  EXPECT_EQ(drain(host), (std::vector<std::uint16_t>{7, 8, 9}));
  EXPECT_EQ(host.inputAck(), 9);
  host.onInputPayload(inputs(0, {8, 9, 10}));
  EXPECT_EQ(drain(host), (std::vector<std::uint16_t>{10}));
}

TEST(RtHostInputs, BadPayloadChangesNothing) {
  HostFrames host;
  // One byte after the last entry makes the payload malformed. It also carries acknowledgement 5,
  // so the checks show that nothing was taken from it; the same payload without the extra byte is
  // then accepted.
  Bytes bad = inputs(5, {1});
  bad.push_back(0);
  EXPECT_FALSE(host.onInputPayload(bad));
  EXPECT_EQ(host.queued(), 0u);
  EXPECT_FALSE(host.snapshotAck());
  ASSERT_TRUE(host.onInputPayload(inputs(5, {1})));
  EXPECT_EQ(host.snapshotAck(), 5);
}

// Host snapshots fed to the guest and back: the guest's acknowledgement
// decides what the host sends.
struct Pair {
  // Of the 200 bytes 187 are filler, of which one changes per tick, so a delta stays far smaller
  // than a full snapshot. The line recorders are declared before the frames objects whose
  // callbacks point to them.
  TestSim hostSim{{"h", "g"}, 200};
  TestSim guestSim{{"h", "g"}, 200};
  Lines hostLines, guestLines;
  HostFrames host{hostLines.fn()};
  GuestFrames guest{guestSim, "g", guestLines.fn()};
  std::int64_t tick = 0;

  // Runs one host tick and builds its snapshot. With deliver false the guest neither applies nor
  // acknowledges it, so the host's acknowledged tick stays where it was.
  SnapshotHeader step(bool deliver = true) {
    hostSim.tick();
    ++tick;
    auto p = host.buildSnapshot(tick, hostSim.snapshot());
    EXPECT_TRUE(p);
    Bytes payload(p->begin(), p->end());
    auto h = parseSnapshotHeader(payload);
    if (deliver) {
      EXPECT_EQ(guest.onSnapshotPayload(payload), GuestFrames::Outcome::applied);
      ack();
    }
    return *h;
  }
  // The snapshot acknowledgement travels in an input payload, which needs at least one entry, so a
  // zero step that moves nothing is added first.
  void ack() {
    guest.addInput(Bytes{0});
    Bytes in;
    guest.encodeInputs(false, in);
    host.onInputPayload(in);
  }
};

TEST(RtHostSnapshots, FullThenDeltaAgainstTheAcknowledgedTick) {
  Pair p;
  EXPECT_FALSE(p.step().delta());  // forced full at the start
  const auto h = p.step();
  EXPECT_TRUE(h.delta());
  EXPECT_EQ(h.baseTick, 1);
  EXPECT_EQ(p.guestSim.stateHash(), p.hostSim.stateHash());
  p.host.requestFull();
  EXPECT_FALSE(p.step().delta());
}

TEST(RtHostSnapshots, FullEvery60TicksAndHashOnMultiplesOf60) {
  Pair p;
  std::vector<std::int64_t> fulls, hashed;
  // The full interval runs from the last full snapshot, so tick 1 leads to 61 and 121, while the
  // hash depends on the tick itself and falls on 60 and 120. The hashed snapshots here are
  // therefore deltas, with both flags set.
  for (int i = 0; i < 130; ++i) {
    const auto h = p.step();
    if (!h.delta()) fulls.push_back(p.tick);
    if (h.hashed()) hashed.push_back(p.tick);
  }
  EXPECT_EQ(fulls, (std::vector<std::int64_t>{1, 61, 121}));
  EXPECT_EQ(hashed, (std::vector<std::int64_t>{60, 120}));
  EXPECT_EQ(p.guestLines.count("rt.drift"), 2);
  EXPECT_EQ(p.guestLines.count("rt.hash"), 0);
}

TEST(RtHostSnapshots, AcknowledgementOutOfReachGivesFull) {
  Pair p;
  p.step();
  p.step();  // guest acknowledged tick 2
  // Tick 33 is also well short of 61, when the periodic full one would be due, so the distance
  // alone decides.
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(p.step(false).delta()) << i;  // up to 31: 29 ahead
  EXPECT_TRUE(p.step(false).delta());                                    // 32 is 30 ahead
  EXPECT_FALSE(p.step(false).delta());                                   // 33 is 31 ahead
}

TEST(RtHostSnapshots, DeltaOnlyWhenItIsSmaller) {
  // Every byte changes: the delta is larger than the full snapshot.
  HostFrames host;
  Bytes a(100, 1), b(100, 2);
  ASSERT_TRUE(host.buildSnapshot(1, a));
  // Acknowledging tick 1 gives the host a usable base, so only the size can lead to a full
  // snapshot.
  host.onInputPayload(inputs(1, {1}));
  auto h = parseSnapshotHeader(*host.buildSnapshot(2, b));
  EXPECT_FALSE(h->delta());
}

TEST(RtHostSnapshots, OversizePayloadIsDroppedWithItsSize) {
  Lines lines;
  HostFrames host{lines.fn()};
  // The 6 bytes are format, flags, tick and input acknowledgement; neither base nor hash is
  // present here.
  EXPECT_TRUE(host.buildSnapshot(1, Bytes(694, 0)));  // 6 + 694 = 700
  EXPECT_FALSE(host.buildSnapshot(2, Bytes(695, 0)));
  ASSERT_EQ(lines.all.size(), 1u);
  EXPECT_EQ(lines.all[0],
            (std::pair<std::string, std::string>{"rt.oversize", "snapshot 701 bytes dropped"}));
}

TEST(RtGuestSnapshots, StaleMissingBaseAndBadPayloads) {
  Pair p;
  Bytes first(p.host.buildSnapshot(1, p.hostSim.snapshot())->begin(),
              p.host.buildSnapshot(1, p.hostSim.snapshot())->end());
  ASSERT_EQ(p.guest.onSnapshotPayload(first), GuestFrames::Outcome::applied);
  // The same tick again: ignored, not counted.
  EXPECT_EQ(p.guest.onSnapshotPayload(first), GuestFrames::Outcome::ignored);
  // A delta against a base the guest does not hold: ignored.
  Bytes delta;
  Bytes body;
  // The guest holds only tick 1, so a delta of tick 5 against tick 3 cannot be rebuilt. Ordinary
  // loss can cause this, and it is not counted as a bad frame.
  buildDelta(Bytes(200, 0), p.hostSim.snapshot(), body);
  encodeSnapshot(5, 0, 3, std::nullopt, body, delta);
  EXPECT_EQ(p.guest.onSnapshotPayload(delta), GuestFrames::Outcome::ignored);
  EXPECT_EQ(p.guest.badFrames(), 0);

  // Each payload has format 1 and tick 9, newer than the applied tick 1, so none is passed over as
  // stale.
  struct Case {
    const char* what;
    Bytes payload;
  } bad[] = {
      {"short header", {1, 0, 0, 9}},
      {"empty body", {1, 0, 0, 9, 0, 0}},
      {"body the sim refuses", {1, 0, 0, 9, 0, 0, 7, 7}},
      {"body over 700",
       [] {
         Bytes b;
         encodeSnapshot(9, 0, std::nullopt, std::nullopt, Bytes(701, 0xC5), b);
         return b;
       }()},
      {"hash mismatch",
       [&] {
         Bytes b;
         const auto s = p.hostSim.snapshot();
         // Flipping the lowest bit of the right hash leaves the body valid, so only the hash check
         // can refuse it.
         encodeSnapshot(9, 0, std::nullopt, fnv32(s) ^ 1, s, b);
         return b;
       }()},
  };
  int n = 0;
  for (const auto& c : bad) {
    EXPECT_EQ(p.guest.onSnapshotPayload(c.payload), GuestFrames::Outcome::bad) << c.what;
    EXPECT_EQ(p.guest.badFrames(), ++n) << c.what;
  }
  EXPECT_EQ(p.guest.lastApplied(), 1);
  ASSERT_EQ(p.guestLines.count("rt.hash"), 1);
  EXPECT_EQ(p.guestLines.all.back().second, "checksum mismatch tick=9");
}

TEST(RtGuestSnapshots, AcknowledgedInputsLeaveAndTheRestIsReplayed) {
  TestSim host{{"h", "g"}, 40}, guest{{"h", "g"}, 40};
  GuestFrames frames{guest, "g"};
  for (int i = 0; i < 5; ++i) {
    frames.addInput(Bytes{3});
    guest.predictStep("g", Bytes{3});
  }
  // The host applied inputs 1 and 2 only.
  host.applyInput("g", Bytes{3});
  host.tick();
  host.applyInput("g", Bytes{3});
  host.tick();
  Bytes p;
  // Input acknowledgement 2 removes the first two inputs. The restore sets the position to 6 and
  // the three inputs left add 9, which gives the predicted 15 again, hence an error of 0.
  encodeSnapshot(2, 2, std::nullopt, std::nullopt, host.snapshot(), p);
  ASSERT_EQ(frames.onSnapshotPayload(p), GuestFrames::Outcome::applied);
  EXPECT_EQ(frames.unacked(), 3u);
  EXPECT_EQ(guest.position(1), 15);  // 2 applied + 3 replayed
  EXPECT_EQ(guest.lastPredictionError(), 0);
  EXPECT_EQ(frames.estimatedTick(), 2);
}

TEST(RtGuestSnapshots, TicksWrapPast65535) {
  TestSim host{{"h", "g"}, 40}, guest{{"h", "g"}, 40};
  GuestFrames frames{guest, "g"};
  for (std::uint16_t t : {65534, 65535, 0, 1}) {
    Bytes p;
    host.tick();
    encodeSnapshot(t, 0, std::nullopt, std::nullopt, host.snapshot(), p);
    EXPECT_EQ(frames.onSnapshotPayload(p), GuestFrames::Outcome::applied) << t;
  }
  Bytes old;
  // Seen from the last applied tick 1, 65535 lies 65534 ahead, beyond 32767, so it counts as old.
  encodeSnapshot(65535, 0, std::nullopt, std::nullopt, host.snapshot(), old);
  EXPECT_EQ(frames.onSnapshotPayload(old), GuestFrames::Outcome::ignored);
}

TEST(RtGuestSnapshots, KeepsEightBases) {
  Pair p;
  for (int i = 0; i < 12; ++i) p.step();
  EXPECT_EQ(p.guest.bases(), kGuestBases);
}

TEST(RtCheckpoint, RoundTripForcesFullAndIsAppliedWhateverItsTick) {
  Pair p;
  for (int i = 0; i < 5; ++i) p.step();
  // This tick is not sent as a snapshot, so the guest can learn of it only through the checkpoint.
  p.hostSim.tick();
  auto cp = p.host.checkpoint(70000, p.hostSim.snapshot());
  ASSERT_TRUE(cp);
  EXPECT_TRUE(p.host.fullRequested());
  const auto json = cp->toJson();
  EXPECT_EQ(json["tick"], 70000 - 65536);
  EXPECT_EQ(p.guest.applyCheckpoint(json), GuestFrames::Outcome::applied);
  EXPECT_EQ(p.guestSim.stateHash(), p.hostSim.stateHash());
  EXPECT_EQ(p.guest.lastApplied(), 70000 - 65536);

  EXPECT_FALSE(p.host.checkpoint(1, Bytes(701, 0)));
}

TEST(RtCheckpoint, MalformedCheckpointsAreIgnored) {
  Pair p;
  const std::string d = toBase64(p.hostSim.snapshot());
  using J = nlohmann::ordered_json;
  // A malformed checkpoint gives ignored, where a malformed snapshot gives bad. The 702 bytes make
  // 936 characters of base64, fewer than the 1001 refused for length, so the byte limit has to
  // catch them. Zg= lacks its second padding character.
  struct Case {
    const char* what;
    J payload;
  } cases[] = {
      {"tick not an int", J{{"tick", 1.5}, {"ack", 0}, {"d", d}}},
      {"ack missing", J{{"tick", 1}, {"d", d}}},
      {"d not a string", J{{"tick", 1}, {"ack", 0}, {"d", 5}}},
      {"d of 1001 characters", J{{"tick", 1}, {"ack", 0}, {"d", std::string(1001, 'A')}}},
      {"d not base64", J{{"tick", 1}, {"ack", 0}, {"d", "Zg="}}},
      {"over 700 bytes", J{{"tick", 1}, {"ack", 0}, {"d", toBase64(Bytes(702, 0))}}},
      {"not a map", J::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.guest.applyCheckpoint(c.payload), GuestFrames::Outcome::ignored) << c.what;
  }
  EXPECT_EQ(p.guest.snapshotsApplied(), 0);
  // Negative and large ints reduce modulo 65536.
  EXPECT_EQ(p.guest.applyCheckpoint(J{{"tick", -1}, {"ack", 65537}, {"d", d}}),
            GuestFrames::Outcome::applied);
  EXPECT_EQ(p.guest.lastApplied(), 65535);
}

TEST(RtProtocol, LossyStreamKeepsTheGuestOnTheHostsState) {
  // 10 % of snapshots and of input payloads lost, inputs delayed by up to
  // two ticks: every applied snapshot leaves the guest at the host's state.
  std::mt19937 rng(11);
  TestSim host{{"h", "g"}, 300}, guest{{"h", "g"}, 300};
  HostFrames hf;
  GuestFrames gf{guest, "g"};
  std::vector<std::pair<int, Bytes>> inFlight;
  int applied = 0, deltas = 0;
  for (int t = 1; t <= 3000; ++t) {
    // Guest: one input per tick, predicted, sent with its last three.
    const Bytes in{static_cast<std::uint8_t>(rng() % 5)};
    gf.addInput(in);
    gf.countPredicted();
    guest.predictStep("g", in);
    Bytes payload;
    gf.encodeInputs(false, payload);
    // A delay of 0 to 2 ticks lets payloads overtake one another. A lost one can be made up for by
    // the next, which repeat recent inputs.
    if (rng() % 10 != 0) inFlight.emplace_back(t + static_cast<int>(rng() % 3), payload);
    // Delivers and removes in one pass: the predicate hands a due payload to the host and returns
    // true to drop it.
    std::erase_if(inFlight, [&](auto& f) {
      if (f.first > t) return false;
      hf.onInputPayload(f.second);
      return true;
    });
    // Host: one queued input per tick.
    if (auto q = hf.takeInput()) host.applyInput("g", q->bytes);
    host.tick();
    auto snap = hf.buildSnapshot(t, host.snapshot());
    ASSERT_TRUE(snap);
    if (rng() % 10 == 0) continue;
    const Bytes s(snap->begin(), snap->end());
    deltas += parseSnapshotHeader(s)->delta();
    if (gf.onSnapshotPayload(s) == GuestFrames::Outcome::applied) {
      ++applied;
      TestSim view{{"h", "g"}, 300};
      view.restore(host.snapshot());
      // Seat 1 is left out because the guest may have replayed inputs there that the host has not
      // applied yet.
      EXPECT_EQ(guest.position(0), host.position(0));
      EXPECT_EQ(guest.tickCount(), host.tickCount());
    }
  }
  EXPECT_EQ(gf.badFrames(), 0);
  // At 10 % loss about 2700 of the 3000 snapshots arrive, and a periodic full one is due only
  // every 60 ticks, so both bounds leave room.
  EXPECT_GT(applied, 2500);
  EXPECT_GT(deltas, 2000);
}

}  // namespace
}  // namespace qv::games::rt
