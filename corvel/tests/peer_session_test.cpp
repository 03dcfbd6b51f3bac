// Two sessions back to back in memory on virtual time: the handshake with
// its signatures and refusals, then the channels, under loss and reordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "corvel/corvel_ffi.h"
#include "peer_decision.h"
#include "peer_session.h"
#include "test_device_key.h"

namespace corvel::peer {
namespace {

using DeviceKey = testing::TestDeviceKey;

// One endpoint with a log of what it reported. The lists are not cleared between steps, so find
// and count look at the whole life of the session, not at the latest step. The key is held by
// reference and must outlive the Side.
struct Side {
  Side(bool initiator, const DeviceKey& key, Key32 psk, std::array<uint8_t, 16> sid,
       std::vector<Key32> expected = {}, std::function<bool(const Key32&)> denied = {},
       std::function<bool()> killEngaged = {}, bool autoRefresh = false)
      : key(key),
        session(SessionConfig{initiator, sid, psk, key.key32(), expected, denied, killEngaged, 3,
                              autoRefresh},
                0) {}
  const DeviceKey& key;
  Session session;
  std::vector<Event> events;
  std::vector<Incoming> incoming;
  // When false, a signature request is only logged, which leaves the test free to answer it
  // itself.
  bool sign = true;
  void drainEvents(uint64_t now) {
    while (auto e = session.pollEvent()) {
      // Event 19 asks for a signature over its payload. It is answered inside the loop, so events
      // that the answer raises are drained in the same call.
      if (e->kind == 19 && sign) session.provideSignature(now, key.sign(e->payload));
      events.push_back(*e);
    }
  }
  // Returns the earliest event of that kind. The pointer goes into a vector, so it must not be
  // used after the next drainEvents.
  const Event* find(uint32_t kind) const {
    for (const auto& e : events)
      if (e.kind == kind) return &e;
    return nullptr;
  }
  size_t count(uint32_t kind) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
};

// Moves datagrams between the two sessions with loss, reordering and
// duplication from a seeded generator; runs timers on virtual time.
struct Wire {
  Side& a;
  Side& b;
  double loss = 0, reorder = 0, duplicate = 0;
  // The fixed seed makes a run repeatable: the same sends meet the same losses and delays.
  std::mt19937 rng{7};
  uint64_t now = 0;
  // Keyed by arrival time in microseconds. Entries with equal keys keep their insertion order, so
  // a wire without reordering delivers in the order of sending.
  std::multimap<uint64_t, std::pair<Side*, Bytes>> inFlight;

