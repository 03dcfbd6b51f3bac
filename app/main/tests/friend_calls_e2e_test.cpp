// Friends and friend calls wired together as the root wires them, over a
// real connection to the fake community server on loopback: the friends
// list fills, the device key is registered, a ring is answered, the call's
// room is joined and hung up, and a friend's changed device key is shown.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_diag.h"
#include "conversations/conversations_service.h"
#include "fake_server/community/community_handlers.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "friends/friends_repository.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "room_media/chat/key_change_tracker.h"
#include "room_media/lean/lean_envelope.h"
#include "shell/session_composition.h"
#include "social/lean_device_key.h"
#include "social/open_chats.h"
#include "social/testing/friend_calls_fakes.h"

namespace qv::app {
namespace {

using proto::ProtoStr;
using room_media::SessionPhase;

// Two wirings are joined here through callbacks: the friends side supplies the service and the
// connection, the calls side the ringing and the device key. Microphone, voice session and alert
// are replaced by fakes, so just the signalling crosses the real connection.
struct FriendCallsE2e : v2::testing::E2eTest {
  void SetUp() override {
    // An account principal: its device key is registered.
    server.welcome().principalId = "a:me";
    v2::testing::E2eTest::SetUp();
    calls::setCallDiagSink([](const std::string&) {});
    community.selfId = "me";
    community.friends = {proto::Friend{.userId = ProtoStr::of("ann"),
                                       .name = ProtoStr::of("Ann"),
                                       .convId = ProtoStr::of("d-ann")}};
    tools::serveConvCommunity(server, community);

    // The calls wiring is built before the friends wiring, yet several of its callbacks go through
    // the friends pointer. That pointer is null until the end of this method, so none of them may
    // run while the wiring is being constructed.
    FriendCallsWiring::Context c{scheduler, clock, plain};
    c.alert = [this] { return &alert; };
    c.setShellState = [this](shell::ShellState s) { shellState = std::move(s); };
    c.shellState = [this]() -> const shell::ShellState& { return shellState; };
    c.beginAttempt = [this] { return attempts.begin(); };
    c.ensureMicrophoneAccess = [](JoinAttempt) -> QCoro::Task<bool> { co_return true; };
    // Before sign-in there may be no service or no user id yet; both cases give an empty string.
    c.myUserId = [this] {
      auto* s = friends->session().service();
      return s && s->myUserId() ? *s->myUserId() : std::string();
    };
    c.friendName = [this](const std::string& id) {
      if (auto* s = friends->session().service())
        for (const auto& f : s->friends().state().friends)
          if (f.userId == id) return f.name;
      return std::string();
    };
    c.tracker = &tracker;
    c.deviceKey = []() -> QCoro::Task<std::shared_ptr<chats::LeanDeviceKey>> {
      std::array<std::uint8_t, 32> seed{};
      // A fixed seed gives the same device key on every run.
      seed.fill(3);
      co_return chats::LeanDeviceKey::fromSeed(seed);
    };
    c.leanReady = [] { return true; };
    c.clientId = [] { return std::string("client-1"); };
    c.displayName = [] { return std::string("me"); };
    // Joining only records the identity and reports a connected session at once. The controller
    // reads that session through the callback below, so both fields have to be set here.
    c.joinVoiceSession = [this](room_media::SessionIdentity id) -> QCoro::Task<> {
      joins.push_back(id);
      session.phase = SessionPhase::connected;
      session.identity = id;
      co_return;
    };
    c.session = [this] { return session; };
    // The session is cleared and the shell state moved on together, as the root would do it, and
    // the counter shows that it happened once.
    c.hangUp = [this]() -> QCoro::Task<> {
      ++hangUps;
      session = {};
      shellState = shell::shellStateAfterHangUp(shellState);
      co_return;
    };
    c.connectionLog = [this](const std::string& line) { log.push_back(line); };
    c.keyChanged = [this](const std::string& name) {
      shellState = shellState.copyWith({.banner = keyChangedBanner(name)});
    };
    c.conversations = [this] { return friends->session().service(); };
    c.openChat = [this](const conv::ConvFriend& f) { openedChats.push_back(f.userId); };
    calls = std::make_unique<FriendCallsWiring>(std::move(c));
    ASSERT_NE(calls->calls(), nullptr);

    FriendsWiring::Context f{scheduler, clock, plain};
    f.accountState = [this]() -> const account::AccountState* { return &account; };
    f.accountsActiveHere = [] { return true; };
    f.originServicesStarted = [] { return true; };
    f.connection = [this] { return connection.get(); };
    f.welcome = [this](v2::ConversationsClient& client, const proto::SysWelcome& welcome) {
      // Registration may continue after the connection has been replaced. The address is only
      // compared with the current client, and the getter returns null once they differ, so the old
      // client is never used.
      auto current = [this, raw = &client]() -> v2::ConversationsClient* {
        return friends->conversationsClient() == raw ? raw : nullptr;
      };
      registrations.push_back(calls->registerLeanKey(std::move(current), welcome));
    };
    // Each service the friends wiring announces is handed to the calls wiring, which connects
    // ringing to the current sign-in.
    f.bindCalls = [this](conv::ConversationsService* s) { calls->bind(s); };
    friends = std::make_unique<FriendsWiring>(std::move(f));
  }
  void TearDown() override {
    // The calls go first because their callbacks still reach into the friends wiring. The friends
    // and then the documents follow, and the base fixture is torn down last.
    v2::testing::finish(calls->dispose());
    v2::testing::finish(friends->disposeFriends());
    friends->disposeDocs();
    calls::setCallDiagSink({});
    v2::testing::E2eTest::TearDown();
  }
  // Puts a call from Ann on the fake server and announces it. The secret is 32 bytes of 7, which
  // the test later expects as the pre-shared key.
  void ring(std::vector<proto::LeanKey> keys) {
    proto::CallInfoG call{.callId = ProtoStr::of("k1"),
                          .convId = ProtoStr::of("d-ann"),
                          .callerId = ProtoStr::of("ann"),
                          .callerName = ProtoStr::of("Ann"),
                          .calleeId = ProtoStr::of("me"),
                          .roomId = ProtoStr::of("room-k1"),
                          .callSecret = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 7)),
                          .startedAt = static_cast<uint64_t>(clock.nowMs()),
                          .ringSeconds = 45};
    call.keys = std::move(keys);
    // The server's time and the start of the call come from the same clock, so the ring is fresh
    // and well within its 45 seconds.
    community.now = static_cast<uint64_t>(clock.nowMs());
    // The call is stored before the event is pushed, because the event names it by its id alone.
    community.calls["k1"] = call;
    community.pushCallEvent(0, "k1");
  }
  chats::ServerFriendCalls& controller() { return *calls->calls(); }

