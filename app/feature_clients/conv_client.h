// The conversation family over one server connection: every operation of
// the conversations layer as a request, every push as a layer event, every
// request failure as a ConversationsException.
#pragma once

#include <vector>

#include "base/lifetime_guard.h"
#include "conversations/conversations_transport.h"
#include "proto_v2/families/conv.h"
#include "v2_client/v2_port.h"

namespace qv::v2 {

// Largest page of history and of group members one request asks for.
inline constexpr int kMaxHistoryLimit = 100;
// A group of 600 members therefore takes at least three groupMembers calls.
inline constexpr int kMaxGroupMembersLimit = 250;
// User ids per group create or add request.
inline constexpr size_t kGroupIdChunk = 100;

// The error of a failed request as the conversations layer sees it.
conv::ConversationsException conversationsErrorOf(const V2RequestError& error);

// Outgoing work and incoming events take separate paths. Each operation is a coroutine whose task
// ends with that request's result, while pushes reach listeners through the broadcasts below.
// Snapshots come in pages, so their state is gathered in fields across several onSnapshotPage
// calls.
class ConversationsClient final : public conv::ConversationsTransport {
 public:
  // Subscribes to the connection at once; the connection outlives it.
  explicit ConversationsClient(V2Port& connection);
  ~ConversationsClient() override;
  ConversationsClient(const ConversationsClient&) = delete;
  ConversationsClient& operator=(const ConversationsClient&) = delete;

  // The accessors hand out references to fields of this object, so a listener must not use one
  // after the client is destroyed.
  base::Broadcast<conv::ConvSnapshot>& snapshots() override { return snapshots_; }
  base::Broadcast<conv::ConvNewMessage>& newMessages() override { return newMessages_; }
  base::Broadcast<conv::ConvReadState>& readStates() override { return readStates_; }
  base::Broadcast<conv::ConvFriendUpdate>& friendUpdates() override { return friendUpdates_; }
  base::Broadcast<conv::ConvMessageUpdate>& messageUpdates() override { return messageUpdates_; }
  base::Broadcast<conv::ConvGroupChanged>& groupChanges() override { return groupChanges_; }
  base::Broadcast<conv::ConvGroupGone>& groupGone() override { return groupGone_; }
  base::Broadcast<conv::ConvCallEvent>& callEvents() override { return callEvents_; }

  // Disposal wins over the connection: once disposed_ is set the answer is false, and the port is
  // no longer asked.
  bool isReady() const override { return !disposed_ && port_.isReady(); }
  // As the last accepted snapshot page stated them; empty and 0 before.
  const std::string& ownUserId() const noexcept { return ownUserId_; }
  std::int64_t serverTime() const noexcept { return serverTime_; }

  // Arguments are taken by value here and in the other operations because a coroutine keeps its
  // parameters in its own frame. With references, a caller's temporary could be gone by the time a
  // suspended request resumes.
  QCoro::Task<conv::ConvSent> send(std::string convId, std::string clientMsgId,
                                   conv::ByteVector payload) override;
  QCoro::Task<conv::ConvModified> edit(std::string convId, std::int64_t messageId,
                                       conv::ByteVector payload) override;
  QCoro::Task<conv::ConvModified> deleteMessage(std::string convId,
                                                std::int64_t messageId) override;
  QCoro::Task<> markRead(std::string convId, std::int64_t messageId) override;
  // An absent since is a different request from since 0, so callers must not fold one into the
  // other.
  QCoro::Task<conv::ConvPage> sync(std::string convId, std::optional<std::int64_t> since,
                                   int limit) override;
  QCoro::Task<conv::ConvPage> fetchHistory(std::string convId, std::int64_t before,
                                           int limit) override;
  // The task carries no data; it only tells that the request ended. Listen on snapshots() for the
  // content.
  QCoro::Task<> requestSnapshot() override;

  QCoro::Task<> friendRequest(std::string userId) override;
  QCoro::Task<> friendRequestTo(std::string identifier) override;
  QCoro::Task<> friendRespond(std::string userId, bool accept) override;
  QCoro::Task<> friendIgnore(std::string userId) override;
  QCoro::Task<> friendRemove(std::string userId) override;
  QCoro::Task<> setPresence(conv::PresenceState state) override;

