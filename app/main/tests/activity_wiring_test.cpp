// The one activity rule of the root and what follows it: the server list's
// lock, the safety answers, the main screen's banners, the recording
// overlay's mute and the live connection on resume.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/account_controller.h"
#include "audio_setup/audio_setup_service.h"
#include "base/testing/eventually.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "fake_origin/fake_origin.h"
#include "fake_server/fake_server.h"
#include "feature_api/call_types.h"
#include "main/current_activity.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "net/http_lean_relay_api.h"
#include "persistence/app_persistence.h"
#include "root_rig.h"
#include "safety/recording_notice_service.h"
#include "safety/recording_values.h"
#include "safety/safety_services.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "store_host.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_state.h"

namespace qv::app {
namespace {

using base::testing::eventually;
using feature::ActivityKind;

TEST(CurrentActivity, FollowsTheSessionTheMainScreenAndTheFriendCall) {
  struct Case {
    const char* name;
    ActivityInputs in;
    std::optional<ActivityKind> expected;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"session in a room", {.sessionActive = true}, ActivityKind::live},
      {"session in a friend call's room",
       {.sessionActive = true, .friendCallRoom = true},
       ActivityKind::friendsCall},
      {"joining a room", {.shellJoining = true}, ActivityKind::live},
      {"joining to listen only", {.shellJoining = true, .hlsOnly = true}, ActivityKind::stream},
      {"listening to a stream", {.hlsOnly = true}, ActivityKind::stream},
      {"a friend call rings", {.friendCallHere = true}, ActivityKind::friendsCall},
      // The guard must still see the stream or the room to end it.
      {"a stream while a call rings",
       {.hlsOnly = true, .friendCallHere = true},
       ActivityKind::stream},
      {"a room while a call rings",
       {.sessionActive = true, .friendCallHere = true},
       ActivityKind::live},
  };
  for (const Case& c : cases) EXPECT_EQ(activityOf(c.in), c.expected) << c.name;
}

class ActivityWiring : public ::testing::Test {
 protected:
  ActivityWiring() {
    EXPECT_TRUE(server.start());
    QuorvantaAppProps props;
    props.liveOrigin = QString("http://127.0.0.1:%1").arg(server.wsUrl().port()).toStdString();
    props.arguments = {"hushlantern", "quorvanta-lantern://join?room=lobby&name=Ann"};
    props.clientId = "client-1";
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  // The stores outlive each test in one run: what a test saved goes.
  ~ActivityWiring() override {
    view.reset();
    persistence::NativeAppPersistence plain{host.messenger()};
    for (const char* key : {"module.terms.state.v1", servers::ServerListStore::kListKey,
                            servers::ServerListStore::kSelectedKey}) {
      QCoro::waitFor(plain.remove(key));
    }
  }
  QuorvantaAppState& state() { return view->state(); }
  void setShell(bool joining, bool hlsOnly) {
    shell::ShellState::Changes changes;
    changes.joining = joining;
    changes.hlsOnly = hlsOnly;
    state().setShellState(state().shellState().copyWith(changes));
  }

  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  testing::FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(ActivityWiring, TheServerLockAndTheSafetyAnswersFollowTheActivity) {
  state().start();
  safety::SafetyServices* bundle = state().safety();
  ASSERT_NE(bundle, nullptr);
  ServerWiring* servers = state().servers();
  ASSERT_NE(servers, nullptr);

  EXPECT_EQ(state().currentActivity(), std::nullopt);
  EXPECT_FALSE(servers->activityRunning());
  EXPECT_TRUE(bundle->moderated());
  // Without a call the report names the room the user is in.
  EXPECT_EQ(bundle->currentSessionId(), "lobby");

  setShell(true, false);
  EXPECT_EQ(state().currentActivity(), ActivityKind::live);
  EXPECT_TRUE(servers->activityRunning());
  EXPECT_TRUE(bundle->moderated());
  EXPECT_EQ(bundle->currentSessionId(), "lobby");

  setShell(false, true);
  EXPECT_EQ(state().currentActivity(), ActivityKind::stream);
  EXPECT_TRUE(servers->activityRunning());

  setShell(false, false);
  EXPECT_FALSE(servers->activityRunning());
}

TEST_F(ActivityWiring, TheClientIdIsSelfForReportsAndRecordingNotices) {
  state().start();
  const std::string self = "client-1";
  safety::SafetyServices* bundle = state().safety();
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(bundle->self(self));
  EXPECT_FALSE(bundle->self("someone-else"));
  EXPECT_FALSE(bundle->self(""));

  // The user's own recording is no remote one to consent to.
  safety::RecordingNoticeService& notices = state().recordingNotices();
  notices.onRecordingState({self, "audio", true, "Ann", std::nullopt});
  EXPECT_TRUE(notices.remote().empty());
  notices.onRecordingState({"peer-7", "audio", true, "Bob", std::nullopt});
  EXPECT_EQ(notices.remote().size(), 1u);
}

TEST_F(ActivityWiring, TheRecordingPromptsMuteMutesTheMicrophone) {
  state().start();
  audio_setup::AudioSetupService* setup = state().audioSetup();
  ASSERT_NE(setup, nullptr);
  ASSERT_FALSE(setup->userMuted());
  state().recordingNotices().onRecordingState({"peer-7", "audio", true, "Bob", std::nullopt});
  QPushButton* mute = nullptr;
  ASSERT_TRUE(eventually([&] {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == "recording-mute") mute = qobject_cast<QPushButton*>(w);
    }
    return mute != nullptr;
  }));
  mute->click();
  EXPECT_TRUE(eventually([&] { return setup->state().localMuted; }));
  EXPECT_TRUE(setup->userMuted());
}

// Turning "hear yourself" off during a call leaves the call's capture on;
// without a call it stops capture.
TEST_F(ActivityWiring, MonitoringOffKeepsTheCallsCapture) {
  state().start();
  audio_setup::AudioSetupService* setup = state().audioSetup();
  ASSERT_NE(setup, nullptr);
  QCoro::waitFor(setup->setMonitoring(true));
  QCoro::waitFor(setup->setMonitoring(false));
  EXPECT_EQ(plugin.count("stopCapture"), 1);
  setShell(true, false);
  QCoro::waitFor(setup->setMonitoring(true));
  QCoro::waitFor(setup->setMonitoring(false));
  EXPECT_EQ(plugin.count("startCapture"), 2);
  EXPECT_EQ(plugin.count("stopCapture"), 1);
}

TEST_F(ActivityWiring, RootNoticesBecomeTheMainScreensBanner) {
  // Before the start no banner is raised.
  state().onUnreadableSafetyFrame(v2::V2UnreadableFrame{5, 9, true});
  EXPECT_EQ(state().shellState().banner, std::nullopt);
  state().start();
  int changes = 0;
  auto counting = state().shellStateChanged().subscribe([&] { ++changes; });
  state().onUnreadableSafetyFrame(v2::V2UnreadableFrame{5, 9, true});
  ASSERT_TRUE(state().shellState().banner.has_value());
  EXPECT_EQ(state().shellState().banner->rfind("Some safety messages from the server", 0), 0u);
  EXPECT_GE(changes, 1);
  state().dispose();
  // Disposed: nothing is raised any more.
  const auto before = state().shellState().banner;
  state().onUnreadableSafetyFrame(v2::V2UnreadableFrame{5, 9, true});
  EXPECT_EQ(state().shellState().banner, before);
}

TEST_F(ActivityWiring, ResumingReconnectsTheSharedLiveConnection) {
  state().start();
  servers::ServerController& controller = *state().servers()->controller();
  QCoro::waitFor(controller.load());
  QCoro::waitFor(controller.updateToken(controller.selected().id, "member-token",
                                        QDateTime::currentMSecsSinceEpoch() + 30LL * 86'400'000,
                                        std::nullopt, std::nullopt, std::nullopt));
  v2::V2Connection* link = state().sharedV2Link();
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<v2::V2Ready>(link->state()); }));
  const std::size_t before = server.carriers().size();
  // Every state the link takes, so no step is lost between two looks.
  std::optional<base::Millis> backOff;
  base::Subscription watching = link->states().subscribe([&](const v2::V2State& s) {
    if (const auto* waiting = std::get_if<v2::V2Reconnecting>(&s)) backOff = waiting->delay;
  });
  // Closed with a retry-after of a minute: only a reason to retry now brings
  // the link back sooner. The bounds below only guard against a hang and lie
  // well inside that minute.
  constexpr int kHangBoundMs = 25'000;
  server.session()->close(tools::FakeClose{1013, "try_again_later", 60000});
  ASSERT_TRUE(eventually([&] { return backOff.has_value(); }, kHangBoundMs));
  ASSERT_GE(backOff->count(), 2 * kHangBoundMs) << "the server's retry-after sets the back-off";
  EXPECT_EQ(server.carriers().size(), before);
  ASSERT_TRUE(host.handlers.paused && host.handlers.resumed);
  host.handlers.paused();
  host.handlers.resumed();
  EXPECT_TRUE(eventually([&] { return server.carriers().size() > before; }, kHangBoundMs))
      << "the resume reconnects before the back-off ends";
  watching = {};
  state().dispose();
}

