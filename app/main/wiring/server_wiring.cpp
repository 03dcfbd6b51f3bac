/*
 * Keeps two servers in step: the one selected in the controller's list and the applied one, whose
 * services are running. Each list change passes through a filter that either just refreshes the
 * applied copy, puts the selection back, or starts an activation, which waits for membership and
 * the terms gate and then starts or swaps the services. The services themselves are subscribers of
 * the origin moved and stopped events, so the order of joining is the order of starting and
 * stopping. Coroutines take a guard token before their first wait and test it afterwards, because
 * teardown can happen in between. The controller has to exist before the member authority, and
 * both controller and status before they are followed.
 */
#include "main/wiring/server_wiring.h"

#include <QLabel>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/scheduler.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "engine/event_channel.h"
#include "lifecycle/app_lifecycle_hook.h"
#include "localization/quorvanta_app_localizations.h"
#include "main/client_id.h"
#include "net/connection_log.h"
#include "persistence/app_persistence_providers.h"
#include "servers/app_links_source.h"
#include "servers/invite_api.h"
#include "servers/local_discovery.h"
#include "servers/member_api.h"
#include "servers/member_authority.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "servers/server_status_service.h"
#include "servers/server_v2_endpoint.h"
#include "servers/url_scheme_registration.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {
// The runner's deep-links plug-in streams the links later launches hand over.
constexpr const char* kDeepLinksChannel = "quorvanta/deep_links/events";
// Counts bytes, not characters: a link of exactly 2048 bytes still passes, one of 2049 is dropped
// without a trace.
constexpr std::size_t kMaxHandedLinkBytes = 2048;
}  // namespace

// clientId_ is read from context_, since the parameter has already been moved from. That relies on
// context_ being declared before clientId_ in the class.
ServerWiring::ServerWiring(Context context)
    : context_(std::move(context)), clientId_(context_.clientId) {
  // An empty origin and a text that cannot be normalised end the same way: no value here, so the
  // standard origin becomes the public live server.
  const auto configured = context_.liveOrigin.empty()
                              ? std::nullopt
                              : servers::normalizeServerEndpointText(context_.liveOrigin);
  standardOrigin_ = configured ? *configured : servers::liveServerUri();
}

ServerWiring::~ServerWiring() = default;

// Builds store, invite API and controller in the order they depend on each other, all on
// standardOrigin_, which the constructor has settled. Setting applied_ at the end starts nothing;
// it only gives serverInUse() and the titles an answer before the first activation.
void ServerWiring::createController() {
  // The shell's built-in server always lives on the standard origin.
  const servers::DefaultServer shell{std::string(servers::kBuiltInServerId),
                                     context_.defaultServerName, standardOrigin_};
  store_ = std::make_shared<servers::ServerListStore>(
      context_.stores.plain, context_.stores.secrets, context_.clock,
      servers::resolveDefaultServer(shell, standardOrigin_));
  invites_ = std::make_shared<servers::IoInviteApi>(standardOrigin_.host());
  controller_ = std::make_shared<servers::ServerController>(store_, invites_, context_.clock,
                                                            standardOrigin_);
  controller_->setLockPredicate([this] { return activityRunning(); });
  // The controller was handed invites_, so a strong pointer captured here could tie the two into a
  // cycle that never frees. Once the controller is gone, the answer is that no host is saved.
  invites_->setSavedHostQuery([controller = std::weak_ptr(controller_)](const std::string& host) {
    const auto c = controller.lock();
    return c && c->hasSavedHost(host);
  });
  // The server in use until an activation applies another.
  applied_ = controller_->selected();
}

// Needs controller_. The client id and display name go in as callbacks, not values, because
// clientId_ can still be empty at this point and is filled in later by ensureClientId().
void ServerWiring::createMemberAuthority() {
  authority_ = std::make_shared<servers::MemberAuthority>(
      std::make_shared<servers::IoMemberApi>(), [this] { return clientId_; },
      [this] { return displayName(); }, controller_, context_.scheduler, context_.clock);
  // These credentials follow the server in use: the id is looked up at each request and falls back
  // to the built-in one. newConnection() instead makes credentials pinned to a single server id.
  credentials_ = authority_->credentials([this] {
    const auto server = serverInUse();
    return server ? server->id : std::string(servers::kBuiltInServerId);
  });
}

