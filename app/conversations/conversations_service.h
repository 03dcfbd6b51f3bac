// The conversations of one signed-in account on one server: the friends and
// groups repositories, the call controller and one repository per
// conversation. Routes the server's pushes, applies its snapshots one at a
// time, closes and reopens conversations as friendships and memberships
// change, and publishes unread counts and incoming messages.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/async_result.h"
#include "conversations/conv_events.h"
#include "conversations/timeline_item.h"

namespace qv::calls {
class CallController;
}
namespace qv::friends {
class FriendsRepository;
class GroupsRepository;
}  // namespace qv::friends

namespace qv::conv {

class ChatDocs;
class ConversationCache;
class ConversationRepository;
class ConversationsTransport;

// Conversation id and unread count, for the conversations with at least
// one unread message, in the order the conversations were first used.
using UnreadMap = std::vector<std::pair<std::string, int>>;

class ConversationsService {
 public:
  // The cache, the transport, the scheduler and the clock outlive it.
  ConversationsService(ConversationCache& cache, ConversationsTransport& transport,
                       base::Scheduler& scheduler, const base::Clock& clock,
                       CachePolicy policy = kCachePolicy);
  ~ConversationsService();
  ConversationsService(const ConversationsService&) = delete;
  ConversationsService& operator=(const ConversationsService&) = delete;

  QCoro::Task<> start();
  // Created on first use; a conversation used again after a reset gets a
  // new repository.
  std::shared_ptr<ConversationRepository> conversation(const std::string& id);
  // None when the conversation has no repository (yet).
  std::shared_ptr<ConversationRepository> existing(const std::string& id) const;

  UnreadMap unreadByConversation() const;
  base::Broadcast<UnreadMap>& unreadChanges() { return unreadChanges_; }
  base::Broadcast<ConvNewMessage>& incomingMessages() { return incomingMessages_; }

  // The account's chat documents, or null to detach them.
  void attachUserState(ChatDocs* chatDocs);
  QCoro::Task<> signOut();
  QCoro::Task<> dispose();

  friends::FriendsRepository& friends() { return *friends_; }
  friends::GroupsRepository& groups() { return *groups_; }
  calls::CallController& calls();
  const std::optional<std::string>& myUserId() const { return myUserId_; }
  bool started() const { return started_; }
  bool disposed() const { return disposed_; }

 private:
  void subscribe();
  QCoro::Task<> applySnapshot(ConvSnapshot snapshot);
  void onFriendUpdate(const ConvFriendUpdate& update);
  void onGroupChanged(const ConvGroupChanged& change);
  QCoro::Task<> closeConversation(std::string id, ConversationClosure reason);
  void onGroupGone(const std::string& id, GroupGoneReason reason);
  QCoro::Task<> resetRepositories();
  void publishUnread();
  void reopenIfClosed(const std::string& id);
  std::vector<std::string> acceptedConversationIds(const std::vector<ConvFriend>& friends) const;

  ConversationCache& cache_;
  ConversationsTransport& transport_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  CachePolicy policy_;

  std::unique_ptr<friends::FriendsRepository> friends_;
  std::unique_ptr<friends::GroupsRepository> groups_;
  std::unique_ptr<calls::CallController> calls_;
  std::vector<std::pair<std::string, std::shared_ptr<ConversationRepository>>> conversations_;
  std::unordered_map<std::string, std::size_t> index_;
  std::optional<std::string> myUserId_;
  ChatDocs* chatDocs_ = nullptr;
  bool started_ = false;
  bool disposed_ = false;
  std::vector<base::Subscription> subscriptions_;
  base::SerialChain snapshotQueue_;
  std::optional<base::SharedResult<>> disposal_;

  base::Broadcast<UnreadMap> unreadChanges_;
  base::Broadcast<ConvNewMessage> incomingMessages_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::conv
