// Friend calls through the whole composition root over the fake community
// server: sign in, the friends list fills, a ring is answered, the call's
// room is joined through the session service and hung up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>

#include <memory>
#include <string>

#include "accounts/testing/scripted_account_api.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "calls/call_diag.h"
#include "conversations/conversations_service.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/fake_server.h"
#include "feature_api/ui/web/tests/screens.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "friends/friends_repository.h"
#include "home/home_layout.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "persistence/app_persistence.h"
#include "room_media/chat/key_change_tracker.h"
#include "root_rig.h"
#include "run_loop.h"
#include "safety/block_service.h"
#include "safety/testing/safety_fake_community.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "session/session_service.h"
#include "sidebar/ui/home_rail.h"
#include "social/ui/friends_screen.h"
#include "store_host.h"
#include "terms/terms_store.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {

using proto::ProtoStr;
using testing::eventually;

constexpr const char* kCallRoom = "call-0123456789abcdef0123456789abcdef";

struct RootFriendCalls : ::testing::Test, testing::RootRig {
  void SetUp() override {
    server.welcome().principalId = "a:me";
    ASSERT_TRUE(server.start());
    community.selfId = "me";
    community.friends = {proto::Friend{.userId = ProtoStr::of("ann"),
                                       .name = ProtoStr::of("Ann"),
                                       .convId = ProtoStr::of("d-ann")}};
    safety.acceptedVersion = safety.termsVersion;
    tools::serveConvCommunity(server, community);
    // As the server does: a new session gets the snapshot unasked (the
    // client asks only over a connection that was ready already).
    server.setOnWelcome([this](tools::FakeSession& session) {
      for (const auto& page : community.snapshotPages()) session.send(page);
    });
    tools::installSafetyCommunity(server, safety);
    props.liveOrigin = "http://127.0.0.1:" + std::to_string(server.wsUrl().port());
  }
  void TearDown() override {
    for (const char* key :
         {"module.terms.state.v1", servers::ServerListStore::kListKey,
          servers::ServerListStore::kSelectedKey, "safety.blocks.v1", "homeRailCollapsed"}) {
      QCoro::waitFor(plain.remove(key));
    }
    server.waitUntilAllClosed();
  }

  // Started, shown, a member of the built-in server and signed in with
  // Ann among the friends.
  QuorvantaAppState& startSignedIn(QuorvantaApp& view) {
    QuorvantaAppState& state = view.state();
    state.start();
    EXPECT_NE(state.friendCalls(), nullptr);
    // A member of the built-in server already.
    servers::ServerController& controller = *state.servers()->controller();
    const std::string builtIn = controller.selected().id;
    // Loaded first: a load that finds another built-in origin than the last
    // run's drops the built-in server's token.
    QCoro::waitFor(controller.load());
    QCoro::waitFor(controller.updateToken(builtIn, "member-token",
                                          QDateTime::currentMSecsSinceEpoch() + 30LL * 86'400'000,
                                          std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(controller.selected().hasToken());
    EXPECT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
    QCoro::waitFor(state.termsStore()->accept());
    view.resize(1280, 720);
    view.show();
    EXPECT_TRUE(eventually([&] { return state.servers()->originServicesStarted(); })) << [&] {
      std::string all;
      for (const auto& line : state.connectionLog().lines()) all += line + "\n";
      return all;
    }();
    QCoro::waitFor(state.accounts()->controller()->login("ann", "pw"));
    EXPECT_TRUE(eventually([&] {
      frames();
      conv::ConversationsService* s = state.friends()->session().service();
      return s && !s->friends().state().friends.empty();
    }));
    return state;
  }
  // Ann rings this user, alone or in the group "g-crew".
  void ring(QuorvantaAppState& state, bool group = false) {
    proto::CallInfoG call{.callId = ProtoStr::of("k1"),
                          .convId = ProtoStr::of(group ? "g-crew" : "d-ann"),
                          .callerId = ProtoStr::of("ann"),
                          .callerName = ProtoStr::of("Ann"),
                          .calleeId = ProtoStr::of("me"),
                          .roomId = ProtoStr::of(kCallRoom),
                          .callSecret = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 7)),
                          .startedAt = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()),
                          .ringSeconds = 45};
    call.keys = {proto::LeanKey{.userId = ProtoStr::of("ann"),
                                .deviceId = ProtoStr::of("ann-phone"),
                                .key = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 2))}};
    if (group) {
      call.group = true;
      call.members = {ProtoStr::of("ann"), ProtoStr::of("me")};
    }
    community.now = call.startedAt;
    community.calls["k1"] = call;
    community.pushCallEvent(0, "k1");
    chats::ServerFriendCalls& calls = *state.friendCalls()->calls();
    EXPECT_TRUE(eventually([&] {
      frames();
      return calls.state().value().phase == calls::CallPhase::ringingIn;
    }));
  }
  // Later tests of the run start signed out, with the connections closed.
  // Answered as the card's Accept does, without waiting for the media.
  static void answer(chats::ServerFriendCalls& calls) {
    base::runDetached(
        [](chats::ServerFriendCalls& c) -> QCoro::Task<> {
          try {
            co_await c.answerCall();
          } catch (...) {
          }
        }(calls),
        "answer");
  }
  void finish(QuorvantaAppState& state) {
    QCoro::waitFor(state.accounts()->controller()->logout());
    // Signed out: the link no longer counts the user as signed in.
    EXPECT_TRUE(eventually([&] { return !state.linkUrgent(); }));
    state.dispose();
    // The connections finish closing while the root's scheduler still runs.
    server.waitUntilAllClosed();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  tools::FakeServer server{tools::FakeServer::Mode::v2};
  v2::testing::ConvFakeCommunity community;
  v2::testing::SafetyFakeCommunity safety;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
};

