// The main screen in the composition root: its intents over a scripted
// root, and the screen placed on the navigator's first page.
#include "main/wiring/main_screen_wiring.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "accounts/testing/scripted_account_api.h"
#include "base/broadcast.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "base/value_notifier.h"
#include "desktop_shell/desktop_background_controller.h"
#include "fake_app_host.h"
#include "fake_plugins/fake_desktop_shell_plugin.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "persistence/app_persistence.h"
#include "profile/screen_name_service.h"
#include "root_rig.h"
#include "run_loop.h"
#include "session/ui/app_shell.h"
#include "terms/terms_store.h"

namespace qv::app {
namespace {

using shell::ShellIntent;
using shell::ShellIntentKind;

// One recorded prepareAndJoin call. The defaulted equality compares room, name and listen-only
// flag together, so a single expectation covers the whole call.
struct Joined {
  std::string room, name;
  bool listenOnly;
  bool operator==(const Joined&) const = default;
};

// Stands in for the root: it feeds the wiring a shell state and records what the wiring asks for.
// The callbacks capture this, so a rig has to stay where it was built. The wiring is declared last
// and so destroyed first, while the members its callbacks use still exist.
struct IntentRig {
  shell::ShellState state = shell::ShellState::initial("", "Ana", false);
  base::Broadcast<> changed;
  bool locked = false;
  int prompts = 0, hangUps = 0;
  std::vector<bool> micWanted;
  std::vector<Joined> joins;
  std::vector<std::optional<std::string>> hls;
  std::vector<bool> saved;
  std::unique_ptr<MainScreenWiring> wiring;

