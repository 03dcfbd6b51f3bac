/*
 * Decides from the account state and the server connection whether friends can run, and builds or
 * tears down what runs over that connection: the conversations, games and documents clients, the
 * mute sync and the session's binding. syncFriends is the entry point for account and connection
 * changes. It ends in a queued session binding, which then starts presence, the unread watch,
 * calls and chat documents. Account document bindings arrive separately and rebuild the chat
 * documents, so documents and service may appear in either order and attachChatDocs joins them.
 * Waiting coroutines recheck the lifetime token, the disposed flag and the current client or
 * generation before they touch shared state. The friends part must be disposed before the
 * documents part.
 */
#include "main/wiring/friends_wiring.h"

#include <chrono>
#include <utility>

#include "account_docs/account_docs.h"
#include "account_docs/doc_namespace.h"
#include "base/detached_task.h"
#include "conversations/chat_docs.h"
#include "conversations/chat_docs_namespace.h"
#include "conversations/conversations_service.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/games_client.h"
#include "friends/friends_repository.h"
#include "social/open_chats.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_request_error.h"
#include "v2_client/v2_state.h"

namespace qv::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kChatFlushDelay = 2000ms;

// The chat documents' view of one synced namespace of the account.
class SyncedChatNamespace final : public conv::ChatDocsNamespace {
 public:
  // Shares ownership of the namespace and passes its change sets on as the chat documents' own key
  // type. The callback captures this object, so it has to stay at one address while subscribed.
  explicit SyncedChatNamespace(std::shared_ptr<docs::DocNamespace> ns) : ns_(std::move(ns)) {
    changes_ = ns_->changes().subscribe(
        [this](const std::set<std::string>& keys) { changed_.emit(conv::KeySet(keys)); });
  }
  std::optional<nlohmann::json> getMap(std::string_view key) const override {
    return ns_->getMap(std::string(key));
  }
  std::optional<std::string> getString(std::string_view key) const override {
    return ns_->getString(std::string(key));
  }
  std::vector<std::string> keysWithPrefix(std::string_view prefix) const override {
    return ns_->keysWithPrefix(std::string(prefix));
  }
  // A write that arrives after the namespace was disposed is dropped silently; the reads above are
  // forwarded without that check.
  void set(const std::string& key, nlohmann::json value) override {
    if (!ns_->disposed()) ns_->set(key, std::move(value));
  }
  void remove(const std::string& key) override {
    if (!ns_->disposed()) ns_->remove(key);
  }
  base::Broadcast<conv::KeySet>& changedKeys() override { return changed_; }

 private:
  std::shared_ptr<docs::DocNamespace> ns_;
  base::Broadcast<conv::KeySet> changed_;
  // Declared last so that it is destroyed first: its callback emits into changed_, which must
  // still exist then.
  base::Subscription changes_;
};

// Bytes that are not valid UTF-8 give none, so callers handle an unreadable id like a missing one.
std::optional<std::string> textOf(const proto::ProtoStr& s) {
  if (!s.isUtf8()) return std::nullopt;
  return std::string(s.text());
}

}  // namespace

// Server "s1" and principal "u7" give "s1:u7". An empty or non-UTF-8 principal id gives none, so
// the caller then binds no account.
std::optional<std::string> docsOwner(const proto::SysWelcome& welcome) {
  if (welcome.principal != proto::PrincipalKind::member || welcome.value19) return std::nullopt;
  const auto principal = textOf(welcome.principalId);
  const auto server = textOf(welcome.serverId);
  if (!principal || principal->empty() || !server) return std::nullopt;
  return *server + ":" + *principal;
}

// ---------------------------------------------------------------------------

MuteSync::MuteSync(v2::V2Port& connection, Known known, Log debug)
    : connection_(connection),
      client_(std::make_shared<v2::MuteClient>(connection)),
      known_(std::move(known)),
      debug_(std::move(debug)) {
  // Each ready state sends the whole set again, which also makes up for changes skipped while the
  // connection was not ready.
  states_ = connection_.states().subscribe([this](const v2::V2State& state) {
    if (std::holds_alternative<v2::V2Ready>(state)) reconcile();
  });
}

MuteSync::~MuteSync() {
  dispose();
}

