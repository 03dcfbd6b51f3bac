// The root's account screens: the welcome page for a signed-out user on the
// accounts host, its three actions, account links waiting for the navigator
// frame by frame, and links of other hosts left alone.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include "accounts/account_controller.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "fake_app_host.h"
#include "main/kept_links.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/home_wiring.h"
#include "persistence/app_persistence_providers.h"
#include "root_rig.h"
#include "run_loop.h"
#include "servers/testing/server_fakes.h"
#include "terms/terms_store.h"
#include "terms/ui/terms_ui.h"

namespace qv::app {
namespace {

// Drives AccountWiring alone, with a scripted account service, in-memory stores and a real
// navigator whose bottom route is "home". The wiring reaches the rest of the root through
// callbacks, which the fixture answers from plain fields, so a test changes the navigator's
// presence or the server host by assigning one. Work put off to a later frame collects in a list
// and runs only when a test calls frame(). The later tests use the whole root instead and follow
// links through the terms, the store and a restart.
struct AccountScreensWiring : ::testing::Test {
  AccountScreensWiring() {
    stores.plain = std::make_shared<servers::testing::MemoryPlainStore>();
    stores.secrets = std::make_shared<servers::testing::MemorySecretStore>();
    nav.push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                         [](QWidget* parent) { return new QWidget(parent); }));
    nav.resize(600, 800);
    AccountWiring::Context context{scheduler, clock, stores, api, "live.example.org"};
    context.serverHost = [this] { return std::optional<std::string>(host); };
    // A null navigator stands for a root whose home screen is not built yet, so the wiring has to
    // try again later.
    context.navigator = [this] { return navigatorShown ? &nav : nullptr; };
    context.afterFrame = [this](std::function<void()> fn, bool request) {
      frames.push_back(std::move(fn));
      // Adds one only for callers that asked for a frame to be drawn, not for those content to
      // wait for the next one.
      requested += request;
    };
    context.ensureLocalTerms = []() -> QCoro::Task<bool> { co_return true; };
    context.goToServerHome = [this] { ++serverHomes; };
    context.kindChanged = [this] { ++kindChanges; };
    wiring = std::make_unique<AccountWiring>(std::move(context));
  }
  ~AccountScreensWiring() override { wiring->dispose(); }

