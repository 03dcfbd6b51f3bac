#include "main/account_wiring.h"

#include <utility>

#include "base/detached_task.h"
#include "feature_api/feature_host.h"
#include "main/features/account/account_controller.h"
#include "main/features/account/account_session_store.h"
#include "main/features/profile/screen_name_service.h"
#include "main/features/servers/server_origin.h"
#include "persistence/app_persistence_providers.h"

namespace qv::app {

AccountWiring::AccountWiring(Context context) : context_(std::move(context)) {}

AccountWiring::~AccountWiring() {
  dispose();
}

void AccountWiring::createScreenName() {
  screenName_ = std::make_shared<profile::ScreenNameService>(context_.stores.plain);
  base::runDetached(loadScreenName(), "screen name load");
}

QCoro::Task<> AccountWiring::loadScreenName() {
  auto alive = guard_.token();
  auto service = screenName_;
  auto loading = service->load();
  co_await std::move(loading);
  if (!alive) co_return;
  // The join name, room chat, room presence, the session's display name and
  // the friends presence join as their services land.
  screenNameSync_ = std::make_unique<profile::ScreenNameSync>(service, profile::ScreenNameSinks{});
  screenNameSync_->push();
}

void AccountWiring::initAccounts() {
  store_ = std::make_shared<account::AccountSessionStore>(context_.stores.secrets);
  account::AccountController::Options options;
  options.deviceId = context_.clientId;
  controller_ = std::make_shared<account::AccountController>(
      context_.api, store_, context_.scheduler, context_.clock, std::move(options));
  accountStates_ = controller_->states().subscribe([this] { onAccountState(); });
  // A stored account token is confirmed with the server; the welcome page
  // is offered after it once the home has one.
  base::runDetached(controller_->start(), "account start");
}

void AccountWiring::onAccountState() {
  if (!controller_) return;
  const account::AccountState& next = controller_->state();
  // Friends, the microphone notice, push tokens, the overlay's messages and
  // the live hang-up join here as their services land.
  const auto* signedIn = std::get_if<account::SignedIn>(&next);
  if (feature::FeatureHost* host = context_.featureHost ? context_.featureHost() : nullptr) {
    host->setAccountUsername(signedIn ? std::optional<std::string>(signedIn->account.username)
                                      : std::nullopt);
  }
  const bool leaving = std::holds_alternative<account::SignedOut>(next) ||
                       std::holds_alternative<account::VerificationPending>(next) ||
                       std::holds_alternative<account::DeletionPending>(next);
  if (signedIn) {
    // Forced on every signed-in state, as on every server switch.
    if (context_.signedIn) context_.signedIn();
    wasSignedIn_ = true;
  } else if (leaving) {
    if (wasSignedIn_ && context_.leftSignedIn) context_.leftSignedIn();
    wasSignedIn_ = false;
  }
  if (!screenName_) return;
  if (signedIn) {
    base::runDetached(screenName_->lockTo(signedIn->account.username), "screen name lock");
  } else if (std::holds_alternative<account::SignedOut>(next) ||
             std::holds_alternative<account::VerificationPending>(next) ||
             std::holds_alternative<account::DeletionPending>(next)) {
    base::runDetached(screenName_->lockTo(std::nullopt), "screen name release");
  }
}

std::string AccountWiring::accountRailLabel() const {
  if (!controller_ || std::holds_alternative<account::SignedIn>(controller_->state())) {
    return "Account";
  }
  return "Log in";
}

bool AccountWiring::accountsActiveHere() const {
  const auto host = context_.serverHost ? context_.serverHost() : std::nullopt;
  return host && servers::asciiLower(*host) == servers::asciiLower(context_.accountsHost);
}

void AccountWiring::dispose() {
  guard_.invalidate();
  accountStates_.cancel();
  if (screenNameSync_) screenNameSync_->dispose();
  if (controller_) controller_->dispose();
}

}  // namespace qv::app