// The documents are borrowed: their owner must attach null before freeing them, as dropChatDocs
// does. The old subscription is cancelled before the pointer moves, so no id from the old
// documents is looked up in the new ones. The full send at the end covers mutes made before this
// subscription.
void MuteSync::attach(conv::ChatDocs* docs) {
  muteKeys_.cancel();
  docs_ = docs;
  if (!docs_) return;
  muteKeys_ = docs_->muteKeyChanges().subscribe([this](const conv::KeySet& ids) { changed(ids); });
  reconcile();
}

// Can run twice, since the destructor calls it again. A send already under way goes on, because it
// holds its own share of the client.
void MuteSync::dispose() {
  disposed_ = true;
  muteKeys_.cancel();
  states_.cancel();
}

bool MuteSync::usable() const {
  return !disposed_ && docs_ && connection_.isReady();
}

// Reads docs_ unchecked, so callers test usable() first. An end time is added only to a muted
// conversation and only from 1 up: a mute whose stored end is 0 goes out as muted with no end.
v2::MuteFlag MuteSync::entryOf(const std::string& id) const {
  v2::MuteFlag flag{id, docs_->isMuted(id), std::nullopt};
  if (flag.muted) {
    const auto until = docs_->muteUntil(id);
    if (until && *until >= 1) flag.until = until;
  }
  return flag;
}

// Sends the union of muted and known conversations, because the server may still hold a mute that
// was lifted here. With a muted and a and b known, a goes out as muted and b as not muted, which
// clears an old flag on b.
void MuteSync::reconcile() {
  if (!usable()) return;
  std::set<std::string> ids = docs_->mutedConversations();
  for (const auto& id : known_ ? known_() : std::set<std::string>{}) ids.insert(id);
  std::vector<v2::MuteFlag> entries;
  entries.reserve(ids.size());
  for (const auto& id : ids) entries.push_back(entryOf(id));
  send(std::move(entries));
}

// Changes that come while the connection is not ready are not queued; the next ready state sends
// everything.
void MuteSync::changed(const std::set<std::string>& ids) {
  if (!usable()) return;
  std::vector<v2::MuteFlag> entries;
  for (const auto& id : ids) entries.push_back(entryOf(id));
  send(std::move(entries));
}

// The coroutine takes its client, entries and log as parameters and captures nothing, so it can
// outlive this object and the lambda itself. A failure is logged and not retried here; the next
// full send carries the values again.
void MuteSync::send(std::vector<v2::MuteFlag> entries) {
  if (disposed_ || entries.empty()) return;
  auto run = [](std::shared_ptr<v2::MuteClient> client, std::vector<v2::MuteFlag> flags,
                Log debug) -> QCoro::Task<> {
    try {
      co_await client->send(std::move(flags));
    } catch (const v2::V2RequestError& e) {
      if (debug) debug("conv.setMute failed: " + e.toString());
    } catch (const std::exception& e) {
      if (debug) debug(std::string("conv.setMute failed: ") + e.what());
    }
  };
  base::runDetached(run(client_, std::move(entries), debug_), "mute sync");
}

// ---------------------------------------------------------------------------

FriendsWiring::FriendsWiring(Context context)
    : context_(std::move(context)),
      session_(std::make_unique<chats::FriendsSession>(context_.plain, context_.scheduler,
                                                       context_.clock)),
      openChats_(std::make_unique<chats::OpenChats>(context_.plain)) {
  // A new binding may bring a new service at the address of the old one.
  sessionChanges_ = session_->listen([this] { docsService_ = nullptr; });
}

// A destructor cannot wait, so only the synchronous documents part runs here. The owner awaits
// disposeFriends beforehand.
FriendsWiring::~FriendsWiring() {
  disposeDocs();
}

void FriendsWiring::initDocs() {
  if (!context_.accountDocs) return;
  docBindings_ = context_.accountDocs->bindings().subscribe([this] { rebindChatDocs(); });
}

std::optional<std::string> FriendsWiring::friendsAccount() const {
  const account::AccountState* state = context_.accountState ? context_.accountState() : nullptr;
  if (!state) return std::nullopt;
  if (const auto* in = std::get_if<account::SignedIn>(state)) return in->account.username;
  return std::nullopt;
}