// The relay client offers the signed-in account's live bearer for the
// server's origin, looked up when it asks; signed out it offers none.
TEST(RelayBearer, TheSignedInAccountsTokenGoesWithRelayRequests) {
  tools::FakeOrigin origin;
  ASSERT_TRUE(origin.start());
  std::vector<QByteArray> authorizations;
  origin.setHandler("/api/relay/group", [&](const tools::FakeHttpRequest& request) {
    authorizations.push_back(request.header("authorization"));
    return tools::FakeResponse::json(503, R"({"error":"unavailable"})");
  });
  testing::RootRig rig(origin.httpUrl().toString(QUrl::RemovePath).toStdString());
  QuorvantaApp view(rig.props, rig.host);
  QuorvantaAppState& state = view.state();
  state.start();
  HttpLeanRelayApi* relay = state.leanRelayApi();
  ASSERT_NE(relay, nullptr);
  QCoro::waitFor(state.accounts()->controller()->login("ann", "pw"));
  QCoro::waitFor(relay->joinGroup("call-1"));
  ASSERT_FALSE(authorizations.empty());
  EXPECT_EQ(authorizations.back(), "Bearer sess-1");
  // Signed out again, so the next test starts from no account.
  QCoro::waitFor(state.accounts()->controller()->logout());
  state.dispose();
}

}  // namespace
}  // namespace qv::app
