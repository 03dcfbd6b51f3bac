/*
 * Keeps the friend list and the group list in memory, sends sorted copies to listeners and writes
 * changes back to the cache. Both repositories work alike: loadFromCache fills the list until a
 * server snapshot sets synced_, and later updates change single entries. A change publishes first
 * and then asks the SaveLoop, which merges bursts of requests into few writes. Group requests
 * apply the server's answer to the list, while friend requests are only passed on. After a wait
 * the lifetime token is checked before members are used, and dispose blocks further changes and
 * waits for a running save.
 */
#include "friends/friends_repository.h"

#include <QString>

#include <algorithm>

#include "base/detached_task.h"
#include "conversations/conversation_cache.h"
#include "conversations/conversations_transport.h"

namespace qv::friends {

namespace {

// Names compare lower-cased, then by id, both by UTF-16 code units.
template <class T, class Name, class Id>
void sortByName(std::vector<T>& items, Name name, Id id) {
  // The lower-cased names are computed once per item rather than in each comparison. Indices are
  // sorted instead of items: "bob" and "Al" give the keys "bob" and "al" and the order 1, 0. The
  // id settles equal names, so the result does not depend on arrival order.
  std::vector<std::pair<QString, QString>> keys;
  keys.reserve(items.size());
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    keys.emplace_back(QString::fromStdString(name(items[i])).toLower(),
                      QString::fromStdString(id(items[i])));
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each index occurs once in order, so no item is moved twice.
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Linear search over a vector of pairs. The returned pointer is valid only until an entry is added
// or erased.
template <class T>
T* findIn(std::vector<std::pair<std::string, T>>& map, const std::string& key) {
  for (auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Replaces the value in place or appends it, so a key occurs once and the last value for a
// duplicate id wins.
template <class T>
void upsert(std::vector<std::pair<std::string, T>>& map, const std::string& key, T value) {
  if (T* existing = findIn(map, key)) {
    *existing = std::move(value);
  } else {
    map.emplace_back(key, std::move(value));
  }
}

std::vector<ConvFriend> withState(const std::vector<ConvFriend>& all, conv::FriendshipState s) {
  std::vector<ConvFriend> out;
  for (const auto& f : all) {
    if (f.state == s) out.push_back(f);
  }
  return out;
}

}  // namespace

// ---- states ----

std::vector<ConvFriend> FriendsState::accepted() const {
  return withState(friends, conv::FriendshipState::accepted);
}
std::vector<ConvFriend> FriendsState::incoming() const {
  return withState(friends, conv::FriendshipState::incoming);
}
std::vector<ConvFriend> FriendsState::outgoing() const {
  return withState(friends, conv::FriendshipState::outgoing);
}

std::optional<ConvFriend> FriendsState::byUserId(const std::string& userId) const {
  for (const auto& f : friends) {
    if (f.userId == userId) return f;
  }
  return std::nullopt;
}

std::optional<ConvFriend> FriendsState::byConvId(const std::string& convId) const {
  // Without this an empty id would match the first friend whose convId is empty.
  if (convId.empty()) return std::nullopt;
  for (const auto& f : friends) {
    if (f.convId == convId) return f;
  }
  return std::nullopt;
}

std::optional<GroupInfo> GroupsState::byId(const std::string& id) const {
  for (const auto& g : groups) {
    if (g.id == id) return g;
  }
  return std::nullopt;
}

// ---- save loop ----

void SaveLoop::request() {
  if (stopped_) return;
  // A pass is under way and may already have copied the list, so one more is noted. Five requests
  // during one pass still lead to a single further pass.
  if (running_) {
    again_ = true;
    return;
  }
  base::runDetached(run(), "list save");
}

QCoro::Task<> SaveLoop::run() {
  auto alive = guard_.token();
  base::SharedResult<> done(scheduler_);
  running_ = done;
  do {
    // Cleared before the pass, so that a request made while it waits survives. Clearing it
    // afterwards would lose that change.
    again_ = false;
    try {
      co_await pass_();
    } catch (...) {
      // The next change saves again.
    }
    // The owner is gone and members are off limits; only the local result is completed, so that
    // those waiting in settled can go on.
    if (!alive) {
      done.complete();
      co_return;
    }
  } while (again_ && !stopped_);
  // Reset before completing, so a waiter that resumes finds no loop running and a new request can
  // start one.
  running_.reset();
  done.complete();
}

QCoro::Task<> SaveLoop::settled() {
  if (!running_) co_return;
  // A copy, because run resets running_ while this coroutine is suspended on the result.
  const base::SharedResult<> running = *running_;
  co_await running;
}

// ---- friends ----

FriendsRepository::FriendsRepository(conv::ConversationCache& cache,
                                     conv::ConversationsTransport& client,
                                     base::Scheduler& scheduler)
    : cache_(cache), client_(client), save_(scheduler, [this] { return savePass(); }) {}

// Builds an independent, sorted copy; friends_ itself keeps the order of arrival.
FriendsState FriendsRepository::state() const {
  FriendsState s;
  s.friends.reserve(friends_.size());
  for (const auto& [id, f] : friends_) s.friends.push_back(f);
  sortByName(
      s.friends, [](const ConvFriend& f) { return f.name; },
      [](const ConvFriend& f) { return f.userId; });
  s.loaded = loaded_;
  s.synced = synced_;
  return s;
}

void FriendsRepository::publish() {
  // Without listeners the copying and sorting in state would be wasted.
  if (disposed_ || changes_.listenerCount() == 0) return;
  changes_.emit(state());
}

QCoro::Task<> FriendsRepository::loadFromCache() {
  if (synced_) co_return;
  auto alive = guard_.token();
  std::optional<conv::CachedFriends> cached;
  try {
    cached = co_await cache_.loadFriends();
  } catch (...) {
    // A failed read leaves the list and loaded_ as they were.
    co_return;
  }
  // A snapshot that came meanwhile wins.
  if (!alive || !cached || synced_ || disposed_) co_return;
  friends_.clear();
  for (auto& f : cached->friends) upsert(friends_, f.userId, std::move(f));
  loaded_ = true;
  publish();
}

// Replaces the whole list, so friends absent from the snapshot disappear. Both flags are set
// before publish, as listeners receive them in the state.
void FriendsRepository::applySnapshot(const conv::ConvSnapshot& snapshot) {
  if (disposed_) return;
  friends_.clear();
  for (const auto& f : snapshot.friends) upsert(friends_, f.userId, f);
  loaded_ = true;
  synced_ = true;
  publish();
  save_.request();
}

void FriendsRepository::applyUpdate(const conv::ConvFriendUpdate& update) {
  if (disposed_) return;
  const ConvFriend& f = update.friend_;
  if (update.removed) {
    auto it = std::find_if(friends_.begin(), friends_.end(),
                           [&](const auto& e) { return e.first == f.userId; });
    // Removing an unknown friend changes nothing, so it neither publishes nor saves.
    if (it == friends_.end()) return;
    friends_.erase(it);
  } else {
    upsert(friends_, f.userId, f);
  }
  loaded_ = true;
  publish();
  save_.request();
}

// Copies the list before the wait; changes made during the write do not alter what is being saved
// and cause another pass through save_.request.
QCoro::Task<> FriendsRepository::savePass() {
  std::vector<ConvFriend> list;
  list.reserve(friends_.size());
  for (const auto& [id, f] : friends_) list.push_back(f);
  co_await cache_.saveFriends(std::move(list));
}

// The local list is not touched by this and the following requests; it changes when applyUpdate or
// applySnapshot brings the result.
QCoro::Task<> FriendsRepository::sendRequest(std::string userId) {
  return client_.friendRequest(std::move(userId));
}
QCoro::Task<> FriendsRepository::requestByIdentifier(std::string text) {
  // Surrounding whitespace is removed first, so " ann " is sent as "ann".
  return client_.friendRequestTo(QString::fromStdString(text).trimmed().toStdString());
}
QCoro::Task<> FriendsRepository::accept(std::string userId) {
  return client_.friendRespond(std::move(userId), true);
}
QCoro::Task<> FriendsRepository::ignore(std::string userId) {
  return client_.friendIgnore(std::move(userId));
}
QCoro::Task<> FriendsRepository::cancelOutgoing(std::string userId) {
  return client_.friendRemove(std::move(userId));
}
QCoro::Task<> FriendsRepository::setMyPresence(conv::PresenceState presence) {
  return client_.setPresence(presence);
}

// Clears memory only: no save is requested, so the cached list is not overwritten with an empty
// one. With synced_ false, loadFromCache may fill the list again.
void FriendsRepository::reset() {
  friends_.clear();
  loaded_ = false;
  synced_ = false;
  publish();
}

QCoro::Task<> FriendsRepository::dispose() {
  if (disposed_) co_return;
  // Set first, so updates arriving during the wait are ignored. stop then keeps the loop from
  // starting another pass, and settled waits for the current one.
  disposed_ = true;
  save_.stop();
  co_await save_.settled();
}

// ---- groups ----

GroupsRepository::GroupsRepository(conv::ConversationCache& cache, OnChanged onChanged,
                                   OnGone onGone, conv::ConversationsTransport& client,
                                   base::Scheduler& scheduler)
    : cache_(cache),
      onChanged_(std::move(onChanged)),
      onGone_(std::move(onGone)),
      client_(client),
      save_(scheduler, [this] { return savePass(); }) {}

GroupsState GroupsRepository::state() const {
  GroupsState s;
  s.groups.reserve(groups_.size());
  for (const auto& [id, g] : groups_) s.groups.push_back(g);
  sortByName(
      s.groups, [](const GroupInfo& g) { return g.name; }, [](const GroupInfo& g) { return g.id; });
  s.groupLimit = groupLimit_;
  return s;
}

std::optional<GroupInfo> GroupsRepository::byId(const std::string& id) const {
  for (const auto& [k, g] : groups_) {
    if (k == id) return g;
  }
  return std::nullopt;
}

void GroupsRepository::publish() {
  if (disposed_ || changes_.listenerCount() == 0) return;
  changes_.emit(state());
}

QCoro::Task<> GroupsRepository::loadFromCache() {
  if (synced_) co_return;
  auto alive = guard_.token();
  std::optional<conv::CachedGroups> cached;
  try {
    cached = co_await cache_.loadGroups();
  } catch (...) {
    co_return;
  }
  if (!alive || !cached || synced_ || disposed_) co_return;
  groups_.clear();
  for (auto& g : cached->groups) upsert(groups_, g.id, std::move(g));
  loaded_ = true;
  publish();
}

// Replaces all groups and returns the ids that were known before but are missing now. Those are
// also reported to onGone_ as removed.
std::vector<std::string> GroupsRepository::applySnapshot(const std::vector<GroupInfo>& groups,
                                                         int groupLimit) {
  if (disposed_) return {};
  // A limit of zero or less keeps the one already known.
  if (groupLimit > 0) groupLimit_ = groupLimit;
  auto previous = std::exchange(groups_, {});
  for (const auto& g : groups) {
    GroupInfo next = g;
    // A member list fetched earlier stays while it can still be right.
    if (!g.members) {
      // An unchanged count and owner are the test: a list fetched at 5 members is kept if the
      // snapshot also says 5 with the same owner, and dropped if it says 6.
      if (const GroupInfo* old = findIn(previous, g.id);
          old && old->members && old->memberCount == g.memberCount && old->ownerId == g.ownerId) {
        next.members = old->members;
      }
    }
    upsert(groups_, g.id, std::move(next));
  }
  loaded_ = true;
  synced_ = true;
  std::vector<std::string> gone;
  for (const auto& [id, g] : previous) {
    if (!findIn(groups_, id)) gone.push_back(id);
  }
  // Published before the onGone_ calls, so a handler that asks for the state no longer finds the
  // groups that went. The loop runs over the local list, which a call back into this repository
  // cannot change.
  publish();
  save_.request();
  for (const auto& id : gone) {
    if (onGone_) onGone_(id, conv::GroupGoneReason::removed);
  }
  return gone;
}

void GroupsRepository::store(const GroupInfo& group) {
  upsert(groups_, group.id, group);
}

void GroupsRepository::applyChanged(const GroupInfo& group) {
  if (disposed_) return;
  store(group);
  loaded_ = true;
  publish();
  save_.request();
}

// Returns whether the group was in the list. The handler is called even if it was not, so it must
// cope with being told twice about one group, for example by leave and then by a second call with
// the same id.
bool GroupsRepository::applyGone(const std::string& id, conv::GroupGoneReason reason) {
  if (disposed_) return false;
  auto it =
      std::find_if(groups_.begin(), groups_.end(), [&](const auto& e) { return e.first == id; });
  const bool removed = it != groups_.end();
  if (removed) groups_.erase(it);
  loaded_ = true;
  if (removed) {
    publish();
    save_.request();
  }
  if (onGone_) onGone_(id, reason);
  return removed;
}

QCoro::Task<> GroupsRepository::savePass() {
  // Member lists are never stored: they may be stale after a restart.
  std::vector<GroupInfo> list;
  list.reserve(groups_.size());
  for (const auto& [id, g] : groups_) {
    // Works on a copy, so the list in memory keeps its members.
    GroupInfo copy = g;
    copy.members.reset();
    list.push_back(std::move(copy));
  }
  co_await cache_.saveGroups(std::move(list));
}

// Common path of the requests that answer with a group. If the request fails, the exception leaves
// at the wait and the list stays as it was. If the repository is gone by then, the caller still
// gets the group but nothing is applied.
QCoro::Task<GroupInfo> GroupsRepository::changed(QCoro::Task<GroupInfo> request) {
  auto alive = guard_.token();
  GroupInfo group = co_await std::move(request);
  if (alive) {
    applyChanged(group);
    if (onChanged_) onChanged_(group.id);
  }
  co_return group;
}

QCoro::Task<GroupInfo> GroupsRepository::create(std::string name,
                                                std::vector<std::string> userIds) {
  return changed(client_.groupCreate(std::move(name), std::move(userIds)));
}
QCoro::Task<GroupInfo> GroupsRepository::add(std::string groupId,
                                             std::vector<std::string> userIds) {
  return changed(client_.groupAdd(std::move(groupId), std::move(userIds)));
}
QCoro::Task<GroupInfo> GroupsRepository::remove(std::string groupId, std::string userId) {
  return changed(client_.groupRemove(std::move(groupId), std::move(userId)));
}
QCoro::Task<GroupInfo> GroupsRepository::setRole(std::string groupId, std::string userId,
                                                 conv::GroupRole role) {
  return changed(client_.groupSetRole(std::move(groupId), std::move(userId), role));
}
QCoro::Task<GroupInfo> GroupsRepository::rename(std::string groupId, std::string name) {
  return changed(client_.groupRename(std::move(groupId), std::move(name)));
}

// The group is dropped only after the server has agreed; a failed request throws before applyGone.
// The id is passed on without a move because it is needed again afterwards.
QCoro::Task<> GroupsRepository::leave(std::string groupId) {
  auto alive = guard_.token();
  co_await client_.groupLeave(groupId);
  if (alive) applyGone(groupId, conv::GroupGoneReason::left);
}

QCoro::Task<> GroupsRepository::deleteGroup(std::string groupId) {
  auto alive = guard_.token();
  co_await client_.groupDelete(groupId);
  if (alive) applyGone(groupId, conv::GroupGoneReason::deleted);
}

QCoro::Task<conv::GroupMemberPage> GroupsRepository::membersPage(std::string groupId,
                                                                 std::int64_t offset) {
  return client_.groupMembers(std::move(groupId), kMembersPage, offset);
}

// Answers from memory when the member list is known, without asking the server; otherwise the
// group is fetched and stored. Callers that need current data use refresh.
QCoro::Task<GroupInfo> GroupsRepository::withMembers(std::string groupId) {
  if (auto known = byId(groupId); known && known->members) co_return *known;
  co_return co_await refresh(std::move(groupId));
}

QCoro::Task<GroupInfo> GroupsRepository::refresh(std::string groupId) {
  auto alive = guard_.token();
  GroupInfo group = co_await client_.groupInfo(std::move(groupId));
  // Stores and publishes the answer but does not call onChanged_, unlike changed.
  if (alive) applyChanged(group);
  co_return group;
}

// Groups dropped here are not reported to onGone_, and groupLimit_ keeps its value.
void GroupsRepository::reset() {
  groups_.clear();
  loaded_ = false;
  synced_ = false;
  publish();
}

QCoro::Task<> GroupsRepository::dispose() {
  // A second call returns at once and does not wait for a save still running.
  if (disposed_) co_return;
  disposed_ = true;
  save_.stop();
  co_await save_.settled();
}

}  // namespace qv::friends