// Works down from the least to the most available state, and each branch that detaches the client
// then calls bindSession. That order matters: detaching parks the old client in retired_, and the
// next binding takes it from there and frees it once the session has let go.
void FriendsWiring::syncFriends() {
  if (disposed_ || !context_.viewShown()) return;
  const account::AccountState* state = context_.accountState ? context_.accountState() : nullptr;
  if (!state || !context_.accountsActiveHere || !context_.accountsActiveHere()) {
    availability_.set(chats::FriendsAvailability::noServer);
    // A server without accounts is joined by its member token: the live
    // link there is the member's, so the rail shows its state.
    setLinkSignedIn(state && context_.originServicesStarted && context_.originServicesStarted());
    detachConversationsClient();
    bindSession(friendsAccount(), nullptr, false);
    return;
  }
  const auto* signingUp = std::get_if<account::SigningUp>(state);
  // A sign-in being restored, or a locked account, is a passing state: the present client and
  // session binding stay as they are instead of being torn down and rebuilt.
  if ((signingUp && signingUp->restoring) || std::holds_alternative<account::Locked>(*state)) {
    availability_.set(chats::FriendsAvailability::ready);
    return;
  }
  // Unlike the branch without a server, signing out also clears the open chats and binds the
  // session to no account.
  if (!std::holds_alternative<account::SignedIn>(*state)) {
    availability_.set(chats::FriendsAvailability::signedOut);
    setLinkSignedIn(false);
    clearOpenChats();
    detachConversationsClient();
    bindSession(std::nullopt, nullptr, false);
    return;
  }
  availability_.set(chats::FriendsAvailability::ready);
  const std::optional<std::string> account = friendsAccount();
  v2::V2Connection* connection = context_.connection ? context_.connection() : nullptr;
  const bool started = context_.originServicesStarted && context_.originServicesStarted();
  if (!started || !account || !connection) {
    // The clients of a connection that went away go with it.
    if (client_ && clientConnection_ != connection) detachConversationsClient();
    bindSession(account, nullptr, false);
    return;
  }
  setLinkSignedIn(true);
  // Clients belong to one connection, compared by address. Repeated calls over the same connection
  // skip this block and keep the clients, their subscriptions and the documents binding.
  if (!client_ || clientConnection_ != connection) {
    detachConversationsClient();
    clientConnection_ = connection;
    client_ = std::make_unique<v2::ConversationsClient>(*connection);
    games_ = std::make_unique<v2::GamesClient>(
        *connection, [this](const std::string& userId) { return friendConvId(userId); });
    if (context_.gamesPort) context_.gamesPort(games_.get());
    syncDocs(connection);
    welcomes_ = connection->states().subscribe([this](const v2::V2State& s) {
      if (const auto* ready = std::get_if<v2::V2Ready>(&s)) onWelcome(ready->welcome);
    });
    // The connection may have been welcomed before this subscription was made, so its last welcome
    // is handled here.
    if (connection->lastWelcome()) onWelcome(*connection->lastWelcome());
  }
  bindSession(account, client_.get(), true);
  // Passes a function and not a set, so each call works out the blocks and mutes afresh.
  session_->setMuted([this] { return blockedConversationIds(); });
  const auto* closed = std::get_if<v2::V2Closed>(&connection->state());
  // A terminal failure needs an explicit connect; a connection closed with the kind closed, or in
  // another state, goes through start() instead.
  if (closed && closed->failure.terminal() && closed->failure.kind != v2::V2FailureKind::closed) {
    auto again = [](v2::V2Connection* c) -> QCoro::Task<> {
      try {
        co_await c->connect();
      } catch (...) {
        // The link health reports it; nothing to do here.
      }
    };
    base::runDetached(again(connection), "friends reconnect");
  } else {
    connection->start();
  }
}

void FriendsWiring::onWelcome(const proto::SysWelcome& welcome) {
  if (context_.welcome && client_) context_.welcome(*client_, welcome);
}

