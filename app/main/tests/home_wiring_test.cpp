// The home in the whole composition root: the rail beside the navigator,
// the welcome page over it for a signed-out user, and the server dialogs
// one at a time.
#include "main/wiring/home_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <memory>

#include "accounts/testing/scripted_account_api.h"
#include "base/qt_scheduler.h"
#include "base/ui/navigator.h"
#include "fake_app_host.h"
#include "feature_api/ui/web/tests/screens.h"
#include "home/home_layout.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/server_wiring.h"
#include "persistence/app_persistence.h"
#include "root_rig.h"
#include "run_loop.h"
#include "sidebar/ui/home_rail.h"
#include "social/friends_session.h"
#include "social/ui/friends_screen.h"
#include "terms/terms_store.h"

namespace qv::app {
namespace {

struct RootHome : ::testing::Test, testing::RootRig {
  template <class T = QWidget>
  T* find(QWidget* root, const char* id) {
    return root->findChild<T*>(QString::fromLatin1(id));
  }
  // The root started with the terms accepted, shown.
  QuorvantaAppState& start(QuorvantaApp& view) {
    QuorvantaAppState& state = view.state();
    state.start();
    // After the stored value was read, so the load does not undo it.
    EXPECT_TRUE(testing::eventually([&] { return state.termsStore()->loaded(); }));
    QCoro::waitFor(state.termsStore()->accept());
    view.resize(1280, 720);
    view.show();
    EXPECT_TRUE(testing::eventually([&] {
      auto* main = view.mainArea();
      return main && main->isVisible();
    }));
    return state;
  }
};

TEST_F(RootHome, TheRailShowsTheBuiltInServerSelectedAndTheWelcomePageBesideIt) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = start(view);
  ASSERT_NE(state.home(), nullptr);
  ui::Navigator& nav = *state.home()->navigator();
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return nav.top()->name() == "welcome";
  }));
  // Signed out on the built-in server: the welcome page in the content,
  // the rail still beside it.
  EXPECT_TRUE(find(&view, "welcome-page")->isVisible());
  for (const auto& [id, name] : {std::pair{"welcome-login", "Log in"},
                                 {"welcome-signup", "Sign up"},
                                 {"welcome-watch-stream", "Watch a stream"}}) {
    auto* button = find<QAbstractButton>(&view, id);
    ASSERT_NE(button, nullptr) << id;
    EXPECT_TRUE(button->isVisible()) << id;
    EXPECT_EQ(button->accessibleName(), name) << id;
  }
  auto* tile = find<QAbstractButton>(&view, "server-quorvanta");
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(tile->isVisible());
  // The selected tile also reads the live link's state: none while signed out.
  EXPECT_EQ(tile->accessibleName().toStdString(), "Hushlantern, built-in, Host is not live");
  EXPECT_NE(find(tile, "server-selected-marker"), nullptr);
  EXPECT_NE(find(tile, "server-lock"), nullptr);
  auto* add = find<QAbstractButton>(&view, "server-add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->accessibleName(), "Add server");
  auto* account = find<QAbstractButton>(&view, "rail-account");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->accessibleName(), "Log in");
  EXPECT_TRUE(find(&view, "home-rail")->isVisible());
  state.dispose();
}

TEST_F(RootHome, OneServerDialogAtATimeAcrossAddServerAndInviteLinks) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = start(view);
  // After the welcome page, which would otherwise open over the dialog.
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return state.home()->navigator()->top()->name() == "welcome";
  }));
  find<QAbstractButton>(&view, "server-add")->click();
  ASSERT_TRUE(testing::eventually([&] { return find(&view, "add-server-dialog") != nullptr; }));
  EXPECT_TRUE(state.serverDialogOpen());
  // The modal and its dimmed backdrop lie over the whole window, rail and all.
  auto covered = [&] {
    QWidget* page = find(&view, "web-modal-page");
    return page ? QRect(page->mapTo(&view, QPoint(0, 0)), page->size()) : QRect();
  };
  EXPECT_TRUE(testing::eventually([&] { return covered() == view.rect(); }))
      << covered().x() << "," << covered().y() << " " << covered().width() << "x"
      << covered().height();

  // An invite link while the dialog is open is dropped, not queued.
  state.handleDeepLink("https://live.example.org/i/abcdef");
  frames(3);
  EXPECT_EQ(view.findChildren<QWidget*>("add-server-dialog").size(), 1);

  find<QAbstractButton>(&view, "add-server-dialog-cancel")->click();
  ASSERT_TRUE(testing::eventually([&] { return !state.serverDialogOpen(); }));
  frames();
  EXPECT_EQ(find(&view, "add-server-dialog"), nullptr);
  state.dispose();
}

