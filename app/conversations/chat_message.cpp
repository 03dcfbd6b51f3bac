/*
 * Converts stored messages to and from their compact JSON form and makes changed copies of them.
 * Writing leaves out fields that hold their default, and reading puts those defaults back, so the
 * two directions must change together. Reading is all or nothing: one bad field discards the
 * message. Both fromJson overloads share one template, which keeps the plain and the ordered JSON
 * type under the same rules.
 */
#include "conversations/chat_message.h"

#include <nlohmann/json.hpp>

#include "conversations/json_read.h"

namespace qv::conv {

std::string_view toString(MessageKind kind) noexcept {
  return kind == MessageKind::system ? "MessageKind.system" : "MessageKind.text";
}

std::string ChatMessage::text() const {
  return lossyUtf8(payload);
}

// The payload is replaced in every case, so a caller that wants to keep it must pass it in. An
// omitted optional means "keep", which is why an existing editedAt cannot be cleared through this
// method.
ChatMessage ChatMessage::copyWith(ByteVector newPayload, std::optional<bool> newDeleted,
                                  std::optional<std::int64_t> newEditedAt,
                                  std::optional<std::int64_t> newModEventId) const {
  ChatMessage copy = *this;
  copy.payload = std::move(newPayload);
  if (newDeleted) copy.deleted = *newDeleted;
  if (newEditedAt) copy.editedAt = newEditedAt;
  if (newModEventId) copy.modEventId = *newModEventId;
  return copy;
}

std::string ChatMessage::toString() const {
  // Gives the payload's size only, so message content stays out of the printed form.
  std::string s = "ChatMessage(" + std::to_string(id) + ", " + senderId + ", " +
                  std::to_string(payload.size()) + " bytes";
  if (deleted) s += ", deleted";
  if (editedAt) s += ", edited";
  return s + ")";
}

nlohmann::ordered_json ChatMessage::toJson() const {
  nlohmann::ordered_json j;
  j["i"] = id;
  j["s"] = senderId;
  j["n"] = senderName;
  j["c"] = clientMsgId;
  j["t"] = sentAt;
  // The payload is arbitrary bytes, which a JSON string cannot hold directly.
  j["p"] = base64Encode(payload);
  if (kind == MessageKind::system) j["k"] = 1;
  if (editedAt) j["e"] = *editedAt;
  if (deleted) j["d"] = 1;
  if (modEventId != 0) j["m"] = modEventId;
  return j;
}

namespace {

template <class Json>
std::optional<ChatMessage> readMessage(const Json& v) {
  using namespace detail;
  if (!v.is_object()) return std::nullopt;
  ChatMessage m;
  const auto id = intMember(v, "i");
  if (!id || *id <= 0) return std::nullopt;
  m.id = *id;
  auto sender = stringMember(v, "s");
  auto name = stringMember(v, "n");
  auto client = stringMember(v, "c");
  const auto sentAt = intMember(v, "t");
  const auto p = stringMember(v, "p");
  // Required even when empty: toJson writes these keys unconditionally, so an empty senderName is
  // fine but a missing one is not.
  if (!sender || !name || !client || !sentAt || !p) return std::nullopt;
  m.senderId = std::move(*sender);
  m.senderName = std::move(*name);
  m.clientMsgId = std::move(*client);
  m.sentAt = *sentAt;
  auto payload = base64Decode(*p);
  if (!payload) return std::nullopt;
  m.payload = std::move(*payload);
  std::optional<std::int64_t> k, e, d, mod;
  if (!optionalIntMember(v, "k", k) || !optionalIntMember(v, "e", e) ||
      !optionalIntMember(v, "d", d) || !optionalIntMember(v, "m", mod)) {
    return std::nullopt;
  }
  // Only 1 selects system; an absent key or another number reads as text. The deleted flag below
  // follows the same rule.
  m.kind = k == 1 ? MessageKind::system : MessageKind::text;
  m.editedAt = e;
  m.deleted = d == 1;
  m.modEventId = mod.value_or(0);
  return m;
}

}  // namespace

std::optional<ChatMessage> ChatMessage::fromJson(const nlohmann::json& value) {
  return readMessage(value);
}

std::optional<ChatMessage> ChatMessage::fromJson(const nlohmann::ordered_json& value) {
  return readMessage(value);
}

std::string ConvSummary::toString() const {
  return "ConvSummary(" + conversationId + ", unread " + std::to_string(unread) + ", last " +
         std::to_string(lastId) + ", read " + std::to_string(readUpTo) + ")";
}

}  // namespace qv::conv