std::string ServerWiring::displayName() const {
  return context_.displayName ? context_.displayName() : std::string();
}

// A member name held for the applied server wins over the usual name. It is read from the applied_
// copy, not from the controller's list.
std::string ServerWiring::joinName(std::string usual) const {
  if (applied_ && applied_->memberName) return *applied_->memberName;
  return usual;
}

void ServerWiring::followAuthorityEvents() {
  authEvents_ = authority_->events().subscribe(
      [this](const servers::MemberAuthEvent& event) { onAuthEvent(event); });
}

void ServerWiring::createStatus() {
  status_ = std::make_unique<servers::ServerStatusService>();
}

// Dereferences both controller_ and status_ unchecked, so createController() and createStatus()
// come first.
void ServerWiring::followControllerAndStatus() {
  listChanges_ = controller_->changes().subscribe([this] { applySelectedServer(); });
  statusChanges_ = status_->changes().subscribe([this] { onStatusChanged(); });
  adoptions_ = controller_->adoptions().subscribe(
      [this](const servers::ServerAdoption& adoption) { onAdoption(adoption); });
}

// links_ is created before the listener, whose callback keeps a raw pointer to it. The listener
// therefore has to go before links_ does; disposeListenersAndStatus() resets it early.
void ServerWiring::startDeepLinksAndLocalDiscovery() {
  links_ = std::make_unique<servers::AppLinksSource>(context_.arguments);
  if (context_.messenger) {
    // The text comes from another process: only a bounded string goes on,
    // and the link readers decide what it is.
    handedLinks_ = std::make_unique<engine::EventStreamListener>(
        *context_.messenger, kDeepLinksChannel,
        [links = links_.get()](const engine::StreamEvent& e) {
          if (e.kind != engine::StreamEvent::Kind::event) return;
          const std::string* link = e.value.get<std::string>();
          if (link && !link->empty() && link->size() <= kMaxHandedLinkBytes) links->deliver(*link);
        });
  }
  // Registered at every start, not waited for; failures are only logged.
  if (!context_.executable.empty()) {
    servers::SchemeRegistration registration;
    registration.executable = context_.executable;
    registration.runner = context_.schemeRunner;
    registration.applications = context_.applications;
    base::runDetached(servers::registerUrlScheme(std::move(registration)),
                      "URL scheme registration");
  }
  localDiscovery_ = std::make_shared<servers::LocalDiscovery>(
      controller_, [this] { return clientId_; }, [this] { return displayName(); });
}

// The hooks capture this and may fire early or late in the app's life, hence the checks on each
// member. Discovery also waits for originStarted_, so a resume during startup does not run ahead
// of the check that startServerAuth() makes itself.
void ServerWiring::attachLifecycle(LifecycleSeams& seams) {
  seams.reconnectServerStatus = [this] {
    if (status_) status_->reconnectAll();
  };
  seams.checkLocalDiscovery = [this] {
    if (controller_ && applied_ && originStarted_) {
      base::runDetached(checkLocalDiscovery(), "local test server");
    }
  };
}

// The guard goes first, so a coroutine that resumes from here on stops at its token test. The
// subscriptions are cancelled next, so that disposing the status service and stopping the origin
// services cannot call back into this object through them.
void ServerWiring::disposeListenersAndStatus() {
  guard_.invalidate();
  handedLinks_.reset();
  listChanges_.cancel();
  statusChanges_.cancel();
  adoptions_.cancel();
  authEvents_.cancel();
  if (status_) status_->dispose();
  if (originStarted_) stopOriginServices();
}

// The authority was built on the controller, so it is disposed of first.
void ServerWiring::disposeAuthorityAndController() {
  if (authority_) authority_->dispose();
  if (controller_) controller_->dispose();
}

// Returns at once when an id is known. Two overlapping calls can both reach the load, so emptiness
// is tested again after the wait: the first result stays, and the id does not change under code
// that has already used it.
QCoro::Task<> ServerWiring::ensureClientId() {
  if (!clientId_.empty()) co_return;
  auto alive = guard_.token();
  auto loading = loadOrCreateClientId(*context_.stores.plain);
  std::string id = co_await std::move(loading);
  if (alive && clientId_.empty()) clientId_ = std::move(id);
}

