// The friend-call controller over the account's real call state machine,
// the conversations client and the fake community server on loopback.
#include <gtest/gtest.h>

#include "calls/call_diag.h"
#include "conversations/conversations_service.h"
#include "conversations/testing/memory_key_value_store.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "friends/friends_repository.h"
#include "social/server_friend_calls.h"
#include "social/testing/friend_calls_fakes.h"

namespace qv::chats {
namespace {

using proto::ProtoStr;
using v2::testing::finish;

// The alert and the plain store are fakes, so the test can read what the user would be shown and
// what is kept for a rejoin. The call states travel through the real client and service.
struct FriendCallsE2eTest : v2::testing::E2eTest {
  void SetUp() override {
    v2::testing::E2eTest::SetUp();
    calls::setCallDiagSink([](const std::string&) {});
    community.selfId = "me";
    community.friends = {proto::Friend{.userId = ProtoStr::of("ann"),
                                       .name = ProtoStr::of("Ann"),
                                       .convId = ProtoStr::of("d-ann")}};
    tools::serveConvCommunity(server, community);
  }
  void TearDown() override {
    // The sink and the hook are set through free functions and would outlast the fixture, so both
    // are emptied for the tests that follow.
    calls::setCallDiagSink({});
    calls::setCallDiagHook({});
    v2::testing::E2eTest::TearDown();
  }

  v2::testing::ConvFakeCommunity community;
  conv::testing::MemoryKeyValueStore kv;
  // Holds on to the store declared above it, so the two must keep this order.
  conv::KeyValueConversationCache cache{kv, "qvconv", scheduler};
  testing::FakeIncomingCallUi alert;
  testing::MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
};

TEST_F(FriendCallsE2eTest, RingAcceptActiveHangUp) {
  v2::ConversationsClient client(*connection);
  conv::ConversationsService service(cache, client, scheduler, clock);
  ASSERT_TRUE(finish(service.start()).value);
  // The call below names its callee by user id, so the test waits until the service knows its own
  // id before Ann rings.
  ASSERT_TRUE(eventually([&] { return service.myUserId().has_value(); }));

  // The hooks capture both counters by reference, so they are declared before the controller and
  // outlive it.
  int joins = 0;
  int leaves = 0;
  ServerFriendCalls::Hooks hooks;
  hooks.join = [&](CallInfo) -> QCoro::Task<> {
    ++joins;
    co_return;
  };
  hooks.leave = [&]() -> QCoro::Task<> {
    ++leaves;
    co_return;
  };
  ServerFriendCalls calls(std::move(hooks), store, ringtone, alert, scheduler, clock);
  calls.bind(&service);
  calls.bind(&service);  // the same service: nothing changes

  // Ann rings.
  community.calls["k1"] =
      proto::CallInfoG{.callId = ProtoStr::of("k1"),
                       .convId = ProtoStr::of("d-ann"),
                       .callerId = ProtoStr::of("ann"),
                       .callerName = ProtoStr::of("Ann"),
                       .calleeId = ProtoStr::of("me"),
                       .roomId = ProtoStr::of("room-k1"),
                       .callSecret = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 7)),
                       .startedAt = community.now,
                       .ringSeconds = 45};
  // Moves the start of the call to the present, so that its 45 s of ringing begin now and have not
  // already run out.
  community.now = static_cast<uint64_t>(clock.nowMs());
  community.calls["k1"].startedAt = community.now;
  // The event names only the call id, so the call must already be entered in the community.
  community.pushCallEvent(0, "k1");
  ASSERT_TRUE(
      eventually([&] { return calls.state().value().phase == calls::CallPhase::ringingIn; }));
  EXPECT_EQ(alert.count("report Ann " + calls::alert::IncomingCallUi::callUuidFor("k1")), 1);

  ASSERT_TRUE(finish(calls.answerCall()).value);
  // The server's state and the media join arrive separately, so all three conditions are awaited
  // together.
  ASSERT_TRUE(eventually([&] {
    const auto& s = calls.state().value();
    return s.phase == calls::CallPhase::active && s.here && joins == 1;
  }));
  // The id is kept while the call runs, as what a later start would need to rejoin; hanging up
  // removes it again.
  EXPECT_EQ(store.values[ServerFriendCalls::kRejoinKey], "k1");
  EXPECT_EQ(alert.count("end unanswered"), 0);

  ASSERT_TRUE(finish(calls.hangUp()).value);
  ASSERT_TRUE(eventually([&] { return calls.state().value().phase == calls::CallPhase::idle; }));
  EXPECT_EQ(community.callLog.back(), "hangup k1");
  // The leave hook may run after the state has turned idle, so it gets a wait of its own.
  ASSERT_TRUE(eventually([&] { return leaves == 1; }));
  EXPECT_EQ(joins, 1);
  EXPECT_EQ(store.values.count(ServerFriendCalls::kRejoinKey), 0u);

  // Taken down in the reverse order of construction: the controller uses the service, and the
  // service uses the client.
  finish(calls.dispose());
  finish(service.dispose());
  finish(client.dispose());
}

}  // namespace
}  // namespace qv::chats