  // One drawn frame: what waited for it runs.
  void frame() {
    // The list is moved out first, because a callback may queue itself again: that entry belongs
    // to the next frame, and adding it to the list being walked would break the loop.
    auto due = std::move(frames);
    frames.clear();
    for (auto& f : due) f();
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QString top() const { return nav.top() ? nav.top()->name() : QString(); }
  void press(const char* id) {
    auto* b = nav.findChild<QAbstractButton*>(id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
    settle();
  }
  void started() {
    wiring->createScreenName();
    wiring->initAccounts();
    // A failed assertion here ends only this helper; the test that called it goes on.
    ASSERT_TRUE(testing::eventually(
        [&] { return std::holds_alternative<account::SignedOut>(wiring->controller()->state()); }));
    settle();
  }

  base::QtScheduler scheduler;
  base::RealClock clock;
  persistence::AppPersistenceProviders stores;
  std::shared_ptr<account::testing::ScriptedAccountApi> api =
      std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  ui::Navigator nav;
  bool navigatorShown = false;
  // Differs in case from the accounts host given to the wiring, so the welcome page can show only
  // if hosts are compared without regard to case.
  std::string host = "LIVE.example.org";
  std::vector<std::function<void()>> frames;
  int requested = 0;
  int serverHomes = 0;
  int kindChanges = 0;
  // Declared last and so destroyed first, while the navigator, stores and counters its callbacks
  // use still exist.
  std::unique_ptr<AccountWiring> wiring;
};

TEST_F(AccountScreensWiring, TheWelcomePageComesOncePerSignOutAndWatchingCloseIt) {
  started();
  EXPECT_FALSE(wiring->welcomeShowing()) << "no navigator yet";
  frame();
  EXPECT_FALSE(wiring->welcomeShowing());
  navigatorShown = true;
  frame();  // retried on the next frame
  ASSERT_TRUE(wiring->welcomeShowing());
  EXPECT_EQ(top(), "welcome");

  press("welcome-watch-stream");
  ASSERT_TRUE(testing::eventually([&] { return !wiring->welcomeShowing(); }));
  EXPECT_EQ(top(), "home");
  EXPECT_TRUE(wiring->guestChosen());
  // The user is still signed out and the navigator is there, so only the earlier choice to watch
  // as a guest holds the page back.
  QCoro::waitFor(wiring->maybeShowWelcome());
  EXPECT_EQ(top(), "home") << "not again until the next sign-out";

  // Signing in clears the guest choice, which makes the logout below a new sign-out that may show
  // the page again.
  QCoro::waitFor(wiring->controller()->login("ann", "pw"));
  EXPECT_FALSE(wiring->guestChosen());
  QCoro::waitFor(wiring->controller()->logout());
  settle();
  EXPECT_EQ(top(), "welcome");
}

TEST_F(AccountScreensWiring, SigningInFromTheWelcomePageRemovesItAndGoesHomeAfterAFrame) {
  navigatorShown = true;
  started();
  ASSERT_EQ(top(), "welcome");
  press("welcome-login");
  ASSERT_EQ(top(), "account");
  QCoro::waitFor(wiring->controller()->login("ann", "pw"));
  // The page goes first; its waiter hears of it on a later turn.
  ASSERT_TRUE(testing::eventually([&] { return top() == "home" && !wiring->welcomeShowing(); }));
  // The trip home is still waiting in the frame list, which settle() and eventually() do not run.
  EXPECT_EQ(serverHomes, 0);
  frame();
  EXPECT_EQ(serverHomes, 1);
}

TEST_F(AccountScreensWiring, SigningInAndOutTakesAwayTheOverlaysMessageAndTheMicrophoneNotice) {
  navigatorShown = true;
  started();
  // The message widget may stay in place after it is dismissed, so a hidden one counts as gone.
  const auto showing = [&] {
    return nav.overlay().message() && !nav.overlay().message()->isHidden();
  };
  nav.overlay().showMessage("Wrong password");
  ASSERT_TRUE(showing());
  // Start-up may already have reported changes, so only the growth from here counts.
  const int changes = kindChanges;
  QCoro::waitFor(wiring->controller()->login("ann", "pw"));
  settle();
  EXPECT_FALSE(showing()) << "signed in";
  EXPECT_GT(kindChanges, changes);
  nav.overlay().showMessage("Saved");
  QCoro::waitFor(wiring->controller()->logout());
  settle();
  EXPECT_FALSE(showing()) << "signed out";
}

TEST_F(AccountScreensWiring, AResetLinkWaitsForTheNavigatorAndOtherHostsAreIgnored) {
  started();
  EXPECT_FALSE(wiring->handleDeepLink("https://other.example.org/account/reset?t=abc"));
  // One entry may be the welcome page's own retry; the refused link must not add a second.
  EXPECT_TRUE(frames.size() <= 1u);
  ASSERT_TRUE(wiring->handleDeepLink("https://live.example.org/account/reset?t=abc"));
  // Two frames without a navigator: the link has to queue itself again each time, or the third
  // frame below would find nothing to open.
  frame();
  frame();
  EXPECT_EQ(top(), "home");
  navigatorShown = true;
  host = "elsewhere.example.org";  // no welcome page over the link
  frame();
  ASSERT_EQ(top(), "account-reset");
  EXPECT_NE(nav.findChild<QWidget*>("reset-page"), nullptr);
  EXPECT_GE(requested, 1) << "the link asks for its frames";
  host = "LIVE.example.org";  // a late account start-up offers the welcome page
  base::runDetached(wiring->maybeShowWelcome(), "welcome");
  settle();
  EXPECT_EQ(top(), "account-reset") << "no welcome page over the link";

  // The page closes its own route only, not one pushed over it since.
  nav.push(std::make_unique<ui::Route>("over", ui::Route::Kind::page,
                                       [](QWidget* parent) { return new QWidget(parent); }));
  // The covered page's button can still be found and clicked. Neither route may go: "over" stays
  // on top, and the pop below uncovers account-reset again.
  press("account-back");
  EXPECT_EQ(top(), "over");
  nav.pop();
  settle();
  ASSERT_EQ(top(), "account-reset");

  // Leaving the reset page closes it without the password-changed notice.
  press("account-back");
  ASSERT_TRUE(testing::eventually([&] { return top() == "home"; }));
  const auto* out = std::get_if<account::SignedOut>(&wiring->controller()->state());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->notice, std::nullopt);
}

// The whole root: links wait for the terms, then for frames.
struct RootLinks : ::testing::Test, testing::RootRig {
  RootLinks() {
    // The first argument takes the place of the program's name; the second is the link the app was
    // launched with.
    props.arguments = {"hushlantern", "https://live.example.org/account/reset?t=tok-1"};
    QCoro::waitFor(plain.remove("module.terms.state.v1"));  // a fresh profile
  }
  ~RootLinks() override { QCoro::waitFor(plain.remove(KeptLinks::kKey)); }
  // Reads the store and not the root's memory, so a test sees what would be left after a quit.
  std::vector<std::string> kept() {
    return KeptLinks::decode(QCoro::waitFor(plain.read(KeptLinks::kKey)).value_or(""));
  }
};

TEST_F(RootLinks, TheLaunchResetLinkWaitsForTheTermsThenOpensAndASecondInviteIsDropped) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_NE(state.home(), nullptr);
  ui::Navigator& nav = *state.home()->navigator();
  // Frames are drawn inside the wait, because links move on with frames and a wait without them
  // could run out.
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return kept() == std::vector<std::string>{props.arguments[1]};
  }));
  frames(3);
  EXPECT_NE(nav.top()->name(), "account-reset") << "nothing before the terms";
  ASSERT_EQ(state.termsGate()->showing(), terms::TermsGate::Showing::terms);
  QCoro::waitFor(state.termsStore()->accept());
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return nav.top()->name() == "account-reset";
  })) << nav.top()->name().toStdString();
  EXPECT_TRUE(kept().empty());

  // Invites: one confirmation at a time; another host's account link and
  // anything else are ignored.
  int confirmations = 0;
  // Holds the first confirmation open until the test completes it, so the links sent meanwhile
  // meet an open dialog.
  base::Completer<bool> release(scheduler);
  state.setInviteConfirmer([&](std::string) -> QCoro::Task<> {
    ++confirmations;
    auto waiting = release.operator co_await();
    co_await waiting;
  });
  const std::string invite = "https://chat.example.org/i/abcdef";
  state.handleDeepLink(invite);
  frames();
  EXPECT_EQ(confirmations, 1);
  EXPECT_TRUE(state.serverDialogOpen());
  state.handleDeepLink(invite);
  state.handleDeepLink("https://other.example.org/account/reset?t=x");
  state.handleDeepLink("mailto:someone@example.org");
  frames(2);
  // Still one: the second invite is dropped and not queued, and the other two links never reach
  // the confirmer.
  EXPECT_EQ(confirmations, 1);
  release.complete(true);
  ASSERT_TRUE(testing::eventually([&] { return !state.serverDialogOpen(); }));
  // The same invite is taken once the dialog has closed, so it was the open dialog that blocked it
  // and not a memory of links already seen.
  state.handleDeepLink(invite);
  frames();
  EXPECT_EQ(confirmations, 2);
  state.dispose();
}