// Queues one binding and returns before it has necessarily finished. The retired clients move into
// the coroutine's own parameters, so they outlast the wait even if this object is destroyed
// meanwhile. Pass afterwards as true only with a live client, as the follow-up steps need one.
void FriendsWiring::bindSession(std::optional<std::string> account,
                                conv::ConversationsTransport* client, bool afterwards) {
  auto run = [](FriendsWiring* self, base::LifetimeToken alive, std::optional<std::string> account,
                conv::ConversationsTransport* client, bool afterwards,
                std::vector<std::unique_ptr<v2::ConversationsClient>> retired) -> QCoro::Task<> {
    co_await self->session_->bind(std::move(account), client);
    // Every binding queued before this one has run, so no service is left
    // over the clients detached before it.
    retired.clear();
    // The token is tested first, because self may be gone after the wait and must not be read
    // then.
    if (!alive || self->disposed_ || !afterwards) co_return;
    // A client detached while this binding waited is no longer ours.
    if (!client || self->client_.get() != client || self->session_->client() != client) co_return;
    base::runDetached(self->pushFriendsPresence(), "friends presence");
    self->watchUnreadForOpenChats();
    if (self->context_.bindCalls) self->context_.bindCalls(self->session_->service());
    // Documents that finished loading before this service existed could not be attached; this
    // second attempt picks them up.
    self->attachChatDocs();
  };
  base::runDetached(run(this, guard_.token(), std::move(account), client, afterwards,
                        std::exchange(retired_, {})),
                    "friends binding");
}

void FriendsWiring::setLinkSignedIn(bool signedIn) {
  // The link health keeps its own flag; it re-derives only on a change.
  linkSignedIn_ = signedIn;
  if (context_.linkSignedIn) context_.linkSignedIn(signedIn);
}

void FriendsWiring::clearOpenChats() {
  base::runDetached(openChats_->clear(), "open chats clear");
}

// Cuts off the users before the clients: welcomes stop and the calls lose their service before
// disposal starts. It can be called with nothing attached, and then just repeats the resets.
void FriendsWiring::detachConversationsClient() {
  clientConnection_ = nullptr;
  welcomes_.cancel();
  if (context_.bindCalls) context_.bindCalls(nullptr);
  if (client_) {
    // Disposed at once, as its connection may close next; freed only after
    // the session has let go of it.
    base::runDetached(client_->dispose(), "conversations client dispose");
    retired_.push_back(std::move(client_));
  }
  if (games_) {
    // Nobody reaches the client once its disposal starts.
    if (context_.gamesPort) context_.gamesPort(nullptr);
    // Ownership moves into the coroutine's parameter, which keeps the games client alive until its
    // disposal ends. It needs no place in retired_, since the session does not hold it.
    auto old = std::shared_ptr<v2::GamesClient>(std::move(games_));
    base::runDetached(
        [](std::shared_ptr<v2::GamesClient> g) -> QCoro::Task<> { co_await g->dispose(); }(old),
        "games client dispose");
  }
  syncDocs(nullptr);
}

// Joins the conversations of blocked friends with the muted ones: a blocked friend in c1 and a
// muted c2 give both. Blocks count only once safetyReady says so, and friends without a
// conversation id are skipped. Without a service the result is empty, mutes included.
std::set<std::string> FriendsWiring::blockedConversationIds() const {
  conv::ConversationsService* service = session_->service();
  if (!service) return {};
  std::set<std::string> ids;
  if (context_.safetyReady()) {
    for (const auto& f : service->friends().state().friends) {
      if (!f.convId.empty() && context_.isBlocked(f.userId)) ids.insert(f.convId);
    }
  }
  for (const auto& id : mutedConversationIds()) ids.insert(id);
  return ids;
}

// A repeated binding of the service already watched returns early, so the open chats are not
// loaded again and the watch is not replaced.
void FriendsWiring::watchUnreadForOpenChats() {
  conv::ConversationsService* service = session_->service();
  if (!service || service == watched_) return;
  unreadWatch_.cancel();
  watched_ = service;
  base::runDetached(openChats_->load(), "open chats load");
  unreadWatch_ = openChats_->watchUnread(
      *service, [this](const std::string& userId) { return context_.isBlocked(userId); });
}