  IntentRig() {
    MainScreenWiring::Context c;
    // Returns a reference to the rig's own state, so a test that assigns rig.state directly
    // changes what the wiring reads next.
    c.state = [this]() -> const shell::ShellState& { return state; };
    c.setState = [this](shell::ShellState next) {
      state = std::move(next);
      changed.emit();
    };
    // Evaluated when an intent is handled, so a test may set locked after the rig is built.
    c.guestLocked = [this] { return locked; };
    c.promptLiveAccount = [this] { ++prompts; };
    c.setMicrophoneWanted = [this](bool w) { micWanted.push_back(w); };
    c.prepareAndJoin = [this](std::string r, std::string n, bool l) { joins.push_back({r, n, l}); };
    c.hangUp = [this] { ++hangUps; };
    c.listenToHls = [this](std::optional<std::string> r) { hls.push_back(r); };
    c.saveStageVisible = [this](bool v) { saved.push_back(v); };
    wiring = std::make_unique<MainScreenWiring>(std::move(c));
  }
  // Fills in just the kind, room and name. Intents that carry a view or a visibility are built by
  // hand in the tests, and leaving them out here also gives the case of a missing value.
  void send(ShellIntentKind kind, std::optional<std::string> room = std::nullopt,
            std::optional<std::string> name = std::nullopt) {
    ShellIntent i;
    i.kind = kind;
    i.roomId = std::move(room);
    i.displayName = std::move(name);
    wiring->handleIntent(i);
  }
};

// Traces the room text through a join: "  lobby  " arrives as "lobby", while three blanks or no
// room at all start no join and put up the banner instead.
TEST(MainScreenIntents, JoinsTrimTheRoomAndAnEmptyOneShowsTheBanner) {
  const struct {
    ShellIntentKind kind;
    std::optional<std::string> room;
    std::optional<Joined> joined;
    bool banner;
  } cases[] = {
      {ShellIntentKind::joinVoice, "  lobby  ", Joined{"lobby", "Ana", false}, false},
      {ShellIntentKind::listenRealtime, "lobby", Joined{"lobby", "Ana", true}, false},
      {ShellIntentKind::joinVoice, "   ", std::nullopt, true},
      {ShellIntentKind::joinVoice, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case keeps the recorded calls and the banner of one case out of the
    // next.
    IntentRig rig;
    rig.send(c.kind, c.room, "Ana");
    // The microphone wish is recorded once even when the room is refused: true for joining by
    // voice, false for listening in real time.
    EXPECT_EQ(rig.micWanted, std::vector<bool>{c.kind == ShellIntentKind::joinVoice});
    // Checks that a join happened exactly when one is expected, which also makes front() below
    // valid to call once this holds.
    EXPECT_EQ(rig.joins.empty(), !c.joined);
    if (c.joined) {
      EXPECT_EQ(rig.joins.front(), *c.joined);
    }
    EXPECT_EQ(rig.state.banner == std::optional<std::string>(kEnterRoomNameBanner), c.banner);
  }
}

// A locked guest gets a prompt for each attempt to enter the room, and no microphone wish is
// recorded, so the lock has to be checked before anything else is changed. The stream needs no
// account and passes the lock.
TEST(MainScreenIntents, GuestsArePromptedButMayStillListenToTheStream) {
  IntentRig rig;
  rig.locked = true;
  rig.send(ShellIntentKind::joinVoice, "lobby");
  rig.send(ShellIntentKind::listenRealtime, "lobby");
  EXPECT_EQ(rig.prompts, 2);
  EXPECT_TRUE(rig.joins.empty());
  EXPECT_TRUE(rig.micWanted.empty());
  rig.send(ShellIntentKind::listenHls, "lobby");
  EXPECT_EQ(rig.hls, std::vector<std::optional<std::string>>{"lobby"});
}

TEST(MainScreenIntents, ViewsStageAndLeave) {
  IntentRig rig;
  ShellIntent view;
  view.kind = ShellIntentKind::selectView;
  view.view = shell::MobileView::chat;
  rig.wiring->handleIntent(view);
  EXPECT_EQ(rig.state.activeView, shell::MobileView::chat);

  // A missing visibility must not be taken for false. Otherwise the stage would be hidden and that
  // choice saved without the user having made it.
  rig.send(ShellIntentKind::setStageVisible);  // no value: nothing at all
  EXPECT_FALSE(rig.wiring->stageVisibilityChosen());
  EXPECT_TRUE(rig.saved.empty());
  ShellIntent stage;
  stage.kind = ShellIntentKind::setStageVisible;
  stage.visible = false;
  rig.wiring->handleIntent(stage);
  // An explicit false counts as a choice just as true would: the flag is set, the state changes
  // and the value goes to the save callback once.
  EXPECT_TRUE(rig.wiring->stageVisibilityChosen());
  EXPECT_FALSE(rig.state.stageVisible);
  EXPECT_EQ(rig.saved, std::vector<bool>{false});

  // No screen has been placed in this rig, so all that is asked of this intent is that it returns
  // and leaves the hang-up count to the leave intent after it.
  rig.send(ShellIntentKind::openSettings);
  rig.wiring->handleIntent(ShellIntent::leaveIntent());
  EXPECT_EQ(rig.hangUps, 1);
}

TEST(MainScreenIntents, TheInfoBarShowsOverOtherPagesInASession) {
  IntentRig rig;
  // The session is copied, changed and put back whole because copyWith replaces the session as one
  // value.
  auto session = rig.state.session;
  session.phase = room_media::SessionPhase::connected;
  rig.state = rig.state.copyWith({.session = session, .roomDisplayName = std::string("Lobby")});
  base::ValueNotifier<int> depth{1};
  // The bar's host widget is owned by the test. It is declared after depth, so it is destroyed
  // before the notifier it follows.
  std::unique_ptr<QWidget> host(rig.wiring->pageBar(depth));
  // Depth 1 is the main page itself, so no bar appears although the session is connected. At depth
  // 2 another page lies on top and the bar offers the way back.
  EXPECT_EQ(host->findChild<QWidget*>("connection-info-bar"), nullptr);
  depth.set(2);
  ASSERT_NE(host->findChild<QWidget*>("connection-info-bar"), nullptr);
  EXPECT_NE(host->findChild<QWidget*>("info-bar-back-to-call"), nullptr);
  depth.set(1);
  // A widget given up with deleteLater can still be found until its deferred delete event is
  // delivered. No event loop runs here, so the event is sent by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host->findChild<QWidget*>("connection-info-bar"), nullptr);
  // Without audio setup there is no toolbar to place.
  EXPECT_EQ(rig.wiring->audioControls(host.get(), Qt::Horizontal), nullptr);
}

struct RootMainScreen : ::testing::Test, testing::RootRig {};

TEST_F(RootMainScreen, TheMainScreenIsTheFirstPageAndFollowsTheShellState) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_NE(state.mainScreen(), nullptr);
  session_ui::AppShell* screen = state.mainScreen()->shell();
  ASSERT_NE(screen, nullptr);
  auto* mainPage = view.findChild<QWidget*>("main-screen");
  ASSERT_NE(mainPage, nullptr);
  // The shell must sit inside the navigator's page, not merely exist somewhere under the view.
  EXPECT_TRUE(mainPage->isAncestorOf(screen));
  EXPECT_NE(screen->findChild<QWidget*>("join-live"), nullptr);
  // The rail's toolbar: outside a session the gear (or the wide rail's row).
  EXPECT_TRUE(testing::eventually([&] {
    return view.findChild<QWidget*>("rail-settings") != nullptr ||
           view.findChild<QWidget*>("rail-settings-row") != nullptr;
  }));
  // The settings gear elsewhere reaches this screen's dialog.
  EXPECT_TRUE(state.mainScreen()->actions().bound());

  // Read back without waiting: a new shell state has to reach the screen before setShellState
  // returns.
  state.setShellState(state.shellState().copyWith({.statusText = std::string("Reconnecting…")}));
  EXPECT_EQ(screen->state().statusText, "Reconnecting…");
  // The screen's intents reach the root's state, and its state the screen.
  ShellIntent select;
  select.kind = ShellIntentKind::selectView;
  select.view = shell::MobileView::chat;
  state.mainScreen()->handleIntent(select);
  EXPECT_EQ(state.shellState().activeView, shell::MobileView::chat);
  EXPECT_EQ(screen->state().activeView, shell::MobileView::chat);

  // The screen name reaches the main screen's join name, and follows it.
  profile::ScreenNameService* name = state.accounts()->screenName();
  // Waiting for the loaded name first keeps the next comparison from passing on two names that
  // merely have not been read yet.
  ASSERT_TRUE(testing::eventually([&] { return name->loaded(); }));
  ASSERT_TRUE(testing::eventually([&] { return state.shellState().initialName == name->name(); }));
  EXPECT_EQ(screen->state().initialName, name->name());

  // Desktop attention and the background controller exist from start-up.
  ASSERT_NE(state.desktop(), nullptr);
  EXPECT_NE(state.desktop()->attention(), nullptr);
  EXPECT_TRUE(testing::eventually([&] { return state.desktop()->background()->loaded(); }));

  // The gear's shell actions open the settings dialog over the navigator;
  // it builds its body once shown, past the accepted terms.
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.show();
  state.mainScreen()->actions().openSettings();
  // This field serves as the sign that the dialog's body has been built. The sections below are
  // then looked up without a further wait.
  EXPECT_TRUE(testing::eventually([&] { return view.findChild<QWidget*>("settings-fps"); }));
  // The root's sections are in it, desktop calls over the root's controller.
  for (const char* id : {"desktop-calls-section", "platform-voice-section", "drive-mode-section",
                         "call-tuning-section", "settings-updates", "settings-fps"}) {
    EXPECT_NE(view.findChild<QWidget*>(id), nullptr) << id;
  }

  const auto inputs = state.settingsInputs();
  EXPECT_FALSE(inputs.speakingInSession);
  // With these props the window is 1800 seconds, which is 30 minutes.
  EXPECT_EQ(inputs.dvrWindowSeconds, 1800);
  EXPECT_EQ(inputs.archiveService, nullptr);
  EXPECT_FALSE(inputs.roomPanel);  // no session, no participants
  state.dispose();
}

// Closing the window hides it while background mode is on and the tray
// icon is there; without the icon the exit steps run and it exits.
TEST_F(RootMainScreen, ExitRequestsHideTheWindowInBackgroundModeOrExit) {
  // The fake plugin is created before the root starts, so calls made during start-up already find
  // it.
  tools::FakeDesktopShellPlugin shell(testing::pluginMessenger());
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_NE(state.desktop(), nullptr);
  // The answer to an exit request depends on the background setting, which loads asynchronously,
  // so the request waits until it is there.
  ASSERT_TRUE(testing::eventually([&] { return state.desktop()->background()->loaded(); }));

  EXPECT_EQ(host.requestExit(), engine::ExitResponse::cancel);
  EXPECT_EQ(shell.callsOf("hideWindow").size(), 1u);

  shell.setTrayShown(false);
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  // The window is hidden on the exit path as well, so the count goes from 1 to 2 even though this
  // request is let through.
  EXPECT_EQ(shell.callsOf("hideWindow").size(), 2u);
  state.dispose();
}

// The screen's HLS intent reaches the listening wiring (here it says why it
// cannot play), and its stage choice is the visualizer's, saved for the
// next run.
TEST_F(RootMainScreen, ListeningByHlsAndTheStageChoiceReachTheirWirings) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_NE(state.mainScreen(), nullptr);
  ASSERT_NE(state.listening(), nullptr);
  ShellIntent listen;
  listen.kind = ShellIntentKind::listenHls;
  listen.roomId = "room-1";
  state.mainScreen()->handleIntent(listen);
  // The banner is the fixed text followed by the root's own reason. If there were no reason, "?"
  // would stand in for it instead of an empty optional being read.
  const std::string expected =
      kHlsNoMediaLibrary + state.listeningUnavailableReason().value_or("?");
  EXPECT_TRUE(testing::eventually([&] { return state.shellState().banner == expected; }))
      << state.shellState().banner.value_or("<none>");

  ShellIntent stage;
  stage.kind = ShellIntentKind::setStageVisible;
  stage.visible = false;
  state.mainScreen()->handleIntent(stage);
  EXPECT_FALSE(state.shellState().stageVisible);
  // The shell state changes at once but the store is written later, so the saved text "false" is
  // polled for.
  EXPECT_TRUE(testing::eventually([&] {
    return QCoro::waitFor(plain.read(kStagePreferenceKey)) == std::optional<std::string>("false");
  }));
  state.dispose();
  // The store can outlive the test, and a saved false would start a later root with the stage
  // hidden.
  QCoro::waitFor(plain.remove(kStagePreferenceKey));
}

}  // namespace
}  // namespace qv::app
