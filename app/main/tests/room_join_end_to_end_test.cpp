// The root over the fake community server on loopback: a member of the
// built-in server joins a live room to listen, and hangs up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>

#include <memory>
#include <string>

#include "accounts/account_controller.h"
#include "accounts/account_live_access.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "fake_server/community/community_handlers.h"
#include "fake_server/community/live_chat_community.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "feature_api/ui/web/tests/screens.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "native_visualizer/ui/native_renderer_stage.h"
#include "net/connection_log.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "proto_v2/families/ctl.h"
#include "reader/reader_controller.h"
#include "room_server_rig.h"
#include "safety/testing/safety_fake_community.h"
#include "servers/server_list_store.h"
#include "session/session_service.h"
#include "session/ui/app_shell.h"
#include "store_host.h"
#include "terms/terms_store.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {

using room_media::SessionPhase;

constexpr const char* kToken = "member-token-e2e";

class RoomJoinEndToEnd : public ::testing::Test {
 protected:
  RoomJoinEndToEnd() : stores(persistence::AppPersistenceProviders::native(host.messenger())) {
    EXPECT_TRUE(rig.start());
    testing::RoomServerRig::seedMemberToken(stores, kToken);
    QuorvantaAppProps props;
    props.arguments = {"hushlantern", "quorvanta-lantern://join?room=lobby&name=Ann"};
    props.liveOrigin = rig.liveOrigin();
    props.accountApi = api;
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  ~RoomJoinEndToEnd() override {
    if (view) view->state().dispose();
    view.reset();
    testing::RoomServerRig::forgetMemberToken(stores);
  }
  QuorvantaAppState& state() { return view->state(); }
  std::string log() {
    std::string all;
    for (const auto& line : state().connectionLog().lines()) all += line + "\n";
    return all;
  }

  // Starts the root, accepts the terms and joins "lobby" to listen.
  void joinToListen(bool listenOnly = true) {
    state().start();
    ASSERT_TRUE(base::testing::eventually([&] { return state().termsStore()->loaded(); }));
    QCoro::waitFor(state().termsStore()->accept());
    ASSERT_TRUE(base::testing::eventually([&] {
      return state().servers()->originServicesStarted();
    })) << log();
    v2::V2Connection* link = state().sharedV2Link();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(base::testing::eventually([&] { return link->isReady(); })) << log();
    bool joined = false;
    auto joining = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
      QCoro::Task<> join = s.prepareAndJoin("lobby", "Ann", s.shellState().listenOnly);
      co_await std::move(join);
      done = true;
    };
    state().setShellState(state().shellState().copyWith({.listenOnly = listenOnly}));
    base::runDetached(joining(state(), joined), "join");
    ASSERT_TRUE(base::testing::eventually([&] {
      return state().sessionService()->current().phase == SessionPhase::connected;
    })) << log()
        << state().shellState().statusText;
    ASSERT_TRUE(base::testing::eventually([&] { return joined; }));
  }

