// The conversations layer's port to a server: one operation per request,
// one stream per kind of push. Failures are ConversationsException;
// bad arguments are ArgumentError, raised before anything is sent.
#pragma once

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "conversations/conv_events.h"
#include "conversations/conversations_exception.h"

namespace qv::conv {

// The strings, vectors and byte payloads are taken by value because an operation is a coroutine:
// it may still need them after the caller's own variables are gone. An override has to keep it
// that way.
class ConversationsTransport {
 public:
  virtual ~ConversationsTransport() = default;

  // The streams are returned by reference, so that all subscribers share one broadcast.
  // ConversationsService keeps the subscriptions it gets and stops listening by dropping them.
  virtual base::Broadcast<ConvSnapshot>& snapshots() = 0;
  virtual base::Broadcast<ConvNewMessage>& newMessages() = 0;
  virtual base::Broadcast<ConvReadState>& readStates() = 0;
  virtual base::Broadcast<ConvFriendUpdate>& friendUpdates() = 0;
  virtual base::Broadcast<ConvMessageUpdate>& messageUpdates() = 0;
  virtual base::Broadcast<ConvGroupChanged>& groupChanges() = 0;
  virtual base::Broadcast<ConvGroupGone>& groupGone() = 0;
  // ConversationsService subscribes to the seven streams above but not to this one.
  virtual base::Broadcast<ConvCallEvent>& callEvents() = 0;

  // ConversationsService::start() asks this to decide whether to request a snapshot itself or to
  // wait for the one sent when the connection becomes ready.
  virtual bool isReady() const = 0;

  // Messages and history.
  virtual QCoro::Task<ConvSent> send(std::string convId, std::string clientMsgId,
                                     ByteVector payload) = 0;
  virtual QCoro::Task<ConvModified> edit(std::string convId, std::int64_t messageId,
                                         ByteVector payload) = 0;
  // The message may be someone else's: the server decides, and a refusal arrives as an exception
  // with a key such as "not_author".
  virtual QCoro::Task<ConvModified> deleteMessage(std::string convId, std::int64_t messageId) = 0;
  virtual QCoro::Task<> markRead(std::string convId, std::int64_t messageId) = 0;
  // since may be absent, so a caller without a starting point can use the same request.
  virtual QCoro::Task<ConvPage> sync(std::string convId, std::optional<std::int64_t> since,
                                     int limit) = 0;
  // Unlike sync(), this needs a position to page back from.
  virtual QCoro::Task<ConvPage> fetchHistory(std::string convId, std::int64_t before,
                                             int limit) = 0;
  // The task yields no value: the snapshot itself comes through snapshots(), like one the server
  // sends unasked.
  virtual QCoro::Task<> requestSnapshot() = 0;

  // Friends and presence.
  virtual QCoro::Task<> friendRequest(std::string userId) = 0;
  virtual QCoro::Task<> friendRequestTo(std::string identifier) = 0;
  virtual QCoro::Task<> friendRespond(std::string userId, bool accept) = 0;
  virtual QCoro::Task<> friendIgnore(std::string userId) = 0;
  virtual QCoro::Task<> friendRemove(std::string userId) = 0;
  virtual QCoro::Task<> setPresence(PresenceState state) = 0;

  // Groups.
  virtual QCoro::Task<GroupInfo> groupCreate(std::string name,
                                             std::vector<std::string> members) = 0;
  virtual QCoro::Task<GroupInfo> groupAdd(std::string groupId,
                                          std::vector<std::string> userIds) = 0;
  virtual QCoro::Task<GroupInfo> groupRemove(std::string groupId, std::string userId) = 0;
  virtual QCoro::Task<GroupInfo> groupRename(std::string groupId, std::string name) = 0;
  virtual QCoro::Task<GroupInfo> groupSetRole(std::string groupId, std::string userId,
                                              GroupRole role) = 0;
  virtual QCoro::Task<GroupInfo> groupInfo(std::string groupId) = 0;
  virtual QCoro::Task<> groupLeave(std::string groupId) = 0;
  virtual QCoro::Task<> groupDelete(std::string groupId) = 0;
  virtual QCoro::Task<GroupMemberPage> groupMembers(std::string groupId, int limit,
                                                    std::int64_t offset) = 0;

  // Calls.
  virtual QCoro::Task<CallInfo> callRing(std::string convId, bool video = false) = 0;
  virtual QCoro::Task<CallInfo> callAccept(std::string callId) = 0;
  virtual QCoro::Task<CallInfo> callJoin(std::string callId) = 0;
  virtual QCoro::Task<CallInfo> callReassert(CallInfo call) = 0;
  virtual QCoro::Task<> callDecline(std::string callId) = 0;
  virtual QCoro::Task<> callCancel(std::string callId) = 0;
  virtual QCoro::Task<> callHangup(std::string callId) = 0;
  virtual QCoro::Task<> callBusy(std::string callId) = 0;
  // The array type fixes the proof at 64 bytes, so an array of another length does not compile.
  virtual QCoro::Task<> leanKeySet(std::string clientId, Key32 publicKey,
                                   std::array<std::uint8_t, 64> proof) = 0;

  // Publishes nothing more afterwards.
  virtual QCoro::Task<> dispose() = 0;
};

// A group creation that failed after the group came to exist: the group as
// far as it got and the members not yet added, so that a retry adds them
// instead of creating a second group.
class GroupCreateIncomplete : public ConversationsException {
 public:
  // Copies the base part of the cause, so the key and code of the underlying failure stay readable
  // here. A handler for this type has to stand before one for ConversationsException, which would
  // otherwise catch it and hide the group and the pending ids.
  GroupCreateIncomplete(const ConversationsException& cause, GroupInfo group,
                        std::vector<std::string> pendingUserIds)
      : ConversationsException(cause),
        group_(std::move(group)),
        pending_(std::move(pendingUserIds)) {}
  // The accessors return references into the exception, so a caller that retries after the handler
  // has ended must copy what it needs.
  const GroupInfo& group() const noexcept { return group_; }
  const std::string& groupId() const noexcept { return group_.id; }
  // A retry can pass these with groupId() to groupAdd(): if b and c were still to be added, it
  // sends just those two.
  const std::vector<std::string>& pendingUserIds() const noexcept { return pending_; }

 private:
  // Held by value, because the coroutine that threw is gone by the time the exception is handled.
  GroupInfo group_;
  std::vector<std::string> pending_;
};

}  // namespace qv::conv