  // The argument to is the receiver. Draws lie in [0, 1), so a loss of 1.0 drops everything and 0
  // drops nothing.
  void send(Side& to, Bytes d) {
    std::uniform_real_distribution<double> u(0, 1);
    if (u(rng) < loss) return;
    uint64_t delay = 1000;
    // A delayed datagram takes 6 ms instead of 1 ms, so those sent up to 5 ms later can overtake
    // it.
    if (u(rng) < reorder) delay += 5000;
    // The extra copy lands 300 us after the original. It has to be stored first, because the next
    // statement moves d away.
    if (u(rng) < duplicate) inFlight.emplace(now + delay + 300, std::make_pair(&to, d));
    inFlight.emplace(now + delay, std::make_pair(&to, std::move(d)));
  }
  // Advances in rounds of 500 us: first both sides run timers, drain events and transmit, then
  // whatever is due is delivered. A reply to a delivery leaves in the next round, so step(200'000)
  // is 400 rounds.
  void step(uint64_t us) {
    const uint64_t end = now + us;
    while (now < end) {
      for (Side* s : {&a, &b}) {
        Side& peer = s == &a ? b : a;
        if (auto t = s->session.pollTimeout(); t && *t <= now) s->session.handleTimeout(now);
        // Drained before transmitting, so that a message released by a signature can leave in this
        // same round.
        s->drainEvents(now);
        while (auto d = s->session.pollTransmit()) send(peer, std::move(*d));
      }
      while (!inFlight.empty() && inFlight.begin()->first <= now) {
        // The pair is copied out before erase destroys the stored one.
        auto [to, d] = inFlight.begin()->second;
        inFlight.erase(inFlight.begin());
        // One datagram can yield more than one item: the first is returned and the others are
        // polled, which keeps them in order in the log.
        if (auto in = to->session.handleDatagram(now, d)) to->incoming.push_back(*in);
        while (auto in = to->session.pollIncoming()) to->incoming.push_back(*in);
        to->drainEvents(now);
      }
      now += 500;
    }
  }
};

constexpr Key32 kPsk = {1, 2, 3};
constexpr std::array<uint8_t, 16> kSid = {9, 9, 9};

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Two sessions already established on a clean wire.
struct Pair {
  explicit Pair(std::function<bool()> killA = {}, std::function<bool()> killB = {},
                bool autoRefresh = false)
      : a(true, ka, kPsk, kSid, {}, {}, killA, autoRefresh),
        b(false, kb, kPsk, kSid, {}, {}, killB, autoRefresh) {
    // Nothing is asserted here, so a test that depends on the handshake being finished checks
    // event 1 itself.
    w.step(200'000);
  }
  // The declaration order matters: the sides refer to the keys and the wire refers to the sides,
  // so each must be built after what it uses. These references also mean that a Pair must not be
  // copied or moved.
  DeviceKey ka, kb;
  Side a, b;
  Wire w{a, b};
  // The pointers go into s.incoming and are valid only until the next item arrives there, so read
  // them before stepping again.
  std::vector<const Incoming*> tactileAt(const Side& s, uint8_t sub) const {
    std::vector<const Incoming*> out;
    for (const auto& in : s.incoming)
      if (in.kind == 2 && in.tactileKind == sub) out.push_back(&in);
    return out;
  }
};

TEST(PeerSession, EstablishesBothWaysWithThePeersIdentity) {
  DeviceKey ka, kb;
  // Only a names the key it expects. The empty list on b must let any peer key through, and b
  // still learns whose key it was.
  Side a(true, ka, kPsk, kSid, {kb.key32()}), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  w.step(200'000);
  ASSERT_NE(a.find(1), nullptr);
  ASSERT_NE(b.find(1), nullptr);
  EXPECT_EQ(a.find(1)->key, kb.key32());
  EXPECT_EQ(b.find(1)->key, ka.key32());
  EXPECT_EQ(a.find(19)->payload, b.find(19)->payload);  // both sign the same hash
}

TEST(PeerSession, RefusesWhatTheHandshakeMustRefuse) {
  struct Case {
    const char* name;
    Key32 pskB;
    bool expectedOther;
    bool deny;
    bool badSignature;
    uint32_t failure;  // seen by the initiator's peer check or the responder
    bool atResponder;
  };
  const Case cases[] = {
      {"psk mismatch", {7}, false, false, false, 1, true},
      {"key not expected", kPsk, true, false, false, 5, false},
      {"denied key", kPsk, false, true, false, 4, false},
      {"bad signature", kPsk, false, false, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceKey ka, kb, other;
    // In the second row a expects only the key of other while b presents kb's, and in the third
    // row the callback denies exactly kb's key.
    Side a(true, ka, kPsk, kSid,
           c.expectedOther ? std::vector<Key32>{other.key32()} : std::vector<Key32>{},
           c.deny
               ? std::function<bool(const Key32&)>([&](const Key32& k) { return k == kb.key32(); })
               : std::function<bool(const Key32&)>());
    Side b(false, c.badSignature ? other : kb, c.pskB, kSid);
    if (c.badSignature) {
      // b signs with another key than the one it sends.
      b.sign = false;
    }
    Wire w{a, b};
    if (c.badSignature) {
      w.step(50'000);
      const Event* ask = b.find(19);
      ASSERT_NE(ask, nullptr);
      // A signature by other over the hash, sent as if it were kb's, is
      // refused by b itself; b's application then reports the failure.
      EXPECT_EQ(b.session.provideSignature(w.now, kb.sign(ask->payload)), CORVEL_NO_SIGNATURE);
      EXPECT_EQ(b.session.provideSignature(w.now, Bytes(63)), CORVEL_INVALID_ARGUMENT);
      // Failure is declared by the application, and event 2 then carries the reason 3.
      b.session.signatureFailed();
      b.drainEvents(w.now);
      ASSERT_NE(b.find(2), nullptr);
      EXPECT_EQ(b.find(2)->number, 3u);
      continue;
    }
    w.step(300'000);
    const Side& failed = c.atResponder ? b : a;
    ASSERT_NE(failed.find(2), nullptr);
    EXPECT_EQ(failed.find(2)->number, c.failure);
    // Whichever side detects the mismatch, the initiator must never report an established session.
    EXPECT_EQ(a.find(1), nullptr);
  }
  // An initiator whose first message is never answered gives up after 10 s.
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b, 1.0};
  // Half a second more than the limit, so the timer has surely run. Reason 6 is the same one that
  // an unanswered rekey reports.
  w.step(10'500'000);
  ASSERT_NE(a.find(2), nullptr);
  EXPECT_EQ(a.find(2)->number, 6u);
}

TEST(PeerSession, ReliableMessagesArriveOnceAndInOrderUnderLossAndReordering) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b, 0.2, 0.2, 0.1};
  // The handshake itself runs over the bad wire here, so it gets 2 s for its retries instead of
  // the usual 200 ms.
  w.step(2'000'000);
  ASSERT_NE(a.find(1), nullptr);
  int sent = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string m = "m" + std::to_string(i);
    // Messages are named by i while sent counts the accepted ones. The comparison at the end
    // therefore holds only if no refusal is followed by an acceptance: with m5 refused and m6
    // accepted, got[5] would be m6.
    if (a.session.sendControl(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.data()),
                                                       m.size())) == CORVEL_OK)
      ++sent;
    w.step(5'000);
  }
  w.step(5'000'000);
  std::vector<std::string> got;
  for (const auto& e : b.events)
    if (e.kind == 5) got.emplace_back(e.payload.begin(), e.payload.end());
  ASSERT_EQ(got.size(), size_t(sent));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(got[i], "m" + std::to_string(i));
  // Shows that the wire really lost something; without this the test could pass without any
  // recovery taking place.
  EXPECT_GT(a.session.stats().retransmissions, 0u);
}

TEST(PeerSession, ABurstOfReliableMessagesGetsThroughLoss) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  w.step(200'000);
  ASSERT_NE(a.find(1), nullptr);
  w.loss = 0.2;
  w.reorder = 0.2;
  w.duplicate = 0.05;
  // Virtual time stands still in this loop, so the session has to accept 100 messages before it
  // can transmit or hear an acknowledgement.
  for (int i = 0; i < 100; ++i) {
    const std::string m = "m" + std::to_string(i);
    ASSERT_EQ(a.session.sendControl(
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.data()), m.size())),
              CORVEL_OK);
  }
  w.step(10'000'000);
  EXPECT_EQ(b.count(5), 100u);
  EXPECT_EQ(a.find(3), nullptr);
}

