/*
 * Routes the transport's pushes to one repository per conversation and to the friends and groups
 * repositories, and keeps the cache tied to the account that a snapshot names. start() subscribes
 * and loads the cached lists; snapshots then pass through snapshotQueue_ and decide which
 * conversations close, reopen or catch up. conversations_ keeps the order of first use and index_
 * maps an id to its position there, so the two must change together. Coroutines take a guard_
 * token before they wait and check it afterwards, because the service may be destroyed meanwhile.
 */
#include "conversations/conversations_service.h"

#include <algorithm>
#include <set>

#include "base/detached_task.h"
#include "calls/call_controller.h"
#include "conversations/conversation_cache.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_transport.h"
#include "friends/friends_repository.h"

namespace qv::conv {

namespace {

ConversationClosure closureOf(GroupGoneReason reason) {
  switch (reason) {
    case GroupGoneReason::deleted:
      return ConversationClosure::deleted;
    case GroupGoneReason::left:
      return ConversationClosure::left;
    case GroupGoneReason::removed:
      return ConversationClosure::removed;
  }
  // Reached only by a value that none of the cases names; it then counts as a removal.
  return ConversationClosure::removed;
}

// Takes the task by value, so that it lives in this frame until it ends. An exception from it
// stops here, and the returned task completes normally.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

ConversationsService::ConversationsService(ConversationCache& cache,
                                           ConversationsTransport& transport,
                                           base::Scheduler& scheduler, const base::Clock& clock,
                                           CachePolicy policy)
    : cache_(cache),
      transport_(transport),
      scheduler_(scheduler),
      clock_(clock),
      policy_(policy),
      snapshotQueue_(scheduler) {
  friends_ = std::make_unique<friends::FriendsRepository>(cache_, transport_, scheduler_);
  groups_ = std::make_unique<friends::GroupsRepository>(
      cache_,
      [this](const std::string& groupId) {
        // The events of the user's own change to a group are fetched.
        if (auto repo = existing(groupId); repo && repo->loaded()) {
          base::runDetached(repo->recover(), "group conversation recovery");
        }
      },
      [this](const std::string& groupId, GroupGoneReason reason) { onGroupGone(groupId, reason); },
      transport_, scheduler_);
}

// Defined here, where the types held by unique_ptr are complete; the header only declares them.
ConversationsService::~ConversationsService() = default;

calls::CallController& ConversationsService::calls() {
  if (!calls_) {
    calls_ = std::make_unique<calls::CallController>(
        [this, alive = guard_.token()]() -> std::optional<std::string> {
          // A call that comes after the service is gone gets no user instead of reading a
          // destroyed member.
          return alive ? myUserId_ : std::nullopt;
        },
        transport_, scheduler_, clock_);
  }
  return *calls_;
}

std::shared_ptr<ConversationRepository> ConversationsService::existing(
    const std::string& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : conversations_[it->second].second;
}

std::shared_ptr<ConversationRepository> ConversationsService::conversation(const std::string& id) {
  if (auto repo = existing(id)) return repo;
  const auto alive = guard_.token();
  ConversationRepository::Config config;
  config.cache = &cache_;
  config.conversationId = id;
  // Callers share ownership of the repository, so it can outlive the service. That is why the
  // callbacks that capture this check the token before they touch a member.
  config.onUnreadChanged = [this, alive](ConversationRepository&) {
    if (alive) publishUnread();
  };
  config.chatDocs = [this, alive]() -> ChatDocs* { return alive ? chatDocs_ : nullptr; };
  config.myUserId = [this, alive]() -> std::optional<std::string> {
    return alive ? myUserId_ : std::nullopt;
  };
  config.transport = &transport_;
  config.scheduler = &scheduler_;
  config.clock = &clock_;
  config.policy = policy_;
  auto repo = std::make_shared<ConversationRepository>(std::move(config));
  // The position is read before the append, so it is the slot the new entry gets: with two
  // conversations held, the third is stored under 2. Positions stay valid because entries are
  // never erased singly.
  index_.emplace(id, conversations_.size());
  conversations_.emplace_back(id, repo);
  return repo;
}

UnreadMap ConversationsService::unreadByConversation() const {
  UnreadMap out;
  for (const auto& [id, repo] : conversations_) {
    if (repo->unread() >= 1) out.emplace_back(id, repo->unread());
  }
  return out;
}

void ConversationsService::publishUnread() {
  if (!disposed_) unreadChanges_.emit(unreadByConversation());
}

// ---- start and pushes ----

QCoro::Task<> ConversationsService::start() {
  if (started_ || disposed_) co_return;
  // Set before the first wait, so that an overlapping second call returns at once and nothing is
  // subscribed twice. signOut() clears it, which lets start() run again.
  started_ = true;
  calls();
  // Comes before the first co_await, so that pushes arriving while the cache loads are already
  // routed.
  subscribe();
  auto alive = guard_.token();
  std::optional<std::string> owner;
  try {
    owner = co_await cache_.owner();
  } catch (...) {
    co_return;
  }
  if (!alive) co_return;
  myUserId_ = owner;
  co_await friends_->loadFromCache();
  if (!alive) co_return;
  co_await groups_->loadFromCache();
  if (!alive) co_return;
  // Otherwise the server sends one when the connection becomes ready.
  if (transport_.isReady()) base::runDetached(ignoringFailure(transport_.requestSnapshot()), "");
}

void ConversationsService::subscribe() {
  subscriptions_.push_back(transport_.snapshots().subscribe([this](const ConvSnapshot& s) {
    // applySnapshot() takes its argument by value: the coroutine may wait in the queue long after
    // the reference s has ended.
    base::runDetached(applySnapshot(s), "conversations snapshot");
  }));
  subscriptions_.push_back(transport_.newMessages().subscribe([this](const ConvNewMessage& m) {
    // Creates the repository if there is none, so a first message is counted even in a
    // conversation nobody opened. The repository handles the message before the listeners of
    // incomingMessages() hear of it.
    conversation(m.conversationId)->onNewMessage(m.message);
    if (!disposed_) incomingMessages_.emit(m);
  }));
  subscriptions_.push_back(transport_.readStates().subscribe([this](const ConvReadState& r) {
    conversation(r.conversationId)->onReadState(r.readUpTo, r.unread);
  }));
  subscriptions_.push_back(transport_.friendUpdates().subscribe(
      [this](const ConvFriendUpdate& u) { onFriendUpdate(u); }));
  subscriptions_.push_back(
      transport_.messageUpdates().subscribe([this](const ConvMessageUpdate& u) {
        conversation(u.conversationId)->onMessageUpdate(u.update);
      }));
  subscriptions_.push_back(transport_.groupChanges().subscribe(
      [this](const ConvGroupChanged& c) { onGroupChanged(c); }));
  // Goes to the groups repository alone; closing the conversation is left to the onGroupGone()
  // callback that the constructor gave it.
  subscriptions_.push_back(transport_.groupGone().subscribe(
      [this](const ConvGroupGone& g) { groups_->applyGone(g.conversationId, g.reason); }));
}

std::vector<std::string> ConversationsService::acceptedConversationIds(
    const std::vector<ConvFriend>& friends) const {
  std::vector<std::string> ids;
  for (const auto& f : friends) {
    // An accepted friend without a conversation id is skipped, since the ids are used as keys for
    // closing and reopening.
    if (f.state == FriendshipState::accepted && !f.convId.empty()) ids.push_back(f.convId);
  }
  return ids;
}

void ConversationsService::reopenIfClosed(const std::string& id) {
  if (auto repo = existing(id); repo && !repo->disposed() && repo->closed()) repo->reopen();
}

QCoro::Task<> ConversationsService::applySnapshot(ConvSnapshot snapshot) {
  auto alive = guard_.token();
  auto turn = co_await snapshotQueue_.turn();
  // A sign-out or disposal may have come while this snapshot waited its turn. signOut() clears
  // started_, so snapshots still queued end here before they touch the cache.
  if (!alive || disposed_ || !started_) co_return;
  // The cache belongs to one account: another owner's content goes first.
  try {
    const std::optional<std::string> stored = co_await cache_.owner();
    if (!alive) co_return;
    // With "a" stored and a snapshot for "b", the repositories are disposed, the cache is cleared
    // and "b" is written. With no owner stored only the write happens, and with "b" stored
    // neither. The disposal is awaited before the clearing, so the former repositories are
    // finished with first.
    if (stored && *stored != snapshot.owner) {
      co_await resetRepositories();
      if (!alive) co_return;
      co_await cache_.clear();
      if (!alive) co_return;
    }
    if (!stored || *stored != snapshot.owner) co_await cache_.setOwner(snapshot.owner);
  } catch (...) {
  }
  if (!alive || disposed_) co_return;
  myUserId_ = snapshot.owner;

  // Read before friends_ takes the snapshot, because the difference shows which friendships ended.
  // With c1 and c2 before and c2 and c3 now, c1 is closed, and c2 and c3 are reopened if they were
  // closed.
  const auto before = acceptedConversationIds(friends_->state().friends);
  friends_->applySnapshot(snapshot);
  const auto now = acceptedConversationIds(snapshot.friends);
  const std::set<std::string> present(now.begin(), now.end());
  for (const auto& id : before) {
    if (present.count(id)) continue;
    co_await closeConversation(id, ConversationClosure::notFriends);
    if (!alive || disposed_) co_return;
  }
  for (const auto& id : now) reopenIfClosed(id);
  for (const auto& g : snapshot.groups) reopenIfClosed(g.id);

  groups_->applySnapshot(snapshot.groups, snapshot.groupLimit);
  if (!alive || disposed_) co_return;

  std::set<std::string> summarised;
  for (const auto& summary : snapshot.summaries) {
    summarised.insert(summary.conversationId);
    conversation(summary.conversationId)->applySummary(summary);
  }
  // What the server no longer counts is read.
  for (const auto& [id, repo] : std::vector(conversations_)) {
    // The loop walks a copy of the list, whose shared pointers keep the repositories alive and
    // whose iterators survive a change to conversations_.
    if (summarised.count(id) || repo->unread() == 0) continue;
    repo->applySummary(ConvSummary{id, 0, 0, repo->latestId()});
  }
  publishUnread();
  for (const auto& [id, repo] : std::vector(conversations_)) {
    if ((repo->loaded() || repo->hasPending()) && !repo->recovering()) {
      // Detached, so that the catch-ups do not hold up the next snapshot in the queue. A
      // conversation that is neither loaded nor has anything pending is not fetched.
      base::runDetached(repo->recover(), "conversation recovery");
    }
  }
}

void ConversationsService::onFriendUpdate(const ConvFriendUpdate& update) {
  // Copied before applyUpdate() changes the list: the former state decides below whether a
  // friendship ended, and the former conversation id stands in when the update carries none.
  const std::optional<ConvFriend> previous = friends_->state().byUserId(update.friend_.userId);
  friends_->applyUpdate(update);
  std::string convId = update.friend_.convId;
  if (convId.empty() && previous) convId = previous->convId;
  if (convId.empty()) return;
  if (!update.removed && update.friend_.state == FriendshipState::accepted) {
    // A removal closes the conversation whatever the former state was. Otherwise it closes only if
    // the friendship had been accepted, so a request that changes without ever being accepted
    // closes nothing.
    if (auto repo = existing(convId)) repo->reopen();
  } else if (update.removed || (previous && previous->state == FriendshipState::accepted)) {
    base::runDetached(closeConversation(convId, ConversationClosure::notFriends),
                      "conversation close");
  }
}

void ConversationsService::onGroupChanged(const ConvGroupChanged& change) {
  if (auto repo = existing(change.group.id)) repo->reopen();
  groups_->applyChanged(change.group);
}

void ConversationsService::onGroupGone(const std::string& id, GroupGoneReason reason) {
  base::runDetached(closeConversation(id, closureOf(reason)), "conversation close");
}

QCoro::Task<> ConversationsService::closeConversation(std::string id, ConversationClosure reason) {
  auto alive = guard_.token();
  // The local pointer keeps the repository alive through the wait even if the list is emptied
  // meanwhile. Without a repository, only the cached record is left to delete, and a failure to do
  // so is ignored.
  if (auto repo = existing(id)) {
    co_await repo->closeConversation(reason);
    if (alive) publishUnread();
    co_return;
  }
  try {
    co_await cache_.deleteConversation(id);
  } catch (...) {
  }
}

void ConversationsService::attachUserState(ChatDocs* chatDocs) {
  chatDocs_ = chatDocs;
  if (!chatDocs_) return;
  for (const auto& [id, repo] : std::vector(conversations_)) {
    if (repo->loaded()) repo->restoreOutbox();
  }
}

QCoro::Task<> ConversationsService::resetRepositories() {
  auto alive = guard_.token();
  // The list and the index are emptied before the first wait, so a lookup during the disposal
  // finds no repository that is going away.
  auto former = std::exchange(conversations_, {});
  index_.clear();
  for (const auto& [id, repo] : former) co_await repo->dispose();
  if (!alive) co_return;
  friends_->reset();
  groups_->reset();
  publishUnread();
}

QCoro::Task<> ConversationsService::signOut() {
  auto alive = guard_.token();
  // The order matters: without subscriptions no new snapshot joins the queue, the cleared flag
  // ends those still waiting, and drained() lets a running one finish. Only then is the state
  // reset, so no snapshot can fill it again.
  subscriptions_.clear();
  started_ = false;
  co_await snapshotQueue_.drained();
  if (!alive) co_return;
  co_await resetRepositories();
  if (!alive) co_return;
  myUserId_.reset();
  if (calls_) calls_->reset();
  try {
    co_await cache_.clear();
  } catch (...) {
  }
}

QCoro::Task<> ConversationsService::dispose() {
  if (disposal_) {
    // A later caller waits for the first disposal instead of starting another.
    const base::SharedResult<> done = *disposal_;
    co_await done;
    co_return;
  }
  base::SharedResult<> done(scheduler_);
  disposal_ = done;
  auto alive = guard_.token();
  subscriptions_.clear();
  co_await snapshotQueue_.drained();
  if (!alive) co_return;
  // Set only after the queue has drained, so this flag does not cut short a snapshot already
  // queued. From here on publishUnread() emits nothing.
  disposed_ = true;
  for (const auto& [id, repo] : std::exchange(conversations_, {})) co_await repo->dispose();
  index_.clear();
  if (!alive) co_return;
  co_await friends_->dispose();
  if (!alive) co_return;
  co_await groups_->dispose();
  if (!alive) co_return;
  if (calls_) calls_->dispose();
  done.complete();
}

}  // namespace qv::conv