TEST_F(RootFriendCalls, SignInRingAnswerJoinAndHangUp) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = startSignedIn(view);
  EXPECT_EQ(state.friends()->availability().value(), chats::FriendsAvailability::ready);
  ASSERT_NE(state.linkHealth(), nullptr);
  EXPECT_TRUE(state.linkHealth()->signedIn());
  EXPECT_EQ(state.linkStatus().value().phase, LinkPhase::connected);

  // The friends page from the rail shows Ann.
  ui::Navigator& nav = *state.home()->navigator();
  auto* tile = view.findChild<QAbstractButton*>("rail-friends");
  ASSERT_NE(tile, nullptr);
  tile->click();
  ASSERT_TRUE(eventually([&] {
    frames();
    return nav.top() && nav.top()->name() == "main:friends";
  }));
  frames(3);
  web::testing::saveGrab(view, "root_friends_with_friend");

  // What the user sees and what the wiring logs while the call runs.
  std::vector<std::string> banners;
  base::Subscription shell = state.shellStateChanged().subscribe([&] {
    const auto& b = state.shellState().banner;
    if (b && (banners.empty() || banners.back() != *b)) banners.push_back(*b);
  });
  std::vector<std::string> diags;
  calls::setCallDiagSink([&](const std::string& line) { diags.push_back(line); });
  auto logged = [&](const std::string& part) {
    return std::any_of(diags.begin(), diags.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // Ann's phone was known with another key.
  room_media::KeyChangeTracker::instance().observeDevice("ann", std::vector<std::uint8_t>(32, 1),
                                                         "ann-phone");
  // A collapsed rail opens while a call is under way.
  home::HomeLayout& rail = *state.home()->layout();
  rail.inputs().collapse->setCollapsed(true);
  ASSERT_TRUE(eventually([&] { return rail.effectivelyCollapsed(); }));

  ring(state);
  chats::ServerFriendCalls& calls = *state.friendCalls()->calls();
  EXPECT_FALSE(rail.effectivelyCollapsed()) << "pinned open while Ann rings";
  // The ring shows over the whole home, the friends page included.
  QWidget* overlay = state.home()->callOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isAncestorOf(&rail));
  auto* card = view.findChild<QWidget*>("incoming-call");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  auto* title = card->findChild<QLabel*>("call-card-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Ann is calling");
  frames(2);
  web::testing::saveGrab(view, "root_friend_call_ringing");

  std::vector<room_media::SessionIdentity> joined;
  base::Subscription sessions =
      state.sessionService()->changes().subscribe([&](const room_media::SessionSnapshot& s) {
        if (s.identity && (joined.empty() || !(joined.back() == *s.identity)))
          joined.push_back(*s.identity);
      });
  auto* accept = card->findChild<QAbstractButton*>("incoming-call-accept");
  ASSERT_NE(accept, nullptr);
  accept->click();
  // The call's room is joined through the session service as a publisher.
  // Without the transport library here the fast path refuses, and the
  // controller keeps retrying within its budget.
  ASSERT_TRUE(eventually([&] {
    frames();
    return logged("wiring.join.failed");
  }));
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(joined[0].roomId, kCallRoom);
  EXPECT_EQ(joined[0].role, room_media::SessionRole::publisher);
  EXPECT_EQ(joined[0].displayName, "ann");
  EXPECT_TRUE(logged("could not use the fast connection"));
  EXPECT_EQ(state.shellState().friendCallName, std::optional<std::string>("Ann"));
  ASSERT_TRUE(state.friendCalls()->context());
  EXPECT_TRUE(logged("wiring.key.changed"));
  ASSERT_FALSE(banners.empty());
  EXPECT_TRUE(std::any_of(banners.begin(), banners.end(), [](const std::string& b) {
    return b.find("The device key of Ann changed") != std::string::npos;
  })) << banners.front();
  EXPECT_EQ(view.findChild<QWidget*>("incoming-call"), nullptr) << "the card went on answering";

  // The user hangs up from the main screen: the friend call ends on the
  // server too, and the session leaves the room.
  bool hungUp = false;
  auto hangingUp = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
    try {
      co_await s.hangUp();
    } catch (...) {
    }
    done = true;
  };
  base::runDetached(hangingUp(state, hungUp), "hang up");
  ASSERT_TRUE(eventually([&] {
    frames();
    return hungUp && calls.state().value().phase == calls::CallPhase::idle &&
           !state.friendCalls()->context();
  }));
  EXPECT_EQ(community.callLog.back(), "hangup k1");
  EXPECT_EQ(state.sessionService()->current().phase, room_media::SessionPhase::idle);
  // The call is over: the rail is collapsed again.
  EXPECT_TRUE(eventually([&] { return rail.effectivelyCollapsed(); }));
  calls::setCallDiagSink({});
  room_media::KeyChangeTracker::instance().resetForTests();
  shell.cancel();
  sessions.cancel();
  finish(state);
}

