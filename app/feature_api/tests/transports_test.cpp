/*
 * Checks what lies between the signaling service and a session. A LiveExtensionChannel hands
 * messages to the session bound to it, ChannelSignalingTransport puts a transport's interface on
 * top of it, and SwitchingSignalingTransport picks one of two transports by the kind of call. The
 * last test covers the change events of RoomConsentRegistry. Messages are compared as serialized
 * text, so the order of members and the absence of stripped ones are checked as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "feature_api/live_extension_channel.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_transport.h"
#include "feature_api/testing/fake_transport.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::feature {
namespace {

using testing::FakeTransport;
using v2::testing::capture;

// The addresses of sessionA and sessionB serve as session identities; their values are not used.
struct ChannelTest : ::testing::Test {
  // Binds four things: how to ask whether the session is connected, which messages may go out
  // while it is not, who owns the binding, and how to send. The sender finishes without
  // suspending, so sent is filled when capture returns.
  void bindSession(const void* session) {
    channel.bind([this] { return connected; },
                 [](const Json& m) { return m.value("type", "") == "TOY_STOP"; }, session,
                 [this](Json m) -> QCoro::Task<> {
                   sent.push_back(m.dump());
                   co_return;
                 });
  }
  LiveExtensionChannel channel;
  bool connected = true;
  std::vector<std::string> sent;
  int sessionA = 0;
  int sessionB = 0;
};

TEST_F(ChannelTest, SendsAcceptedKindsAndOnlyTheStopWhileDisconnected) {
  channel.setAcceptedKinds({"TOY_HELLO", "TOY_STOP"});
  // Dropped, not queued: binding a session later does not bring it out, and sent holds only the
  // TOY_HELLO from after the binding.
  capture(channel.send(Json{{"type", "TOY_HELLO"}}));  // nothing bound
  EXPECT_FALSE(channel.connected());
  bindSession(&sessionA);
  EXPECT_TRUE(channel.connected());
  capture(channel.send(Json{{"type", "TOY_HELLO"}}));
  capture(channel.send(Json{{"type", "TOY_CTRL"}}));  // not accepted
  capture(channel.send(Json{{"v", 1}}));              // no kind
  connected = false;
  capture(channel.send(Json{{"type", "TOY_HELLO"}}));
  capture(channel.send(Json{{"type", "TOY_STOP"}}));
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"TOY_HELLO"})", R"({"type":"TOY_STOP"})"}));

  // Only the bound session unbinds.
  channel.unbind(&sessionB);
  // Needed for the check to mean something: with this still false, connected() would be false
  // whoever is bound.
  connected = true;
  EXPECT_TRUE(channel.connected());
  bindSession(&sessionB);
  // A session that ends late must not cut off the one that replaced it, so an unbind with an old
  // identity does nothing.
  channel.unbind(&sessionA);
  EXPECT_TRUE(channel.connected());
  channel.unbind(&sessionB);
  EXPECT_FALSE(channel.connected());
}

TEST_F(ChannelTest, DeliversWithoutRoutingMembersAndFiltersRejections) {
  std::vector<LiveExtensionMessage> in;
  std::vector<std::string> rejected;
  auto a = channel.incoming().subscribe([&](const LiveExtensionMessage& m) { in.push_back(m); });
  auto b = channel.rejections().subscribe(
      [&](const LiveExtensionRejection& r) { rejected.push_back(r.kind + ":" + r.reason); });
  // The sender is the one passed to deliver, never the "from" in the message: "x" is stripped and
  // "a" reported. No kind was accepted and no session bound, so delivery depends on neither.
  channel.deliver("a", Json{{"type", "TOY_HELLO"}, {"v", 1}, {"from", "x"}, {"to", "y"}});
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].from, "a");
  EXPECT_EQ(in[0].payload.dump(), R"({"type":"TOY_HELLO","v":1})");

  channel.setAcceptedKinds({"TOY_CTRL"});
  channel.reject({"TOY_CTRL", LiveExtensionRejection::reasonOf(10)});
  // GAME_STATE is not an accepted kind, so its rejection does not reach subscribers.
  channel.reject({"GAME_STATE", LiveExtensionRejection::reasonOf(3)});
  // A code without a reason of its own, like 12 or -1, becomes "rejected".
  channel.reject({"TOY_CTRL", LiveExtensionRejection::reasonOf(12)});
  EXPECT_EQ(rejected, (std::vector<std::string>{"TOY_CTRL:no_consent", "TOY_CTRL:rejected"}));
  EXPECT_EQ(LiveExtensionRejection::reasonOf(0), "unknown_kind");
  EXPECT_EQ(LiveExtensionRejection::reasonOf(11), "not_host");
  EXPECT_EQ(LiveExtensionRejection::reasonOf(-1), "rejected");
}

TEST_F(ChannelTest, ThePeerTransportAddsDeliveryInstructions) {
  ChannelSignalingTransport peer(channel);
  // Passed through to the channel, which would otherwise drop the sends below.
  peer.setAcceptedKinds({"TOY_BALL", "TOY_CTRL"});
  EXPECT_TRUE(channel.accepts("TOY_BALL"));
  bindSession(&sessionA);
  struct Case {
    std::optional<std::string> target;
    bool lossy;
    std::string wire;
  };
  // Instructions are appended after the payload, and only when they say something: no "to" for a
  // missing or empty target, no "_lossy" when it is false.
  const std::vector<Case> cases = {
      {"b", true, R"({"type":"TOY_BALL","x":1,"to":"b","_lossy":true})"},
      {std::nullopt, true, R"({"type":"TOY_BALL","x":1,"_lossy":true})"},
      {std::nullopt, false, R"({"type":"TOY_BALL","x":1})"},
      {"", false, R"({"type":"TOY_BALL","x":1})"},
  };
  for (const auto& c : cases) {
    sent.clear();
    capture(peer.send(Json{{"type", "TOY_BALL"}, {"x", 1}}, c.lossy, c.target));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.wire);
  }
  std::vector<std::string> in;
  auto s = peer.incoming().subscribe(
      [&](const RawSignal& r) { in.push_back(r.from + r.payload.dump()); });
  channel.deliver("p", Json{{"type", "TOY_CTRL"}});
  EXPECT_EQ(in, (std::vector<std::string>{R"(p{"type":"TOY_CTRL"})"}));
}

TEST(SwitchingTransport, FollowsTheCallKindPerEventAndDropsTheInactiveSide) {
  // Captured by reference and asked again for each event, so flipping it in mid-test switches
  // sides without attaching anything anew.
  bool live = false;
  SwitchingSignalingTransport sw([&] { return live; });
  EXPECT_FALSE(sw.ready());
  // With neither side attached, a send still completes.
  EXPECT_TRUE(capture(sw.send(Json{{"type", "A"}}, false, std::nullopt))->done);

  auto peer = std::make_shared<FakeTransport>();
  auto room = std::make_shared<FakeTransport>();
  // Makes the two sides tell different answers, so ready() shows which one was asked.
  room->isReady = false;
  sw.setAcceptedKinds({"A"});
  sw.setPeer(peer);
  sw.setLive(room);
  // The kinds were set before either side existed; they are kept and handed over on attaching.
  // Later changes go to the sides already attached.
  EXPECT_EQ(peer->accepted, (std::vector<std::string>{"A"}));
  sw.setAcceptedKinds({"A", "B"});
  EXPECT_EQ(room->accepted.size(), 2u);

  std::vector<std::string> in;
  int readyEvents = 0;
  auto a = sw.incoming().subscribe([&](const RawSignal& s) { in.push_back(s.from); });
  auto b = sw.readyChanges().subscribe([&] { ++readyEvents; });
  EXPECT_TRUE(sw.ready());
  peer->receive("peer1", Json{{"type", "A"}});
  room->receive("room1", Json{{"type", "A"}});  // dropped during a peer call
  peer->announceReady();
  capture(sw.send(Json{{"type", "A"}}, false, std::nullopt));

  live = true;
  EXPECT_FALSE(sw.ready());
  peer->receive("peer2", Json{{"type", "A"}});  // dropped during a live call
  room->receive("room2", Json{{"type", "A"}});
  // Not forwarded either, since the peer side is inactive now; the count stays at the 1 from the
  // peer call.
  peer->announceReady();
  room->announceReady();  // the live side's readiness is not forwarded
  capture(sw.send(Json{{"type", "A"}}, true, "x"));

  EXPECT_EQ(in, (std::vector<std::string>{"peer1", "room2"}));
  EXPECT_EQ(readyEvents, 1);
  EXPECT_EQ(peer->sent.size(), 1u);
  ASSERT_EQ(room->sent.size(), 1u);
  EXPECT_TRUE(room->sent[0].lossy);
  EXPECT_EQ(room->sent[0].target, "x");

  // Detaching ends the forwarding although the room object itself lives on in this test.
  sw.setLive(nullptr);
  EXPECT_FALSE(sw.ready());
  room->receive("room3", Json{{"type", "A"}});
  EXPECT_EQ(in.size(), 2u);
}

TEST(RoomConsents, GrantAndRevokeEmitOnlyRealChanges) {
  RoomConsentRegistry consents;
  std::vector<std::string> changes;
  auto s = consents.changes().subscribe([&](const RoomConsentChange& c) {
    changes.push_back((c.granted ? "+" : "-") + c.moduleId + "@" + c.roomId);
  });
  // A repeated grant or revoke changes nothing and emits nothing. Revoking a room's last module
  // also removes the room.
  consents.grant("r", "games");
  consents.grant("r", "games");
  EXPECT_TRUE(consents.isGranted("r", "games"));
  EXPECT_FALSE(consents.isGranted("other", "games"));
  consents.revoke("r", "games");
  consents.revoke("r", "games");
  EXPECT_FALSE(consents.hasRoom("r"));
  consents.revokeRoom("empty");
  consents.grant("q", "toys");
  consents.grant("q", "games");
  // Emits one change per module, in the order they were granted: toys before games, not
  // alphabetically. The unknown room above emitted none.
  consents.revokeRoom("q");
  EXPECT_EQ(changes, (std::vector<std::string>{"+games@r", "-games@r", "+toys@q", "+games@q",
                                               "-toys@q", "-games@q"}));
}

}  // namespace
}  // namespace qv::feature
