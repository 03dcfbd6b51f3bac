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

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "profile/screen_name_service.h"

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
namespace qv::account {
class AccountLiveAccess;
class AccountLiveAuth;
class ExternalUrlOpener;
struct AccountLink;
enum class AccountStart;
}  // namespace qv::account
namespace qv::ui {
class Navigator;
class Route;
}  // namespace qv::ui
namespace qv::terms {
class TermsStore;
}
namespace qv::v2 {
struct V2Refusal;
}
class QWidget;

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
    // After every account state change (the friends follow).
    std::function<void()> stateChanged;

    // The screens' side; each may be missing until its neighbour lands.
    // The root navigator (pages and its overlay for dialogs).
    std::function<ui::Navigator*()> navigator;
    // Runs the function after the next drawn frame; `request` also asks
    // for that frame.
    std::function<void(std::function<void()> fn, bool request)> afterFrame;
    // The local terms check of "Watch a stream" (true: accepted).
    std::function<QCoro::Task<bool>()> ensureLocalTerms;
    // Shows a page as the main page "main:account" and takes it (the home's
    // seam); false: no home yet, the flow opens over the application.
    std::function<bool(QWidget* page)> showMainPage;
    // Pops every route above the first and selects the built-in server.
    std::function<void()> goToServerHome;
    // Hangs up a live voice session (not an HLS-only listen).
    std::function<void()> hangUpLive;
    // When the account state's kind changes (the microphone notice of the
    // earlier state no longer applies).
    std::function<void()> kindChanged;
    std::function<const terms::TermsStore*()> terms;
    std::shared_ptr<account::ExternalUrlOpener> opener;
    // Where the screen name and presence status go; none sends nowhere.
    std::function<profile::ScreenNameSinks()> screenNameSinks;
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
  account::AccountLiveAuth* liveAuth() const { return liveAuth_.get(); }
  account::AccountLiveAccess* liveAccess() const { return liveAccess_.get(); }
  bool welcomeShowing() const { return welcomeShowing_; }
  // True once the start-up has decided whether the welcome page shows (it
  // is then on the navigator, or it is not wanted); announced on change.
  bool welcomeSettled() const { return welcomeSettled_; }
  base::Broadcast<>& welcomeSettledChanges() { return welcomeSettledChanged_; }
  bool guestChosen() const { return guestChosen_; }

  // Offers the welcome page when a signed-out user is on the accounts host.
  QCoro::Task<> maybeShowWelcome();
  // The account flow: over the application, or as the main page.
  QCoro::Task<> openAccount(account::AccountStart start, bool closeOnSignedIn);
  // An account link from the deep-link intake (waits up to 31 frames for the
  // navigator).
  void handleAccountLink(account::AccountLink link, int retriesLeft = 30);
  // True when the link was an account link of the accounts host.
  bool handleDeepLink(const std::string& uri);
  QCoro::Task<> promptLiveAccount();
  void onLiveRefusal(v2::V2Refusal refusal);
  profile::ScreenNameService* screenName() const { return screenName_.get(); }
  // "Account" while signed in (or before the accounts exist), else "Log in".
  std::string accountRailLabel() const;
  bool accountsActiveHere() const;

 private:
  void onAccountState();
  QCoro::Task<> loadScreenName();
  QCoro::Task<> welcomeAction(account::AccountStart start);
  QCoro::Task<> watchStream();
  void removeWelcome();
  void showAccountLink(const account::AccountLink& link);
  QCoro::Task<> pushPage(const QString& name, std::function<QWidget*(QWidget*)> build);
  ui::Navigator* navigator() const { return context_.navigator ? context_.navigator() : nullptr; }

  Context context_;
  std::shared_ptr<profile::ScreenNameService> screenName_;
  std::unique_ptr<profile::ScreenNameSync> screenNameSync_;
  std::shared_ptr<account::AccountSessionStore> store_;
  std::shared_ptr<account::AccountController> controller_;
  base::Subscription accountStates_;
  bool wasSignedIn_ = false;
  // The kind of the last account state seen (its variant index).
  std::optional<std::size_t> lastKind_;
  bool lastSignedIn_ = false;
  std::shared_ptr<account::AccountLiveAuth> liveAuth_;
  std::unique_ptr<account::AccountLiveAccess> liveAccess_;
  bool welcomeShowing_ = false;
  bool welcomeSettled_ = false;
  base::Broadcast<> welcomeSettledChanged_;
  bool guestChosen_ = false;
  bool welcomePending_ = false;
  ui::Route* welcomeRoute_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
