// Room signalling ports against the fake server's room community over
// loopback WebSocket, on the Qt loop and real time.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "net/testing/fake_credentials.h"
#include "room_core/v2_room_signal_port.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::room {
namespace {

using tools::FakeServer;
using tools::RoomCommunity;
using tools::TestDeviceKey;
using v2::testing::capture;

// Callers assert the result, so a condition that does not come true within five seconds fails the
// test where it stands instead of hanging it.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  return FakeServer::waitUntil(done, ms);
}

// One member: its credential, its connection and port, and what it heard.
struct Member {
  // Members are destroyed in reverse order: the subscription first, then the events its callback
  // writes to, then the port, and last the credentials the connection was configured with. Keep
  // this order when adding fields.
  app::testing::FakeCredentials credentials;
  std::unique_ptr<V2RoomSignalPort> port;
  std::vector<MeshSignalEvent> events;
  base::Subscription sub;

  // Walks the events backwards to the newest one that carries a peer list, which may be a roster
  // or the joined notice. The member's own id is not in it. With no such event the result is
  // empty, the same as for an empty roster, so a wait for size 0 could succeed too early.
  std::vector<std::string> rosterIds() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      std::vector<std::string> ids;
      const std::vector<MeshPeerInfo>* peers = nullptr;
      if (const auto* r = std::get_if<MeshRoster>(&*it)) peers = &r->peers;
      if (const auto* j = std::get_if<MeshJoined>(&*it)) peers = &j->peers;
      if (!peers) continue;
      for (const auto& p : *peers) ids.push_back(p.id);
      return ids;
    }
    return {};
  }
  std::vector<MeshPeerSignal> heard() const {
    std::vector<MeshPeerSignal> out;
    for (const auto& e : events) {
      if (const auto* s = std::get_if<MeshSignalReceived>(&e)) out.push_back(s->signal);
    }
    return out;
  }
};

class RoomPortNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The features have to be set before a member connects, because the port picks its signal
    // carrier from what the welcome advertises.
    server.welcome().features = kSigLeanFeature;
    tools::installRoomCommunity(server, rooms);
  }
  void TearDown() override {
    // Each member leaves and is waited for while its port still exists. A member that already left
    // during the test is asked again, and that second leave completes as well.
    for (auto& [id, m] : members) {
      auto left = capture(m->port->leave());
      waitUntil([&] { return left->done; });
    }
    // Destroying the ports has to come before the wait for the server's side to close.
    members.clear();
    server.waitUntilAllClosed();
  }

  Member& member(const std::string& id, std::optional<LiveRoomJoin> live = std::nullopt) {
    auto m = std::make_unique<Member>();
    // The token is the member id itself, and it is the id under which the rosters list the member
    // and the room community looks up its device key.
    m->credentials.token = QString::fromStdString(id);
    auto config =
        v2::testing::loopbackConfig(m->credentials, server.wsUrl().port(), scheduler, clock);
    m->port = std::make_unique<V2RoomSignalPort>(
        std::make_unique<v2::V2Connection>(std::move(config)), scheduler, std::move(live));
    // The raw pointer stays good because moving the unique_ptr into the map does not move the
    // Member. Asking for the same id twice would destroy the first Member and leave references to
    // it dangling.
    Member* raw = m.get();
    m->sub =
        m->port->events().subscribe([raw](const MeshSignalEvent& e) { raw->events.push_back(e); });
    return *(members[id] = std::move(m));
  }

  // A timeout is reported here but does not stop the test. The outcome goes back to the caller,
  // which decides whether an error was expected.
  std::shared_ptr<v2::testing::Outcome<void>> join(Member& m, const std::string& room) {
    auto out = capture(m.port->join(room, "name"));
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out;
  }

  // The clock and scheduler come first and the members last, so on destruction the members go
  // while everything they were built on still exists.
  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  RoomCommunity rooms;
  std::map<std::string, std::unique_ptr<Member>> members;
};

