#pragma once
// The composition root's account side: the screen name and presence, the
// account session store and controller, and what follows the account state
// (the feature host's user name, the screen name lock). Built and disposed
// by the root in its fixed steps; main event loop only.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "base/subscription.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::persistence {
struct AppPersistenceProviders;
}
namespace qv::feature {
class FeatureHost;
}
namespace qv::account {
class AccountApi;
class AccountController;
class AccountSessionStore;
}  // namespace qv::account
namespace qv::profile {
class ScreenNameService;
class ScreenNameSync;
}  // namespace qv::profile

namespace qv::app {

class AccountWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    const base::Clock& clock;
    const persistence::AppPersistenceProviders& stores;
    std::shared_ptr<account::AccountApi> api;
    // The accounts host: the built-in server's host.
    std::string accountsHost;
    // The installation's client id once known.
    std::function<std::optional<std::string>()> clientId;
    // The host of the server in use (the applied, else the selected one).
    std::function<std::optional<std::string>()> serverHost;
    std::function<feature::FeatureHost*()> featureHost;
    // On entering the signed-in state, and on leaving it (sign-out,
    // verification or deletion pending): the push tokens follow.
    std::function<void()> signedIn;
    std::function<void()> leftSignedIn;
  };

  explicit AccountWiring(Context context);
  ~AccountWiring();
  AccountWiring(const AccountWiring&) = delete;
  AccountWiring& operator=(const AccountWiring&) = delete;

  // Step screenName: the service, loaded in the background, then its sync.
  void createScreenName();
  // Step attentionAccountsAudioPrefs: the store and controller, started.
  void initAccounts();
  // Disposal step accountsAndScreenName.
  void dispose();

  account::AccountController* controller() const { return controller_.get(); }
  profile::ScreenNameService* screenName() const { return screenName_.get(); }
  // "Account" while signed in (or before the accounts exist), else "Log in".
  std::string accountRailLabel() const;
  bool accountsActiveHere() const;

 private:
  void onAccountState();
  QCoro::Task<> loadScreenName();

  Context context_;
  std::shared_ptr<profile::ScreenNameService> screenName_;
  std::unique_ptr<profile::ScreenNameSync> screenNameSync_;
  std::shared_ptr<account::AccountSessionStore> store_;
  std::shared_ptr<account::AccountController> controller_;
  base::Subscription accountStates_;
  bool wasSignedIn_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
