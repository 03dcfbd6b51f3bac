/*
 * Keeps one conversation's timeline in step with the server, the device cache and the outbox.
 * Confirmed messages sit in messages_ by ascending id, unconfirmed ones in pending_, and both go
 * out together as a ConversationState. Messages, edits and deletes share one rising id sequence,
 * and tailId_ marks how far it is known without a gap: a push at tailId_ + 1 is taken directly, a
 * higher one starts a recovery that syncs from tailId_. loadInitial fills the timeline and
 * loadOlder extends it backwards. Sends and modifications wait in separate queues, and coroutines
 * test a guard token after waiting before they touch members.
 */
#include "conversations/conversation_repository.h"

#include <algorithm>
#include <unordered_map>

#include "base/detached_task.h"
#include "conversations/chat_docs.h"
#include "conversations/client_message_id.h"
#include "conversations/conversation_cache.h"
#include "conversations/conversations_transport.h"

namespace qv::conv {

namespace {

// Ordering for the binary searches by id in find and replace, which rely on messages_ being
// ascending.
bool byId(const ChatMessage& m, std::int64_t id) {
  return m.id < id;
}

}  // namespace

ConversationRepository::ConversationRepository(Config config)
    : config_(std::move(config)),
      deliveryQueue_(*config_.scheduler),
      modificationQueue_(*config_.scheduler),
      loadInitialRun_(*config_.scheduler),
      loadOlderRun_(*config_.scheduler),
      recoverRun_(*config_.scheduler) {
  if (!config_.newClientMsgId) config_.newClientMsgId = newClientMessageId;
}

ConversationRepository::~ConversationRepository() {
  // Whoever still waits on an unconfirmed message hears the end.
  for (const auto& entry : pending_) entry->completion.failWith(ConversationsException::closed());
}

// ---- state ----

std::optional<std::string> ConversationRepository::myId() const {
  return config_.myUserId ? config_.myUserId() : std::nullopt;
}

// Null when no documents are configured or available; callers then go on without a stored outbox.
ChatDocs* ConversationRepository::docs() const {
  return config_.chatDocs ? config_.chatDocs() : nullptr;
}

// Ids start at 1, so holding message 1 proves the start is reached even if no page has said so.
// Before the first load, only messages already held suggest that there is something older.
bool ConversationRepository::hasMoreHistory() const {
  if (reachedStart_) return false;
  if (!messages_.empty() && messages_.front().id <= 1) return false;
  if (loaded_) return true;
  return !messages_.empty();
}

ConversationState ConversationRepository::state() const {
  ConversationState s;
  const auto me = myId();
  s.items.reserve(messages_.size() + pending_.size());
  for (const auto& m : messages_) {
    s.items.push_back(TimelineItem{.id = m.id,
                                   .clientMsgId = m.clientMsgId,
                                   .senderId = m.senderId,
                                   .senderName = m.senderName,
                                   .payload = m.payload,
                                   .status = MessageStatus::sent,
                                   .isMine = me && *me == m.senderId,
                                   .kind = m.kind,
                                   .editedAt = m.editedAt,
                                   .deleted = m.deleted});
  }
  // Unconfirmed messages follow all the confirmed ones and keep the default id, since the server
  // has not given them one; clientMsgId identifies them until then.
  for (const auto& p : pending_) {
    s.items.push_back(TimelineItem{.clientMsgId = p->clientMsgId,
                                   .senderId = me.value_or(std::string()),
                                   .payload = p->payload,
                                   .status = p->status,
                                   .isMine = true,
                                   .error = p->error});
  }
  s.loaded = loaded_;
  s.loadingOlder = loadingOlder_;
  s.hasMoreHistory = hasMoreHistory();
  s.atLatest = atLatest_;
  s.unread = unread_;
  s.latestId = latestId_;
  s.error = error_;
  s.closedReason = closedReason_;
  return s;
}

// Building a state copies each message, so nothing is built when nobody listens.
void ConversationRepository::emitState() {
  if (disposed_ || changesClosed_ || changes_.listenerCount() == 0) return;
  changes_.emit(state());
}

// ---- timeline ----

void ConversationRepository::cap(std::vector<ChatMessage>& list) {
  const auto keep = static_cast<std::size_t>(config_.policy.keptInMemory);
  if (list.size() <= keep) return;
  // Drops the oldest messages and keeps the newest. What was dropped can be fetched again, so the
  // start of the conversation no longer counts as reached.
  list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
  reachedStart_ = false;
}

// Merges two lists into one ascending list with one entry per id. held must already be ascending;
// arriving is sorted here if it is not. With held 3, 5 and arriving 5, 4, 4 the result is 3, 4, 5,
// where the two copies of 5 are weighed against each other.
std::vector<ChatMessage> ConversationRepository::unite(const std::vector<ChatMessage>& held,
                                                       const std::vector<ChatMessage>& arriving) {
  auto ascending = [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; };
  std::vector<ChatMessage> sorted;
  const std::vector<ChatMessage>* b = &arriving;
  if (!std::is_sorted(arriving.begin(), arriving.end(), ascending)) {
    sorted = arriving;
    std::stable_sort(sorted.begin(), sorted.end(), ascending);
    b = &sorted;
  }
  std::vector<ChatMessage> out;
  out.reserve(held.size() + b->size());
  auto i = held.begin();
  auto j = b->begin();
  while (i != held.end() || j != b->end()) {
    if (j == b->end() || (i != held.end() && i->id < j->id)) {
      out.push_back(*i++);
    } else if (i == held.end() || j->id < i->id) {
      // Catches an id that occurs more than once in arriving, including one just merged with its
      // held copy.
      if (out.empty() || out.back().id != j->id) out.push_back(*j);
      ++j;
    } else {
      // A deleted copy stays; otherwise the arriving one wins when it is
      // deleted or was edited later.
      const bool takeArriving =
          !i->deleted && (j->deleted || j->editedAt.value_or(0) > i->editedAt.value_or(0));
      out.push_back(takeArriving ? *j : *i);
      ++i;
      ++j;
    }
  }
  return out;
}

// The pointer leads into messages_ and holds only until that vector changes, so callers look the
// message up again after a wait or an update.
const ChatMessage* ConversationRepository::find(std::int64_t id) const {
  auto it = std::lower_bound(messages_.begin(), messages_.end(), id, byId);
  return it != messages_.end() && it->id == id ? &*it : nullptr;
}

// Overwrites in place and does nothing when the id is not held, so it cannot disturb the order.
void ConversationRepository::replace(const ChatMessage& message) {
  auto it = std::lower_bound(messages_.begin(), messages_.end(), message.id, byId);
  if (it != messages_.end() && it->id == message.id) *it = message;
}

// Takes in the event id of this device's own edit or delete. With tailId_ at 10, event 11 moves it
// to 11, event 13 starts a recovery because 11 and 12 are unknown, and event 10 or lower changes
// nothing there.
void ConversationRepository::noteEvent(std::int64_t eventId) {
  latestId_ = std::max(latestId_, eventId);
  if (!loaded_ || !atLatest_) return;
  if (eventId == tailId_ + 1) {
    tailId_ = eventId;
  } else if (eventId > tailId_ + 1) {
    startRecover();
  }
}

// Applies an edit or delete to a held message and tells whether anything changed. Deleted and
// system messages are final. forced is set for the server's answer to this device's own change,
// which must replace the provisional copy shown meanwhile.
bool ConversationRepository::applyUpdate(const MessageUpdate& update, bool forced) {
  const ChatMessage* current = find(update.messageId);
  if (!current || current->deleted || current->kind == MessageKind::system) return false;
  // The same event can arrive by push, by sync and as an answer; the event id kept on the message
  // makes the repeats harmless. An update with event id 0 carries no order and passes this test.
  if (update.eventId != 0 && current->modEventId >= update.eventId) return false;
  const std::int64_t modEventId = update.eventId != 0 ? update.eventId : current->modEventId;
  ChatMessage next;
  if (!update.deleted) {
    // An edit older than the one held is dropped. A provisional edit bears this device's clock,
    // which may run ahead of the server's, so the server's answer has to skip this test or it
    // could be refused as older.
    if (!forced && update.editedAt.value_or(0) < current->editedAt.value_or(0)) return false;
    const std::int64_t editedAt =
        update.editedAt ? *update.editedAt : current->editedAt.value_or(current->sentAt);
    // An edit without content keeps the present text, and one without a time falls back to the
    // earlier edit time or the sending time, so the message still counts as edited.
    next = current->copyWith(update.payload ? *update.payload : current->payload, std::nullopt,
                             editedAt, modEventId);
  } else {
    next = current->copyWith({}, true, std::nullopt, modEventId);
  }
  replace(next);
  if (!forced) {
    // While an own change is outstanding, its rollback copy follows the server, so that a failure
    // returns to the newest server state and not to one from before this update.
    if (auto it = mods_.find(update.messageId); it != mods_.end()) it->second.base = next;
  }
  return true;
}

// Text messages count; of the system notices only a missed call does, so membership changes and
// the like raise no badge.
bool ConversationRepository::countsAsUnread(const ChatMessage& message) const {
  if (message.kind == MessageKind::text) return true;
  const auto notice = SystemNotice::parse(message.payload);
  return notice && notice->event == GroupEvent::call && notice->outcome == "missed";
}

// Counts unread messages and expects them by ascending id, because each one raises latestId_ and
// lower ids are then skipped. An own message, sent from another device for instance, means
// everything before it was read. With 2 unread, a foreign, an own and a foreign message give 3, 0
// and 1.
void ConversationRepository::noteIncoming(const std::vector<const ChatMessage*>& messages) {
  const int before = unread_;
  const auto me = myId();
  for (const ChatMessage* m : messages) {
    if (m->id <= latestId_) continue;
    latestId_ = m->id;
    if (me && m->senderId == *me) {
      readUpTo_ = std::max(readUpTo_, m->id);
      unread_ = 0;
    } else if (m->id > readUpTo_ && countsAsUnread(*m)) {
      ++unread_;
    }
  }
  if (unread_ != before && config_.onUnreadChanged) config_.onUnreadChanged(*this);
}

// Turns two error keys into a closed conversation; other failures leave it open. not_member closes
// groups only. Closing empties the lists, so callers settle the failed entry or modification
// before they call this.
void ConversationRepository::noteFailure(const ConversationsException& error) {
  if (error.key() == "not_friends") {
    base::runDetached(closeConversation(ConversationClosure::notFriends), "conversation close");
  } else if (error.key() == "not_member" && isGroupConversation(config_.conversationId)) {
    base::runDetached(closeConversation(ConversationClosure::removed), "conversation close");
  }
}

ConversationsException ConversationRepository::closedError(int code, std::string detail) const {
  return closedReason_ == ConversationClosure::notFriends
             ? ConversationsException("not_friends", code, false, std::move(detail))
             : ConversationsException("not_member", code, false, std::move(detail));
}

// ---- loading ----

QCoro::Task<> ConversationRepository::loadInitial() {
  if (closed() || disposed_) co_return;
  co_await loadInitialRun_.run([this] { return runLoadInitial(); });
}

QCoro::Task<> ConversationRepository::runLoadInitial() {
  auto alive = guard_.token();
  loadingInitial_ = true;
  error_.reset();
  if (messages_.empty()) {
    std::optional<CachedConversation> record;
    try {
      record = co_await config_.cache->loadConversation(config_.conversationId);
    } catch (...) {
    }
    // The cache read gave other code time to run, so the conditions are tested again before the
    // record is taken over.
    if (!alive) co_return;
    if (record && !record->messages.empty() && messages_.empty() && !closed()) {
      const std::int64_t last = record->messages.back().id;
      messages_ = std::move(record->messages);
      cap(messages_);
      // The cursor can lie beyond the last message, since edits and deletes use up ids too: with
      // last message 37 and cursor 40 the next sync starts from 40.
      tailId_ = std::max(tailId_, std::max(record->cursor, last));
      latestId_ = std::max(latestId_, tailId_);
      // Cached messages count as loaded, so they are shown before the server answers and stay
      // usable if it does not.
      loaded_ = true;
    }
  }
  emitState();
  std::exception_ptr other;
  try {
    // catchUp gives false once this object is gone or the conversation closed, so loaded_ is not
    // touched in those cases.
    if (co_await catchUp(false)) loaded_ = true;
  } catch (const ConversationsException& e) {
    if (alive) {
      noteFailure(e);
      error_ = e;
      loaded_ = loaded_ || !messages_.empty();
    }
  } catch (...) {
    // Server errors end up in the state's error field; anything else is held back until the
    // loading flag is cleared and then thrown to the caller.
    other = std::current_exception();
  }
  if (!alive) co_return;
  loadingInitial_ = false;
  if (other) {
    emitState();
    std::rethrow_exception(other);
  }
  // Must follow the sync: only then does messages_ show which outbox entries the server already
  // has, and those are removed instead of being sent again.
  restoreOutbox();
  emitState();
  requestSave();
  base::runDetached(resend(), "conversation resend");
}

// Fetches what happened after tailId_, or the newest page when nothing is held yet. Returns true
// only when a page was merged; server errors pass through to the caller.
QCoro::Task<bool> ConversationRepository::catchUp(bool countIncoming) {
  auto alive = guard_.token();
  if (closed()) co_return false;
  std::optional<std::int64_t> bound;
  if (tailId_ >= 1) bound = tailId_;
  ConvPage page = co_await config_.transport->sync(config_.conversationId, bound, kPageLimit);
  if (!alive || disposed_ || closed()) co_return false;
  if (bound && page.updates.size() >= static_cast<std::size_t>(kPageLimit)) {
    // Too far behind to page forward: start again from the newest page.
    messages_.clear();
    tailId_ = 0;
    reachedStart_ = false;
    atLatest_ = true;
    bound.reset();
    page = co_await config_.transport->sync(config_.conversationId, std::nullopt, kPageLimit);
    if (!alive || disposed_ || closed()) co_return false;
  }
  // Merging comes before latestId_ is raised below, because noteIncoming counts only ids above
  // latestId_; the other way round, no message of the page would be counted. Updates follow the
  // merge so that they also reach messages that came with this page.
  mergePage(page, bound, countIncoming);
  for (const auto& update : page.updates) applyUpdate(update, false);
  latestId_ = std::max(latestId_, page.headId);
  tailId_ = std::max(tailId_, page.headId);
  if (!bound && !page.hasMore) reachedStart_ = true;
  co_return true;
}

void ConversationRepository::mergePage(const ConvPage& page, std::optional<std::int64_t> bound,
                                       bool countIncoming) {
  if (page.messages.empty()) return;
  if (countIncoming) {
    std::vector<const ChatMessage*> fresh;
    for (const auto& m : page.messages) {
      // After a restart from the newest page messages_ is empty and each message looks fresh;
      // noteIncoming still leaves out those up to latestId_.
      if (!find(m.id)) fresh.push_back(&m);
    }
    noteIncoming(fresh);
  }
  // The page does not reach back to what is held. With bound 100 and a page of 151 to 250 that
  // reports more, 101 to 150 would be missing in the middle, so the held part is dropped and
  // loadOlder can fetch it again.
  const bool hole = bound && page.hasMore && page.messages.front().id > *bound;
  if (messages_.empty() || !bound || hole) {
    messages_ = unite({}, page.messages);
    cap(messages_);
    if (bound) reachedStart_ = false;
    atLatest_ = true;
  } else {
    messages_ = unite(messages_, page.messages);
    cap(messages_);
  }
  // A message whose send got no answer may have reached the server all the same; finding it in the
  // page settles the waiting entry.
  dropConfirmed();
}

QCoro::Task<> ConversationRepository::recover() {
  if (closed() || disposed_) co_return;
  co_await recoverRun_.run([this] { return runRecover(); });
}

void ConversationRepository::startRecover() {
  base::runDetached(recover(), "conversation recovery");
}

// Closes a gap after missed events and sends waiting messages again. The sync is left out when
// nothing is loaded or the timeline has moved away from the newest messages, but the resend still
// takes place.
QCoro::Task<> ConversationRepository::runRecover() {
  auto alive = guard_.token();
  if (loaded_ && atLatest_) {
    try {
      if (co_await catchUp(true)) error_.reset();
    } catch (const ConversationsException& e) {
      if (!alive) co_return;
      noteFailure(e);
      error_ = e;
    }
    if (!alive) co_return;
    emitState();
    requestSave();
  }
  co_await resend();
}

QCoro::Task<> ConversationRepository::loadOlder() {
  if (closed() || disposed_) co_return;
  co_await loadOlderRun_.run([this] { return runLoadOlder(); });
}

// Fetches older messages until about one page is added, asking each time only for the rest: after
// 60 new messages with a limit of 100, the next request is for 40.
QCoro::Task<> ConversationRepository::runLoadOlder() {
  auto alive = guard_.token();
  if (!loaded_ && messages_.empty()) {
    co_await loadInitial();
    if (!alive || closed() || disposed_) co_return;
  }
  loadingOlder_ = true;
  error_.reset();
  emitState();
  const auto keep = static_cast<std::size_t>(config_.policy.keptInMemory);
  std::size_t added = 0;
  try {
    while (added < static_cast<std::size_t>(kPageLimit)) {
      if (!hasMoreHistory() || messages_.empty()) break;
      const std::int64_t first = messages_.front().id;
      const ConvPage page = co_await config_.transport->fetchHistory(
          config_.conversationId, first, kPageLimit - static_cast<int>(added));
      if (!alive) co_return;
      // Closing during the fetch empties messages_, and front() below needs at least one message.
      if (disposed_ || closed()) break;
      const std::size_t before = messages_.size();
      std::vector<ChatMessage> older;
      for (const auto& m : page.messages) {
        if (m.id < messages_.front().id) older.push_back(m);
      }
      if (!older.empty()) {
        messages_ = unite(older, messages_);
        latestId_ = std::max(latestId_, page.headId);
      }
      if (!page.hasMore) reachedStart_ = true;
      // The page brought nothing older although more is said to exist; asking again from the same
      // first id could repeat without end.
      if (older.empty() && page.hasMore) break;
      // Memory is bounded by giving up the newest messages here, where cap gives up the oldest.
      // With room for 500, 480 held and 100 fetched, the 80 newest go, 20 count as added and the
      // loop ends. Later pushes are then no longer appended.
      if (messages_.size() > keep) {
        messages_.resize(keep);  // the oldest stay: the timeline no longer reaches the newest
        atLatest_ = false;
      }
      added += messages_.size() > before ? messages_.size() - before : 0;
      if (!atLatest_) break;
    }
  } catch (const ConversationsException& e) {
    if (!alive) co_return;
    noteFailure(e);
    error_ = e;
  } catch (...) {
    if (alive) {
      // Without this the state would go on showing a load in progress after an unexpected error.
      loadingOlder_ = false;
      emitState();
    }
    throw;
  }
  if (!alive) co_return;
  loadingOlder_ = false;
  emitState();
}

// ---- read marker ----

QCoro::Task<> ConversationRepository::markRead() {
  if (closed() || disposed_) co_return;
  if (readUpTo_ >= latestId_) co_return;
  readUpTo_ = latestId_;
  unread_ = 0;
  emitState();
  if (config_.onUnreadChanged) config_.onUnreadChanged(*this);
  co_await sendReadMarker();
}

QCoro::Task<> ConversationRepository::sendReadMarker() {
  auto alive = guard_.token();
  if (readAcked_ >= readUpTo_) co_return;
  // readUpTo_ may rise during the call, so only the value actually sent is recorded as
  // acknowledged. After a failure readAcked_ stays behind, and a later call sends the marker
  // again.
  const std::int64_t upTo = readUpTo_;
  try {
    co_await config_.transport->markRead(config_.conversationId, upTo);
    if (!alive) co_return;
    readAcked_ = std::max(readAcked_, upTo);
  } catch (const ConversationsException& e) {
    if (alive) noteFailure(e);
  }
}

// ---- pushes ----

void ConversationRepository::onNewMessage(const ChatMessage& message) {
  if (disposed_ || closed() || find(message.id)) return;
  const bool live = loaded_ && atLatest_;
  // Ids are missing before this message. It is neither stored nor counted here, and latestId_
  // stays as it is, so the recovery can count it together with the missing ones: at tail 10,
  // message 13 leads to a sync from 10.
  if (live && message.id > tailId_ + 1) {
    emitState();
    startRecover();
    return;
  }
  if (message.id > latestId_) noteIncoming({&message});
  if (live && message.id == tailId_ + 1) {
    messages_.push_back(message);
    cap(messages_);
    tailId_ = message.id;
    // The push of an own message can overtake the answer to its send; the entry is settled here
    // and confirm then finds the message already held.
    dropConfirmed();
    requestSave();
  }
  emitState();
}

void ConversationRepository::onMessageUpdate(const MessageUpdate& update) {
  if (disposed_ || closed()) return;
  const bool live = loaded_ && atLatest_;
  // The change is shown at once even if earlier events are missing; the recovery may deliver it
  // again, which its event id filters out.
  applyUpdate(update, false);
  latestId_ = std::max(latestId_, update.eventId);
  if (live && update.eventId > tailId_ + 1) {
    emitState();
    startRecover();
    return;
  }
  if (live && update.eventId == tailId_ + 1) tailId_ = update.eventId;
  emitState();
  requestSave();
}

// The read position only moves forward, while the server's unread count replaces the one kept
// here.
void ConversationRepository::onReadState(std::int64_t readUpTo, std::uint32_t unread) {
  if (disposed_ || closed()) return;
  readUpTo_ = std::max(readUpTo_, readUpTo);
  readAcked_ = std::max(readAcked_, readUpTo_);
  unread_ = static_cast<int>(unread);
  emitState();
  if (config_.onUnreadChanged) config_.onUnreadChanged(*this);
}

void ConversationRepository::applySummary(const ConvSummary& summary) {
  if (disposed_ || closed()) return;
  latestId_ = std::max(latestId_, summary.lastId);
  if (summary.readUpTo < readUpTo_) {
    // This device read further than the server knows: tell it.
    readAcked_ = summary.readUpTo;
    if (readUpTo_ >= latestId_) unread_ = 0;
    base::runDetached(sendReadMarker(), "conversation read marker");
  } else {
    readUpTo_ = summary.readUpTo;
    readAcked_ = summary.readUpTo;
    unread_ = static_cast<int>(summary.unread);
  }
  emitState();
  if (config_.onUnreadChanged) config_.onUnreadChanged(*this);
}

// ---- closing ----

QCoro::Task<> ConversationRepository::closeConversation(ConversationClosure reason) {
  if (disposed_) co_return;
  auto alive = guard_.token();
  const bool wasClosed = closed();
  closedReason_ = reason;
  if (wasClosed) {
    emitState();
    co_return;
  }
  const int wasUnread = unread_;
  messages_.clear();
  tailId_ = latestId_ = readUpTo_ = readAcked_ = 0;
  unread_ = 0;
  loaded_ = false;
  reachedStart_ = false;
  atLatest_ = true;
  error_.reset();
  mods_.clear();
  // The outbox documents stay: the account may be friends again later.
  for (const auto& entry : std::exchange(pending_, {})) {
    entry->completion.failWith(closedError(4403, {}));
  }
  emitState();
  if (wasUnread != 0 && config_.onUnreadChanged) config_.onUnreadChanged(*this);
  // A save still running could write the record back after its deletion, so it is awaited first.
  // The shared result is copied because saveLoop resets saveRun_ when it ends.
  if (saveRun_) {
    const base::SharedResult<> save = *saveRun_;
    co_await save;
    if (!alive) co_return;
  }
  try {
    co_await config_.cache->deleteConversation(config_.conversationId);
  } catch (...) {
  }
}

// Only lifts the closure. The timeline is still empty and not loaded, so loadInitial or loadOlder
// has to fill it.
void ConversationRepository::reopen() {
  if (disposed_ || !closed()) return;
  closedReason_.reset();
  error_.reset();
  emitState();
}

QCoro::Task<> ConversationRepository::dispose() {
  if (disposed_) co_return;
  auto alive = guard_.token();
  // Set before the wait, so that no new save, send or state change starts while the running save
  // finishes.
  disposed_ = true;
  if (saveRun_) {
    const base::SharedResult<> save = *saveRun_;
    co_await save;
    if (!alive) co_return;
  }
  for (const auto& entry : std::exchange(pending_, {})) {
    entry->completion.failWith(ConversationsException::closed());
  }
  changesClosed_ = true;
}

// ---- saving ----

void ConversationRepository::requestSave() {
  if (disposed_ || closed() || !atLatest_) return;
  if (saveRun_) {
    // Requests during a save merge into one further pass, however many there are.
    saveAgain_ = true;
    return;
  }
  base::runDetached(saveLoop(), "conversation save");
}

QCoro::Task<> ConversationRepository::saveLoop() {
  auto alive = guard_.token();
  // A local handle on the result: if this object goes away during the write, those waiting can
  // still be released without touching a member.
  base::SharedResult<> run(*config_.scheduler);
  saveRun_ = run;
  do {
    saveAgain_ = false;
    // Jumps to the loop condition, which ends the loop because saveAgain_ was just cleared.
    if (closed()) continue;
    const auto keep =
        std::min(messages_.size(), static_cast<std::size_t>(config_.policy.savedPerConversation));
    std::vector<ChatMessage> newest(messages_.end() - static_cast<std::ptrdiff_t>(keep),
                                    messages_.end());
    try {
      co_await config_.cache->saveConversation(config_.conversationId, std::move(newest), tailId_);
    } catch (...) {
    }
    if (!alive) {
      run.complete();
      co_return;
    }
  } while (saveAgain_ && !disposed_);
  saveRun_.reset();
  run.complete();
}

// ---- outbox ----

ConversationRepository::PendingPtr ConversationRepository::findPending(
    const std::string& clientMsgId) const {
  for (const auto& entry : pending_) {
    if (entry->clientMsgId == clientMsgId) return entry;
  }
  return nullptr;
}

bool ConversationRepository::isPending(const PendingPtr& entry) const {
  return std::find(pending_.begin(), pending_.end(), entry) != pending_.end();
}

QCoro::Task<ChatMessage> ConversationRepository::sendText(const std::string& text) {
  return send(bytesOf(text));
}

// Shows the message at once, stores it in the outbox and returns when the server has confirmed it.
// The outbox entry is written before delivery starts, so a message survives if the program stops
// in between.
QCoro::Task<ChatMessage> ConversationRepository::send(ByteVector payload) {
  if (disposed_) throw ConversationsException::closed();
  if (closed()) throw closedError(4403, "conversation closed");
  if (payload.size() > kMaxPayload) throw ArgumentError("payload", "at most 2048 bytes");
  if (payload.empty()) throw ArgumentError("payload", "empty message");
  std::string clientMsgId = config_.newClientMsgId();
  if (clientMsgId.empty() || clientMsgId.size() > 64) {
    throw StateError("clientMsgId must be 1..64 characters");
  }
  auto entry = std::make_shared<Pending>(
      Pending{.clientMsgId = std::move(clientMsgId),
              .payload = std::move(payload),
              .at = config_.clock->nowMs(),
              .completion = base::SharedResult<ChatMessage>(*config_.scheduler)});
  pending_.push_back(entry);
  if (ChatDocs* d = docs()) {
    d->put(config_.conversationId, OutboxEntry{entry->clientMsgId, entry->payload, entry->at});
  }
  emitState();
  queueDelivery(entry);
  // The wait is on a copy, since retry and resend may put a new result into the entry.
  const base::SharedResult<ChatMessage> completion = entry->completion;
  co_return co_await completion;
}

// The flag keeps an entry from standing in the queue twice, which could send it twice.
void ConversationRepository::queueDelivery(const PendingPtr& entry) {
  if (entry->queued) return;
  entry->queued = true;
  base::runDetached(deliver(entry), "conversation delivery");
}

QCoro::Task<> ConversationRepository::deliver(PendingPtr entry) {
  auto alive = guard_.token();
  // The turn is held until this coroutine ends, so messages go out one at a time in the order they
  // were queued.
  auto turn = co_await deliveryQueue_.turn();
  if (!alive) co_return;
  entry->queued = false;
  // While waiting for its turn the entry may have been discarded or found in a synced page, or the
  // conversation closed; it is then skipped.
  if (disposed_ || closed() || !isPending(entry) || entry->status != MessageStatus::sending) {
    co_return;
  }
  entry->inFlight = true;
  try {
    const ConvSent sent = co_await config_.transport->send(config_.conversationId,
                                                           entry->clientMsgId, entry->payload);
    if (!alive) co_return;
    entry->inFlight = false;
    if (!disposed_ && !closed()) confirm(entry, sent);
  } catch (const ConversationsException& e) {
    if (!alive) co_return;
    entry->inFlight = false;
    // The entry must fail before noteFailure, which may close the conversation and empty pending_;
    // the sender then gets this error and not the general one for closing.
    failEntry(entry, e.key(), e.retryable());
    noteFailure(e);
  } catch (const std::exception& e) {
    if (!alive) co_return;
    entry->inFlight = false;
    failEntry(entry, e.what(), false);
  } catch (...) {
    if (!alive) co_return;
    entry->inFlight = false;
    failEntry(entry, "unknown error", false);
  }
}

void ConversationRepository::confirm(const PendingPtr& entry, const ConvSent& sent) {
  // The entry may already be gone when a push or a page brought the message before the answer.
  if (auto it = std::find(pending_.begin(), pending_.end(), entry); it != pending_.end()) {
    pending_.erase(it);
    if (ChatDocs* d = docs()) d->remove(entry->clientMsgId);
  }
  ChatMessage message{.id = sent.id,
                      .senderId = myId().value_or(std::string()),
                      .clientMsgId = entry->clientMsgId,
                      .sentAt = sent.at,
                      .payload = entry->payload};
  latestId_ = std::max(latestId_, sent.id);
  // Sending implies having read everything up to the sent id. It counts as acknowledged too, so no
  // separate read marker is sent for it.
  readUpTo_ = std::max(readUpTo_, sent.id);
  readAcked_ = std::max(readAcked_, readUpTo_);
  const int wasUnread = unread_;
  unread_ = 0;
  if (loaded_ && atLatest_ && !find(sent.id)) {
    // The same rule as for a push: at tail 10, id 11 is appended, while id 13 shows that 11 and 12
    // were missed and starts a recovery.
    if (sent.id == tailId_ + 1) {
      messages_.push_back(message);
      cap(messages_);
      tailId_ = sent.id;
    } else if (sent.id > tailId_ + 1) {
      startRecover();
    }
  }
  entry->completion.complete(message);
  emitState();
  if (wasUnread != 0 && config_.onUnreadChanged) config_.onUnreadChanged(*this);
  requestSave();
}

// The entry stays in pending_ as failed, so it remains visible and can be retried or discarded. An
// entry settled meanwhile is left alone.
void ConversationRepository::failEntry(const PendingPtr& entry, const std::string& key,
                                       bool retryable) {
  if (!isPending(entry)) return;
  entry->status = MessageStatus::failed;
  entry->retryable = retryable;
  entry->error = key;
  emitState();
  entry->completion.failWith(ConversationsException(key, 0, retryable));
}

// Settles the unconfirmed entries whose clientMsgId appears among the stored messages and removes
// them from the outbox; the others keep their order.
void ConversationRepository::dropConfirmed() {
  if (pending_.empty()) return;
  std::unordered_map<std::string, const ChatMessage*> byClientId;
  for (const auto& entry : pending_) byClientId.emplace(entry->clientMsgId, nullptr);
  for (const auto& m : messages_) {
    if (auto it = byClientId.find(m.clientMsgId); it != byClientId.end()) it->second = &m;
  }
  ChatDocs* d = docs();
  std::vector<PendingPtr> kept;
  for (const auto& entry : pending_) {
    const ChatMessage* stored = byClientId[entry->clientMsgId];
    if (!stored) {
      kept.push_back(entry);
      continue;
    }
    if (d) d->remove(entry->clientMsgId);
    entry->completion.complete(*stored);
  }
  pending_ = std::move(kept);
}

// Sends a failed message again under its old clientMsgId. If it is already being sent, this only
// waits for the same outcome; an unknown id throws.
QCoro::Task<ChatMessage> ConversationRepository::retry(const std::string& clientMsgId) {
  const PendingPtr entry = findPending(clientMsgId);
  if (!entry) throw StateError("no unconfirmed message " + clientMsgId);
  if (entry->status == MessageStatus::failed) {
    if (!entry->completion.pending())
      entry->completion = base::SharedResult<ChatMessage>(*config_.scheduler);
    entry->status = MessageStatus::sending;
    entry->error.reset();
    emitState();
    queueDelivery(entry);
  }
  const base::SharedResult<ChatMessage> completion = entry->completion;
  co_return co_await completion;
}

void ConversationRepository::discard(const std::string& clientMsgId) {
  const PendingPtr entry = findPending(clientMsgId);
  // A message in flight may already be stored at the server, so it cannot be taken back here. One
  // that is merely queued can: deliver finds it gone and skips it.
  if (!entry || entry->inFlight) return;
  pending_.erase(std::find(pending_.begin(), pending_.end(), entry));
  if (ChatDocs* d = docs()) d->remove(clientMsgId);
  entry->completion.failWith(StateError("discarded"));
  emitState();
}

QCoro::Task<> ConversationRepository::resend() {
  if (closed() || disposed_) co_return;
  // Works on a copy, because starting a delivery can change pending_ during the loop. Failures
  // that are not retryable are passed over and wait for an explicit retry.
  for (const auto& entry : std::vector<PendingPtr>(pending_)) {
    if (entry->status == MessageStatus::failed && entry->retryable) {
      entry->status = MessageStatus::sending;
      entry->error.reset();
      if (!entry->completion.pending()) {
        entry->completion = base::SharedResult<ChatMessage>(*config_.scheduler);
      }
      queueDelivery(entry);
    } else if (entry->status == MessageStatus::sending && !entry->inFlight) {
      queueDelivery(entry);
    }
  }
  emitState();
  co_await deliveryQueue_.drained();
}

// Brings back messages left unconfirmed by an earlier run. Those already pending are skipped,
// those found in messages_ lose their outbox entry, and the rest are queued under their old
// clientMsgId.
void ConversationRepository::restoreOutbox() {
  ChatDocs* d = docs();
  if (!d || closed() || disposed_) return;
  bool added = false;
  std::unordered_map<std::string, bool> delivered;
  for (const auto& m : messages_) delivered.emplace(m.clientMsgId, true);
  for (auto& stored : d->entriesFor(config_.conversationId)) {
    if (findPending(stored.clientMsgId)) continue;
    if (delivered.count(stored.clientMsgId)) {
      d->remove(stored.clientMsgId);
      continue;
    }
    auto entry = std::make_shared<Pending>(
        Pending{.clientMsgId = stored.clientMsgId,
                .payload = std::move(stored.payload),
                .at = stored.at,
                .completion = base::SharedResult<ChatMessage>(*config_.scheduler)});
    pending_.push_back(entry);
    queueDelivery(entry);
    added = true;
  }
  if (added) emitState();
}

// ---- edits and deletes ----

QCoro::Task<> ConversationRepository::edit(std::int64_t id, const std::string& text) {
  return editPayload(id, bytesOf(text));
}

QCoro::Task<> ConversationRepository::editPayload(std::int64_t id, ByteVector payload) {
  if (closed()) throw closedError(4403, {});
  if (payload.empty()) throw ArgumentError("payload", "empty message");
  if (payload.size() > kMaxPayload) throw ArgumentError("payload", "at most 2048 bytes");
  const ChatMessage* current = find(id);
  if (!current || current->deleted) throw ConversationsException::notFound();
  const auto me = myId();
  if (current->kind == MessageKind::system || !me || current->senderId != *me) {
    throw ConversationsException::notAuthor();
  }
  // The copy from before the first outstanding change is kept for the rollback, and count tells
  // how many are under way. Editing "a" to "b" and then to "c" leaves base "a" and count 2.
  auto& record = mods_.try_emplace(id, Modification{*current, 0}).first->second;
  ++record.count;
  replace(current->copyWith(payload, std::nullopt, config_.clock->nowMs(), std::nullopt));
  emitState();
  co_await modify(id, std::move(payload));
}

QCoro::Task<> ConversationRepository::deleteMessage(std::int64_t id) {
  if (closed()) throw closedError(4403, {});
  const ChatMessage* current = find(id);
  if (!current || current->deleted) throw ConversationsException::notFound();
  // Authorship is not tested here. If the server refuses, modify puts the message back and passes
  // the error on.
  if (current->kind == MessageKind::system) throw ConversationsException::role();
  auto& record = mods_.try_emplace(id, Modification{*current, 0}).first->second;
  ++record.count;
  replace(current->copyWith({}, true));
  emitState();
  co_await modify(id, std::nullopt);
}

QCoro::Task<> ConversationRepository::modify(std::int64_t id, std::optional<ByteVector> payload) {
  auto alive = guard_.token();
  // Changes go to the server one at a time in call order, so a later edit cannot be overtaken by
  // an earlier one.
  auto turn = co_await modificationQueue_.turn();
  if (!alive) throw ConversationsException::closed();
  if (disposed_ || closed()) {
    const ConversationsException error =
        disposed_ ? ConversationsException::closed() : closedError(0, {});
    endModification(id, false);
    throw error;
  }
  try {
    ConvModified answer;
    if (payload) {
      answer = co_await config_.transport->edit(config_.conversationId, id, *payload);
    } else {
      answer = co_await config_.transport->deleteMessage(config_.conversationId, id);
    }
    if (!alive || disposed_ || closed()) co_return;
    noteEvent(answer.update.eventId);
    if (const ChatMessage* current = find(id)) {
      MessageUpdate forced{.messageId = id, .eventId = answer.update.eventId};
      if (!payload || answer.update.deleted) {
        forced.deleted = true;
      } else {
        forced.editedAt = answer.update.editedAt ? *answer.update.editedAt : answer.at;
        forced.payload = answer.update.payload ? *answer.update.payload : current->payload;
      }
      applyUpdate(forced, true);
      if (auto it = mods_.find(id); it != mods_.end()) {
        // The confirmed version becomes the rollback copy for edits still waiting: once "b" is
        // accepted, a failure of "c" returns to "b" and not to "a".
        if (const ChatMessage* now = find(id)) it->second.base = *now;
      }
    }
    endModification(id, true);
  } catch (const ConversationsException& e) {
    if (alive) {
      endModification(id, false);
      noteFailure(e);
    }
    throw;
  } catch (...) {
    if (alive) endModification(id, false);
    throw;
  }
}

void ConversationRepository::endModification(std::int64_t id, bool succeeded) {
  auto it = mods_.find(id);
  if (it == mods_.end()) return;
  // With other changes to the message still under way, the last one to finish decides; rolling
  // back now would hide their provisional text.
  if (--it->second.count > 0) {
    emitState();
    return;
  }
  // Copied because erasing the record destroys it, and the copy is still needed for the rollback.
  const ChatMessage base = it->second.base;
  mods_.erase(it);
  if (!succeeded && !disposed_ && find(id)) replace(base);
  emitState();
  requestSave();
}

}  // namespace qv::conv
