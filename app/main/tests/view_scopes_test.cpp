// The scopes every screen reaches: the account's live access outermost,
// then the notification preferences, then the safety services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include "accounts/account_live_access.h"
#include "accounts/ui/live_access_scope.h"
#include "base/ui/scope.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "root_rig.h"
#include "run_loop.h"
#include "safety/ui/notification_settings.h"
#include "safety/ui/safety_scope.h"
#include "terms/terms_store.h"

namespace qv::app {
namespace {

struct ViewScopes : ::testing::Test, testing::RootRig {};

// Up the parent chain, across dialogs' windows.
// Along the scope chain: a modal lies in the window-wide overlay but finds
// its scopes from the navigator up.
bool below(const QWidget* ancestor, const QWidget* widget) {
  for (const QWidget* w = widget; w; w = ui::scopeParentOf(w)) {
    if (w == ancestor) return true;
  }
  return false;
}

TEST_F(ViewScopes, ScreensReachTheLiveAccessAndTheNotificationPrefsUntilDisposal) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  QWidget* main = view.mainArea();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(state.notifications(), nullptr);
  ASSERT_NE(state.notifications()->prefsView(), nullptr);
  EXPECT_EQ(safety_ui::NotificationPrefsScope::maybeOf(main), state.notifications()->prefsView());
  ASSERT_NE(state.accounts()->liveAccess(), nullptr);
  EXPECT_EQ(account_ui::LiveAccessScope::maybeOf(main), state.accounts()->liveAccess());

  // Outside in: live access, notification preferences, safety.
  safety_ui::NotificationPrefsScope* prefs = safety_ui::NotificationPrefsScope::nearest(main);
  ASSERT_NE(prefs, nullptr);
  EXPECT_TRUE(prefs->isAncestorOf(state.safetyScope()));
  EXPECT_NE(dynamic_cast<account_ui::LiveAccessScope*>(prefs->parentWidget()), nullptr);

  // The settings dialog opened from the main screen shows "Notifications".
  ASSERT_NE(state.mainScreen(), nullptr);
  // The dialog builds its sections once shown, past the accepted terms.
  ASSERT_TRUE(testing::eventually([&] { return state.termsStore()->loaded(); }));
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.show();
  state.mainScreen()->actions().openSettings();
  QPointer<QWidget> section;
  ASSERT_TRUE(testing::eventually([&] {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == "notification-settings" && below(prefs, w)) section = w;
    }
    return section != nullptr;
  }));
  EXPECT_FALSE(section->isHidden());

  state.dispose();
  EXPECT_EQ(safety_ui::NotificationPrefsScope::maybeOf(main), nullptr);
  EXPECT_EQ(account_ui::LiveAccessScope::maybeOf(main), nullptr);
  // The dialog goes with the home, or its section hides.
  EXPECT_TRUE(!section || section->isHidden());
}

}  // namespace
}  // namespace qv::app
