// Stored messages of a conversation and the server's changes and counters
// of them. Immutable values; a change is a new value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversations/text_codec.h"

namespace qv::conv {

enum class MessageKind : std::uint8_t { text, system };

std::string_view toString(MessageKind kind) noexcept;

struct ChatMessage {
  std::int64_t id = 0;  // > 0; shares one rising sequence with edits and deletes
  std::string senderId;
  std::string senderName;  // empty in an own message built from a send confirmation
  std::string clientMsgId;
  std::int64_t sentAt = 0;  // ms since the epoch
  ByteVector payload;       // at most 2048 bytes; empty once deleted
  MessageKind kind = MessageKind::text;
  std::optional<std::int64_t> editedAt;
  bool deleted = false;
  std::int64_t modEventId = 0;  // event id of the last edit or delete, 0 if none

  // The payload as UTF-8; malformed sequences become U+FFFD.
  std::string text() const;
  // Every other field unchanged; the optional ones replaced when given.
  ChatMessage copyWith(ByteVector newPayload, std::optional<bool> newDeleted = {},
                       std::optional<std::int64_t> newEditedAt = {},
                       std::optional<std::int64_t> newModEventId = {}) const;
  std::string toString() const;

  // The compact cache form; keys in a fixed order.
  nlohmann::ordered_json toJson() const;
  // None for an unreadable value; never throws.
  static std::optional<ChatMessage> fromJson(const nlohmann::json& value);
  static std::optional<ChatMessage> fromJson(const nlohmann::ordered_json& value);

  bool operator==(const ChatMessage&) const = default;
};

// An edit or delete of one message as the server reports it.
struct MessageUpdate {
  std::int64_t messageId = 0;
  std::int64_t eventId = 0;
  std::optional<std::int64_t> editedAt;
  std::optional<ByteVector> payload;  // the new content of an edit
  bool deleted = false;

  bool operator==(const MessageUpdate&) const = default;
};

// The server's counters of one conversation.
struct ConvSummary {
  std::string conversationId;
  std::uint32_t unread = 0;
  std::int64_t lastId = 0;
  std::int64_t readUpTo = 0;

  std::string toString() const;
  bool operator==(const ConvSummary&) const = default;
};

// An unconfirmed outgoing message as the chat documents hold it.
struct OutboxEntry {
  std::string clientMsgId;
  ByteVector payload;
  std::int64_t at = 0;  // ms since the epoch when it was written

  bool operator==(const OutboxEntry&) const = default;
};

// Group conversations have ids beginning "g-"; every other one is direct.
inline bool isGroupConversation(std::string_view conversationId) noexcept {
  return conversationId.starts_with("g-");
}

}  // namespace qv::conv