  testing::FakeAppHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  persistence::AppPersistenceProviders stores;
  testing::RoomServerRig rig;
  tools::FakeServer& server = rig.server;
  tools::RoomCommunity& rooms = rig.rooms;
  tools::LiveChatCommunity& live = rig.live;
  v2::testing::SafetyFakeCommunity& safety = rig.safety;
  base::QtScheduler scheduler;
  base::RealClock clock;
  std::shared_ptr<account::testing::ScriptedAccountApi> api =
      std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(RoomJoinEndToEnd, AMemberListensInALiveRoomAndHangsUp) {
  joinToListen();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(state().shellState().inSession());
  // The media connection joined the room as a listener; a room of the
  // server (not a friend call) carries both room flags.
  std::optional<proto::CtlJoin> sent;
  for (const auto& session : server.sessions())
    for (const auto& frame : session->received())
      if (const auto* join = frame.message.as<proto::CtlJoin>()) sent = *join;
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->roomId.toString(), "lobby");
  EXPECT_EQ(sent->role, proto::Role::listener);
  EXPECT_TRUE(sent->value5);
  EXPECT_TRUE(sent->value6);
  // The room chat joined its room over the shared connection, and the
  // presence rides on its heartbeats.
  chat::IoRoomChatTransport* chat = state().rooms()->chatTransport();
  ASSERT_NE(chat, nullptr);
  ASSERT_NE(state().rooms()->presence(), nullptr);
  ASSERT_TRUE(base::testing::eventually([&] { return chat->subscribed(); }));
  // The main screen shows this chat and the server's catalogue.
  ASSERT_NE(state().mainScreen()->shell(), nullptr);
  EXPECT_EQ(state().mainScreen()->shell()->roomChat(), state().rooms()->chatService());
  EXPECT_NE(state().mainScreen()->shell()->catalogue(), nullptr);
  EXPECT_EQ(state().mainScreen()->shell()->catalogue(), state().rooms()->catalog());
  // The chat may subscribe before the session connects; the presence then
  // subscribes again under the servers' client id.
  ASSERT_TRUE(base::testing::eventually([&] {
    return !live.subscribeRequests.empty() &&
           live.subscribeRequests.back().identity.clientId.toString() ==
               state().servers()->clientId();
  })) << live.subscribeRequests.back().identity.clientId.toString();
  EXPECT_EQ(live.subscribeRequests.back().roomId.toString(), "lobby");
  // Pushed again until the client has taken that subscription's snapshot,
  // as the server's own presence pushes repeat.
  ASSERT_TRUE(base::testing::eventually([&] {
    live.push("lobby", proto::LivePresence{{.listenersCount = 4}});
    return state().shellState().statusText == "Listening \u2022 4 listening";
  })) << state().shellState().statusText;
  EXPECT_EQ(state().shellState().listenersText(), std::optional<std::string>("4 listeners"));
  live.push("lobby", proto::LiveTitleState{{.title = proto::ProtoStr::of("Night set")}});
  EXPECT_TRUE(base::testing::eventually(
      [&] { return state().shellState().livestreamTitle == "Night set"; }));

  bool hungUp = false;
  auto hangingUp = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
    QCoro::Task<> leaving = s.hangUp();
    co_await std::move(leaving);
    done = true;
  };
  base::runDetached(hangingUp(state(), hungUp), "hang up");
  ASSERT_TRUE(base::testing::eventually([&] { return hungUp; }));
  EXPECT_EQ(state().sessionService()->current().phase, SessionPhase::idle);
  EXPECT_FALSE(state().shellState().inSession());
  EXPECT_EQ(state().rooms()->presence(), nullptr);
  EXPECT_EQ(state().shellState().statusText, "");
  EXPECT_EQ(state().shellState().listenersText(), std::nullopt);
  state().dispose();
}

TEST_F(RoomJoinEndToEnd, ExitLeavesTheSessionAndStopsThePresenceForGood) {
  joinToListen();
  if (HasFatalFailure()) return;
  ASSERT_NE(state().rooms()->presence(), nullptr);
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  EXPECT_EQ(state().sessionService()->current().phase, SessionPhase::idle);
  EXPECT_EQ(state().rooms()->presence(), nullptr);
  EXPECT_TRUE(state().hangingUp());
  state().dispose();
}

