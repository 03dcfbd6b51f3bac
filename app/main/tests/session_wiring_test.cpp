// The composition root's voice session: the launch intent and first state,
// the join gate and session service at their steps, and a join dropped by
// a hang-up while the gate still waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>

#include "accounts/account_controller.h"
#include "accounts/account_live_access.h"
#include "base/detached_task.h"
#include "base/testing/eventually.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "main/kept_links.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "root_rig.h"
#include "session/session_service.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"

namespace qv::app {
namespace {

QuorvantaAppProps launchedWith(std::string address) {
  QuorvantaAppProps props;
  props.arguments = {"hushlantern", std::move(address)};
  return props;
}

class SessionWiring : public ::testing::Test {
 protected:
  void launch(std::string address) {
    view = std::make_unique<QuorvantaApp>(launchedWith(std::move(address)), host);
    view->state().start();
  }
  testing::FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(SessionWiring, TheLaunchAddressGivesTheFirstStateAndTheSessionIsIdle) {
  launch("quorvanta-lantern://join?room=lobby&name=Ann&hash=h1&autoconnect=1");
  QuorvantaAppState& state = view->state();
  EXPECT_EQ(state.launchIntent().room, "lobby");
  EXPECT_EQ(state.launchIntent().hash, std::optional<std::string>("h1"));
  EXPECT_EQ(state.shellState().initialName, "Ann");
  EXPECT_EQ(state.shellState().banner, std::optional<std::string>("Connecting from invite…"));
  ASSERT_NE(state.joinGate(), nullptr);
  ASSERT_NE(state.sessionService(), nullptr);
  EXPECT_EQ(state.sessionService()->current().phase, room_media::SessionPhase::idle);
  EXPECT_FALSE(state.shellState().inSession());
}

// Accepted as a person accepts them, once the terms are on screen.
void acceptTerms(QuorvantaAppState& state) {
  ASSERT_TRUE(base::testing::eventually(
      [&] { return state.termsGate()->showing() == terms::TermsGate::Showing::terms; }));
  QCoro::waitFor(state.termsStore()->accept());
}

// Signed in, as live rooms of the built-in server want.
void signIn(QuorvantaAppState& state) {
  QCoro::waitFor(state.accounts()->controller()->login("ann", "pw"));
  ASSERT_TRUE(
      base::testing::eventually([&] { return !state.accounts()->liveAccess()->guestLocked(); }));
}

// After the first frame the shown address loses "hash" and "autoconnect";
// only an autoconnecting link joins (here signed in, as live rooms of the
// built-in server want), listening when it asks to.
TEST(LaunchLink, ActsAfterTheFirstFrame) {
  struct Case {
    const char* query;
    bool joins;
    bool listenOnly;
    const char* shown;
  };
  const Case cases[] = {
      {"room=lobby&name=Ann&autoconnect=1&listen=1", true, true,
       "quorvanta-lantern://join?room=lobby&name=Ann&listen=1"},
      {"room=lobby&hash=h1&autoconnect=1", true, false, "quorvanta-lantern://join?room=lobby"},
      {"room=lobby&hash=h1", false, false, "quorvanta-lantern://join?room=lobby"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A closed port: the join's server checks fail at once.
    testing::RootRig rig("https://127.0.0.1:1");
    const std::string address = std::string("quorvanta-lantern://join?") + c.query;
    rig.props.arguments = {"hushlantern", address};
    QuorvantaApp view(rig.props, rig.host);
    QuorvantaAppState& state = view.state();
    state.start();
    // A profile that accepted the terms: before them a launch join waits.
    acceptTerms(state);
    ASSERT_TRUE(base::testing::eventually([&] { return state.serverActivityAllowed(); }));
    signIn(state);
    EXPECT_FALSE(state.shellState().joining);
    EXPECT_EQ(state.shownAddress(), address);
    auto due = std::move(rig.host.nextFrame);
    rig.host.nextFrame.clear();
    for (auto& f : due) f();
    EXPECT_EQ(state.shownAddress(), c.shown);
    EXPECT_EQ(state.shellState().joining, c.joins);
    if (c.joins) {
      EXPECT_EQ(state.shellState().listenOnly, c.listenOnly);
      EXPECT_EQ(state.shellState().banner, std::nullopt);
    }
    // The join runs on to its end before the view goes.
    EXPECT_TRUE(base::testing::eventually([&] { return !state.shellState().joining; }, 20000));
  }
}

// A launch join on a profile that has not accepted the terms: nothing
// joins before them, and the join runs once they are accepted.
TEST(LaunchLink, AJoinBeforeTheTermsWaitsForThem) {
  testing::RootRig rig("https://127.0.0.1:1");
  const std::string address = "quorvanta-lantern://join?room=lobby&autoconnect=1&listen=1";
  rig.props.arguments = {"hushlantern", address};
  QuorvantaApp view(rig.props, rig.host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_TRUE(base::testing::eventually(
      [&] { return state.termsGate()->showing() == terms::TermsGate::Showing::terms; }));
  rig.frames(3);
  EXPECT_FALSE(state.shellState().joining);
  EXPECT_EQ(KeptLinks::decode(QCoro::waitFor(rig.plain.read(KeptLinks::kKey)).value_or("")),
            std::vector<std::string>{address});
  signIn(state);
  acceptTerms(state);
  ASSERT_TRUE(base::testing::eventually([&] {
    rig.frames();
    return state.shellState().joining;
  }));
  EXPECT_TRUE(state.shellState().listenOnly);
  EXPECT_TRUE(base::testing::eventually([&] { return !state.shellState().joining; }, 20000));
  QCoro::waitFor(rig.plain.remove(KeptLinks::kKey));
}

// The gate refuses the publisher's own name; a hang-up before its answer
// drops the refusal with the join.
TEST_F(SessionWiring, AHangUpWhileTheGateWaitsDropsItsAnswer) {
  for (const bool hangUpFirst : {false, true}) {
    SCOPED_TRACE(hangUpFirst);
    launch("quorvanta-lantern://join?room=lobby");
    QuorvantaAppState& state = view->state();
    bool joined = false;
    auto joining = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
      QCoro::Task<> join = s.prepareAndJoin("lobby", "StageAnchor", false);
      co_await std::move(join);
      done = true;
    };
    base::runDetached(joining(state, joined), "join");
    EXPECT_TRUE(state.shellState().joining);
    EXPECT_EQ(state.shellState().statusText, "Checking name uniqueness...");
    bool hungUp = !hangUpFirst;
    auto hangingUp = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
      QCoro::Task<> leaving = s.hangUp();
      co_await std::move(leaving);
      done = true;
    };
    if (hangUpFirst) base::runDetached(hangingUp(state, hungUp), "hang up");
    ASSERT_TRUE(base::testing::eventually([&] { return joined && hungUp; }));
    EXPECT_FALSE(state.shellState().joining);
    const bool refusalShown = state.shellState().banner &&
                              state.shellState().banner->find("DAW publisher") != std::string::npos;
    EXPECT_EQ(refusalShown, !hangUpFirst);
    EXPECT_EQ(state.sessionService()->current().phase, room_media::SessionPhase::idle);
    EXPECT_FALSE(state.hangingUp());
    view.reset();
  }
}

// Without a server to join, the session ends in its error; the main
// screen shows the failure and the connection log's lines.
TEST_F(SessionWiring, SessionChangesReachTheMainScreen) {
  launch("quorvanta-lantern://join?room=lobby");
  QuorvantaAppState& state = view->state();
  bool done = false;
  auto joining = [](session::SessionService& service, bool& finished) -> QCoro::Task<> {
    try {
      room_media::SessionIdentity identity{"lobby", "Ann", room_media::SessionRole::listener};
      QCoro::Task<> joined = service.join(std::move(identity));
      co_await std::move(joined);
    } catch (...) {
    }
    finished = true;
  };
  base::runDetached(joining(*state.sessionService(), done), "join");
  ASSERT_TRUE(base::testing::eventually([&] { return done; }));
  const auto& snapshot = state.sessionService()->current();
  ASSERT_EQ(snapshot.phase, room_media::SessionPhase::error);
  ASSERT_TRUE(snapshot.failure);
  EXPECT_EQ(state.shellState().session.phase, room_media::SessionPhase::error);
  EXPECT_EQ(state.shellState().banner, std::optional<std::string>(snapshot.failure->message));
  EXPECT_FALSE(state.shellState().logLines.empty());

  auto hangingUp = [](QuorvantaAppState& s, bool& finished) -> QCoro::Task<> {
    co_await s.hangUp();
    finished = true;
  };
  done = false;
  base::runDetached(hangingUp(state, done), "hang up");
  ASSERT_TRUE(base::testing::eventually([&] { return done; }));
  EXPECT_EQ(state.shellState().session.phase, room_media::SessionPhase::idle);
  EXPECT_FALSE(state.shellState().banner);
}

// The server's terms come before the microphone: when they cannot be
// checked (no server here) the join ends with the terms banner and the
// plug-in is never asked.
TEST_F(SessionWiring, UncheckedTermsEndTheJoinBeforeTheMicrophoneIsAsked) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  launch("quorvanta-lantern://join?room=lobby");
  QuorvantaAppState& state = view->state();
  bool joined = false;
  auto joining = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
    QCoro::Task<> join = s.prepareAndJoin("lobby", "Ann", false);
    co_await std::move(join);
    done = true;
  };
  base::runDetached(joining(state, joined), "join");
  ASSERT_TRUE(base::testing::eventually([&] { return joined; }));
  EXPECT_EQ(plugin.count("requestMicrophonePermission"), 0);
  EXPECT_FALSE(state.shellState().joining);
  EXPECT_EQ(state.shellState().statusText, "");
  EXPECT_EQ(state.shellState().banner,
            "Could not check the terms of use. Check your connection and try again.");
  EXPECT_EQ(state.sessionService()->current().phase, room_media::SessionPhase::idle);
}

}  // namespace
}  // namespace qv::app
