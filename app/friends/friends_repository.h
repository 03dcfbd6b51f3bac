// The signed-in user's friends and groups for one account on one server:
// restored from the cache, replaced by each snapshot, changed by pushes, and
// saved back by one save loop per list. The user's actions go to the
// server; their outcome comes back as pushes.
#pragma once

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/async_result.h"
#include "conversations/conv_events.h"

namespace qv::conv {
class ConversationCache;
class ConversationsTransport;
}  // namespace qv::conv

namespace qv::friends {

using conv::ConvFriend;
using conv::GroupInfo;

struct FriendsState {
  // By lower-cased name, then user id (UTF-16 code units).
  std::vector<ConvFriend> friends;
  bool loaded = false;
  bool synced = false;

  std::vector<ConvFriend> accepted() const;
  std::vector<ConvFriend> incoming() const;
  std::vector<ConvFriend> outgoing() const;
  std::optional<ConvFriend> byUserId(const std::string& userId) const;
  std::optional<ConvFriend> byConvId(const std::string& convId) const;
};

struct GroupsState {
  std::vector<GroupInfo> groups;  // by lower-cased name, then id
  int groupLimit = conv::kDefaultGroupMemberLimit;
  std::optional<GroupInfo> byId(const std::string& id) const;
};

// Runs one save at a time; a request while one runs asks for one more pass.
class SaveLoop {
 public:
  SaveLoop(base::Scheduler& scheduler, std::function<QCoro::Task<>()> pass)
      : scheduler_(scheduler), pass_(std::move(pass)) {}
  void request();
  // Waits for a running save, if any.
  QCoro::Task<> settled();
  void stop() { stopped_ = true; }

 private:
  QCoro::Task<> run();

  base::Scheduler& scheduler_;
  std::function<QCoro::Task<>()> pass_;
  std::optional<base::SharedResult<>> running_;
  bool again_ = false;
  bool stopped_ = false;
  base::LifetimeGuard guard_;
};

class FriendsRepository {
 public:
  FriendsRepository(conv::ConversationCache& cache, conv::ConversationsTransport& client,
                    base::Scheduler& scheduler);
  FriendsRepository(const FriendsRepository&) = delete;
  FriendsRepository& operator=(const FriendsRepository&) = delete;

  FriendsState state() const;
  base::Broadcast<FriendsState>& changes() { return changes_; }

  QCoro::Task<> loadFromCache();
  void applySnapshot(const conv::ConvSnapshot& snapshot);
  void applyUpdate(const conv::ConvFriendUpdate& update);

  // The server's answer is the outcome: nothing changes here.
  QCoro::Task<> sendRequest(std::string userId);
  QCoro::Task<> requestByIdentifier(std::string text);
  QCoro::Task<> accept(std::string userId);
  QCoro::Task<> ignore(std::string userId);
  QCoro::Task<> cancelOutgoing(std::string userId);
  QCoro::Task<> setMyPresence(conv::PresenceState presence);

  void reset();
  QCoro::Task<> dispose();

 private:
  void publish();
  QCoro::Task<> savePass();

  conv::ConversationCache& cache_;
  conv::ConversationsTransport& client_;
  std::vector<std::pair<std::string, ConvFriend>> friends_;  // by user id, insertion order
  bool loaded_ = false;
  bool synced_ = false;
  bool disposed_ = false;
  base::Broadcast<FriendsState> changes_;
  SaveLoop save_;
  base::LifetimeGuard guard_;
};

class GroupsRepository {
 public:
  using OnChanged = std::function<void(const std::string& groupId)>;
  using OnGone = std::function<void(const std::string& groupId, conv::GroupGoneReason reason)>;

  GroupsRepository(conv::ConversationCache& cache, OnChanged onChanged, OnGone onGone,
                   conv::ConversationsTransport& client, base::Scheduler& scheduler);
  GroupsRepository(const GroupsRepository&) = delete;
  GroupsRepository& operator=(const GroupsRepository&) = delete;

  GroupsState state() const;
  base::Broadcast<GroupsState>& changes() { return changes_; }
  std::optional<GroupInfo> byId(const std::string& id) const;

  QCoro::Task<> loadFromCache();
  // The ids of the groups that disappeared.
  std::vector<std::string> applySnapshot(const std::vector<GroupInfo>& groups, int groupLimit);
  void applyChanged(const GroupInfo& group);
  bool applyGone(const std::string& id, conv::GroupGoneReason reason);

  QCoro::Task<GroupInfo> create(std::string name, std::vector<std::string> userIds);
  QCoro::Task<GroupInfo> add(std::string groupId, std::vector<std::string> userIds);
  QCoro::Task<GroupInfo> remove(std::string groupId, std::string userId);
  QCoro::Task<GroupInfo> setRole(std::string groupId, std::string userId, conv::GroupRole role);
  QCoro::Task<GroupInfo> rename(std::string groupId, std::string name);
  QCoro::Task<> leave(std::string groupId);
  QCoro::Task<> deleteGroup(std::string groupId);
  static constexpr int kMembersPage = 250;
  QCoro::Task<conv::GroupMemberPage> membersPage(std::string groupId, std::int64_t offset);
  QCoro::Task<GroupInfo> withMembers(std::string groupId);
  QCoro::Task<GroupInfo> refresh(std::string groupId);

  void reset();
  QCoro::Task<> dispose();

 private:
  void publish();
  void store(const GroupInfo& group);
  QCoro::Task<> savePass();
  QCoro::Task<GroupInfo> changed(QCoro::Task<GroupInfo> request);

  conv::ConversationCache& cache_;
  OnChanged onChanged_;
  OnGone onGone_;
  conv::ConversationsTransport& client_;
  int groupLimit_ = conv::kDefaultGroupMemberLimit;
  std::vector<std::pair<std::string, GroupInfo>> groups_;  // by id, insertion order
  bool loaded_ = false;
  bool synced_ = false;
  bool disposed_ = false;
  base::Broadcast<GroupsState> changes_;
  SaveLoop save_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::friends