TEST_F(RootLinks, InvitesAndBadLinksBeforeTheTermsAreKeptAcrossAQuitAndTakenAfterThem) {
  // Replaces the fixture's launch link, which would otherwise be among the kept ones.
  props.arguments = {"hushlantern"};
  const std::string invite = "https://chat.example.org/i/abcdef";
  const std::string bad = "quorvanta-lantern://join?host=chat.example.org";
  {
    QuorvantaApp view(props, host);
    QuorvantaAppState& state = view.state();
    state.start();
    int confirmations = 0;
    state.setInviteConfirmer([&](std::string) -> QCoro::Task<> {
      ++confirmations;
      co_return;
    });
    state.handleDeepLink(invite);
    state.handleDeepLink(bad);
    state.handleDeepLink(invite);  // once is enough
    // A repeated link keeps its latest place: invite, bad, invite is stored as bad, invite.
    ASSERT_TRUE(testing::eventually([&] {
      frames();
      return kept() == std::vector<std::string>{bad, invite};
    }));
    EXPECT_EQ(confirmations, 0);
    state.dispose();
  }
  // A second root over the same stores plays the next run. Both expected links must come from the
  // store, since this run is handed neither.
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  std::vector<std::string> confirmed;
  state.start();
  state.setInviteConfirmer([&](std::string link) -> QCoro::Task<> {
    confirmed.push_back(link);
    co_return;
  });
  state.handleDeepLink("mailto:someone@example.org");  // not ours: never shown
  // Accepted as a person does, once the terms are on screen.
  ASSERT_TRUE(testing::eventually(
      [&] { return state.termsGate()->showing() == terms::TermsGate::Showing::terms; }));
  QCoro::waitFor(state.termsStore()->accept());
  // The bad link goes to the confirmation too, which says why it cannot be
  // used; then the invite.
  EXPECT_TRUE(testing::eventually([&] {
    frames();
    return confirmed.size() == 2;
  }));
  EXPECT_EQ(confirmed, (std::vector<std::string>{bad, invite})) << confirmed.size();
  EXPECT_TRUE(kept().empty());
  state.dispose();
}

}  // namespace
}  // namespace qv::app