TEST_F(RootHome, TheAccountOpensAsOneMainPageAndSelectingAServerClosesIt) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = start(view);
  ui::Navigator& nav = *state.home()->navigator();
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return nav.top()->name() == "welcome";
  }));
  auto names = [&] {
    std::vector<QString> out;
    for (const auto& r : nav.routes()) out.push_back(r->name());
    return out;
  };
  find<QAbstractButton>(&view, "rail-account")->click();
  ASSERT_TRUE(testing::eventually([&] { return nav.top()->name() == "main:account"; }));
  EXPECT_EQ(names(), (std::vector<QString>{"main", "main:account"})) << "pushed over the main page";
  find<QAbstractButton>(&view, "rail-account")->click();
  frames();
  EXPECT_EQ(names(), (std::vector<QString>{"main", "main:account"})) << "one page per name";
  EXPECT_EQ(state.home()->mainPage(), QString("main:account"));

  find<QAbstractButton>(&view, "server-quorvanta")->click();
  ASSERT_TRUE(testing::eventually([&] { return nav.depth() == 1u; }));
  EXPECT_TRUE(testing::eventually([&] { return !state.home()->mainPage(); }));
  state.dispose();
}

TEST_F(RootHome, TheFriendsTileOpensTheFriendsScreenAndTheRailCountsUnread) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = start(view);
  ASSERT_NE(state.friends(), nullptr);
  ui::Navigator& nav = *state.home()->navigator();
  ASSERT_TRUE(testing::eventually([&] {
    frames();
    return nav.top()->name() == "welcome";
  }));
  // Signed out on the accounts server: no open chats, the screen asks to
  // sign in.
  EXPECT_EQ(state.friends()->availability().value(), chats::FriendsAvailability::signedOut);
  auto* tile = find<QAbstractButton>(&view, "rail-friends");
  ASSERT_NE(tile, nullptr);
  tile->click();
  ASSERT_TRUE(testing::eventually([&] { return nav.top()->name() == "main:friends"; }));
  EXPECT_EQ(state.home()->mainPage(), QString("main:friends"));
  // Opening it again (as an open chat's row does) keeps the shown screen.
  chats::FriendsScreen* screen = state.home()->openFriends();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(state.home()->openFriends(), screen);
  EXPECT_EQ(nav.depth(), 2u);
  // Set again each turn: the session's own recount after its binding may
  // come later.
  EXPECT_TRUE(testing::eventually([&] {
    state.friends()->session().unreadCount().set(3);
    frames();
    return find<QWidget>(&view, "rail-friends-unread") != nullptr;
  }));
  web::testing::saveGrab(view, "home_friends");
  state.dispose();
}

// A collapsed rail stays open while the user listens or is in a session,
// and collapses again when that ends, with no other change of the home.
TEST_F(RootHome, TheRailIsPinnedOpenWhileListeningOrInASession) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = start(view);
  home::HomeLayout& rail = *state.home()->layout();
  rail.inputs().collapse->setCollapsed(true);
  ASSERT_TRUE(testing::eventually([&] { return rail.effectivelyCollapsed(); }));
  const shell::ShellState idle = state.shellState();
  struct Case {
    const char* what;
    bool hlsOnly;
    room_media::SessionPhase phase;
    bool pinned;
  };
  for (const Case& c : {Case{"HLS listening", true, room_media::SessionPhase::idle, true},
                        Case{"connected", false, room_media::SessionPhase::connected, true},
                        Case{"reconnecting", false, room_media::SessionPhase::reconnecting, true},
                        Case{"still joining", false, room_media::SessionPhase::joining, false}}) {
    shell::ShellState::Changes changes;
    changes.hlsOnly = c.hlsOnly;
    changes.session = idle.session.copyWith({.phase = c.phase});
    state.setShellState(idle.copyWith(changes));
    EXPECT_EQ(rail.effectivelyCollapsed(), !c.pinned) << c.what;
    state.setShellState(idle);
    EXPECT_TRUE(rail.effectivelyCollapsed()) << c.what << " ended";
  }
  rail.inputs().collapse->setCollapsed(false);
  state.dispose();
  QCoro::waitFor(plain.remove("homeRailCollapsed"));
}

}  // namespace
}  // namespace qv::app
