// Group links and carriers against the fake forwarder over loopback UDP and
// TLS, on the Qt loop and real time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "fake_forwarder/fake_forwarder.h"
#include "room_lean/group/lean_group_link.h"
#include "room_lean/group/stream_group_socket.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::group {
namespace {

using Bytes = std::vector<uint8_t>;
using tools::FakeForwarder;
using v2::testing::capture;

constexpr uint32_t kGroup = 0x0A0B0C;

// Used two ways: to wait for a condition, where false means ms ran out, and, with a predicate that
// stays false, as a plain pause of ms.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  return FakeForwarder::waitUntil(done, ms);
}

// Slot 2 gets 0x32 in every byte. The forwarder's seat and the link's seat both take their token
// from here, so the two match.
tools::SeatToken tokenOf(uint8_t slot) {
  tools::SeatToken t{};
  t.fill(static_cast<uint8_t>(0x30 + slot));
  return t;
}

class GroupNetworkTest : public ::testing::Test {
 protected:
  // The forwarder has to run before a test asks for its ports or a link binds. Its certificate
  // becomes an authority in tls, without which the stream carrier's TLS handshake is refused.
  void SetUp() override {
    ASSERT_TRUE(forwarder.start());
    for (uint8_t slot : {0, 1, 2}) forwarder.addSeat(kGroup, slot, tokenOf(slot));
    tls.setCaCertificates({forwarder.certificate()});
  }
  void TearDown() override {
    for (auto& l : links) {
      auto closing = capture(l->close());
      waitUntil([&] { return closing->done; });
    }
    // Each close has been waited for above, so the links are destroyed after their close tasks are
    // through. The loop then runs a little longer.
    links.clear();
    waitUntil([] { return false; }, 50);  // closed carriers go
  }

  app::GroupSeat seat(uint8_t slot, bool withStream) const {
    app::GroupSeat s;
    s.relayAddr = "127.0.0.1:" + std::to_string(forwarder.udpPort());
    s.groupId = kGroup;
    s.slot = slot;
    s.token = tokenOf(slot);
    if (withStream) s.streamEndpoint = "127.0.0.1:" + std::to_string(forwarder.streamPort());
    return s;
  }
  // The reference stays valid when further links are added: the vector holds pointers, and growing
  // it moves those, not the links.
  LeanGroupLink& link(uint8_t slot, bool withStream = false) {
    LeanGroupLink::Options o;
    o.tls = tls;
    // A fixed address set keeps the real interfaces of the host out of the test, so a change there
    // starts no recovery.
    o.addresses = [] { return std::set<std::string>{"10.0.0.2"}; };
    links.push_back(
        std::make_unique<LeanGroupLink>(seat(slot, withStream), clock, scheduler, std::move(o)));
    LeanGroupLink& l = *links.back();
    // The payload is copied because heard is read long after the callback has returned.
    subs.push_back(l.inbound().subscribe([this, slot](const GroupInbound& in) {
      heard[slot].push_back({in.slot, Bytes(in.payload().begin(), in.payload().end())});
    }));
    return l;
  }
  // False covers a timeout, an error and a refused connect alike. The timeout also records a test
  // failure, so a test that expects false still needs ms to be long enough.
  bool connect(LeanGroupLink& l, int ms = 20000) {
    auto out = capture(l.connect());
    EXPECT_TRUE(waitUntil([&] { return out->done; }, ms));
    return out->value && *out->value;
  }

  // Clock, scheduler and forwarder stand before the links that use them, as members are destroyed
  // in reverse order.
  base::RealClock clock;
  base::QtScheduler scheduler;
  FakeForwarder forwarder;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  std::vector<std::unique_ptr<LeanGroupLink>> links;
  std::vector<base::Subscription> subs;
  // Receiving slot to what it heard, as pairs of sending slot and payload.
  std::map<uint8_t, std::vector<std::pair<uint8_t, Bytes>>> heard;
};

TEST_F(GroupNetworkTest, ThreeLinksBindAndPassDataBetweenTheirSlots) {
  LeanGroupLink& a = link(0);
  LeanGroupLink& b = link(1);
  LeanGroupLink& c = link(2);
  for (LeanGroupLink* l : {&a, &b, &c}) ASSERT_TRUE(connect(*l));
  EXPECT_EQ(forwarder.udpBinds(), 6);  // each: without, then with the cookie
  const Bytes frame(40, 0xA1);
  ASSERT_TRUE(a.sendPayload(frame));
  ASSERT_TRUE(c.sendPayload(Bytes(29, 0xC3)));
  // The frame of a reaches slots 1 and 2, that of c slots 0 and 1, which makes two for b and one
  // each for a and c.
  ASSERT_TRUE(waitUntil([&] { return heard[1].size() == 2 && heard[0].size() == 1; }));
  EXPECT_EQ(heard[0][0].first, 2);
  EXPECT_EQ(heard[1][0], (std::pair<uint8_t, Bytes>{0, frame}));
  EXPECT_EQ(heard[2].size(), 1u);
  EXPECT_EQ(a.sent(), 1);

  // From the forwarder's address but another port: dropped.
  ASSERT_TRUE(forwarder.sendFromOtherPort(kGroup, 1, QByteArray(40, 'x')));
  ASSERT_TRUE(b.sendPayload(frame));  // and then one through the forwarder
  ASSERT_TRUE(waitUntil([&] { return heard[0].size() == 2; }));
  // Time for the stray datagram to turn up at b if it were let through. It is missing from invalid
  // as well, so it is discarded without being counted.
  waitUntil([] { return false; }, 100);
  EXPECT_EQ(heard[1].size(), 2u);
  EXPECT_EQ(b.received(), 2);
  EXPECT_EQ(b.invalid(), 0);
}