TEST(PeerSession, AReliableMessageOutlivesAnOutageShorterThanTheIdleClose) {
  Pair p;
  p.w.loss = 1.0;
  // Queued after the wire went dead, so the early transmissions are lost and delivery depends on a
  // retry after the 4 s outage.
  ASSERT_EQ(p.a.session.sendControl(text("held")), CORVEL_OK);
  p.w.step(4'000'000);
  p.w.loss = 0;
  p.w.step(3'000'000);
  EXPECT_EQ(p.a.find(3), nullptr);
  ASSERT_EQ(p.b.count(5), 1u);
}

TEST(PeerSession, AReversedBurstPassesTheReplayWindowOnceOnly) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  w.step(200'000);
  std::vector<Bytes> frames(300);
  for (uint64_t t = 0; t < frames.size(); ++t)
    ASSERT_EQ(a.session.sendAudio(t, 0, Bytes{1, 2, 3}, frames[t]), CORVEL_OK);
  // Each frame gets the same arrival time, so the insertion order decides and tick 299 arrives
  // first. Tick 0 then comes 299 behind the newest and must still be accepted.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) w.send(b, *it);
  // Frame 7 a second time: its datagram was already accepted, so it must show up as a drop with
  // reason 2 and not as audio.
  w.send(b, frames[7]);
  w.step(20'000);
  size_t audio = 0, replays = 0;
  for (const auto& in : b.incoming) {
    audio += in.kind == 1;
    replays += in.kind == 4 && in.dropReason == 2;
  }
  EXPECT_EQ(audio, 300u);
  EXPECT_EQ(replays, 1u);
}

TEST(PeerSession, AudioKeepsTheTickRulesAndArrivesWithItsFlags) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  Bytes out;
  const Bytes opus = {1, 2, 3, 4};
  EXPECT_EQ(a.session.sendAudio(0, 0, opus, out), CORVEL_NOT_ESTABLISHED);
  w.step(200'000);
  EXPECT_EQ(a.session.sendAudio(16384, 0, opus, out), CORVEL_TICK_GAP);
  // The flags value 6 must come out at the receiver as marked and a frame length of 40 ms.
  EXPECT_EQ(a.session.sendAudio(5, 6, opus, out), CORVEL_OK);
  w.send(b, out);
  EXPECT_EQ(a.session.sendAudio(5, 0, opus, out), CORVEL_COUNTER_NOT_INCREASING);
  // A jump from 5 to 16390. The refusal must not move the last tick, or the later sends at tick 6
  // would be refused too.
  EXPECT_EQ(a.session.sendAudio(5 + 16385, 0, opus, out), CORVEL_TICK_GAP);
  EXPECT_EQ(a.session.sendAudio(6, 0, Bytes(1501), out), CORVEL_TOO_LARGE);
  // Tick 6 is still free because the oversized frame before it was refused. An empty frame is
  // legal and arrives with frame class 2.
  EXPECT_EQ(a.session.sendAudio(6, 0, {}, out), CORVEL_OK);
  w.send(b, out);
  const Bytes replay = out;
  w.step(10'000);
  // Sent again only after the original has arrived, 1 ms into the 10 ms step, so the second copy
  // is the one dropped.
  w.send(b, replay);
  w.step(10'000);
  // A drop is logged as an item of kind 4, which makes three: tick 5, tick 6 and the replay.
  ASSERT_EQ(b.incoming.size(), 3u);
  EXPECT_EQ(b.incoming[0].kind, 1);
  EXPECT_EQ(b.incoming[0].seq, 5);
  EXPECT_TRUE(b.incoming[0].marked);
  EXPECT_EQ(b.incoming[0].frameMs, 40);
  EXPECT_EQ(b.incoming[1].frameClass, 2);  // an empty frame
  EXPECT_EQ(b.incoming[2].kind, 4);        // the replay, dropped
  EXPECT_EQ(b.incoming[2].dropReason, 2u);
}

TEST(PeerSession, StopBlockAndClose) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  w.step(200'000);
  ASSERT_EQ(a.session.emergencyStop(), CORVEL_OK);
  w.step(100'000);
  EXPECT_EQ(b.count(7), 1u);  // the peer stops
  EXPECT_EQ(a.count(9), 1u);  // and says so
  bool sent = false;
  // The limit is 1000 bytes inclusive: 1001 is refused and exactly 1000 goes through.
  ASSERT_EQ(b.session.sendLossy(Bytes(1001), sent), CORVEL_TOO_LARGE);
  ASSERT_EQ(b.session.sendLossy(Bytes(1000, 'x'), sent), CORVEL_OK);
  w.step(10'000);
  EXPECT_EQ(a.count(20), 1u);
  ASSERT_EQ(b.session.block(), CORVEL_OK);
  // The blocking side learns of its own block at once, without the wire; the peer finds out only
  // after the step below.
  b.drainEvents(w.now);
  EXPECT_EQ(b.count(4), 1u);
  w.step(50'000);
  ASSERT_NE(a.find(3), nullptr);
  EXPECT_EQ(a.find(3)->number, 1u);  // blocked, by the peer
  EXPECT_EQ(a.find(3)->flag, 1u);
  EXPECT_EQ(a.session.sendControl(Bytes{1}), CORVEL_CLOSED);
  // Silence: the path is reported dead after 5 s, the session closes later.
  DeviceKey kc, kd;
  Side c(true, kc, kPsk, kSid), d(false, kd, kPsk, kSid);
  Wire w2{c, d};
  w2.step(200'000);
  w2.loss = 1.0;
  w2.step(6'000'000);
  EXPECT_EQ(c.count(14), 1u);
  // By now the wire has been silent for 16 s. The dead path was reported once, and the close that
  // follows carries the reason 3.
  w2.step(10'000'000);
  ASSERT_NE(c.find(3), nullptr);
  EXPECT_EQ(c.find(3)->number, 3u);
}

// Without a frequency, freqPresent is false and freq is 0, so a reader must test the flag and not
// the value.
TactileItem ball(bool active, std::optional<float> freq = std::nullopt) {
  TactileItem t;
  t.kind = kTactileBall;
  t.active = active;
  t.pos = 0.25f;
  t.amp = 0.5f;
  t.speed = 2.0f;
  t.freqPresent = freq.has_value();
  t.freq = freq.value_or(0);
  return t;
}

TactileItem control(std::vector<LeanCtrlCmdNative> commands, uint8_t mode = 2) {
  TactileItem t;
  t.kind = kTactileCtrl;
  t.mode = mode;
  // The body is the raw memory of the commands at 8 bytes each, so the struct has to be exactly
  // that size. Two commands make 16 bytes.
  t.body.resize(commands.size() * 8);
  std::memcpy(t.body.data(), commands.data(), t.body.size());
  return t;
}

TEST(PeerSession, TactileItemsArriveWithTheirFields) {
  Pair p;
  size_t len = 0;
  ASSERT_EQ(p.a.session.sendTactile(p.w.now, ball(true, 80.0f), len), CORVEL_OK);
  TactileItem levels;
  levels.kind = kTactileLevels;
  levels.channel = 3;
  levels.body = {0, 5, 9};
  ASSERT_EQ(p.a.session.sendTactile(p.w.now, levels, len), CORVEL_OK);
  ASSERT_EQ(p.a.session.sendTactile(
                p.w.now, control({{1, 2, 1, 3, 700, 250}, {4, 0, 2, 0, 65535, 0}}, 4), len),
            CORVEL_OK);
  p.w.step(20'000);

  const auto balls = p.tactileAt(p.b, kTactileBall);
  ASSERT_EQ(balls.size(), 1u);
  EXPECT_TRUE(balls[0]->tactile.active);
  EXPECT_TRUE(balls[0]->tactile.freqPresent);
  EXPECT_FLOAT_EQ(balls[0]->tactile.pos, 0.25f);
  EXPECT_FLOAT_EQ(balls[0]->tactile.speed, 2.0f);
  EXPECT_FLOAT_EQ(balls[0]->tactile.freq, 80.0f);
  const auto lv = p.tactileAt(p.b, kTactileLevels);
  ASSERT_EQ(lv.size(), 1u);
  EXPECT_EQ(lv[0]->tactile.channel, 3);
  EXPECT_EQ(lv[0]->payload, (Bytes{0, 5, 9}));
  const auto ctrl = p.tactileAt(p.b, kTactileCtrl);
  ASSERT_EQ(ctrl.size(), 1u);
  EXPECT_EQ(ctrl[0]->tactile.mode, 4);
  ASSERT_EQ(ctrl[0]->payload.size(), 16u);
  LeanCtrlCmdNative second;
  // The second command starts at offset 8. Its value 65535 is the largest a 16-bit field can hold,
  // so a signed or narrowed copy would show here.
  std::memcpy(&second, ctrl[0]->payload.data() + 8, 8);
  EXPECT_EQ(second.device, 4);
  EXPECT_EQ(second.kind, 2);
  EXPECT_EQ(second.value, 65535);
  EXPECT_LT(balls[0]->seq, ctrl[0]->seq);

  // A reordered older item is not delivered after a newer one.
  const size_t before = p.b.incoming.size();
  // The frame is built by hand and sealed only now, so it is a new datagram and not a replay. The
  // order of tactile items has to reject it, and no drop is logged, which is why the size must
  // stay equal.
  Bytes older = {0x09, 0, 0, 0, 1};
  encodeTactile(ball(false), older);
  p.w.send(p.b, p.a.session.sealFrame(older));
  p.w.step(5'000);
  EXPECT_EQ(p.b.incoming.size(), before);
}

TEST(PeerSession, MutedTactileIsRefusedAndDropped) {
  struct Case {
    const char* name;
    bool killA, muteB, stopFromA;
    int32_t sendStatus;  // a's send
    bool droppedAtB;     // b drops it as gated
  };
  const Case cases[] = {
      {"kill switch at the sender", true, false, false, CORVEL_MUTED, false},
      {"receiver muted by its application", false, true, false, CORVEL_OK, true},
      {"after an emergency stop", false, false, true, CORVEL_MUTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kill switch is a callback that reads the current case, so c must outlive the Pair; both
    // live for one pass of the loop.
    Pair p([&] { return c.killA; });
    p.b.session.setTactileMuted(c.muteB);
    if (c.stopFromA) {
      ASSERT_EQ(p.a.session.emergencyStop(), CORVEL_OK);
      p.w.step(50'000);
      // One stop mutes both ends: a refuses to send afterwards, and b is muted by the message it
      // received.
      EXPECT_TRUE(p.b.session.tactileMuted());
      EXPECT_EQ(p.tactileAt(p.b, kTactileStop).size(), 1u);
      EXPECT_EQ(p.tactileAt(p.a, kTactileStopAck).size(), 1u);
    }
    EXPECT_TRUE(p.a.session.tactileMuted() || c.muteB);
    size_t len = 0;
    // Where only b is muted, a does not know it and its send succeeds; b then drops the item with
    // reason 1. In the other two rows nothing leaves a.
    EXPECT_EQ(p.a.session.sendTactile(p.w.now, ball(true), len), c.sendStatus);
    p.w.step(20'000);
    EXPECT_TRUE(p.tactileAt(p.b, kTactileBall).empty());
    const bool dropped =
        std::any_of(p.b.incoming.begin(), p.b.incoming.end(),
                    [](const Incoming& in) { return in.kind == 4 && in.dropReason == 1; });
    EXPECT_EQ(dropped, c.droppedAtB);
  }
}

TEST(PeerSession, TheWatchdogReportsChannelsTheSenderStoppedRefreshing) {
  // Caller-driven: nothing refreshes the ball, so it goes stale.
  Pair p;
  size_t len = 0;
  ASSERT_EQ(p.a.session.sendTactile(p.w.now, ball(true), len), CORVEL_OK);
  ASSERT_EQ(p.a.session.sendTactile(p.w.now, control({{7, 1, 0, 0, 10, 0}}), len), CORVEL_OK);
  p.w.step(100'000);
  // The refresh is not yet due 100 ms after the send, but it is at 250 ms. The receiver reports
  // nothing until later, so a sender that answers the reminder promptly has time to spare.
  EXPECT_FALSE(p.a.session.tactileRefreshDue(p.w.now));
  p.w.step(150'000);
  EXPECT_TRUE(p.a.session.tactileRefreshDue(p.w.now));
  EXPECT_EQ(p.b.count(8), 0u);
  p.w.step(500'000);
  ASSERT_EQ(p.b.count(8), 1u);
  const Event* stale = p.b.find(8);
  EXPECT_EQ(stale->flag, 0u);
  // Both channels share one event, four bytes for each. The second group is 2, 7, 1, 0, where 7
  // and 1 are the first two fields of the control command.
  EXPECT_EQ(stale->payload, (Bytes{0, 0, 0, 0, 2, 7, 1, 0}));
  bool all = true;
  // Starts as true so that the call has to clear it. The two entries match the two groups in the
  // payload, and false agrees with the event's flag of 0.
  EXPECT_EQ(p.b.session.takeStale(all).size(), 2u);
  EXPECT_FALSE(all);

  // Threaded sessions refresh on their own: nothing goes stale, and a
  // channel stopped properly is not reported either.
  Pair q({}, {}, true);
  ASSERT_EQ(q.a.session.sendTactile(q.w.now, ball(true), len), CORVEL_OK);
  q.w.step(2'000'000);
  EXPECT_EQ(q.b.count(8), 0u);
  // The test sent the ball once, so the others are the session's own refreshes.
  EXPECT_GT(q.tactileAt(q.b, kTactileBall).size(), 5u);
  ASSERT_EQ(q.a.session.sendTactile(q.w.now, ball(false), len), CORVEL_OK);
  q.w.step(2'000'000);
  EXPECT_EQ(q.b.count(8), 0u);

  // A session that ends takes every live channel with it.
  ASSERT_EQ(q.a.session.sendTactile(q.w.now, ball(true), len), CORVEL_OK);
  q.w.step(50'000);
  q.a.session.close(0);
  q.w.step(50'000);
  ASSERT_EQ(q.b.count(8), 1u);
  // Flag 1 says that everything is stale, unlike the 0 of a watchdog report on single channels.
  EXPECT_EQ(q.b.find(8)->flag, 1u);
}

TEST(PeerSession, RecordingNoticesAndTheirAnswers) {
  struct Case {
    const char* name;
    bool killB;
    double loss;
    uint32_t answer;  // the event a sees
  };
  const Case cases[] = {
      {"permitted", false, 0, 11},
      {"refused by the peer's kill switch", true, 0, 12},
      {"no answer: fail closed", false, 1.0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p({}, [&] { return c.killB; });
    p.w.loss = c.loss;
    ASSERT_EQ(p.a.session.beginRecording(p.w.now, 42, 1 | 4), CORVEL_OK);
    // The id 42 is still waiting for its answer, so it cannot be begun again, even with another
    // mask.
    EXPECT_EQ(p.a.session.beginRecording(p.w.now, 42, 1), CORVEL_INVALID_ARGUMENT);
    p.w.step(c.loss > 0 ? 10'500'000 : 100'000);
    ASSERT_EQ(p.a.count(c.answer), 1u);
    EXPECT_EQ(p.a.find(c.answer)->value, 42u);
    bool permitted = false;
    // Permission must be true only after the positive answer, event 11. A refusal and a missing
    // answer both leave it false.
    p.a.session.recordingPermitted(42, permitted);
    EXPECT_EQ(permitted, c.answer == 11);
    // With total loss b never saw the notice, so there is nothing to check on its side.
    if (c.loss > 0) continue;
    const Event* notice = p.b.find(10);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->flag, 1u);
    EXPECT_EQ(notice->number2, 42u);
    // The mask 1 | 4 arrives unchanged as 5.
    EXPECT_EQ(notice->value, 5u);
    // A refusing peer still gets the notice as an event, but it does not list the recording as
    // running.
    EXPECT_EQ(p.b.session.peerRecordings().size(), c.killB ? 0u : 1u);
    if (c.answer != 11) continue;
    ASSERT_EQ(p.a.session.endRecording(42), CORVEL_OK);
    p.w.step(100'000);
    EXPECT_EQ(p.b.count(10), 2u);
    EXPECT_EQ(p.b.events.back().kind, 10u);
    EXPECT_EQ(p.b.events.back().flag, 0u);
    EXPECT_TRUE(p.b.session.peerRecordings().empty());
    // Ending removes the id, so a second end finds nothing to stop.
    EXPECT_EQ(p.a.session.endRecording(42), CORVEL_INVALID_ARGUMENT);
  }
  // Our own kill switch refuses to start one; a session that ends fails
  // the recordings still running closed.
  Pair p([] { return true; });
  EXPECT_EQ(p.a.session.beginRecording(p.w.now, 1, 1), CORVEL_MUTED);
  Pair q;
  ASSERT_EQ(q.a.session.beginRecording(q.w.now, 9, 2), CORVEL_OK);
  q.w.step(100'000);
  q.a.session.close(0);
  // No step is needed: closing fails the permitted recording locally, and only the event has to be
  // collected.
  q.a.drainEvents(q.w.now);
  EXPECT_EQ(q.a.count(13), 1u);
}

TEST(PeerSession, RekeyingKeepsTrafficFlowingUnderLoss) {
  Pair p;
  EXPECT_EQ(p.b.session.requestRekey(p.w.now), CORVEL_NOT_INITIATOR);
  p.w.loss = 0.2;
  p.w.reorder = 0.2;
  uint64_t tick = 0;
  int sent = 0;
  // An ASSERT inside the lambda leaves only the lambda, not the test. Messages are numbered by the
  // accepted count, so a refused one is tried again under the same name in the next pass.
  auto traffic = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      Bytes d;
      ASSERT_EQ(p.a.session.sendAudio(tick++, 0, Bytes{1, 2, 3}, d), CORVEL_OK);
      p.w.send(p.b, d);
      if (p.a.session.sendControl(text("m" + std::to_string(sent))) == CORVEL_OK) ++sent;
      p.w.step(20'000);
    }
  };
  traffic(20);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(p.a.session.requestRekey(p.w.now), CORVEL_OK);
    EXPECT_EQ(p.a.session.requestRekey(p.w.now), CORVEL_REKEY_IN_PROGRESS);
    // 100 passes of 20 ms give the rekey 2 s to finish under loss. The next round depends on it,
    // since a request during a running rekey is refused.
    traffic(100);
  }
  // The wire is made perfect before counting, so that the reliable messages still outstanding can
  // arrive.
  p.w.loss = p.w.reorder = 0;
  traffic(10);
  p.w.step(3'000'000);
  EXPECT_EQ(p.a.count(15), 3u);
  EXPECT_EQ(p.b.count(15), 3u);
  EXPECT_EQ(p.a.session.stats().rekeys, 3u);
  // Nothing failed authentication: every datagram found its key.
  EXPECT_EQ(p.b.session.stats().authFailures, 0u);
  EXPECT_EQ(p.b.count(5), size_t(sent));
  EXPECT_EQ(p.a.find(3), nullptr);

  // A peer that never answers fails the rekey after 10 s.
  Pair q;
  ASSERT_EQ(q.a.session.requestRekey(q.w.now), CORVEL_OK);
  // The request is only queued so far, because datagrams leave during step; setting the loss now
  // therefore drops it before it is sent.
  q.w.loss = 1.0;
  q.w.step(10'500'000);
  ASSERT_NE(q.a.find(16), nullptr);
  EXPECT_EQ(q.a.find(16)->number, 6u);
}

// A peer's report is outside input: whatever its counts, the loss stays a
// fraction (the statistics convert it to parts per million).
TEST(PeerLossEstimate, CountsNearTheirLimitsStayAFraction) {
  // These counts overflow a 64-bit sum. In the first case UINT64_MAX - 5 + 10 wraps to 4, and a
  // plain 10 / 4 would give a loss of 2.5.
  struct Case {
    uint64_t received, lost;
  } const cases[] = {{UINT64_MAX - 5, 10}, {10, UINT64_MAX - 5}, {UINT64_MAX, UINT64_MAX}};
  for (const Case& c : cases) {
    LossEstimate e;
    e.onReport(c.received, c.lost);
    EXPECT_GE(e.fraction(), 0.0) << c.received << " " << c.lost;
    EXPECT_LE(e.fraction(), 1.0) << c.received << " " << c.lost;
  }
}

TEST(PeerSession, TheEncoderDecisionFollowsTheLossThePeerReports) {
  Pair p;
  ASSERT_NE(p.a.find(1), nullptr);
  ASSERT_TRUE(p.a.find(1)->decision);
  EXPECT_EQ(p.a.find(1)->decision->frame_ms, 20u);
  EXPECT_EQ(p.a.session.decision().kbps, 32u);
  EXPECT_EQ(p.a.session.decision().fec, 0);
  uint64_t tick = 0;
  std::mt19937 rng(3);
  // A quarter of a's audio is lost on the way: the peer's reports say so.
  for (int i = 0; i < 300; ++i) {
    Bytes d;
    ASSERT_EQ(p.a.session.sendAudio(tick++, 0, Bytes{1, 2, 3}, d), CORVEL_OK);
    // Zero comes up about one time in four, and then the frame is not sent. The wire itself is
    // clean, so the reports from b come back undisturbed.
    if (rng() % 4) p.w.send(p.b, d);
    p.w.step(20'000);
  }
  const LeanDecisionNative lossy = p.a.session.decision();
  EXPECT_EQ(lossy.fec, 1);
  EXPECT_EQ(lossy.frame_ms, 40u);
  EXPECT_EQ(lossy.red, 1);
  EXPECT_EQ(lossy.kbps, 24u);
  // The bounds leave ten points either side of the real 25 percent, because the loss is random and
  // the estimate is not exact.
  EXPECT_GE(lossy.loss, 15);
  EXPECT_LE(lossy.loss, 35);
  ASSERT_NE(p.a.find(18), nullptr);
  EXPECT_GT(p.a.session.stats().lossPpm, 150'000u);
  // About 75 of the 300 frames are lost, so 50 leaves room for those not yet counted.
  EXPECT_GT(p.b.session.stats().framesLost, 50u);
  // The loss ends: the decision comes back.
  for (int i = 0; i < 500; ++i) {
    Bytes d;
    ASSERT_EQ(p.a.session.sendAudio(tick++, 0, Bytes{1, 2, 3}, d), CORVEL_OK);
    p.w.send(p.b, d);
    p.w.step(20'000);
  }
  EXPECT_EQ(p.a.session.decision().frame_ms, 20u);
  EXPECT_EQ(p.a.session.decision().fec, 0);
  // What the application says of the link counts too.
  const size_t changes = p.a.count(18);
  p.a.session.setLink(2, true, false);
  p.a.session.setFecMode(1);
  p.a.drainEvents(p.w.now);
  EXPECT_EQ(p.a.session.decision().kbps, 24u);
  EXPECT_EQ(p.a.session.decision().dtx, 1);
  EXPECT_EQ(p.a.session.decision().fec, 1);
  // Each of the two setters changes the decision by itself, so each adds one event. With the wire
  // clean, fec is on only because of the mode that was set.
  EXPECT_EQ(p.a.count(18), changes + 2);
}

}  // namespace
}  // namespace corvel::peer
