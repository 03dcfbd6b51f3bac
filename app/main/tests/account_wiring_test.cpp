// The composition root's account steps: the screen name follows the account.
#include <gtest/gtest.h>

#include <memory>

#include "accounts/account_controller.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/qt_scheduler.h"
#include "fake_app_host.h"
#include "feature_api/feature_host.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/notification_wiring.h"
#include "notifications/notification_prefs.h"
#include "notifications/push_token_sync.h"
#include "persistence/app_persistence.h"
#include "profile/screen_name_service.h"
#include "run_loop.h"
#include "terms/terms_store.h"

namespace qv::app {
namespace {

// Runs the whole root against a scripted account service and follows one sign-in and sign-out. The
// screen name, the rail label and the user name given to features must change together and then
// return to the guest's. Accepting the terms afterwards brings up the push token sync, which is
// null until then.
TEST(AccountWiringTest, SigningInLocksTheScreenNameAndSetsTheHostsUserName) {
  testing::FakeAppHost host;
  persistence::NativeAppPersistence plain(host.messenger());
  // Written before the root exists, so its start-up finds a saved name and the test knows which
  // one must return after the logout.
  QCoro::waitFor(plain.write(profile::ScreenNameService::kNameKey, "Guest123456"));
  QCoro::waitFor(plain.write(profile::ScreenNameService::kGuestKey, ""));
  base::QtScheduler scheduler;
  base::RealClock clock;
  auto api = std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  QuorvantaAppProps props;
  props.accountApi = api;
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_NE(state.accounts(), nullptr);
  profile::ScreenNameService& names = *state.accounts()->screenName();
  account::AccountController& accounts = *state.accounts()->controller();
  // start() returns before the name and the account have loaded; signing in earlier would leave
  // the guest checks below to chance.
  ASSERT_TRUE(testing::eventually([&] {
    return names.loaded() && std::holds_alternative<account::SignedOut>(accounts.state());
  }));
  EXPECT_EQ(names.name(), "Guest123456");
  EXPECT_EQ(state.accounts()->accountRailLabel(), "Log in");
  EXPECT_TRUE(state.accounts()->accountsActiveHere()) << "the built-in server is the accounts host";

  QCoro::waitFor(accounts.login("ann", "pw"));
  ASSERT_TRUE(testing::eventually([&] { return names.name() == "ann"; }));
  EXPECT_EQ(state.featureHost()->accountUsername(), "ann");
  EXPECT_EQ(state.accounts()->accountRailLabel(), "Account");

  QCoro::waitFor(accounts.logout());
  // The guest's own name comes back, so taking the account's name must not lose the saved one.
  ASSERT_TRUE(testing::eventually([&] { return names.name() == "Guest123456"; }));
  EXPECT_EQ(state.featureHost()->accountUsername(), std::nullopt);

  // The push tokens start once the terms are accepted; the preferences are
  // there from the start, at their defaults.
  ASSERT_NE(state.notifications(), nullptr);
  ASSERT_NE(state.notifications()->prefs(), nullptr);
  EXPECT_EQ(state.notifications()->prefs()->prefs(), notifications::NotificationPrefs{});
  QCoro::waitFor(state.termsStore()->accept());
  ASSERT_TRUE(testing::eventually([&] { return state.notifications()->pushTokens() != nullptr; }));
  // This desktop's "wns" token fills no slot.
  EXPECT_FALSE(state.notifications()->pushTokens()->current().anyFilled());
  state.dispose();
  // The acceptance is in a store that outlives this test; left there, a later test would start
  // with the terms already accepted.
  QCoro::waitFor(plain.remove("module.terms.state.v1"));
}

}  // namespace
}  // namespace qv::app