  // The two wirings are declared last and so destroyed first, while the state, fakes and logs
  // their callbacks refer to still exist.
  v2::testing::ConvFakeCommunity community;
  chats::testing::MemoryPlainStore plain;
  chats::testing::FakeIncomingCallUi alert;
  room_media::KeyChangeTracker tracker;
  account::AccountState account = account::SignedIn{account::AccountProfile{.username = "me"}};
  shell::ShellState shellState = shell::ShellState::initial("lobby", "me", false);
  JoinAttempts attempts;
  room_media::SessionSnapshot session;
  std::vector<room_media::SessionIdentity> joins;
  int hangUps = 0;
  std::vector<std::string> log;
  std::vector<std::string> openedChats;
  std::vector<QCoro::Task<>> registrations;
  std::unique_ptr<FriendCallsWiring> calls;
  std::unique_ptr<FriendsWiring> friends;
};

// The device id is the same for every fill value, so two different fills stand for one phone whose
// key has changed.
proto::LeanKey annKey(std::uint8_t fill) {
  return proto::LeanKey{.userId = ProtoStr::of("ann"),
                        .deviceId = ProtoStr::of("ann-phone"),
                        .key = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, fill))};
}

TEST_F(FriendCallsE2e, SignInRingAnswerJoinAndHangUp) {
  // This connects and loads the friends. Nothing may ring before the list has arrived, because the
  // banner and the chat below need Ann's entry.
  friends->syncFriends();
  ASSERT_TRUE(eventually([&] {
    auto* s = friends->session().service();
    return s && !s->friends().state().friends.empty();
  }));
  // The device key went to the server once for the welcome.
  ASSERT_TRUE(eventually([&] { return !log.empty(); }));
  EXPECT_EQ(log, std::vector<std::string>{"This device's call key is registered for me."});
  EXPECT_EQ(std::count(community.callLog.begin(), community.callLog.end(), "leanKey client-1"), 1);

  // Ann's phone was seen before with another key.
  tracker.observeDevice("ann", std::vector<std::uint8_t>(32, 1), "ann-phone");
  // The tracker remembers key 1 for ann-phone and this ring brings key 2 for the same device,
  // which is what counts as a changed key.
  ring({annKey(2)});
  ASSERT_TRUE(eventually(
      [&] { return controller().state().value().phase == calls::CallPhase::ringingIn; }));
  ASSERT_TRUE(v2::testing::finish(controller().answerCall()).value);
  // The answer, the voice join and the call context don't have to be ready in the same turn of the
  // loop, so the wait covers all three before anything is read from them.
  ASSERT_TRUE(eventually(
      [&] { return controller().state().value().here && joins.size() == 1 && calls->context(); }));
  EXPECT_EQ(joins[0].roomId, "room-k1");
  EXPECT_EQ(joins[0].role, room_media::SessionRole::publisher);
  EXPECT_EQ(shellState.friendCallName, std::optional<std::string>("Ann"));
  // The call goes on, and the user is told whose key changed.
  ASSERT_TRUE(shellState.banner.has_value());
  EXPECT_NE(shellState.banner->find("Ann"), std::string::npos) << *shellState.banner;
  // The binding carries what the room's encryption needs: the call secret, 32 bytes of 7, and the
  // key Ann sent with this ring, 32 bytes of 2, not the one remembered earlier.
  auto binding = calls->binding("room-k1");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->preSharedKey, std::vector<std::uint8_t>(32, 7));
  EXPECT_EQ(binding->peerKeys,
            std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(32, 2)});
  EXPECT_TRUE(calls->fastCapable("room-k1"));
  // The chat of a friend call is keyed by the friend's user id, "ann", not by the conversation id
  // "d-ann".
  EXPECT_EQ(calls->callChatKey(), std::optional<std::string>("ann"));
  calls->openFriendCallChat();
  EXPECT_EQ(openedChats, std::vector<std::string>{"ann"});

  ASSERT_TRUE(v2::testing::finish(controller().hangUp()).value);
  ASSERT_TRUE(eventually([&] { return hangUps == 1 && !calls->context(); }));
  EXPECT_EQ(community.callLog.back(), "hangup k1");
  // Once the call is over its room has no binding any more, so the secret can't be picked up for a
  // later join.
  EXPECT_FALSE(calls->binding("room-k1"));
}

}  // namespace
}  // namespace qv::app