// The startup sequence: client id, saved list, activation of the selected server, then the
// authority's own run and the local discovery. The id comes first because the member requests and
// connections read it through callbacks. The authority starts even when the activation ended in a
// problem.
QCoro::Task<> ServerWiring::startServerAuth() {
  auto alive = guard_.token();
  auto identifying = ensureClientId();
  co_await std::move(identifying);
  if (!alive) co_return;
  try {
    auto loading = controller_->load();
    co_await std::move(loading);
  } catch (...) {
    // The built-in server is still there.
  }
  if (!alive) co_return;
  // The listeners run inside this call and may tear the wiring down, which is why the token is
  // tested again right after it.
  listLoaded_.emit();
  if (!alive) co_return;
  // Loading can bring a different selection than the one createController() saw, so applied_ is
  // read anew.
  applied_ = controller_->selected();
  auto activating = activateServer(*applied_);
  co_await std::move(activating);
  if (!alive) co_return;
  authority_->start();
  auto checking = checkLocalDiscovery();
  co_await std::move(checking);
}

// Prefers the list's current entry for the applied id, so an edited name or address shows at once.
// If that server has just left the list, the stored copy answers; only without any applied server
// does the selection count.
std::optional<servers::ServerEntry> ServerWiring::serverInUse() const {
  if (applied_) {
    if (controller_) {
      if (auto current = controller_->byId(applied_->id)) return current;
    }
    return applied_;
  }
  if (controller_) return controller_->selected();
  return std::nullopt;
}

// Gives null for an id that is not in the list. The credentials are kept per server id and shared
// by later connections to it; the config takes only a raw pointer, so serverCredentials_ has to
// outlive the connections.
std::unique_ptr<v2::V2Connection> ServerWiring::newConnection(const std::string& serverId) {
  if (!controller_ || !authority_ || !controller_->byId(serverId)) return nullptr;
  auto& credentials = serverCredentials_[serverId];
  if (!credentials) credentials = authority_->credentials([serverId] { return serverId; });
  v2::V2ConnectionConfig config;
  config.credentials = credentials.get();
  config.clientId = [this] { return QString::fromStdString(clientId_); };
  std::weak_ptr<servers::ServerController> controller = controller_;
  base::Clock* clock = &context_.clock;
  // Looked up each time the connection asks, so a changed address or token is used from the next
  // request on. The weak pointer keeps a connection from holding the controller alive.
  config.endpoint = [controller, serverId, clock] {
    const auto owner = controller.lock();
    const auto entry = owner ? owner->byId(serverId) : std::nullopt;
    // A removed server has no endpoint left: the cycle fails to connect.
    if (!entry) return v2::V2Endpoint{};
    return servers::v2Endpoint(*entry, clock->nowMs());
  };
  config.scheduler = &context_.scheduler;
  config.clock = clock;
  return std::make_unique<v2::V2Connection>(std::move(config));
}

// Unlike the overload taking an id, this one also serves a server that is not in the list.
std::unique_ptr<v2::V2Connection> ServerWiring::newConnection(const servers::ServerEntry& entry,
                                                              LiveConnectionOptions options) {
  if (!controller_ || !authority_) return nullptr;
  const std::string serverId = entry.id;
  auto& credentials = serverCredentials_[serverId];
  if (!credentials) credentials = authority_->credentials([serverId] { return serverId; });
  v2::V2ConnectionConfig config;
  config.credentials = credentials.get();
  config.clientId = [this] { return QString::fromStdString(clientId_); };
  std::weak_ptr<servers::ServerController> controller = controller_;
  base::Clock* clock = &context_.clock;
  // The listed entry wins while there is one; otherwise the copy given at creation is used, so
  // removal from the list does not take the endpoint away.
  config.endpoint = [controller, entry, clock] {
    const auto owner = controller.lock();
    const auto current = owner ? owner->byId(entry.id) : std::nullopt;
    return servers::v2Endpoint(current ? *current : entry, clock->nowMs());
  };
  config.followAccount = options.followAccount;
  config.accountAuth = options.accountAuth;
  // Wrapped only when a handler was given, so the config keeps its own default otherwise. The
  // wrapper adds the list id, which the notice's receiver needs to tell its servers apart.
  if (options.onPrimaryHost) {
    config.onPrimaryHost = [serverId, handler = std::move(options.onPrimaryHost)](
                               const v2::PrimaryHostNotice& notice) { handler(serverId, notice); };
  }
  config.onUnreadable = std::move(options.onUnreadable);
  config.linkPolicy = std::move(options.quic);
  config.scheduler = &context_.scheduler;
  config.clock = clock;
  return std::make_unique<v2::V2Connection>(std::move(config));
}

