// Two sessions back to back in memory on virtual time: the handshake with
// its signatures and refusals, then the channels, under loss and reordering.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "corvel/corvel_ffi.h"
#include "peer_session.h"
#include "test_device_key.h"

namespace corvel::peer {
namespace {

using DeviceKey = testing::TestDeviceKey;

struct Side {
  Side(bool initiator, const DeviceKey& key, Key32 psk, std::array<uint8_t, 16> sid,
       std::vector<Key32> expected = {}, std::function<bool(const Key32&)> denied = {})
      : key(key), session(SessionConfig{initiator, sid, psk, key.key32(), expected, denied}, 0) {}
  const DeviceKey& key;
  Session session;
  std::vector<Event> events;
  std::vector<Incoming> incoming;
  bool sign = true;
  void drainEvents(uint64_t now) {
    while (auto e = session.pollEvent()) {
      if (e->kind == 19 && sign) session.provideSignature(now, key.sign(e->payload));
      events.push_back(*e);
    }
  }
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
  std::mt19937 rng{7};
  uint64_t now = 0;
  std::multimap<uint64_t, std::pair<Side*, Bytes>> inFlight;

  void send(Side& to, Bytes d) {
    std::uniform_real_distribution<double> u(0, 1);
    if (u(rng) < loss) return;
    uint64_t delay = 1000;
    if (u(rng) < reorder) delay += 5000;
    if (u(rng) < duplicate) inFlight.emplace(now + delay + 300, std::make_pair(&to, d));
    inFlight.emplace(now + delay, std::make_pair(&to, std::move(d)));
  }
  void step(uint64_t us) {
    const uint64_t end = now + us;
    while (now < end) {
      for (Side* s : {&a, &b}) {
        Side& peer = s == &a ? b : a;
        if (auto t = s->session.pollTimeout(); t && *t <= now) s->session.handleTimeout(now);
        s->drainEvents(now);
        while (auto d = s->session.pollTransmit()) send(peer, std::move(*d));
      }
      while (!inFlight.empty() && inFlight.begin()->first <= now) {
        auto [to, d] = inFlight.begin()->second;
        inFlight.erase(inFlight.begin());
        if (auto in = to->session.handleDatagram(now, d)) to->incoming.push_back(*in);
        to->drainEvents(now);
      }
      now += 500;
    }
  }
};

constexpr Key32 kPsk = {1, 2, 3};
constexpr std::array<uint8_t, 16> kSid = {9, 9, 9};

TEST(PeerSession, EstablishesBothWaysWithThePeersIdentity) {
  DeviceKey ka, kb;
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
    EXPECT_EQ(a.find(1), nullptr);
  }
  // An initiator whose first message is never answered gives up after 10 s.
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b, 1.0};
  w.step(10'500'000);
  ASSERT_NE(a.find(2), nullptr);
  EXPECT_EQ(a.find(2)->number, 6u);
}

TEST(PeerSession, ReliableMessagesArriveOnceAndInOrderUnderLossAndReordering) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b, 0.2, 0.2, 0.1};
  w.step(2'000'000);
  ASSERT_NE(a.find(1), nullptr);
  int sent = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string m = "m" + std::to_string(i);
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

TEST(PeerSession, AReversedBurstPassesTheReplayWindowOnceOnly) {
  DeviceKey ka, kb;
  Side a(true, ka, kPsk, kSid), b(false, kb, kPsk, kSid);
  Wire w{a, b};
  w.step(200'000);
  std::vector<Bytes> frames(300);
  for (uint64_t t = 0; t < frames.size(); ++t)
    ASSERT_EQ(a.session.sendAudio(t, 0, Bytes{1, 2, 3}, frames[t]), CORVEL_OK);
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) w.send(b, *it);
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
  EXPECT_EQ(a.session.sendAudio(5, 6, opus, out), CORVEL_OK);
  w.send(b, out);
  EXPECT_EQ(a.session.sendAudio(5, 0, opus, out), CORVEL_COUNTER_NOT_INCREASING);
  EXPECT_EQ(a.session.sendAudio(5 + 16385, 0, opus, out), CORVEL_TICK_GAP);
  EXPECT_EQ(a.session.sendAudio(6, 0, Bytes(1501), out), CORVEL_TOO_LARGE);
  EXPECT_EQ(a.session.sendAudio(6, 0, {}, out), CORVEL_OK);
  w.send(b, out);
  const Bytes replay = out;
  w.step(10'000);
  w.send(b, replay);
  w.step(10'000);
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
  ASSERT_EQ(b.session.sendLossy(Bytes(1001), sent), CORVEL_TOO_LARGE);
  ASSERT_EQ(b.session.sendLossy(Bytes(1000, 'x'), sent), CORVEL_OK);
  w.step(10'000);
  EXPECT_EQ(a.count(20), 1u);
  ASSERT_EQ(b.session.block(), CORVEL_OK);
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
  w2.step(10'000'000);
  ASSERT_NE(c.find(3), nullptr);
  EXPECT_EQ(c.find(3)->number, 3u);
}

}  // namespace
}  // namespace corvel::peer