  // One request holds at most kGroupIdChunk ids, so 250 members are split as 100, 100 and 50. The
  // same bound applies to groupAdd.
  QCoro::Task<conv::GroupInfo> groupCreate(std::string name,
                                           std::vector<std::string> members) override;
  QCoro::Task<conv::GroupInfo> groupAdd(std::string groupId,
                                        std::vector<std::string> userIds) override;
  QCoro::Task<conv::GroupInfo> groupRemove(std::string groupId, std::string userId) override;
  QCoro::Task<conv::GroupInfo> groupRename(std::string groupId, std::string name) override;
  QCoro::Task<conv::GroupInfo> groupSetRole(std::string groupId, std::string userId,
                                            conv::GroupRole role) override;
  QCoro::Task<conv::GroupInfo> groupInfo(std::string groupId) override;
  // Unlike the operations that change a group and return its new GroupInfo, leaving and deleting
  // yield nothing, as the caller has no group left to describe.
  QCoro::Task<> groupLeave(std::string groupId) override;
  QCoro::Task<> groupDelete(std::string groupId) override;
  QCoro::Task<conv::GroupMemberPage> groupMembers(std::string groupId, int limit,
                                                  std::int64_t offset) override;

  // A default argument is chosen by the static type of the call, so this false applies only to
  // calls made through ConversationsClient. Calls through the base class use whatever default is
  // declared there, and the two should agree.
  QCoro::Task<conv::CallInfo> callRing(std::string convId, bool video = false) override;
  QCoro::Task<conv::CallInfo> callAccept(std::string callId) override;
  QCoro::Task<conv::CallInfo> callJoin(std::string callId) override;
  // Takes the whole call record, where the neighbouring operations need only an id.
  QCoro::Task<conv::CallInfo> callReassert(conv::CallInfo call) override;
  QCoro::Task<> callDecline(std::string callId) override;
  QCoro::Task<> callCancel(std::string callId) override;
  QCoro::Task<> callHangup(std::string callId) override;
  QCoro::Task<> callBusy(std::string callId) override;
  // Key and proof have fixed-size types, so a proof of another length than 64 bytes does not
  // compile.
  QCoro::Task<> leanKeySet(std::string clientId, conv::Key32 publicKey,
                           std::array<std::uint8_t, 64> proof) override;

  // A separate awaitable step, because a destructor cannot wait for a coroutine to finish.
  QCoro::Task<> dispose() override;

 private:
  void subscribe();
  // Takes one page at a time. Pages build on each other through the assembly fields below, so
  // their order matters and expectedPage_ tracks it.
  void onSnapshotPage(const proto::ConvSnapshot& page);
  void onState(const V2State& state);
  // The chunks of one group request sequence, sent one after the other.
  QCoro::Task<conv::GroupInfo> addChunks(std::string groupId,
                                         std::vector<std::vector<std::string>> chunks,
                                         conv::GroupInfo current);

  V2Port& port();

  V2Port& port_;
  std::vector<base::Subscription> subscriptions_;
  bool disposed_ = false;

  // One broadcast for each kind of event, owned here and exposed by the accessor of the matching
  // type. A new kind needs both a field and an accessor.
  base::Broadcast<conv::ConvSnapshot> snapshots_;
  base::Broadcast<conv::ConvNewMessage> newMessages_;
  base::Broadcast<conv::ConvReadState> readStates_;
  base::Broadcast<conv::ConvFriendUpdate> friendUpdates_;
  base::Broadcast<conv::ConvMessageUpdate> messageUpdates_;
  base::Broadcast<conv::ConvGroupChanged> groupChanges_;
  base::Broadcast<conv::ConvGroupGone> groupGone_;
  base::Broadcast<conv::ConvCallEvent> callEvents_;

  // Snapshot assembly.
  unsigned expectedPage_ = 0;
  // Starts at the same default that groupInfoOf falls back to, so the limit is usable before the
  // server has stated one.
  int groupLimit_ = conv::kDefaultGroupMemberLimit;
  std::int64_t serverTime_ = 0;
  std::string ownUserId_;
  // These three lists hold records already converted to the conversations layer's types, not wire
  // records.
  std::vector<conv::ConvFriend> friends_;
  std::vector<conv::ConvSummary> summaries_;
  std::vector<conv::GroupInfo> groups_;

  // Members are destroyed in reverse order of declaration, so the guard ends while the broadcasts
  // and assembly fields still exist. Declare new fields above it, or they would be gone before the
  // guard is.
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::v2
