/*
 * Folds the lines, edits and deletions of a room chat into one sorted, bounded window of messages,
 * and signs and sends the user's own. Transport events mostly become steps on a queue that pump()
 * runs one at a time. A line waits in held_ until the room id is confirmed; then its signature is
 * checked and it goes into serverMap_, as the server sent it, and into ledger_, which tracks edits
 * and deletions. rebuild() or the shortcut appendNewest() makes messages_ from both. Coroutines
 * take a guard token and test it after a wait before they touch members again.
 */
#include "chat/room_chat_service.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "friends/friends_crypto.h"
#include "moderation_ui/moderation_strings.h"
#include "moderation_ui/text_rules.h"
#include "moderation_ui/ui/appeal_sender.h"

namespace qv::chat {

namespace {

// The whole id must be a decimal number that fits 64 bits: "42" gives 42, while "", "42a", "+42"
// and an overflowing number give nullopt.
std::optional<std::int64_t> chatIdNumber(const std::string& id) {
  std::int64_t value = 0;
  const char* end = id.data() + id.size();
  auto [ptr, ec] = std::from_chars(id.data(), end, value);
  if (id.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The ledger counts microseconds and room messages milliseconds, so 1500 becomes 1500000. A line
// that was never edited keeps its edit time unset.
room_media::LedgerMessage ledgerFormOf(const room_media::RoomMessage& m) {
  room_media::LedgerMessage out;
  out.id = m.id;
  out.name = m.user;
  out.text = m.text;
  out.sentAtMicros = m.sentAtMs * 1000;
  out.author = m.authorKey;
  if (m.editedAtMs) out.editedAtMicros = *m.editedAtMs * 1000;
  return out;
}

// Rethrowing is how the stored exception's type is reached. The pointer must not be null.
std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Numeric ids come first, by value, so "9" stands before "10" although text order would reverse
// them. Other ids follow by send time, with the id breaking ties. sortChatLines repeats this rule
// and must change together with it.
bool chatLineBefore(const room_media::RoomMessage& a, const room_media::RoomMessage& b) {
  const auto na = chatIdNumber(a.id);
  const auto nb = chatIdNumber(b.id);
  if (na && nb) return *na < *nb;
  if (na || nb) return na.has_value();
  return std::tie(a.sentAtMs, a.id) < std::tie(b.sentAtMs, b.id);
}

void sortChatLines(std::vector<room_media::RoomMessage>& lines) {
  // The keys once per line rather than once per comparison.
  struct Key {
    bool numeric;
    std::int64_t number;
    std::int64_t at;
    // The sort moves only these small keys; the index leads back to the message. lines must stay
    // untouched until the sort is over, because the comparison still reads ids from it.
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(lines.size());
  bool sorted = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto n = chatIdNumber(lines[i].id);
    keys.push_back({n.has_value(), n.value_or(0), lines[i].sentAtMs, i});
  }
  auto before = [&](const Key& a, const Key& b) {
    if (a.numeric && b.numeric) return a.number < b.number;
    if (a.numeric != b.numeric) return a.numeric;
    return std::tie(a.at, lines[a.index].id) < std::tie(b.at, lines[b.index].id);
  };
  // Comparing neighbours is enough to prove the order, so a list that is already sorted returns
  // without moving a message.
  for (std::size_t i = 1; i < keys.size() && sorted; ++i) sorted = !before(keys[i], keys[i - 1]);
  if (sorted) return;
  std::sort(keys.begin(), keys.end(), before);
  std::vector<room_media::RoomMessage> out;
  out.reserve(lines.size());
  for (const auto& k : keys) out.push_back(std::move(lines[k.index]));
  lines = std::move(out);
}

RoomChatService::RoomChatService(std::unique_ptr<IoRoomChatTransport> transport,
                                 IdentityLoader loadIdentity, base::Scheduler& scheduler,
                                 const base::Clock& clock, Options options)
    : transport_(std::move(transport)),
      loadIdentity_(std::move(loadIdentity)),
      scheduler_(scheduler),
      clock_(clock),
      verifier_(options.verifier ? std::move(options.verifier) : room_media::defaultChatVerifier()),
      debugLog_(options.debugLog
                    ? std::move(options.debugLog)
                    : [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }),
      moderation_(std::make_unique<moderation::ModerationController>(clock)) {
  auto& t = *transport_;
  // The line is captured by value because its step may run long after the signal's reference has
  // gone.
  subscriptions_.push_back(t.lines().subscribe(
      [this](const ChatLine& line) { enqueue([this, line] { return addToLedger(line); }); }));
  subscriptions_.push_back(t.ops().subscribe([this](const room_media::RoomChatOpEvent& event) {
    enqueue([this, op = event.op] { return applyRemoteOp(op); });
  }));
  subscriptions_.push_back(
      t.historyPage().subscribe([this] { enqueue([this] { return markHistoryReady(); }); }));
  base::runDetached(loadIdentityAtStart(), "room chat identity");
  IoRoomChatTransport* raw = transport_.get();
  // The sender is handed to the moderation controller and works on a raw transport pointer, so it
  // tests the token first and answers offline once that has expired.
  moderation_->setAppealSender(moderation_ui::appealSenderOf(
      [raw, alive = guard_.token()](std::string ref, std::optional<std::string> note)
          -> QCoro::Task<moderation::AppealResult> {
        if (!alive) co_return moderation::AppealResult::offline;
        auto asking = raw->sendAppeal(std::move(ref), std::move(note));
        co_return co_await std::move(asking);
      }));
  subscriptions_.push_back(
      t.moderation().subscribe([this](const ChatModerationSignal& s) { onModeration(s); }));
  subscriptions_.push_back(t.typing().subscribe(
      [this](const std::vector<room_media::RoomChatTypingUser>& list) { onTyping(list); }));
  subscriptions_.push_back(t.connection().subscribe([this](RoomChatConnectionState) { notify(); }));
  // Clears at once, not through the queue, so a step that is waiting may find ledger_ empty when
  // it resumes. The history reset below is queued instead and takes effect after the steps already
  // waiting.
  subscriptions_.push_back(t.cleared().subscribe([this] {
    clearAll();
    notify();
  }));
  subscriptions_.push_back(
      t.historyReset().subscribe([this] { enqueue([this] { return reset(); }); }));
  subscriptions_.push_back(t.statusLine().subscribe([this](const std::string& line) {
    if (line == statusLine_) return;
    statusLine_ = line;
    notify();
  }));
}

RoomChatService::~RoomChatService() {
  if (!disposed_) dispose();
  // Steps still queued are never run; their waiters are told so.
  for (auto& step : queue_) step.done->complete(false);
}

void RoomChatService::notify() {
  if (!disposed_) changes_.emit();
}

// Until the history is ready messages() returns an empty list, so changes to the lines are not
// announced before then.
void RoomChatService::notifyIfReady() {
  if (historyReady_) notify();
}

// ---- queue ----

std::shared_ptr<base::Completer<bool>> RoomChatService::enqueue(
    std::function<QCoro::Task<>()> step) {
  // The waiter gets true once its step has run, even if the step threw, and false if the step was
  // never run because the service was disposed.
  auto done = std::make_shared<base::Completer<bool>>(scheduler_);
  if (disposed_) {
    done->complete(false);
    return done;
  }
  queue_.push_back({std::move(step), done});
  // One pump at a time: a second one would let steps overlap at their waits and break the order of
  // folding.
  if (!pumping_) base::runDetached(pump(), "room chat folding");
  return done;
}

QCoro::Task<> RoomChatService::pump() {
  pumping_ = true;
  auto alive = guard_.token();
  while (!queue_.empty() && !disposed_) {
    // The step stays in this frame while it runs, so its function object and captures outlive the
    // coroutine made from it.
    Step step = std::move(queue_.front());
    queue_.pop_front();
    try {
      auto running = step.run();
      co_await std::move(running);
    } catch (...) {
      // A failed step is skipped; the queue goes on.
    }
    // Uses only the local step, so the waiter is told even if the service went away during the
    // run. The token must be tested before the loop condition reads members again.
    step.done->complete(true);
    if (!alive) co_return;
  }
  pumping_ = false;
}

// Waits for everything queued so far by adding an empty step behind it. On a disposed service it
// returns without running one.
QCoro::Task<> RoomChatService::settled() {
  auto done = enqueue([]() -> QCoro::Task<> { co_return; });
  co_await *done;
}

// ---- folding ----

void RoomChatService::ensureLedger() {
  // An existing ledger is kept; clearAll() is what makes room for a new one. Without a confirmed
  // room id ledger_ stays null, and callers must allow for that.
  if (ledger_) return;
  if (const auto& room = transport_->confirmedRoomId()) {
    ledger_ = std::make_shared<room_media::ChatLedger>(*room, verifier_);
  }
}

// Returns the sender's public key in hex if the signature covers this room, time and text. A
// failed or throwing check gives nullopt, which leaves the line without an author but does not
// drop it. Since the text is part of the signed body, a line that arrives again with changed text
// fails the check; it keeps its author only if serverMap_ holds the same key for the same id.
QCoro::Task<std::optional<std::string>> RoomChatService::verifiedKey(const ChatLine& line) {
  if (!line.auth || !ledger_) co_return std::nullopt;
  const auto& room = transport_->confirmedRoomId();
  if (!room) co_return std::nullopt;
  const std::string key = friends::FriendsCrypto::hex(line.auth->publicKey);
  const auto& m = line.message;
  room_media::ChatBytes body = room_media::ChatMessageAuth::body(*room, m.sentAtMs, m.text, key);
  bool valid = false;
  try {
    auto checking = verifier_(line.auth->publicKey, std::move(body), line.auth->signature);
    valid = co_await std::move(checking);
  } catch (...) {
    valid = false;
  }
  if (valid) co_return key;
  // An update keeps a key already verified for this very line.
  if (auto it = serverMap_.find(m.id); it != serverMap_.end() && it->second.authorKey == key) {
    co_return key;
  }
  co_return std::nullopt;
}

QCoro::Task<> RoomChatService::admit(ChatLine line) {
  auto alive = guard_.token();
  auto checking = verifiedKey(line);
  std::optional<std::string> key = co_await std::move(checking);
  // A clear during the check removes ledger_, and the line is then dropped with the rest of the
  // old content.
  if (!alive || !ledger_) co_return;
  // Overwrites whatever the line carried, so authorKey in serverMap_ comes from verifiedKey()
  // alone.
  line.message.authorKey = std::move(key);
  auto ledger = ledger_;  // a clear meanwhile drops only our reference
  serverMap_[line.message.id] = line.message;
  auto adding = ledger->addMessage(ledgerFormOf(line.message));
  const bool added = co_await std::move(adding);
  if (!alive) co_return;
  // If the ledger did not add the line as new, it gets the server's text for that id instead. A
  // line that was added is marked for appendNewest() only if no clear replaced the ledger during
  // the wait.
  if (!added) {
    ledger->overwriteServerText(line.message.id, line.message.text);
  } else if (ledger == ledger_) {
    appendedLast_ = line.message.id;
  }
}

bool RoomChatService::appendNewest() {
  // The common case, a new line after every line shown: the rebuild's
  // result without walking the whole window.
  const std::string id = std::exchange(appendedLast_, {});
  if (id.empty() || !ledger_ || !held_.empty()) return false;
  // With 50 lines shown, the map and the ledger must both hold exactly 51. Any other count means
  // that more than this one line has changed.
  if (serverMap_.size() != messages_.size() + 1 || ledger_->size() != serverMap_.size()) {
    return false;
  }
  const auto number = chatIdNumber(id);
  if (!number) return false;
  if (!messages_.empty()) {
    const auto last = chatIdNumber(messages_.back().id);
    // An equal or smaller number belongs inside the list, not at its end, and needs the sort.
    if (!last || *last >= *number) return false;
  }
  const auto server = serverMap_.find(id);
  const room_media::LedgerMessage* stored = ledger_->find(id);
  if (server == serverMap_.end() || !stored) return false;
  room_media::RoomMessage m = server->second;
  std::optional<std::int64_t> editMs;
  if (stored->editedAtMicros) editMs = room_media::chatFloorMs(*stored->editedAtMicros);
  m.text = stored->text;
  m.editedAtMs = editMs;
  messages_.push_back(std::move(m));
  // Just one line was added, so at most one is over the limit. It leaves the ledger and the map as
  // well, or the counts compared above would no longer agree.
  if (messages_.size() > window_) {
    const std::string oldest = messages_.front().id;
    messages_.erase(messages_.begin());
    ledger_->forget({oldest});
    serverMap_.erase(oldest);
  }
  return true;
}

QCoro::Task<> RoomChatService::addToLedger(ChatLine line) {
  auto alive = guard_.token();
  ensureLedger();
  if (!ledger_) {
    held_.push_back(std::move(line));
  } else {
    // Lines that waited for the room id go in first, in order of arrival. held_ is emptied before
    // the first wait, so lines held later are not mixed with these.
    std::vector<ChatLine> held = std::exchange(held_, {});
    for (auto& h : held) {
      auto admitting = admit(std::move(h));
      co_await std::move(admitting);
      if (!alive) co_return;
    }
    // The vector keeps its size after its elements were moved from, so this still tells whether
    // any lines had been waiting. If so, several were added and only a rebuild covers them.
    const bool alone = held.empty();
    auto admitting = admit(std::move(line));
    co_await std::move(admitting);
    if (!alive) co_return;
    if (alone && appendNewest()) {
      notifyIfReady();
      co_return;
    }
  }
  // Drops a marker this path did not use, so that a later appendNewest() cannot act on an old id.
  appendedLast_.clear();
  rebuild();
  notifyIfReady();
}

// Makes the whole window anew: text and edit time come from the ledger, the other fields from
// serverMap_, and held lines are shown as they came. It then sorts, trims to window_ and drops
// entries that are no longer needed.
void RoomChatService::rebuild() {
  std::vector<room_media::RoomMessage> list;
  list.reserve(held_.size() + serverMap_.size());
  for (const auto& h : held_) list.push_back(h.message);
  if (ledger_) {
    const std::vector<room_media::LedgerMessage> kept = ledger_->messages();
    for (const auto& lm : kept) {
      auto it = serverMap_.find(lm.id);
      if (it == serverMap_.end()) continue;
      room_media::RoomMessage m = it->second;
      std::optional<std::int64_t> editMs;
      if (lm.editedAtMicros) editMs = room_media::chatFloorMs(*lm.editedAtMicros);
      if (lm.text != m.text || editMs != m.editedAtMs) {
        m.text = lm.text;
        m.editedAtMs = editMs;
      }
      list.push_back(std::move(m));
    }
    // Lines the ledger no longer holds were deleted.
    if (serverMap_.size() + held_.size() != list.size()) {
      // Reached when the counts differ: 10 mapped lines, none held and 9 listed mean that one is
      // gone from the ledger. Its map entry goes too, or the counts would differ on each later
      // rebuild.
      std::set<std::string> ids;
      for (const auto& lm : kept) ids.insert(lm.id);
      std::erase_if(serverMap_, [&](const auto& entry) { return ids.count(entry.first) == 0; });
    }
  }
  sortChatLines(list);
  if (list.size() > window_) {
    // The oldest lines are at the front: with 130 lines and a window of 100, the first 30 go. They
    // must leave the ledger, the map and held_ alike, or the next rebuild would bring them back.
    const std::size_t cut = list.size() - window_;
    std::vector<std::string> ids;
    ids.reserve(cut);
    for (std::size_t i = 0; i < cut; ++i) ids.push_back(list[i].id);
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
    if (ledger_) ledger_->forget(ids);
    for (const auto& id : ids) serverMap_.erase(id);
    if (!held_.empty()) {
      const std::set<std::string> gone(ids.begin(), ids.end());
      std::erase_if(held_, [&](const ChatLine& h) { return gone.count(h.message.id) != 0; });
    }
  }
  messages_ = std::move(list);
}

QCoro::Task<> RoomChatService::applyRemoteOp(room_media::ChatOp op) {
  auto alive = guard_.token();
  ensureLedger();
  if (!ledger_) co_return;
  // This copy keeps the ledger alive through the wait, since a clear may reset ledger_ meanwhile.
  auto ledger = ledger_;
  auto applying = ledger->applyOp(std::move(op));
  const bool changed = co_await std::move(applying);
  if (!alive) co_return;
  if (changed) rebuild();
  notifyIfReady();
}

// Unlike applyRemoteOp(), this announces a change even without a ledger or before the history is
// ready.
QCoro::Task<> RoomChatService::applyOwnOp(room_media::ChatOp op) {
  auto alive = guard_.token();
  ensureLedger();
  if (ledger_) {
    auto ledger = ledger_;
    auto applying = ledger->applyOp(std::move(op));
    const bool changed = co_await std::move(applying);
    if (!alive) co_return;
    if (changed) rebuild();
  }
  notify();
}

QCoro::Task<> RoomChatService::markHistoryReady() {
  // Rebuilds on later calls too, because loadEarlier() runs this step after each page; the
  // announcement here is made only the first time.
  rebuild();
  if (!historyReady_) {
    historyReady_ = true;
    notify();
  }
  co_return;
}

QCoro::Task<> RoomChatService::reset() {
  clearAll();
  notifyIfReady();
  co_return;
}

// Also shrinks the window back to its first size, which undoes the growth from loadEarlier().
// Dropping ledger_ lets ensureLedger() build one for the room confirmed by then.
void RoomChatService::clearAll() {
  window_ = kInitialWindow;
  moderation_->clearRetractions();
  messages_.clear();
  serverMap_.clear();
  held_.clear();
  ledger_.reset();
}

// ---- reading ----

std::vector<room_media::RoomMessage> RoomChatService::messages() const {
  std::vector<room_media::RoomMessage> out;
  if (!historyReady_) return out;
  out.reserve(messages_.size());
  for (const auto& m : messages_) {
    const auto number = chatIdNumber(m.id);
    // Retractions go by sequence number, so a line with a non-numeric id always stays. A retracted
    // line disappears, unless it is listed as the user's own: then a placeholder without text
    // keeps its place.
    if (!number || !moderation_->isRetracted(*number)) {
      out.push_back(m);
    } else if (moderation_->ownRetracted().count(*number) != 0) {
      room_media::RoomMessage placeholder;
      placeholder.id = m.id;
      placeholder.clientId = m.clientId;
      placeholder.user = m.user;
      placeholder.sentAtMs = m.sentAtMs;
      placeholder.memberId = m.memberId;
      placeholder.retracted = true;
      placeholder.text.clear();
      out.push_back(std::move(placeholder));
    }
  }
  return out;
}

std::vector<room_media::RoomChatTypingUser> RoomChatService::typingUsers() const {
  const std::int64_t now = clock_.nowMs();
  std::vector<room_media::RoomChatTypingUser> out;
  for (const auto& t : typingList_) {
    if (t.untilMs > now) out.push_back(t);
  }
  return out;
}

bool RoomChatService::canEdit() const {
  return identity_ && transport_->confirmedRoomId().has_value();
}

// canEdit() guarantees that identity_ is set before it is dereferenced. Until the identity has
// loaded, no line counts as own.
bool RoomChatService::isOwn(const room_media::RoomMessage& m) const {
  return canEdit() && m.authorKey && *m.authorKey == identity_->publicKeyHex();
}

bool RoomChatService::canLoadEarlier() const {
  return !loadingEarlier_ && transport_->moreHistory() && !transport_->disposed() &&
         window_ < kMaxWindow;
}

// The later of the last delete-all known to the transport and the last deletion in the ledger.
// With 5000 ms and 7000999 µs the result is 7000; if only one is known, that one is returned.
std::optional<std::int64_t> RoomChatService::lastRemovalAtMs() const {
  std::optional<std::int64_t> a = transport_->lastDeleteAllAtMs();
  std::optional<std::int64_t> b;
  if (ledger_) {
    if (auto micros = ledger_->lastDeleteAtMicros()) b = room_media::chatFloorMs(*micros);
  }
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

// ---- moderation and typing ----

void RoomChatService::onModeration(const ChatModerationSignal& signal) {
  if (const auto* v = std::get_if<ChatVerdictSignal>(&signal)) {
    moderation_->onVerdict(v->verdict, v->lineText);
  } else if (const auto* r = std::get_if<ChatRefusedSignal>(&signal)) {
    moderation_->onChatError(r->verdictSeen, r->message, r->lineText);
  } else if (std::holds_alternative<ChatDeliveredSignal>(signal)) {
    moderation_->onLineDelivered();
  } else if (const auto* x = std::get_if<ChatRetractedSignal>(&signal)) {
    std::set<std::int64_t> all;
    std::set<std::int64_t> own;
    // Sequence numbers are matched against numeric line ids. Own lines are found among messages_,
    // so only a line in the current window can be put into the own set.
    for (std::uint64_t seq : x->sequenceNumbers) {
      const auto n = static_cast<std::int64_t>(seq);
      all.insert(n);
      for (const auto& m : messages_) {
        if (chatIdNumber(m.id) == n && isOwn(m)) own.insert(n);
      }
    }
    moderation_->onRetracted(all, own);
    notify();
  }
}

// Sets one timer for the earliest expiry, which calls this again with the users still typing. At
// 1000, with expiries 900, 1500 and 4000, it fires after 500 ms; only the last user then remains,
// and the next timer runs 2500 ms. With no one left, no timer is set.
void RoomChatService::onTyping(const std::vector<room_media::RoomChatTypingUser>& list) {
  typingTimer_.cancel();
  typingList_ = list;
  const std::int64_t now = clock_.nowMs();
  std::optional<std::int64_t> earliest;
  for (const auto& t : typingList_) {
    if (t.untilMs > now && (!earliest || t.untilMs < *earliest)) earliest = t.untilMs;
  }
  if (earliest) {
    typingTimer_ = scheduler_.after(base::Millis(std::max<std::int64_t>(0, *earliest - now)),
                                    [this] { onTyping(typingUsers()); });
  }
  notify();
}

QCoro::Task<> RoomChatService::setTyping(bool typing) {
  const std::int64_t now = clock_.nowUs();
  // Only repeated "typing" signals are throttled. A stop always passes and sets the stamp to 0, so
  // the next start is not measured against the one before it.
  if (typing && now - lastTypingSentUs_ < kTypingThrottleUs) co_return;
  lastTypingSentUs_ = typing ? now : 0;
  auto passing = transport_->setTyping(typing);
  co_await std::move(passing);
}

// ---- sending and operations ----

QCoro::Task<RoomChatService::Identity> RoomChatService::loadIdentity() {
  if (identity_) {
    Identity copy = identity_;
    co_return copy;
  }
  // A failed load throws and stores nothing, so the next call tries again.
  auto alive = guard_.token();
  auto loading = loadIdentity_();
  Identity loaded = co_await std::move(loading);
  if (!loaded) throw std::runtime_error("no chat identity");
  // Two loads can overlap; the first to finish is kept. The token comes first because identity_
  // must not be read once the service is gone.
  if (alive && !identity_) identity_ = loaded;
  co_return loaded;
}

QCoro::Task<> RoomChatService::loadIdentityAtStart() {
  auto alive = guard_.token();
  try {
    auto loading = loadIdentity();
    co_await std::move(loading);
  } catch (...) {
    // Tried again at the next need.
  }
  // canEdit() and isOwn() may answer differently once the identity is there, so listeners are
  // told.
  if (alive) notify();
}

// Blank text is ignored without an error. The limit counts UTF-16 units of the text as typed,
// outer spaces included, so an emoji outside the basic plane counts as two. The message goes out
// signed if both room and identity are there, and otherwise unsigned.
QCoro::Task<> RoomChatService::send(std::string text) {
  if (moderation::isBlank(text)) co_return;
  const std::size_t units = moderation::utf16Length(text);
  if (units > kMaxChatUnits) {
    throw ChatArgumentError("text.length", "Maximum is 1000", std::to_string(units));
  }
  auto alive = guard_.token();
  Identity identity;
  // Copied, so that the signature is made for one fixed room even if the transport's value changes
  // during the waits.
  const std::optional<std::string> room = transport_->confirmedRoomId();
  if (room) {
    try {
      auto loading = loadIdentity();
      identity = co_await std::move(loading);
    } catch (...) {
      // A missing identity does not stop the message: the reason is logged and the text is sent
      // unsigned.
      if (alive)
        debugLog_("[quorvanta] chat identity unavailable: " +
                  describeError(std::current_exception()));
    }
    if (!alive) co_return;
  }
  if (room && identity) {
    std::string trimmedText = moderation::trimmed(text);
    // The same time and the same trimmed text must go into the signature and the message, because
    // the receiver's check is computed over both.
    const std::int64_t sentAt = clock_.nowMs();
    auto signing = room_media::ChatMessageAuth::create(*identity, *room, sentAt, trimmedText);
    room_media::ChatMessageAuth auth = co_await std::move(signing);
    if (!alive) co_return;
    auto sending = transport_->sendSigned(std::move(trimmedText), sentAt, std::move(auth));
    co_await std::move(sending);
  } else {
    auto sending = transport_->send(std::move(text));
    co_await std::move(sending);
  }
  if (!alive) co_return;
  auto typing = setTyping(false);
  co_await std::move(typing);
}

// Trims before counting, unlike send(), so outer spaces do not use up the limit. An empty result
// is an error here, not a silent return.
QCoro::Task<> RoomChatService::editMessage(std::string id, std::string text) {
  std::string trimmedText = moderation::trimmed(text);
  if (trimmedText.empty()) throw ChatArgumentError("text", "Enter a message", text);
  const std::size_t units = moderation::utf16Length(trimmedText);
  if (units > kMaxChatUnits) {
    throw ChatArgumentError("text.length", "Maximum is 1000", std::to_string(units));
  }
  auto running = sendOwnOp(room_media::ChatOpKind::edit, std::move(id), std::move(trimmedText));
  co_await std::move(running);
}

QCoro::Task<> RoomChatService::deleteMessage(std::string id) {
  auto running = sendOwnOp(room_media::ChatOpKind::remove, std::move(id), std::nullopt);
  co_await std::move(running);
}

QCoro::Task<> RoomChatService::removeMyMessages() {
  auto running = sendOwnOp(room_media::ChatOpKind::deleteAll, std::nullopt, std::nullopt);
  co_await std::move(running);
}

// The operation is sent first and applied here afterwards, so a failed send throws and leaves the
// local list as it was.
QCoro::Task<> RoomChatService::sendOwnOp(room_media::ChatOpKind kind, std::optional<std::string> id,
                                         std::optional<std::string> text) {
  const std::optional<std::string> room = transport_->confirmedRoomId();
  if (!room) throw std::logic_error("Chat is not connected yet.");
  auto alive = guard_.token();
  auto loading = loadIdentity();
  Identity identity = co_await std::move(loading);
  if (!alive) co_return;
  std::int64_t at = clock_.nowMs();
  // Keeps the times of own operations strictly rising, even within one millisecond or when the
  // clock steps back: after 5000, a clock at 5000 or 4990 gives 5001. There is no wait between
  // reading and storing, so overlapping calls get different times.
  if (at <= lastOpMs_) at = lastOpMs_ + 1;
  lastOpMs_ = at;
  auto making =
      room_media::ChatOp::create(*identity, kind, std::move(id), at * 1000, *room, std::move(text));
  room_media::ChatOp op = co_await std::move(making);
  if (!alive) co_return;
  auto sending = transport_->sendOp(op);
  co_await std::move(sending);
  if (!alive) co_return;
  // Goes through the queue so that it lands after the steps already waiting there.
  auto done = enqueue([this, op] { return applyOwnOp(op); });
  co_await *done;
}

QCoro::Task<> RoomChatService::loadEarlier() {
  if (!canLoadEarlier()) co_return;
  auto alive = guard_.token();
  // Set before the first wait, so canLoadEarlier() turns a second call away while this one runs.
  loadingEarlier_ = true;
  notify();
  try {
    // Asks for no more than the window can still take: 40 free places ask for 40, and 250 ask for
    // 100.
    const int size = static_cast<int>(std::clamp<std::size_t>(kMaxWindow - window_, 1, 100));
    auto loading = transport_->loadEarlier(size);
    std::vector<ChatLine> page = co_await std::move(loading);
    if (!alive) co_return;
    if (!page.empty()) {
      // Must grow before the lines are added; otherwise rebuild() would trim them at once as the
      // oldest.
      window_ = std::min(kMaxWindow, window_ + page.size());
      for (auto& line : page) {
        enqueue([this, line = std::move(line)] { return addToLedger(line); });
      }
      // Queued behind the page's lines, so waiting for it means that all of them have been handled
      // before loadingEarlier_ is cleared.
      auto done = enqueue([this] { return markHistoryReady(); });
      co_await *done;
      if (!alive) co_return;
    }
  } catch (...) {
    // A failed page is ignored.
  }
  if (!alive) co_return;
  loadingEarlier_ = false;
  notify();
}

// Can be called more than once. The timer and the subscriptions end first, so closing the
// transport no longer reaches the handlers here. Once disposed_ is set, the pump takes no further
// step and notify() is silent.
void RoomChatService::dispose() {
  if (disposed_) return;
  typingTimer_.cancel();
  subscriptions_.clear();
  base::runDetached(transport_->dispose(), "room chat transport dispose");
  moderation_->dispose();
  disposed_ = true;
}

}  // namespace qv::chat