QCoro::Task<> FriendsWiring::pushFriendsPresence() {
  auto alive = guard_.token();
  if (!session_->service() || !context_.viewShown()) co_return;
  const profile::PresenceStatus presence = context_.presence();
  if (presence == profile::PresenceStatus::online) co_return;
  // The friends list first, else the server has nobody to tell.
  for (std::int64_t waited = 0;; waited += 50) {
    // Looked up anew in each round, because a sign-out or another binding can remove or replace
    // the service during the delay.
    if (!alive || disposed_) co_return;
    conv::ConversationsService* service = session_->service();
    if (!service) co_return;
    if (service->friends().state().loaded) break;
    // Tested after the loaded check, so a list that arrives in the last delay still counts. With
    // the default 20000 ms this allows 400 delays of 50 ms; a limit of 0 checks once without
    // waiting.
    if (waited >= context_.presenceWaitMs) co_return;
    co_await context_.scheduler.delay(50ms);
  }
  try {
    // Every status other than online is sent as away.
    co_await session_->service()->friends().setMyPresence(conv::PresenceState::away);
  } catch (...) {
    // Presence is best effort; the next binding pushes it again.
  }
}

// A friend whose conversation id is still empty gives none, just like an unknown user, so the
// games client gets no empty id.
std::optional<std::string> FriendsWiring::friendConvId(const std::string& userId) const {
  conv::ConversationsService* service = session_->service();
  if (!service) return std::nullopt;
  const auto f = service->friends().state().byUserId(userId);
  if (!f || f->convId.empty()) return std::nullopt;
  return f->convId;
}

// Friends' conversations and groups together; the mute sync uses this to tell the server about
// those that are not muted.
std::set<std::string> FriendsWiring::knownConversationIds() const {
  conv::ConversationsService* service = session_->service();
  if (!service) return {};
  std::set<std::string> ids;
  for (const auto& f : service->friends().state().friends) {
    if (!f.convId.empty()) ids.insert(f.convId);
  }
  for (const auto& g : service->groups().state().groups) ids.insert(g.id);
  return ids;
}

std::set<std::string> FriendsWiring::mutedConversationIds() const {
  return chatDocs_ ? chatDocs_->mutedConversations() : std::set<std::string>{};
}

// ---------------------------------------------------------------------------

void FriendsWiring::syncDocs(v2::V2Connection* connection) {
  // The old welcome subscription and mute sync go first, as both are tied to the previous
  // connection.
  docWelcomes_.cancel();
  muteSync_.reset();
  if (connection) {
    muteSync_ = std::make_unique<MuteSync>(
        *connection, [this] { return knownConversationIds(); }, context_.debug);
    // The chat documents may not be open yet; null is accepted here, and openChatDocs attaches
    // them later.
    muteSync_->attach(chatDocs_.get());
  }
  docs::AccountDocs* accountDocs = context_.accountDocs;
  // Held until the end of this method, so the account documents are moved to the new port, or to
  // none, before the old client's disposal starts.
  auto old = std::shared_ptr<v2::DocsClient>(std::move(docsClient_));
  if (!connection) {
    if (accountDocs && !accountDocs->disposed()) {
      accountDocs->bindPort(nullptr);
      accountDocs->bindAccount(std::nullopt);
    }
  } else {
    docsClient_ = std::make_unique<v2::DocsClient>(*connection);
    if (accountDocs && !accountDocs->disposed()) {
      accountDocs->bindPort(docsClient_.get());
      docWelcomes_ = connection->states().subscribe([this](const v2::V2State& s) {
        const auto* ready = std::get_if<v2::V2Ready>(&s);
        // Each ready state derives the owner again. A welcome that yields no owner binds no
        // account.
        if (ready && context_.accountDocs && !context_.accountDocs->disposed())
          context_.accountDocs->bindAccount(docsOwner(ready->welcome));
      });
      if (connection->lastWelcome())
        accountDocs->bindAccount(docsOwner(*connection->lastWelcome()));
    }
  }
  if (old) {
    base::runDetached(
        [](std::shared_ptr<v2::DocsClient> c) -> QCoro::Task<> { co_await c->dispose(); }(old),
        "documents client dispose");
  }
}

