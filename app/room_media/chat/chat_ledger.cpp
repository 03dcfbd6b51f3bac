/*
 * Keeps the messages of one chat room together with the signed edits and deletions made to them.
 * An operation is parsed by ChatOp::fromJson, checked for room and signature in applyOp, and then
 * applied according to its kind. Operations may come before the message they concern: deletions
 * are kept and checked when a message is added, and early edits wait in pendingEdits_. Operation
 * times are in milliseconds and message times in microseconds, so chatFloorMs brings them to one
 * unit before they are compared. syncOps and toJson give out the resulting state.
 */
#include "room_media/chat/chat_ledger.h"

namespace qv::room_media {

using nlohmann::json;

namespace {

const json* chatOpMember(const json& v, const char* key) {
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A member of the wrong type reads the same as a missing one; the caller decides whether that is
// an error.
std::optional<std::string> chatOpText(const json& v, const char* key) {
  const json* m = chatOpMember(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Empty text and an odd number of digits are refused as well, so the accepted text always stands
// for whole bytes.
bool isLowerOrUpperHex(const std::string& text) {
  if (text.empty() || text.size() % 2) return false;
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The text goes into the signed body as well as the JSON, so changing one of these words breaks
// the signatures of existing operations.
const char* chatOpKindText(ChatOpKind kind) noexcept {
  switch (kind) {
    case ChatOpKind::remove:
      return "delete";
    case ChatOpKind::deleteAll:
      return "delete-all";
    case ChatOpKind::edit:
      break;
  }
  return "edit";
}

// Rounds down for negative times too, where plain division rounds toward zero: -1 and -1000 give
// -1, and -1001 gives -2. Adding 1 before the negation keeps the smallest 64-bit value from
// overflowing.
std::int64_t chatFloorMs(std::int64_t micros) noexcept {
  return micros >= 0 ? micros / 1000 : -((-(micros + 1)) / 1000) - 1;
}

ChatVerifier defaultChatVerifier() {
  return [](ChatBytes key, ChatBytes message, ChatBytes signature) {
    return friends::FriendsCrypto::verify(std::move(key), std::move(message), std::move(signature));
  };
}

ChatBytes ChatOp::body() const {
  json b = {{"v", 1}, {"k", chatOpKindText(kind)}, {"r", r}, {"at", at}, {"a", a}};
  // An absent member is left out and not written as empty, so the signed bytes of the two cases
  // differ.
  if (m) b["m"] = *m;
  if (t) b["t"] = *t;
  return friends::FriendsCrypto::canonical(b);
}

QCoro::Task<ChatOp> ChatOp::create(const ChatIdentity& identity, ChatOpKind kind,
                                   std::optional<std::string> messageId, std::int64_t timeMicros,
                                   std::string roomId, std::optional<std::string> text) {
  ChatOp op;
  op.kind = kind;
  op.r = std::move(roomId);
  op.at = chatFloorMs(timeMicros);
  op.a = identity.publicKeyHex();
  op.m = std::move(messageId);
  op.t = std::move(text);
  // Signing comes last, since body() reads all the fields set above.
  auto signing = identity.sign(op.body());
  op.s = co_await std::move(signing);
  co_return op;
}

ChatOp ChatOp::fromJson(const json& value) {
  if (!value.is_object()) throw ChatOpFormatError();
  const auto k = chatOpText(value, "k");
  ChatOp op;
  // A missing kind compares unequal to each of these texts and ends in the final branch.
  if (k == "edit") {
    op.kind = ChatOpKind::edit;
  } else if (k == "delete") {
    op.kind = ChatOpKind::remove;
  } else if (k == "delete-all") {
    op.kind = ChatOpKind::deleteAll;
  } else {
    throw ChatOpFormatError();
  }
  auto r = chatOpText(value, "r");
  auto a = chatOpText(value, "a");
  auto s = chatOpText(value, "s");
  const json* at = chatOpMember(value, "at");
  if (!r || !a || !s || !at || !at->is_number_integer()) throw ChatOpFormatError();
  // An unsigned JSON number also passes the integer test. Without this check, 2^63 would turn into
  // a negative time when read as signed.
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw ChatOpFormatError();
  // Both are kept for each kind, even where the kind does not need them, because body() includes
  // them when the signature is checked.
  op.m = chatOpText(value, "m");
  op.t = chatOpText(value, "t");
  if (op.kind != ChatOpKind::deleteAll && !op.m) throw ChatOpFormatError();
  if (op.kind == ChatOpKind::edit && !op.t) throw ChatOpFormatError();
  try {
    op.s = friends::FriendsCrypto::unb64u(*s);
  } catch (const std::exception&) {
    // Turns a decoding error into the one exception type that callers have to expect for a
    // malformed operation.
    throw ChatOpFormatError();
  }
  op.r = std::move(*r);
  op.a = std::move(*a);
  op.at = at->get<std::int64_t>();
  return op;
}

nlohmann::ordered_json ChatOp::toJson() const {
  nlohmann::ordered_json out;
  out["k"] = chatOpKindText(kind);
  out["r"] = r;
  out["at"] = at;
  out["a"] = a;
  out["s"] = friends::FriendsCrypto::b64u(s);
  if (m) out["m"] = *m;
  if (t) out["t"] = *t;
  return out;
}

QCoro::Task<bool> ChatOp::verify(const ChatVerifier& verifier) const {
  // The author text comes from outside, so it is checked before unhex; a malformed one makes the
  // operation invalid and does not throw.
  if (!isLowerOrUpperHex(a)) co_return false;
  ChatBytes key = friends::FriendsCrypto::unhex(a);
  auto checking = verifier(std::move(key), body(), s);
  co_return co_await std::move(checking);
}

// At equal times the greater signature text wins, so ledgers that see the same two edits in
// different orders settle on the same one. An operation is not newer than itself, so a repeat
// changes nothing.
bool ChatOp::newerThan(const ChatOp& other) const {
  if (at != other.at) return at > other.at;
  return friends::FriendsCrypto::b64u(s) > friends::FriendsCrypto::b64u(other.s);
}

LedgerMessage LedgerMessage::withEdit(std::string newText, std::int64_t editedAt) const {
  LedgerMessage copy = *this;
  copy.text = std::move(newText);
  copy.editedAtMicros = editedAt;
  return copy;
}

nlohmann::ordered_json LedgerMessage::toJson() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["n"] = name;
  out["t"] = text;
  out["at"] = chatFloorMs(sentAtMicros);
  if (author) out["a"] = *author;
  if (editedAtMicros) out["ed"] = chatFloorMs(*editedAtMicros);
  return out;
}

ChatLedger::ChatLedger(std::string roomId, ChatVerifier verifier)
    : roomId_(std::move(roomId)), verifier_(std::move(verifier)) {}

QCoro::Task<bool> ChatLedger::addMessage(LedgerMessage message) {
  if (messages_.find(message.id)) co_return false;
  if (message.author) {
    const ChatOp* all = deleteAlls_.find(*message.author);
    // Compared in whole milliseconds: a delete-all at 5 also covers a message sent at 5,999
    // microseconds, which rounds down to 5.
    if (all && all->at >= chatFloorMs(message.sentAtMicros)) co_return false;
    // The key joins author and id, so a deletion that came early blocks the message only if its
    // own author signed it.
    if (deletes_.find(authorKey(*message.author, message.id))) co_return false;
  }
  // The id and author are copied because the message is moved away in the put below.
  const std::string id = message.id;
  const std::optional<std::string> author = message.author;
  messages_.put(id, std::move(message));
  if (author) {
    const std::string key = authorKey(*author, id);
    if (const ChatOp* pending = pendingEdits_.find(key)) {
      // Copied before the erase, which destroys the entry that pending points to. applyEdit may
      // still turn the edit down, for example when the message arrives with a later edit time.
      const ChatOp edit = *pending;
      pendingEdits_.erase(key);
      applyEdit(edit);
    }
  }
  co_return true;
}

QCoro::Task<bool> ChatLedger::applyOp(ChatOp op) {
  // The room is part of the signed body, so an operation signed for another room cannot be
  // relabelled for this one.
  if (op.r != roomId_) co_return false;
  auto checking = op.verify(verifier_);
  const bool valid = co_await std::move(checking);
  if (!valid) co_return false;
  // The maps are first looked at after the wait for the signature, so changes made meanwhile are
  // taken into account.
  co_return applyVerified(op);
}

// Expects the room and signature to have been checked. The result tells whether the visible
// messages changed, not whether the operation was recorded.
bool ChatLedger::applyVerified(const ChatOp& op) {
  switch (op.kind) {
    case ChatOpKind::deleteAll:
      return applyDeleteAll(op);
    case ChatOpKind::remove:
      return applyDelete(op);
    case ChatOpKind::edit:
      break;
  }
  return applyEdit(op);
}

void ChatLedger::noteDelete(std::int64_t atMs) {
  // Moves only forward, so an older deletion that arrives late leaves the newest time in place.
  if (!lastDeleteMs_ || atMs > *lastDeleteMs_) lastDeleteMs_ = atMs;
}

bool ChatLedger::applyDeleteAll(const ChatOp& op) {
  // One delete-all per author is enough, as a later one covers everything an earlier one did.
  if (const ChatOp* prior = deleteAlls_.find(op.a); prior && prior->at >= op.at) return false;
  deleteAlls_.put(op.a, op);
  noteDelete(op.at);
  auto covered = [&](const LedgerMessage& m) {
    return m.author == op.a && chatFloorMs(m.sentAtMicros) <= op.at;
  };
  // Also drops edits whose message is no longer in the ledger.
  edits_.eraseIf([&](const std::string& id, const ChatOp&) {
    const LedgerMessage* m = messages_.find(id);
    return !m || covered(*m);
  });
  const std::size_t before = messages_.size();
  messages_.eraseIf([&](const std::string&, const LedgerMessage& m) { return covered(m); });
  return messages_.size() != before;
}

bool ChatLedger::applyDelete(const ChatOp& op) {
  const std::string id = op.m.value_or("");
  const LedgerMessage* message = messages_.find(id);
  // Only the author can delete a message. One without an author equals no op.a, so no signed
  // deletion or edit can touch it.
  if (message && message->author != op.a) return false;
  const std::string key = authorKey(op.a, id);
  if (deletes_.find(key)) return false;
  // Recorded even when the message is unknown, so that addMessage can refuse it later. In that
  // case the erase at the end finds nothing and the result is false.
  deletes_.put(key, op);
  if (message) edits_.erase(id);
  pendingEdits_.erase(key);
  noteDelete(op.at);
  return messages_.erase(id);
}

bool ChatLedger::applyEdit(const ChatOp& op) {
  const std::string id = op.m.value_or("");
  const std::string key = authorKey(op.a, id);
  if (deletes_.find(key)) return false;
  LedgerMessage* message = messages_.find(id);
  if (!message) {
    const ChatOp* pending = pendingEdits_.find(key);
    if (pending && !op.newerThan(*pending)) return false;
    // Only a new key can push the map past its limit; replacing the edit already waiting under a
    // key does not make it grow.
    if (!pending && pendingEdits_.size() >= kMaxPendingEdits) pendingEdits_.popFront();
    pendingEdits_.put(key, op);
    return false;
  }
  if (message->author != op.a) return false;
  if (const ChatOp* applied = edits_.find(id)) {
    if (!op.newerThan(*applied)) return false;
  } else if (message->editedAtMicros) {
    const std::int64_t editedMs = chatFloorMs(*message->editedAtMicros);
    if (op.at < editedMs) return false;
    if (op.at == editedMs) {
      edits_.put(id, op);
      return false;
    }
  }
  // The time is stored as milliseconds times 1000, so chatFloorMs later gives back exactly op.at.
  edits_.put(id, op);
  *message = message->withEdit(op.t.value_or(""), op.at * 1000);
  return true;
}

bool ChatLedger::overwriteServerText(const std::string& id, const std::string& text) {
  LedgerMessage* message = messages_.find(id);
  // A recorded edit outranks the server's text, which may still be the older one.
  if (!message || message->text == text || edits_.find(id)) return false;
  message->text = text;
  return true;
}

// Leaves no deletion record, unlike applyDelete, so a forgotten message can be added again.
void ChatLedger::forget(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    messages_.erase(id);
    edits_.erase(id);
  }
}

std::vector<LedgerMessage> ChatLedger::messages() const {
  std::vector<LedgerMessage> out;
  out.reserve(messages_.size());
  for (const auto& [id, m] : messages_.items()) out.push_back(m);
  return out;
}

std::optional<std::int64_t> ChatLedger::lastDeleteAtMicros() const {
  if (!lastDeleteMs_) return std::nullopt;
  return *lastDeleteMs_ * 1000;
}

std::vector<ChatOp> ChatLedger::syncOps() const {
  std::vector<ChatOp> out;
  // Deletions come before edits, so a ledger that applies the list in order already knows what is
  // gone when the edits arrive. Edits still waiting for their message are passed on too.
  for (const auto* group : {&deleteAlls_, &deletes_, &edits_, &pendingEdits_})
    for (const auto& [key, op] : group->items()) out.push_back(op);
  return out;
}

nlohmann::ordered_json ChatLedger::toJson() const {
  nlohmann::ordered_json out;
  out["v"] = 1;
  out["s"] = roomId_;
  out["m"] = nlohmann::ordered_json::array();
  // Message times are written in whole milliseconds, so the microseconds below that are lost in
  // this form.
  for (const auto& [id, m] : messages_.items()) out["m"].push_back(m.toJson());
  out["o"] = nlohmann::ordered_json::array();
  for (const ChatOp& op : syncOps()) out["o"].push_back(op.toJson());
  if (lastDeleteMs_) out["ld"] = *lastDeleteMs_;
  return out;
}

}  // namespace qv::room_media
