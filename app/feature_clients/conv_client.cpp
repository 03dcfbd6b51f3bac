/*
 * Sends conversation, friend, group and call requests over a V2Port and turns the messages the
 * server pushes into typed events. A request method checks its texts, captures wire copies in a
 * build function that later receives the request id, and awaits the answer through helpers that
 * turn V2RequestError into ConversationsException. In the other direction, the handlers set up by
 * subscribe convert pushed messages and emit them, while snapshot pages gather in friends_,
 * summaries_ and groups_ until the last page arrives. After dispose the handlers emit nothing and
 * port() refuses further requests.
 */
#include "feature_clients/conv_client.h"

#include <algorithm>
#include <limits>

#include "conversations/text_codec.h"
#include "feature_clients/conv_records.h"
#include "feature_clients/wire_text.h"
#include "v2_client/v2_text.h"

namespace qv::v2 {

namespace {

using conv::ArgumentError;
using conv::ConversationsException;
using proto::ProtoStr;

// Wire limits of the texts this client sends.
constexpr size_t kClientMsgIdMax = 64;
// These limits count bytes, not characters: 80 bytes hold 40 letters of two bytes each.
constexpr size_t kNameMax = 80;
constexpr size_t kIdentifierMax = 254;
constexpr size_t kCallIdMax = 64;
constexpr size_t kClientIdMax = 64;
constexpr size_t kPayloadMax = 2048;

ProtoStr str(const std::string& s) {
  return ProtoStr::of(s);
}

proto::Bytes blob(std::span<const std::uint8_t> b) {
  return proto::Bytes::copyOf(b);
}

std::string text(const ProtoStr& s) {
  return conv::lossyUtf8(s.bytes().span());
}

// Texts over their wire limit are refused here rather than by the codec.
void checkText(const char* name, const std::string& value, size_t cap) {
  // The cap itself is allowed: a call id of 64 bytes passes and one of 65 throws. Empty text
  // passes too, so a method that needs content must check for it itself.
  if (value.size() > cap) throw ArgumentError(name, "at most " + std::to_string(cap) + " bytes");
}

// Limits one request, not a whole operation: longer lists have to be split with chunksOf first.
void checkUserIds(const std::vector<std::string>& ids) {
  if (ids.size() > kGroupIdChunk) throw ArgumentError("userIds", "at most 100");
  for (const auto& id : ids) checkText("userIds", id, kUserIdMax);
}

// Checks before converting, so a list that is too long or holds an overlong id throws before any
// wire text is made.
proto::List<ProtoStr> wireIds(const std::vector<std::string>& ids) {
  checkUserIds(ids);
  proto::List<ProtoStr> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(str(id));
  return out;
}

// Splits the ids in their given order. With a chunk size of 100, 250 ids give 100, 100 and 50; an
// empty list gives no chunks, so callers must not take front() unchecked.
std::vector<std::vector<std::string>> chunksOf(const std::vector<std::string>& ids) {
  std::vector<std::vector<std::string>> chunks;
  for (size_t i = 0; i < ids.size(); i += kGroupIdChunk) {
    const size_t end = std::min(ids.size(), i + kGroupIdChunk);
    chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                        ids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

// A limit outside the range becomes the maximum instead of the nearest bound: 0 and -5 both ask
// for kMaxHistoryLimit.
std::uint16_t historyLimit(int limit) {
  return static_cast<std::uint16_t>(limit >= 1 && limit <= kMaxHistoryLimit ? limit
                                                                            : kMaxHistoryLimit);
}

// Awaits an answer of one expected type. The await stands inside the try because the error is
// thrown on resuming; returning the inner task unawaited would let V2RequestError escape
// untranslated. Other exceptions pass unchanged. The port is held by reference and must outlive
// the wait.
template <class Answer>
QCoro::Task<Answer> request(V2Port& port, V2Requests::Build build) {
  try {
    co_return co_await callAs<Answer>(port, std::move(build));
  } catch (const V2RequestError& e) {
    throw conversationsErrorOf(e);
  }
}

// For requests whose answer carries nothing the caller needs: whatever message comes back counts
// as success, and errors are translated as in request.
QCoro::Task<> requestAny(V2Port& port, V2Requests::Build build) {
  try {
    co_await port.call(std::move(build));
  } catch (const V2RequestError& e) {
    throw conversationsErrorOf(e);
  }
}

// Group operations answer with the group itself, so callers get its new state without asking
// again.
QCoro::Task<conv::GroupInfo> requestGroup(V2Port& port, V2Requests::Build build) {
  const proto::ConvGroup answer = co_await request<proto::ConvGroup>(port, std::move(build));
  co_return groupInfoOf(answer.group);
}

QCoro::Task<conv::ConvPage> requestPage(V2Port& port, V2Requests::Build build) {
  const proto::ConvPage page = co_await request<proto::ConvPage>(port, std::move(build));
  conv::ConvPage out;
  out.messages.reserve(page.messages.size());
  for (const auto& m : page.messages) out.messages.push_back(chatMessageOf(m));
  out.hasMore = page.hasMore;
  out.headId = static_cast<std::int64_t>(page.headSeq);
  // The update list is optional on the wire; when it is absent, out.updates stays empty, the same
  // as for an empty list.
  if (page.updates) {
    for (const auto& u : *page.updates) out.updates.push_back(messageUpdateOf(u));
  }
  co_return out;
}

// Shared by edit and deleteMessage, which get the same kind of answer.
QCoro::Task<conv::ConvModified> requestModified(V2Port& port, V2Requests::Build build) {
  const proto::ConvModified m = co_await request<proto::ConvModified>(port, std::move(build));
  co_return conv::ConvModified{messageUpdateOf(m.update), static_cast<std::int64_t>(m.modifiedAt)};
}

// Call answers come in two shapes: one-to-one and group.
QCoro::Task<conv::CallInfo> callRequest(V2Port& port, V2Requests::Build build) {
  // The answer can be one of two types, so the call goes straight to the port and the type is
  // tested afterwards, instead of naming one type for request.
  proto::AnyMessage answer;
  try {
    answer = co_await port.call(std::move(build));
  } catch (const V2RequestError& e) {
    throw conversationsErrorOf(e);
  }
  if (const auto* one = answer.as<proto::ConvCall>()) co_return callInfoOf(one->call);
  if (const auto* group = answer.as<proto::ConvCallG>()) co_return callInfoOf(group->call);
  // Neither shape matched. The last argument marks the error as not worth retrying.
  throw ConversationsException("unexpected_answer", V2RequestError::kUnexpectedAnswerCode, false);
}

// The check runs when this function is called, before a task is started on the port. The id is
// copied into the returned function because that runs later, once the request id is known, when
// the caller's string may be gone.
template <class Msg>
V2Requests::Build callIdRequest(const std::string& callId) {
  checkText("callId", callId, kCallIdMax);
  return [id = str(callId)](std::uint32_t rid) -> proto::AnyMessage {
    return Msg{{.rid = rid, .callId = id}};
  };
}

template <class Msg>
V2Requests::Build userRequest(const std::string& userId) {
  checkText("userId", userId, kUserIdMax);
  return [id = str(userId)](std::uint32_t rid) -> proto::AnyMessage {
    return Msg{{.rid = rid, .userId = id}};
  };
}

template <class Msg>
V2Requests::Build groupRequest(const std::string& groupId) {
  checkText("groupId", groupId, kConvIdMax);
  return [id = str(groupId)](std::uint32_t rid) -> proto::AnyMessage {
    return Msg{{.rid = rid, .groupId = id}};
  };
}

V2Requests::Build groupAddRequest(const std::string& groupId, const std::vector<std::string>& ids) {
  checkText("groupId", groupId, kConvIdMax);
  // wireIds throws for more ids than one request may carry, so callers pass one chunk at a time.
  return [id = str(groupId), list = wireIds(ids)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupAdd{{.rid = rid, .groupId = id, .userIds = list}};
  };
}

// Joins the chunks from index `from` to the end, in order. For chunks of 100, 100 and 50, from 1
// gives the last 150 ids; an index past the end gives an empty list.
std::vector<std::string> flatten(const std::vector<std::vector<std::string>>& chunks, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < chunks.size(); ++i) {
    out.insert(out.end(), chunks[i].begin(), chunks[i].end());
  }
  return out;
}

}  // namespace

// Turns a connection error into the one callers of this layer see. An error without a key gets one
// made from its code, so code 7 becomes "error_7" and callers can still tell errors apart by key.
conv::ConversationsException conversationsErrorOf(const V2RequestError& error) {
  std::string key = error.key.empty() ? "error_" + std::to_string(error.code) : error.key;
  // Retrying makes sense for three known keys, and for whatever other error comes with a positive
  // waiting time.
  const bool retryable = error.key == "timeout" || error.key == "connection_lost" ||
                         error.key == "busy" || error.retryAfterMs > 0;
  return ConversationsException(std::move(key), error.code, retryable, error.message);
}

// The port is kept by reference and the handlers capture this, so the client must stay at its
// address while subscribed, and the port must exist until dispose has cancelled the subscriptions.
ConversationsClient::ConversationsClient(V2Port& connection) : port_(connection) {
  subscribe();
}

ConversationsClient::~ConversationsClient() = default;

// Connects each pushed message type to its emitter. The handlers test disposed_ although dispose
// cancels them: the flag is set before the cancelling, so a handler that still runs in between
// emits nothing.
void ConversationsClient::subscribe() {
  subscriptions_.push_back(onMessage<proto::ConvSnapshot>(
      port_, [this](const proto::ConvSnapshot& page) { onSnapshotPage(page); }));
  subscriptions_.push_back(
      onMessage<proto::ConvNewMessage>(port_, [this](const proto::ConvNewMessage& m) {
        if (disposed_) return;
        newMessages_.emit({text(m.convId), chatMessageOf(m.message)});
      }));
  subscriptions_.push_back(
      onMessage<proto::ConvReadState>(port_, [this](const proto::ConvReadState& m) {
        if (disposed_) return;
        readStates_.emit({text(m.convId), static_cast<std::int64_t>(m.readUpTo), m.unread});
      }));
  subscriptions_.push_back(onMessage<proto::ConvFriend>(port_, [this](const proto::ConvFriend& m) {
    if (disposed_) return;
    friendUpdates_.emit({convFriendOf(m.friend_), m.removed});
  }));
  // Edits and deletions are one kind of change to the layer.
  subscriptions_.push_back(
      onMessage<proto::ConvMessageEdited>(port_, [this](const proto::ConvMessageEdited& m) {
        if (disposed_) return;
        messageUpdates_.emit({text(m.convId), messageUpdateOf(m.update)});
      }));
  // Goes out through the same emitter as an edit, so listeners tell the two apart by the converted
  // update, not by the event.
  subscriptions_.push_back(
      onMessage<proto::ConvMessageDeleted>(port_, [this](const proto::ConvMessageDeleted& m) {
        if (disposed_) return;
        messageUpdates_.emit({text(m.convId), messageUpdateOf(m.update)});
      }));
  subscriptions_.push_back(
      onMessage<proto::ConvGroupChanged>(port_, [this](const proto::ConvGroupChanged& m) {
        if (disposed_) return;
        groupChanges_.emit({groupInfoOf(m.group)});
      }));
  subscriptions_.push_back(
      onMessage<proto::ConvGroupGone>(port_, [this](const proto::ConvGroupGone& m) {
        if (disposed_) return;
        groupGone_.emit({text(m.groupId), groupGoneReasonOfWire(m.reason)});
      }));
  subscriptions_.push_back(
      onMessage<proto::ConvCallEvent>(port_, [this](const proto::ConvCallEvent& m) {
        if (disposed_) return;
        callEvents_.emit({conv::callEventKindOfWire(m.kind), callInfoOf(m.call)});
      }));
  // The group shape of a call event. It joins the one-to-one shape in callEvents_, so listeners
  // need a single subscription for both.
  subscriptions_.push_back(
      onMessage<proto::ConvCallEventG>(port_, [this](const proto::ConvCallEventG& m) {
        if (disposed_) return;
        callEvents_.emit({conv::callEventKindOfWire(m.kind), callInfoOf(m.call)});
      }));
  // Connection states matter here for the snapshot sequence alone; no event is emitted for them.
  subscriptions_.push_back(
      port_.states().subscribe([this](const V2State& state) { onState(state); }));
}

// With expectedPage_ back at 0, a late page 2 no longer fits and is ignored. The lists gathered so
// far stay until the next page 0 clears them.
void ConversationsClient::onState(const V2State& state) {
  // A sequence broken by a reconnection is never finished from the pages
  // of another connection.
  if (!std::holds_alternative<V2Ready>(state)) expectedPage_ = 0;
}

// Collects a snapshot sent in numbered pages and emits it once, after the last. For pages 0, 1 and
// 2 expectedPage_ goes 1, 2, 3 and then back to 0.
void ConversationsClient::onSnapshotPage(const proto::ConvSnapshot& page) {
  if (disposed_) return;
  // Page 0 starts afresh even in the middle of a sequence, so a second snapshot replaces a
  // half-received one instead of adding to it.
  if (page.page == 0) {
    expectedPage_ = 0;
    friends_.clear();
    summaries_.clear();
    groups_.clear();
  }
  // A repeated or skipped page is dropped without ending the sequence: after page 0, page 2 is
  // ignored, and page 1 is still accepted when it comes.
  if (page.page != expectedPage_) return;
  expectedPage_ = page.page + 1u;
  // Overwritten by each accepted page, so the snapshot carries the time and own id of its last
  // page. ownUserId_ is also read later by callReassert.
  serverTime_ = static_cast<std::int64_t>(page.serverTime);
  ownUserId_ = text(page.selfId);
  // A missing or zero limit keeps the value known before.
  if (page.groupMemberLimit && *page.groupMemberLimit > 0) groupLimit_ = *page.groupMemberLimit;
  for (const auto& f : page.friends) friends_.push_back(convFriendOf(f));
  for (const auto& u : page.unread) summaries_.push_back(convSummaryOf(u));
  if (page.groups) {
    for (const auto& g : *page.groups) groups_.push_back(groupInfoOf(g));
  }
  if (page.more) return;
  // Reset before emitting, so the state is ready for a new sequence whatever the listeners do.
  expectedPage_ = 0;
  conv::ConvSnapshot snapshot{groupLimit_,         serverTime_,           ownUserId_,
                              std::move(friends_), std::move(summaries_), std::move(groups_)};
  // A moved-from vector is valid but its content is unspecified; clearing makes the lists
  // certainly empty.
  friends_.clear();
  summaries_.clear();
  groups_.clear();
  snapshots_.emit(snapshot);
}

// The parameters are taken by value because a coroutine may outlive the caller's arguments. An
// exception from the checks reaches the caller when the task is awaited, and nothing has been sent
// by then.
QCoro::Task<conv::ConvSent> ConversationsClient::send(std::string convId, std::string clientMsgId,
                                                      conv::ByteVector payload) {
  // Exactly 2048 bytes pass, and so does an empty payload, unlike in edit.
  if (payload.size() > kPayloadMax) throw ArgumentError("payload", "at most 2048 bytes");
  checkText("convId", convId, kConvIdMax);
  checkText("clientMsgId", clientMsgId, kClientMsgIdMax);
  V2Requests::Build build = [c = str(convId), m = str(clientMsgId),
                             p = blob(payload)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvSend{{.rid = rid, .convId = c, .clientMsgId = m, .payload = p}};
  };
  const proto::ConvSent sent = co_await request<proto::ConvSent>(port(), std::move(build));
  co_return conv::ConvSent{static_cast<std::int64_t>(sent.id),
                           static_cast<std::int64_t>(sent.sentAt)};
}

QCoro::Task<conv::ConvModified> ConversationsClient::edit(std::string convId,
                                                          std::int64_t messageId,
                                                          conv::ByteVector payload) {
  // An edit must leave some content; removing a message goes through deleteMessage.
  if (payload.empty() || payload.size() > kPayloadMax) {
    throw ArgumentError("payload", "1..2048 bytes");
  }
  checkText("convId", convId, kConvIdMax);
  V2Requests::Build build = [c = str(convId), id = static_cast<std::uint64_t>(messageId),
                             p = blob(payload)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvEdit{{.rid = rid, .convId = c, .id = id, .payload = p}};
  };
  co_return co_await requestModified(port(), std::move(build));
}

QCoro::Task<conv::ConvModified> ConversationsClient::deleteMessage(std::string convId,
                                                                   std::int64_t messageId) {
  checkText("convId", convId, kConvIdMax);
  V2Requests::Build build = [c = str(convId), id = static_cast<std::uint64_t>(messageId)](
                                std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvDelete{{.rid = rid, .convId = c, .id = id}};
  };
  co_return co_await requestModified(port(), std::move(build));
}

// Changes nothing locally: readStates_ emits when the server pushes a read state, not when this
// request ends.
QCoro::Task<> ConversationsClient::markRead(std::string convId, std::int64_t messageId) {
  checkText("convId", convId, kConvIdMax);
  V2Requests::Build build = [c = str(convId), id = static_cast<std::uint64_t>(messageId)](
                                std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvRead{{.rid = rid, .convId = c, .upTo = id}};
  };
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<conv::ConvPage> ConversationsClient::sync(std::string convId,
                                                      std::optional<std::int64_t> since,
                                                      int limit) {
  checkText("convId", convId, kConvIdMax);
  // No starting point is sent as an absent field, which the wire keeps apart from a starting point
  // of 0.
  std::optional<std::uint64_t> after;
  if (since) after = static_cast<std::uint64_t>(*since);
  V2Requests::Build build = [c = str(convId), l = historyLimit(limit),
                             after](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvSync{{.rid = rid, .convId = c, .limit = l, .after = after}};
  };
  co_return co_await requestPage(port(), std::move(build));
}

// Differs from sync in that the position is required and sent as `before`. Both share the rule for
// the limit and the conversion of the page.
QCoro::Task<conv::ConvPage> ConversationsClient::fetchHistory(std::string convId,
                                                              std::int64_t before, int limit) {
  checkText("convId", convId, kConvIdMax);
  V2Requests::Build build = [c = str(convId), b = static_cast<std::uint64_t>(before),
                             l = historyLimit(limit)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvFetchHistory{{.rid = rid, .convId = c, .before = b, .limit = l}};
  };
  co_return co_await requestPage(port(), std::move(build));
}

// The end of this task says nothing about the snapshot itself: the pages arrive as pushed messages
// in onSnapshotPage, and the result comes through snapshots_.
QCoro::Task<> ConversationsClient::requestSnapshot() {
  V2Requests::Build build = [](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGetSnapshot{{.rid = rid}};
  };
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::friendRequest(std::string userId) {
  V2Requests::Build build = userRequest<proto::ConvFriendRequest>(userId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::friendRequestTo(std::string identifier) {
  // Trimmed before the check, so blanks around the typed text do not count towards the 254 bytes.
  const std::string typed = trimWhiteSpace(identifier);
  checkText("identifier", typed, kIdentifierMax);
  V2Requests::Build build = [i = str(typed)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvFriendRequestTo{{.rid = rid, .identifier = i}};
  };
  co_await requestAny(port(), std::move(build));
}

// One request serves both replies; the accept flag tells them apart.
QCoro::Task<> ConversationsClient::friendRespond(std::string userId, bool accept) {
  checkText("userId", userId, kUserIdMax);
  V2Requests::Build build = [u = str(userId), accept](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvFriendRespond{{.rid = rid, .userId = u, .accept = accept}};
  };
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::friendIgnore(std::string userId) {
  V2Requests::Build build = userRequest<proto::ConvFriendIgnore>(userId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::friendRemove(std::string userId) {
  V2Requests::Build build = userRequest<proto::ConvFriendRemove>(userId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::setPresence(conv::PresenceState state) {
  if (state == conv::PresenceState::offline) {
    throw ArgumentError("state", "offline is set by the server when the last connection closes");
  }
  // Offline was refused above, so a state other than away is sent as 1.
  const std::uint8_t code = state == conv::PresenceState::away ? 2 : 1;
  // Sent without a request id or an awaited answer. The only failure seen here is a port that does
  // not take the message, reported as a lost connection that may be retried.
  if (!port().send(proto::ConvSetPresence{{.presence = code}})) {
    throw ConversationsException("connection_lost", V2RequestError::kConnectionLostCode, true);
  }
  // Nothing is awaited, so this statement is what makes the function a coroutine and carries the
  // exceptions above into the task.
  co_return;
}

// Creates the group with the first chunk of members and adds the others chunk by chunk. With
// chunks of 100, 250 members take one create and two add requests. The result is the group as the
// last answer described it.
QCoro::Task<conv::GroupInfo> ConversationsClient::groupCreate(std::string name,
                                                              std::vector<std::string> members) {
  checkText("name", name, kNameMax);
  // Checks the ids of later chunks too, before the first request: an overlong id found after the
  // creation would leave a group with part of its members.
  for (const auto& id : members) checkText("userIds", id, kUserIdMax);
  auto chunks = chunksOf(members);
  V2Requests::Build build =
      [n = str(name),
       first = wireIds(chunks.empty() ? std::vector<std::string>{} : chunks.front())](
          std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupCreate{{.rid = rid, .name = n, .userIds = first}};
  };
  // Port and token are taken into locals before the first wait. The client may be destroyed while
  // a request is pending, and the loop below therefore touches no member of it.
  V2Port& port = this->port();
  auto alive = guard_.token();
  conv::GroupInfo current = co_await requestGroup(port, std::move(build));
  // The group exists from here on: a failure reports it, so that a retry
  // adds the remaining members instead of creating another group.
  for (size_t i = 1; i < chunks.size(); ++i) {
    // Tested after each wait, before another request is sent.
    if (!alive) {
      throw conv::GroupCreateIncomplete(ConversationsException::closed(), current,
                                        flatten(chunks, i));
    }
    try {
      V2Requests::Build add = groupAddRequest(current.id, chunks[i]);
      current = co_await requestGroup(port, std::move(add));
    } catch (const ConversationsException& e) {
      // Chunk i itself counts as remaining because its request failed. If the first add fails for
      // 250 members in chunks of 100, the error lists 150 ids along with the group as last known.
      throw conv::GroupCreateIncomplete(e, current, flatten(chunks, i));
    }
  }
  co_return current;
}

// Adds members chunk by chunk. If a later chunk fails, the earlier ones stay added and the plain
// error is passed on, without the list of remaining ids that groupCreate reports.
QCoro::Task<conv::GroupInfo> ConversationsClient::groupAdd(std::string groupId,
                                                           std::vector<std::string> userIds) {
  checkText("groupId", groupId, kConvIdMax);
  for (const auto& id : userIds) checkText("userIds", id, kUserIdMax);
  // With nobody to add, the group is fetched instead, so the caller still gets its current state.
  if (userIds.empty()) co_return co_await groupInfo(std::move(groupId));
  auto chunks = chunksOf(userIds);
  V2Port& port = this->port();
  auto alive = guard_.token();
  conv::GroupInfo current;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // Before the first chunk nothing has been awaited, so the client cannot have gone yet and the
    // test starts with the second.
    if (i > 0 && !alive) throw ConversationsException::closed();
    V2Requests::Build add = groupAddRequest(groupId, chunks[i]);
    current = co_await requestGroup(port, std::move(add));
  }
  co_return current;
}

QCoro::Task<conv::GroupInfo> ConversationsClient::groupRemove(std::string groupId,
                                                              std::string userId) {
  checkText("groupId", groupId, kConvIdMax);
  checkText("userId", userId, kUserIdMax);
  V2Requests::Build build = [g = str(groupId),
                             u = str(userId)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupRemove{{.rid = rid, .groupId = g, .userId = u}};
  };
  co_return co_await requestGroup(port(), std::move(build));
}

QCoro::Task<conv::GroupInfo> ConversationsClient::groupRename(std::string groupId,
                                                              std::string name) {
  checkText("groupId", groupId, kConvIdMax);
  checkText("name", name, kNameMax);
  V2Requests::Build build = [g = str(groupId),
                             n = str(name)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupRename{{.rid = rid, .groupId = g, .name = n}};
  };
  co_return co_await requestGroup(port(), std::move(build));
}

QCoro::Task<conv::GroupInfo> ConversationsClient::groupSetRole(std::string groupId,
                                                               std::string userId,
                                                               conv::GroupRole role) {
  checkText("groupId", groupId, kConvIdMax);
  checkText("userId", userId, kUserIdMax);
  // The role is turned into its wire number while building, before the request is sent, so the
  // function holds plain copies and no reference to the client.
  V2Requests::Build build =
      [g = str(groupId), u = str(userId),
       r = static_cast<std::uint8_t>(wireOf(role))](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupSetRole{{.rid = rid, .groupId = g, .userId = u, .role = r}};
  };
  co_return co_await requestGroup(port(), std::move(build));
}

// A pure query that also serves groupAdd when its list is empty.
QCoro::Task<conv::GroupInfo> ConversationsClient::groupInfo(std::string groupId) {
  V2Requests::Build build = groupRequest<proto::ConvGroupInfo>(groupId);
  co_return co_await requestGroup(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::groupLeave(std::string groupId) {
  V2Requests::Build build = groupRequest<proto::ConvGroupLeave>(groupId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::groupDelete(std::string groupId) {
  V2Requests::Build build = groupRequest<proto::ConvGroupDelete>(groupId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<conv::GroupMemberPage> ConversationsClient::groupMembers(std::string groupId, int limit,
                                                                     std::int64_t offset) {
  checkText("groupId", groupId, kConvIdMax);
  // Clamped to the nearest bound, unlike historyLimit: 0 asks for one member, not for the maximum.
  const auto l = static_cast<std::uint16_t>(std::clamp(limit, 1, kMaxGroupMembersLimit));
  // Limited before narrowing to 32 bits, since a plain cast would wrap: -5 becomes 0, and
  // 4294967296 becomes 4294967295 instead of 0.
  const auto o = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(offset, 0, std::numeric_limits<std::uint32_t>::max()));
  V2Requests::Build build = [g = str(groupId), l, o](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvGroupMembers{{.rid = rid, .groupId = g, .offset = o, .limit = l}};
  };
  const proto::ConvGroupMemberPage page =
      co_await request<proto::ConvGroupMemberPage>(port(), std::move(build));
  conv::GroupMemberPage out;
  out.members.reserve(page.members.size());
  for (const auto& m : page.members) out.members.push_back(groupMemberOf(m));
  co_return out;
}

QCoro::Task<conv::CallInfo> ConversationsClient::callRing(std::string convId, bool video) {
  checkText("convId", convId, kConvIdMax);
  // A call without video leaves the field out instead of sending false.
  std::optional<bool> flag;
  if (video) flag = true;
  V2Requests::Build build = [c = str(convId), flag](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvCallRing{{.rid = rid, .convId = c, .value3 = flag}};
  };
  co_return co_await callRequest(port(), std::move(build));
}

QCoro::Task<conv::CallInfo> ConversationsClient::callAccept(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallAccept>(callId);
  co_return co_await callRequest(port(), std::move(build));
}

QCoro::Task<conv::CallInfo> ConversationsClient::callJoin(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallJoin>(callId);
  co_return co_await callRequest(port(), std::move(build));
}

QCoro::Task<conv::CallInfo> ConversationsClient::callReassert(conv::CallInfo call) {
  // The peer is the other side as seen from here: if the own id is the caller's, it is the callee,
  // otherwise the caller. ownUserId_ comes from the snapshot pages, so one must have been accepted
  // for this comparison to work.
  const std::string& peer = call.callerId == ownUserId_ ? call.calleeId : call.callerId;
  checkText("callId", call.id, kCallIdMax);
  checkText("convId", call.convId, kConvIdMax);
  checkText("peerId", peer, kUserIdMax);
  checkText("callerId", call.callerId, kUserIdMax);
  // A call not yet answered keeps the field absent, so it is not mistaken for one answered at time
  // 0.
  std::optional<std::uint64_t> answeredAt;
  if (call.answeredAt) answeredAt = static_cast<std::uint64_t>(*call.answeredAt);
  // The whole call is copied into the build function, key included, so the request does not depend
  // on the `call` parameter or on the client's own state once it is built.
  V2Requests::Build build = [id = str(call.id), c = str(call.convId), p = str(peer),
                             caller = str(call.callerId), video = call.video,
                             started = static_cast<std::uint64_t>(call.startedAt), answeredAt,
                             key = blob(call.callKey)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvCallReassert{{.rid = rid,
                                    .callId = id,
                                    .convId = c,
                                    .peerId = p,
                                    .callerId = caller,
                                    .video = video,
                                    .startedAt = started,
                                    .answeredAt = answeredAt,
                                    .callKey = key}};
  };
  co_return co_await callRequest(port(), std::move(build));
}

// Unlike callAccept and callJoin, this and the three methods below return no call data; a finished
// task means just that the request was answered without an error.
QCoro::Task<> ConversationsClient::callDecline(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallDecline>(callId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::callCancel(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallCancel>(callId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::callHangup(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallHangup>(callId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::callBusy(std::string callId) {
  V2Requests::Build build = callIdRequest<proto::ConvCallBusy>(callId);
  co_await requestAny(port(), std::move(build));
}

QCoro::Task<> ConversationsClient::leanKeySet(std::string clientId, conv::Key32 publicKey,
                                              std::array<std::uint8_t, 64> proof) {
  // Of the three values only the id has a length to check here; the size of the proof is fixed at
  // 64 bytes by its type.
  checkText("clientId", clientId, kClientIdMax);
  V2Requests::Build build = [c = str(clientId), k = blob(publicKey),
                             p = blob(proof)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::ConvLeanKeySet{{.rid = rid, .clientId = c, .publicKey = k, .proof = p}};
  };
  co_await requestAny(port(), std::move(build));
}

// The request methods come here after their own checks, so a bad argument is reported as such even
// on a disposed client.
V2Port& ConversationsClient::port() {
  // The connection may be gone once the client is disposed: a late caller
  // gets a lost connection, never the port.
  if (disposed_) {
    throw ConversationsException("connection_lost", V2RequestError::kConnectionLostCode, true);
  }
  return port_;
}

// The flag is set first, so that a handler running during the cancelling already sees it. Calling
// this again does nothing more, as the list is then empty. Requests already waiting are not
// cancelled here; they end with whatever the port gives them.
QCoro::Task<> ConversationsClient::dispose() {
  disposed_ = true;
  for (auto& s : subscriptions_) s.cancel();
  subscriptions_.clear();
  co_return;
}

}  // namespace qv::v2