// The room's live messages reach the broadcast reader, which knows the
// chat's client id as its own; a tap on the stage's visualizer view sends a
// reaction on the reader's line.
TEST_F(RoomJoinEndToEnd, TheReaderFollowsTheRoomAndAStageTapSendsAReaction) {
  joinToListen();
  if (HasFatalFailure()) return;
  // Reactions are for signed-in users.
  QCoro::waitFor(state().accounts()->controller()->login("ann", "pw"));
  ASSERT_FALSE(state().accounts()->liveAccess()->guestLocked());
  VisualizerWiring* visualizer = state().visualizer();
  ASSERT_NE(visualizer, nullptr);
  EXPECT_EQ(visualizer->liveClientId(), state().rooms()->instanceId());
  reader::ReaderController* reader = visualizer->reader();
  ASSERT_NE(reader, nullptr);
  chat::IoRoomChatTransport* chat = state().rooms()->chatTransport();
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(base::testing::eventually([&] { return chat->subscribed(); }));
  // The presence's subscribe answers with a snapshot that starts the
  // reader over: each try sends a newer revision of the line.
  std::uint32_t revision = 0;
  ASSERT_TRUE(base::testing::eventually([&] {
    proto::ReaderLine line;
    line.source = proto::ProtoStr::of("script");
    line.text = proto::ProtoStr::of("Hello there");
    line.lineId = proto::ProtoStr::of("l9");
    line.revision = ++revision;
    live.push("lobby", proto::LiveReaderState{{.line = line}});
    return reader->latest() && reader->latest()->line.lineId == "l9";
  })) << (reader->latest() ? "line " + reader->latest()->line.lineId : std::string("no state"));

  session_ui::AppShell* screen = state().mainScreen()->shell();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(base::testing::eventually([&] { return screen->stage() != nullptr; }));
  auto* stage = dynamic_cast<visualizer::NativeRendererStage*>(screen->stage()->view());
  ASSERT_NE(stage, nullptr) << "the stage shows the visualizer's view";
  ASSERT_NE(stage->pointerRegion(), nullptr);
  // No texture without the plug-in's renderer: input is switched on here.
  stage->pointerRegion()->setSize(200, 100);
  stage->pointerRegion()->setEnabled(true);
  stage->pointerRegion()->down(1, true, 50, 25);
  stage->pointerRegion()->up(1);
  ASSERT_TRUE(base::testing::eventually([&] { return !live.reactions.empty(); }));
  ASSERT_TRUE(live.reactions.back().lineId.has_value());
  EXPECT_EQ(live.reactions.back().lineId->toString(), "l9");
  EXPECT_EQ(live.reactions.back().clientId.toString(), visualizer->liveClientId());
  EXPECT_FLOAT_EQ(live.reactions.back().x, 0.25f);
  EXPECT_FLOAT_EQ(live.reactions.back().y, 0.25f);
  view->resize(1280, 720);
  view->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(*view, "root_live_room_stage");
  // Later tests of the run start signed out.
  QCoro::waitFor(state().accounts()->controller()->logout());
  state().dispose();
}

// The room has no real-time place left and no stream to fall back to.
TEST_F(RoomJoinEndToEnd, AFullRoomWithoutAStreamShowsRoomIsFull) {
  rooms.failNextJoins("lobby", {4290, "live_full"});
  joinToListen();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(state().sessionService()->current().liveFull.has_value());
  ASSERT_NE(state().liveFull()->fallback(), nullptr);
  ASSERT_TRUE(base::testing::eventually([&] {
    return state().shellState().banner == std::optional<std::string>("Room is full");
  })) << state().shellState().banner.value_or("<none>");
  // The status line goes on with the presence's listener count.
  EXPECT_EQ(state().liveFull()->fallback()->phase(), listening::LiveFullPhase::roomFull);
  state().dispose();
}

// Speaking needs the live room's fast path; without it the speaker is
// refused and joins the room as a listener.
TEST_F(RoomJoinEndToEnd, ARefusedSpeakerEndsUpListening) {
  joinToListen(false);
  if (HasFatalFailure()) return;
  const auto& snapshot = state().sessionService()->current();
  ASSERT_TRUE(snapshot.identity.has_value());
  EXPECT_EQ(snapshot.identity->role, room_media::SessionRole::publisher);
  std::optional<proto::CtlJoin> sent;
  for (const auto& session : server.sessions())
    for (const auto& frame : session->received())
      if (const auto* join = frame.message.as<proto::CtlJoin>()) sent = *join;
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->role, proto::Role::listener);
  state().dispose();
}

}  // namespace
}  // namespace qv::app