// Matches the wire id, which is separate from the list id that byId() takes. The first match wins.
std::optional<std::string> ServerWiring::listedServerName(const std::string& wireId) const {
  if (!controller_) return std::nullopt;
  for (const auto& e : controller_->servers()) {
    if (e.wireServerId() == wireId) return e.displayName();
  }
  return std::nullopt;
}

std::string ServerWiring::serverTitle() const {
  const auto server = serverInUse();
  return server ? server->displayName() : std::string();
}

// Names the server being switched to. With A applied and B selected it gives B until the
// activation applies B or sets a problem; a problem means nothing is connecting any more.
std::optional<std::string> ServerWiring::connectingServerId() const {
  if (!controller_ || !applied_ || problem_) return std::nullopt;
  const servers::ServerEntry& selected = controller_->selected();
  if (selected.id == applied_->id) return std::nullopt;
  return selected.id;
}

// A server without a recorded status counts as connecting, not as unavailable.
ServerStatusKind ServerWiring::statusKindOf(const std::string& id) const {
  const auto it = statusKinds_.find(id);
  return it == statusKinds_.end() ? ServerStatusKind::connecting : it->second;
}

void ServerWiring::setProblem(std::optional<servers::ServerAuthProblem> problem) {
  problem_ = std::move(problem);
  changes_.emit();
}

// Takes the entry by value, since callers pass applied_ or problem_->entry, both of which can
// change while this waits. The applied server is replaced only after membership is ready and the
// terms are accepted; until then the previous server's services keep running.
QCoro::Task<> ServerWiring::activateServer(servers::ServerEntry entry) {
  auto alive = guard_.token();
  // The latest activation wins. If A takes serial 1 and B then takes 2, A finds 1 != 2 when its
  // wait ends and leaves without touching anything.
  const std::uint64_t serial = ++activationSerial_;
  auto readying = authority_->ensureReady(entry.id);
  const servers::MemberAuthPhase phase = co_await std::move(readying);
  if (!alive || serial != activationSerial_) co_return;
  // The list may have changed during the wait, so the entry is read again; the passed copy stands
  // in if it was removed.
  const servers::ServerEntry current = controller_->byId(entry.id).value_or(entry);
  if (phase != servers::MemberAuthPhase::ready) {
    std::optional<std::string> storageError;
    if (phase == servers::MemberAuthPhase::storageFailed) {
      storageError = authority_->storageErrorOf(current.id).value_or("unknown");
    }
    const QuorvantaAppLocalizationsEn texts;
    context_.log().add(storageError ? texts.memberStorageFailed(*storageError)
                                    : "Joining " + current.displayName() + " at " +
                                          current.endpoint.toString() + ": " +
                                          std::string(servers::memberAuthPhaseName(phase)) + ".");
    setProblem(servers::ServerAuthProblem{current, phase, storageError});
    co_return;
  }
  // applySelectedServer() made this test too, but a call or room can have begun while membership
  // was being readied. Activating the applied server itself is let through.
  if (originStarted_ && applied_ && applied_->id != current.id && activityRunning()) {
    // A server change never happens during a call or room.
    auto restoring = controller_->restoreSelection(applied_->id);
    co_await std::move(restoring);
    co_return;
  }
  if (serverTermsGate_) {
    auto gating = serverTermsGate_(current);
    const servers::TermsRefusal refusal = co_await std::move(gating);
    if (!alive) co_return;
    if (refusal != servers::TermsRefusal::none) {
      // Declined or not checked: the banner's "Retry" runs the activation
      // again; the previous server's services keep running.
      setProblem(servers::ServerAuthProblem{current, servers::MemberAuthPhase::unreachable,
                                            std::nullopt, refusal});
      co_return;
    }
    if (serial != activationSerial_) co_return;
  }
  if (problem_) setProblem(std::nullopt);
  if (originStarted_) {
    swapServer(current);
  } else {
    // Has to be set before the start, which announces *applied_ to the subscribers.
    applied_ = current;
    startOriginServices();
  }
}