// Everything that borrows the documents lets go first: the service, then the mute sync. The
// documents are freed before the namespace, because they hold a reference to it. Clearing the
// remembered pair makes the next attachChatDocs attach again.
void FriendsWiring::dropChatDocs() {
  chatDocsReady_.cancel();
  if (!chatDocs_) return;
  if (conv::ConversationsService* service = session_->service()) {
    service->attachUserState(nullptr);
  }
  docsService_ = nullptr;
  docsAttached_ = nullptr;
  if (muteSync_) muteSync_->attach(nullptr);
  chatDocs_->dispose();
  chatDocs_.reset();
  chatNamespace_.reset();
}

void FriendsWiring::rebindChatDocs() {
  // Raised even when nothing will be opened, so a load still running for an earlier binding finds
  // itself outdated.
  ++generation_;
  dropChatDocs();
  docs::AccountDocs* accountDocs = context_.accountDocs;
  const bool bound = accountDocs && !accountDocs->disposed() && accountDocs->boundAccount();
  if (disposed_ || !bound || !context_.viewShown()) {
    // The mutes went with the documents, so the unread count must be worked out without them.
    if (!disposed_) session_->recountUnread();
    return;
  }
  base::runDetached(openChatDocs(generation_, *accountDocs->boundAccount()), "chat documents");
}

QCoro::Task<> FriendsWiring::openChatDocs(std::uint64_t generation, std::string account) {
  auto alive = guard_.token();
  std::shared_ptr<docs::DocNamespace> ns =
      context_.accountDocs->namespace_("chat", kChatFlushDelay);
  try {
    co_await ns->load();
  } catch (...) {
    // Closed by a later binding, or unreadable: nothing to attach.
    co_return;
  }
  // The wait may have outlasted this object or its binding: a load begun as generation 3 gives up
  // once a rebind has made it 4. The account is compared as well below, before anything is built.
  if (!alive || disposed_ || !context_.viewShown() || generation != generation_) co_return;
  docs::AccountDocs* accountDocs = context_.accountDocs;
  if (!accountDocs || accountDocs->disposed() || accountDocs->boundAccount() != account) co_return;
  chatNamespace_ = std::make_unique<SyncedChatNamespace>(std::move(ns));
  chatDocs_ = std::make_unique<conv::ChatDocs>(*chatNamespace_, context_.clock);
  // Attaching also sends the full set of mutes if the connection is ready.
  if (muteSync_) muteSync_->attach(chatDocs_.get());
  chatDocsReady_ = chatDocs_->mutesChanged().subscribe([this] { session_->recountUnread(); });
  attachChatDocs();
}

// Called both when a binding finishes and when the documents open. Whichever comes first finds the
// other side missing and returns, and the later call attaches.
void FriendsWiring::attachChatDocs() {
  conv::ConversationsService* service = session_->service();
  if (!chatDocs_ || !service) return;
  if (docsService_ != service || docsAttached_ != chatDocs_.get()) {
    // Attaching again would restore the outbox a second time.
    service->attachUserState(chatDocs_.get());
    docsService_ = service;
    docsAttached_ = chatDocs_.get();
  }
  // Runs even when the pair was already attached, since a fresh binding needs its count too.
  session_->recountUnread();
}

// ---------------------------------------------------------------------------

QCoro::Task<> FriendsWiring::disposeFriends() {
  // disposeDocs sets the same flag, so calling that first would make this return without stopping
  // the session.
  if (disposed_) co_return;
  disposed_ = true;
  unreadWatch_.cancel();
  watched_ = nullptr;
  welcomes_.cancel();
  // Done while the session still has its service, so the service is told to release the documents
  // before they are freed.
  dropChatDocs();
  detachConversationsClient();
  sessionChanges_.cancel();
  // The session's service stops before the clients under it go.
  co_await session_->dispose();
  retired_.clear();
}

// Can run again from the destructor: what was already released is skipped or reset a second time
// without effect.
void FriendsWiring::disposeDocs() {
  disposed_ = true;
  docBindings_.cancel();
  dropChatDocs();
  docWelcomes_.cancel();
  muteSync_.reset();
  if (docsClient_) {
    auto old = std::shared_ptr<v2::DocsClient>(std::move(docsClient_));
    base::runDetached(
        [](std::shared_ptr<v2::DocsClient> c) -> QCoro::Task<> { co_await c->dispose(); }(old),
        "documents client dispose");
  }
}

}  // namespace qv::app