TEST_F(RoomPortNetworkTest, ThreeMembersSeeEachOtherAndSignalBothWays) {
  Member& alice = member("alice");
  Member& bob = member("bob");
  Member& carol = member("carol");
  // Each join finishes before the next begins, which fixes the roster order checked below: alice
  // sees bob, then carol.
  for (Member* m : {&alice, &bob, &carol}) ASSERT_FALSE(join(*m, "r1")->error);
  ASSERT_TRUE(waitUntil([&] { return alice.rosterIds().size() == 2; })) << alice.events.size();
  EXPECT_EQ(alice.rosterIds(), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_EQ(carol.rosterIds(), (std::vector<std::string>{"alice", "bob"}));

  std::string bobSid;
  for (const auto& p : alice.port->roster()) {
    if (p.id == "bob") bobSid = p.sid;
  }
  // A sid is 16 bytes written as 32 hex digits. This also stops the test if bob was not found,
  // since bobSid would still be empty.
  ASSERT_EQ(bobSid.size(), 32u);
  // 4,096 bytes of payload go as sig.lean, one more in the envelope.
  const std::string head = "{\"op\":\"answer\",\"pad\":\"";
  // The head is 22 characters and the closing quote and brace are 2, so 4,072 fillers make exactly
  // 4,096. The "LEAN1" prefix does not count towards that limit.
  const std::string fits = head + std::string(4096 - head.size() - 2, 'x') + "\"}";
  const std::string over = head + std::string(4097 - head.size() - 2, 'y') + "\"}";
  ASSERT_EQ(fits.size(), 4096u);
  EXPECT_TRUE(alice.port->sendSignal(bobSid, MeshSignalKind::answer, "LEAN1" + fits, "bob"));
  EXPECT_TRUE(alice.port->sendSignal(bobSid, MeshSignalKind::answer, "LEAN1" + over, "bob"));
  ASSERT_TRUE(waitUntil([&] { return bob.heard().size() == 2; }));
  const auto got = bob.heard();
  EXPECT_EQ(got[0].text, "LEAN1" + fits);
  EXPECT_EQ(got[1].text, "LEAN1" + over);
  EXPECT_EQ(got[0].kind, MeshSignalKind::answer);
  EXPECT_EQ(got[0].from, "alice");
  // The receiver gets the same form of text either way, so only the server's counters tell which
  // carrier each signal took.
  EXPECT_EQ(rooms.sigLeansRelayed, 1);
  EXPECT_EQ(rooms.envelopesRelayed, 1);
  EXPECT_TRUE(carol.heard().empty());

  auto left = capture(carol.port->leave());
  ASSERT_TRUE(waitUntil([&] { return left->done; }));
  ASSERT_TRUE(
      waitUntil([&] { return alice.rosterIds().size() == 1 && bob.rosterIds().size() == 1; }));
  EXPECT_EQ(alice.rosterIds(), (std::vector<std::string>{"bob"}));
}

TEST_F(RoomPortNetworkTest, ALiveJoinBindsItsKeyAndAProofUnderAnotherKeyIsRefused) {
  const TestDeviceKey device = TestDeviceKey::generate();
  const TestDeviceKey other = TestDeviceKey::generate();
  // Both members have the same key registered, so the one thing wrong with bob's later join is the
  // key that made his signature.
  rooms.setDeviceKey("alice", device.publicKey);
  rooms.setDeviceKey("bob", device.publicKey);
  rooms.room("live-1").leanRoom = "lean-live-1";
  rooms.room("live-1").masterRev = 3;

  // Separates the key a member presents from the key that signs its proof: passing the same device
  // twice gives a proof that holds, and two different devices give one that must be refused.
  auto liveWith = [](const TestDeviceKey& claimed, const TestDeviceKey& signer) {
    LiveRoomJoin j;
    j.key.clientId = "device";
    j.key.publicKey = claimed.publicKey;
    // The signer is captured by value because the function is called long after liveWith has
    // returned.
    j.key.sign = [signer](std::vector<uint8_t> bytes) -> QCoro::Task<Signature64> {
      co_return signer.sign(bytes);
    };
    return j;
  };
  Member& alice = member("alice", liveWith(device, device));
  ASSERT_FALSE(join(alice, "live-1")->error);
  ASSERT_TRUE(alice.port->liveProfile());
  EXPECT_EQ(alice.port->liveProfile()->leanRoom, "lean-live-1");
  EXPECT_EQ(alice.port->liveProfile()->masterRev, 3u);

  Member& bob = member("bob", liveWith(device, other));
  const auto refused = join(bob, "live-1");
  const auto failure = refused->errorAs<MeshJoinFailure>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), "bad_proof");
  EXPECT_EQ(failure->message(), "This device could not prove itself to the room. Try again.");
  // The refused attempt is counted too, so 2 means one binding for each member and no second try
  // after bad_proof.
  EXPECT_EQ(rooms.leanBinds, 2);
}

}  // namespace
}  // namespace qv::room