TEST_F(GroupNetworkTest, IgnoredUdpBindsMoveTheBindingToTheStream) {
  forwarder.faults().ignoreUdpBinds = true;
  LeanGroupLink& streamed = link(0, true);
  ASSERT_TRUE(connect(streamed));
  // Four UDP binds go unanswered before the stream gets its two, one without and one with the
  // cookie.
  EXPECT_EQ(forwarder.udpBinds(), 4);
  EXPECT_EQ(forwarder.streamBinds(), 2);
  EXPECT_TRUE(streamed.useStream());
  EXPECT_TRUE(forwarder.boundOverStream(kGroup, 0));

  // The fault ends before the second link connects, so that one binds over UDP and the forwarder
  // has to pass data between the two kinds of carrier.
  forwarder.faults().ignoreUdpBinds = false;
  LeanGroupLink& plain = link(1);
  ASSERT_TRUE(connect(plain));
  ASSERT_TRUE(plain.sendPayload(Bytes(30, 7)));
  ASSERT_TRUE(streamed.sendPayload(Bytes(31, 8)));
  ASSERT_TRUE(waitUntil([&] { return heard[0].size() == 1 && heard[1].size() == 1; }));
  EXPECT_EQ(heard[0][0].first, 1);
  EXPECT_EQ(heard[1][0].second.size(), 31u);
  streamed.setPins(5);
  ASSERT_TRUE(waitUntil([&] { return !forwarder.keepAlives().empty(); }));
  EXPECT_EQ(forwarder.keepAlives().back().pins, std::optional<uint32_t>(5));
}

TEST_F(GroupNetworkTest, AForwarderThatNeverAnswersFailsTheConnectAfter16Binds) {
  forwarder.faults().silent = true;
  LeanGroupLink& l = link(0, true);
  // 4 UDP and 12 stream binds at 500 ms are about 8 s, so 15 s leaves room for the link to give up
  // by itself.
  EXPECT_FALSE(connect(l, 15000));
  EXPECT_EQ(l.state(), GroupLinkState::failed);
  EXPECT_EQ(forwarder.udpBinds(), 4);
  EXPECT_EQ(forwarder.streamBinds(), 12);
}

TEST_F(GroupNetworkTest, StreamFaultsEndTheCarrier) {
  enum class Fault { wrongPreface, oversizedFrame, drop };
  for (Fault fault : {Fault::wrongPreface, Fault::oversizedFrame, Fault::drop}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // Both flags are set anew in each round, so the fault of the round before is switched off.
    forwarder.faults().wrongPreface = fault == Fault::wrongPreface;
    forwarder.faults().oversizedFrame = fault == Fault::oversizedFrame;
    auto opened =
        capture(StreamGroupSocket::open("127.0.0.1", forwarder.streamPort(), scheduler, tls));
    ASSERT_TRUE(waitUntil([&] { return opened->done; }));
    ASSERT_TRUE(opened->value) << "the trusted test identity opens";
    // opened owns the carrier, so s is good until the end of this round.
    StreamGroupSocket& s = **opened->value;
    int done = 0;
    auto sub = s.done().subscribe([&] { ++done; });
    if (fault == Fault::drop) {
      waitUntil([] { return false; }, 100);  // the prefaces went both ways
      ASSERT_FALSE(s.isDone());
      forwarder.dropStreams();
    }
    ASSERT_TRUE(waitUntil([&] { return s.isDone(); }));
    // With the other two faults the carrier may have ended before the subscription above, so the
    // count of notifications is checked for the drop alone.
    if (fault == Fault::drop) {
      EXPECT_EQ(done, 1);
    }
    EXPECT_FALSE(s.send(Bytes(10, 1)));
  }
  // With no fault left, the error below can come from the certificate check.
  forwarder.faults() = {};
  // Without the test certificate among its authorities the platform refuses it.
  auto untrusted = capture(StreamGroupSocket::open("127.0.0.1", forwarder.streamPort(), scheduler));
  ASSERT_TRUE(waitUntil([&] { return untrusted->done; }));
  EXPECT_TRUE(untrusted->error);
}

}  // namespace
}  // namespace qv::group