// Runs on every list change and decides whether it calls for an activation. Edits that leave the
// applied server in place end here with a refreshed copy at most.
void ServerWiring::applySelectedServer() {
  if (!guard_.token() || !controller_) return;
  const servers::ServerEntry selected = controller_->selected();
  if (originStarted_) {
    // Compares with the entry stored in the problem. If the invite problem was raised with one
    // member token and the selected entry now carries another, the user has redeemed a new invite;
    // an unchanged token falls through to the ordinary checks.
    const bool reinvited = problem_ &&
                           problem_->phase == servers::MemberAuthPhase::inviteRequired &&
                           problem_->entry.id == selected.id && selected.hasToken() &&
                           selected.memberToken != problem_->entry.memberToken;
    if (reinvited) {
      // A new invite was redeemed for the server: its member state starts over.
      authority_->forget(selected.id);
    } else {
      // A moved address is still the same server. Applied at h1, with the selection now at h2 and
      // its previous endpoint h1, only the copy is refreshed and the running services stay up.
      if (applied_ && applied_->id == selected.id &&
          (applied_->endpoint == selected.endpoint ||
           (selected.previousEndpoint && *selected.previousEndpoint == applied_->endpoint))) {
        applied_ = selected;
        return;
      }
      // The selection goes back to the applied server, so the list does not show one server while
      // the call or room runs on another.
      if (activityRunning()) {
        if (applied_) base::runDetached(controller_->restoreSelection(applied_->id), "selection");
        return;
      }
    }
  } else {
    // Before the services have started there is nothing to protect, so a new selection is applied
    // right away and the activation follows.
    if (applied_ && applied_->id == selected.id && applied_->endpoint == selected.endpoint) return;
    applied_ = selected;
  }
  base::runDetached(activateServer(selected), "server activation");
}

// Runs for the first activation only: originStarted_ stays true from here on, even after
// stopOriginServices(), and later activations go through swapServer().
void ServerWiring::startOriginServices() {
  originStarted_ = true;
  // In this order as they join: the room catalogue and HLS source discovery
  // on the applied server's endpoint, room chat with its transport, the
  // notification preferences' refresh, the friends sync.
  if (applied_) originMoved_.emit(*applied_);
  changes_.emit();
}

// applied_ changes before the stop, so subscribers being stopped already see the new server
// through serverInUse(). They have to remember for themselves which server they were on.
void ServerWiring::swapServer(const servers::ServerEntry& entry) {
  applied_ = entry;
  stopOriginServices();
  // The origin-bound services and room chat start again for the new server
  // as they join; then notification preferences, friends and push tokens.
  originMoved_.emit(entry);
  changes_.emit();
}

void ServerWiring::stopOriginServices() {
  // In this order as they join: the HLS token refresher, HLS presence and
  // room presence, the listening state's room, HLS discovery, the room
  // catalogue, room chat, notification preferences back to their defaults,
  // the conversations client, the shared live connection.
  originStopped_.emit();
}

// Rebuilds the kind of each listed server. Only an unavailable status is told apart; the rest are
// recorded as connecting.
void ServerWiring::onStatusChanged() {
  if (!guard_.token() || !controller_ || !status_) return;
  for (const auto& e : controller_->servers()) {
    statusKinds_[e.id] =
        std::holds_alternative<servers::ServerStatusUnavailable>(status_->statusOf(e.id))
            ? ServerStatusKind::unavailable
            : ServerStatusKind::connecting;
  }
  changes_.emit();
}