// Quitting ends this device's own call on the server, so the friend is not
// left in it; a ring that came in rings on (another device may take it).
TEST_F(RootFriendCalls, QuittingEndsThisDevicesCallButNotARingThatCameIn) {
  props.tuneFriendCalls = [](chats::FriendCallTuning& t) {
    t.mediaRetryUnit = std::chrono::hours(1);
  };
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "ringing in");
    QuorvantaApp view(props, host);
    QuorvantaAppState& state = startSignedIn(view);
    ring(state);
    chats::ServerFriendCalls& calls = *state.friendCalls()->calls();
    if (answered) {
      answer(calls);
      ASSERT_TRUE(eventually([&] {
        frames();
        return calls.state().value().phase == calls::CallPhase::active;
      }));
    }
    community.callLog.clear();
    EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
    if (answered) {
      ASSERT_TRUE(eventually([&] { return !community.callLog.empty(); }));
      EXPECT_EQ(community.callLog.back(), "hangup k1");
    } else {
      frames(3);
      EXPECT_TRUE(community.callLog.empty()) << community.callLog.front();
    }
    finish(state);
  }
}

// Blocking the peer of a running one-to-one call ends the call and goes
// back to the first page; blocking a member of a group call does not.
TEST_F(RootFriendCalls, BlockingThePeerEndsAOneToOneCallButNotAGroupCall) {
  // The call's media cannot start here (no transport library), and each new
  // attempt brings the call's first page forward again: the retry is held
  // off, so only the block moves the pages.
  props.tuneFriendCalls = [](chats::FriendCallTuning& t) {
    t.mediaRetryUnit = std::chrono::hours(1);
  };
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group call" : "one-to-one call");
    QuorvantaApp view(props, host);
    QuorvantaAppState& state = startSignedIn(view);
    ui::Navigator& nav = *state.home()->navigator();
    ring(state, group);
    chats::ServerFriendCalls& calls = *state.friendCalls()->calls();
    answer(calls);
    ASSERT_TRUE(eventually([&] {
      frames();
      return state.friendCalls()->context().has_value();
    }));
    // The friends page over the call's first page.
    ASSERT_NE(state.home()->openFriends(), nullptr);
    ASSERT_TRUE(eventually([&] {
      frames();
      return nav.depth() == 2u;
    }));

    EXPECT_EQ(QCoro::waitFor(state.blocks()->block("ann", "Ann", false)),
              v2::BlockResult::blockedLocally);
    auto ended = [&] {
      return calls.state().value().phase == calls::CallPhase::idle &&
             !state.friendCalls()->context() && nav.depth() == 1u &&
             state.sessionService()->current().phase == room_media::SessionPhase::idle;
    };
    if (!group) {
      ASSERT_TRUE(eventually([&] {
        frames();
        return ended();
      }));
      EXPECT_EQ(community.callLog.back(), "hangup k1");
    } else {
      frames(5);
      EXPECT_NE(calls.state().value().phase, calls::CallPhase::idle);
      EXPECT_TRUE(state.friendCalls()->context());
      EXPECT_EQ(nav.depth(), 2u);
      QCoro::waitFor(state.hangUp());
      ASSERT_TRUE(eventually([&] {
        frames();
        return calls.state().value().phase == calls::CallPhase::idle;
      }));
    }
    QCoro::waitFor(state.blocks()->unblock("ann"));
    finish(state);
  }
}

// Without feature modules the friend calls still learn whether the
// application is in front.
TEST(RootFriendCallsLifecycle, TheForegroundFollowsTheHostsLifecycle) {
  testing::FakeAppHost host;
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  FriendCallsWiring& calls = *view.state().friendCalls();
  EXPECT_TRUE(calls.appInForeground());  // nothing reported yet
  host.handlers.paused();
  EXPECT_FALSE(calls.appInForeground());
  host.handlers.resumed();
  EXPECT_TRUE(calls.appInForeground());
  view.state().dispose();
}

}  // namespace
}  // namespace qv::app
