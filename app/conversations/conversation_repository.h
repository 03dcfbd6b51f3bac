// One conversation, direct or group: its timeline (from the cache, then the
// server, then pushes, with gaps caught up), its outbox of unconfirmed
// messages, edits and deletes in flight, its read marker and unread count.
// Everything runs on the event loop; every step that waited for the server
// looks at the repository again before it changes anything.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/async_result.h"
#include "conversations/conv_events.h"
#include "conversations/timeline_item.h"

namespace qv::conv {

class ChatDocs;
class ConversationCache;
class ConversationsTransport;

class ConversationRepository {
 public:
  // Messages per page of a catch-up or of older history.
  static constexpr int kPageLimit = 100;
  static constexpr std::size_t kMaxPayload = 2048;

  struct Config {
    ConversationCache* cache = nullptr;
    std::string conversationId;
    // Called whenever the unread count may have changed.
    std::function<void(ConversationRepository&)> onUnreadChanged;
    // None while the account's chat documents are not attached.
    std::function<ChatDocs*()> chatDocs;
    // None before the first snapshot.
    std::function<std::optional<std::string>()> myUserId;
    ConversationsTransport* transport = nullptr;
    base::Scheduler* scheduler = nullptr;
    const base::Clock* clock = nullptr;
    CachePolicy policy = kCachePolicy;
    // Default: newClientMessageId().
    std::function<std::string()> newClientMsgId;
  };

  explicit ConversationRepository(Config config);
  ~ConversationRepository();
  ConversationRepository(const ConversationRepository&) = delete;
  ConversationRepository& operator=(const ConversationRepository&) = delete;

  const std::string& conversationId() const { return config_.conversationId; }
  ConversationState state() const;
  // One value after every change; nothing once disposed.
  base::Broadcast<ConversationState>& changes() { return changes_; }
  bool hasMoreHistory() const;

  // For the chat screens. A second loadInitial, loadOlder or recover while
  // one runs joins the running one.
  QCoro::Task<> loadInitial();
  QCoro::Task<> loadOlder();
  QCoro::Task<> recover();
  QCoro::Task<> markRead();

  // The outbox: the future gives the stored message once the server has it.
  QCoro::Task<ChatMessage> sendText(const std::string& text);
  QCoro::Task<ChatMessage> send(ByteVector payload);
  QCoro::Task<ChatMessage> retry(const std::string& clientMsgId);
  void discard(const std::string& clientMsgId);
  // Changes shown at once, rolled back when the server refuses them.
  QCoro::Task<> edit(std::int64_t id, const std::string& text);
  QCoro::Task<> editPayload(std::int64_t id, ByteVector payload);
  QCoro::Task<> deleteMessage(std::int64_t id);

  // For the service.
  void onNewMessage(const ChatMessage& message);
  void onMessageUpdate(const MessageUpdate& update);
  void onReadState(std::int64_t readUpTo, std::uint32_t unread);
  void applySummary(const ConvSummary& summary);
  QCoro::Task<> closeConversation(ConversationClosure reason);
  void reopen();
  QCoro::Task<> dispose();
  // Takes this conversation's entries from the attached chat documents.
  void restoreOutbox();

  bool disposed() const { return disposed_; }
  bool closed() const { return closedReason_.has_value(); }
  bool loaded() const { return loaded_; }
  bool recovering() const { return recoverRun_.running(); }
  bool hasPending() const { return !pending_.empty(); }
  int unread() const { return unread_; }
  std::int64_t latestId() const { return latestId_; }
  std::int64_t tailId() const { return tailId_; }
  const std::vector<ChatMessage>& messages() const { return messages_; }

 private:
  struct Pending {
    std::string clientMsgId;
    ByteVector payload;
    std::int64_t at = 0;
    base::SharedResult<ChatMessage> completion;
    MessageStatus status = MessageStatus::sending;
    bool retryable = false;
    std::optional<std::string> error;
    bool inFlight = false;
    bool queued = false;
  };
  using PendingPtr = std::shared_ptr<Pending>;
  struct Modification {
    ChatMessage base;
    int count = 0;
  };

  // Timeline.
  void emitState();
  void cap(std::vector<ChatMessage>& list);
  static std::vector<ChatMessage> unite(const std::vector<ChatMessage>& held,
                                        const std::vector<ChatMessage>& arriving);
  const ChatMessage* find(std::int64_t id) const;
  void replace(const ChatMessage& message);
  void noteEvent(std::int64_t eventId);
  bool applyUpdate(const MessageUpdate& update, bool forced);
  void noteIncoming(const std::vector<const ChatMessage*>& messages);
  bool countsAsUnread(const ChatMessage& message) const;
  void noteFailure(const ConversationsException& error);
  std::optional<std::string> myId() const;

  // Loading.
  QCoro::Task<> runLoadInitial();
  QCoro::Task<> runLoadOlder();
  QCoro::Task<> runRecover();
  // False when the conversation closed (or the repository went) meanwhile.
  QCoro::Task<bool> catchUp(bool countIncoming);
  void mergePage(const ConvPage& page, std::optional<std::int64_t> bound, bool countIncoming);
  QCoro::Task<> sendReadMarker();
  void startRecover();

  // Saving.
  void requestSave();
  QCoro::Task<> saveLoop();

  // Outbox and changes.
  PendingPtr findPending(const std::string& clientMsgId) const;
  bool isPending(const PendingPtr& entry) const;
  void queueDelivery(const PendingPtr& entry);
  QCoro::Task<> deliver(PendingPtr entry);
  void confirm(const PendingPtr& entry, const ConvSent& sent);
  void failEntry(const PendingPtr& entry, const std::string& key, bool retryable);
  void dropConfirmed();
  QCoro::Task<> resend();
  QCoro::Task<> modify(std::int64_t id, std::optional<ByteVector> payload);
  void endModification(std::int64_t id, bool succeeded);
  ConversationsException closedError(int code, std::string detail) const;
  ChatDocs* docs() const;

  Config config_;
  std::vector<ChatMessage> messages_;  // strictly ascending ids
  std::vector<PendingPtr> pending_;
  std::map<std::int64_t, Modification> mods_;
  bool loaded_ = false;
  bool loadingInitial_ = false;
  bool loadingOlder_ = false;
  bool reachedStart_ = false;
  bool atLatest_ = true;
  bool disposed_ = false;
  bool changesClosed_ = false;
  int unread_ = 0;
  std::int64_t readUpTo_ = 0;
  std::int64_t readAcked_ = 0;
  std::int64_t latestId_ = 0;
  std::int64_t tailId_ = 0;
  std::optional<ConversationClosure> closedReason_;
  std::optional<ConversationsException> error_;

  base::SerialChain deliveryQueue_;
  base::SerialChain modificationQueue_;
  base::JoinedRun<> loadInitialRun_;
  base::JoinedRun<> loadOlderRun_;
  base::JoinedRun<> recoverRun_;
  std::optional<base::SharedResult<>> saveRun_;
  bool saveAgain_ = false;

  base::Broadcast<ConversationState> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::conv
