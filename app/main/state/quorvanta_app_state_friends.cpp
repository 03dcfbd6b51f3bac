// The composition root's friends and documents: the wiring object, what it
// reads from the root, and the connection it uses on the server in use.
#include <QDebug>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/friend_calls_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/server_wiring.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "profile/screen_name_service.h"
#include "v2_client/v2_connection.h"

namespace qv::app {

void QuorvantaAppState::createFriends() {
  // Its own scheduler and clock: the friends session's last binding may
  // finish after the root is gone.
  auto scheduler = std::make_shared<base::QtScheduler>();
  auto clock = std::make_shared<base::RealClock>();
  FriendsWiring::Context context{*scheduler, *clock, *persistence_->plain};
  context.keep = {scheduler, clock, persistence_->plain};
  context.accountDocs = accountDocs_.get();
  context.accountState = [this]() -> const account::AccountState* {
    account::AccountController* controller = accounts_ ? accounts_->controller() : nullptr;
    return controller ? &controller->state() : nullptr;
  };
  context.accountsActiveHere = [this] { return accounts_ && accounts_->accountsActiveHere(); };
  context.originServicesStarted = [this] { return servers_ && servers_->originServicesStarted(); };
  context.connection = [this] { return friendsLink(); };
  context.safetyReady = [this] { return safetyReady_; };
  context.isBlocked = [this](const std::string& id) { return isBlocked(id); };
  context.presence = [this] {
    profile::ScreenNameService* name = accounts_ ? accounts_->screenName() : nullptr;
    return name ? name->status() : profile::PresenceStatus::online;
  };
  context.viewShown = [this] { return !disposed(); };
  context.debug = [](const std::string& line) { qDebug().noquote() << line.c_str(); };
  context.welcome = [this](v2::ConversationsClient& client, const proto::SysWelcome& welcome) {
    if (!friendCalls_) return;
    // The client may go while the key loads: look it up again before use.
    auto current = [this, raw = &client]() -> v2::ConversationsClient* {
      return friends_ && friends_->conversationsClient() == raw ? raw : nullptr;
    };
    base::runDetached(friendCalls_->registerLeanKey(std::move(current), welcome),
                      "lean key registration");
  };
  context.linkSignedIn = [this](bool signedIn) {
    if (linkSignedIn_ != signedIn) setLinkSignedIn(signedIn);
  };
  context.bindCalls = [this](conv::ConversationsService* service) {
    if (friendCalls_) friendCalls_->bind(service);
  };
  context.gamesPort = [this](v2::GamesClient* client) {
    if (featureHost_) featureHost_->setGameStatePort(client);
  };
  friends_ = std::make_shared<FriendsWiring>(std::move(context));
  friends_->initDocs();
}

void QuorvantaAppState::followFriends() {
  if (!friends_ || !servers_) return;
  friendsFollow_.push_back(servers_->originServicesMoved().subscribe(
      [this](const servers::ServerEntry&) { syncFriends(); }));
  friendsFollow_.push_back(servers_->originServicesStopped().subscribe([this] { syncFriends(); }));
  syncFriends();
}

v2::V2Connection* QuorvantaAppState::friendsLink() {
  // The friends use the shared live connection of the applied server; it
  // closes when the origin services stop, after the friends let go of it.
  if (disposed() || !servers_ || !servers_->originServicesStarted()) return nullptr;
  return sharedV2Link();
}

void QuorvantaAppState::syncFriends() {
  if (!friends_ || disposed()) return;
  friends_->syncFriends();
}

void QuorvantaAppState::disposeFriends() {
  friendsFollow_.clear();
  if (!friends_) return;
  // The shared connection outlives this: it closes at its own later step.
  auto run = [](std::shared_ptr<FriendsWiring> friends) -> QCoro::Task<> {
    co_await friends->disposeFriends();
  };
  base::runDetached(run(friends_), "friends dispose");
}

}  // namespace qv::app