// Turns the authority's phase changes into the problem shown to the user. The entry is missing
// when the server has left the list; isApplied implies that it is there, which is what makes
// *entry valid below.
void ServerWiring::onAuthEvent(const servers::MemberAuthEvent& event) {
  if (!guard_.token() || !controller_) return;
  const auto entry = controller_->byId(event.serverId);
  const bool isApplied = entry && applied_ && applied_->id == entry->id;
  switch (event.phase) {
    case servers::MemberAuthPhase::ready:
      if (entry && credentialsRenewed_) credentialsRenewed_(entry->wireServerId());
      // Clears only a problem of this same server. A removal stays on show even if a ready event
      // arrives for it later.
      if (problem_ && problem_->entry.id == event.serverId &&
          problem_->phase != servers::MemberAuthPhase::removed) {
        setProblem(std::nullopt);
      }
      break;
    // Nothing is shown from here; an activation that ends in one of these phases reports it from
    // its own result.
    case servers::MemberAuthPhase::joining:
    case servers::MemberAuthPhase::unreachable:
      break;
    case servers::MemberAuthPhase::storageFailed: {
      // A failure on a server other than the applied one is logged but raises no problem.
      const std::string error = authority_->storageErrorOf(event.serverId).value_or("unknown");
      context_.log().add(QuorvantaAppLocalizationsEn().memberStorageFailed(error));
      if (isApplied) setProblem(servers::ServerAuthProblem{*entry, event.phase, error});
      break;
    }
    case servers::MemberAuthPhase::removed:
      base::runDetached(onRemovedFromServer(event.serverId), "removed from server");
      break;
    case servers::MemberAuthPhase::inviteRequired:
      if (isApplied) setProblem(servers::ServerAuthProblem{*entry, event.phase, std::nullopt});
      break;
  }
}

// Ends the call or room first if it runs on the removed server, then drops the server, then tells
// the user. The id is taken by value because the task runs detached and outlives the event it came
// from.
QCoro::Task<> ServerWiring::onRemovedFromServer(std::string serverId) {
  auto alive = guard_.token();
  const auto entry = controller_->byId(serverId);
  if (!entry) co_return;
  if (applied_ && applied_->id == entry->id && activityRunning() && context_.hangUp) {
    try {
      QCoro::Task<> ending = context_.hangUp();
      co_await std::move(ending);
    } catch (...) {
      // The removal goes on; the session's own error is already shown.
    }
    if (!alive) co_return;
  }
  // The built-in server stays in the list. Its services stop if it is the applied one, and the
  // problem marks it as removed.
  if (entry->builtIn) {
    if (applied_ && applied_->id == entry->id && originStarted_) stopOriginServices();
    setProblem(servers::ServerAuthProblem{*entry, servers::MemberAuthPhase::removed, std::nullopt});
  } else {
    // A failed removal does not hold back the dialog that follows.
    try {
      auto removing = controller_->remove(serverId);
      co_await std::move(removing);
    } catch (...) {
    }
  }
  if (!alive || !dialogs_.showRemoved) co_return;
  QCoro::Task<> telling = dialogs_.showRemoved();
  co_await std::move(telling);
}

void ServerWiring::onAdoption(const servers::ServerAdoption& adoption) {
  context_.log().add("Server address updated to " + adoption.to.host() + " (was " +
                     adoption.from.host() + ").");
}

// Answers the banner's button. An invite problem opens the dialog for adding a server, a removal
// has no action, and any other problem activates its server again under a new serial.
void ServerWiring::onAuthProblemAction() {
  if (!problem_) return;
  switch (problem_->phase) {
    case servers::MemberAuthPhase::inviteRequired:
      if (dialogs_.openAddServer) dialogs_.openAddServer();
      break;
    case servers::MemberAuthPhase::removed:
      break;
    default:
      base::runDetached(activateServer(problem_->entry), "server activation");
  }
}

QCoro::Task<> ServerWiring::checkLocalDiscovery() {
  auto alive = guard_.token();
  if (!localDiscovery_) co_return;
  // Tells the discovery whether the app is free of a call or room at this moment.
  auto checking = localDiscovery_->check(!activityRunning());
  const std::optional<std::string> name = co_await std::move(checking);
  if (!name || !alive) co_return;
  context_.log().add("Local test server added: " + *name);
  // Without a navigator the log line above is the only notice of the added server.
  ui::Navigator* navigator = context_.navigator ? context_.navigator() : nullptr;
  if (navigator == nullptr) co_return;
  const QuorvantaAppLocalizationsEn texts;
  navigator->overlay().showMessage(
      QString::fromStdString(texts.serverWiringConnectedToLocalTestServer2(*name)), 6000);
  navigator->overlay().message()->setObjectName("local-server-connected");
}

}  // namespace qv::app
