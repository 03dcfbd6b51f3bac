// What a conversation announces to the chat screens: its timeline rows and
// its state snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/chat_message.h"
#include "conversations/conversations_exception.h"
#include "conversations/system_notice.h"

namespace qv::conv {

enum class MessageStatus : std::uint8_t { sent, sending, failed };
// Why a conversation is closed.
enum class ConversationClosure : std::uint8_t { notFriends, removed, left, deleted };

std::string_view toString(MessageStatus v) noexcept;
std::string_view toString(ConversationClosure v) noexcept;

// One row: a stored message, or an unconfirmed outgoing one (no id).
struct TimelineItem {
  std::optional<std::int64_t> id;
  std::string clientMsgId;
  std::string senderId;
  std::string senderName;
  ByteVector payload;
  MessageStatus status = MessageStatus::sent;
  bool isMine = false;
  std::optional<std::string> error;  // key of the last failed attempt
  MessageKind kind = MessageKind::text;
  std::optional<std::int64_t> editedAt;
  bool deleted = false;

  std::string text() const { return lossyUtf8(payload); }
  // Only for system items.
  std::optional<SystemNotice> notice() const;

  bool operator==(const TimelineItem&) const = default;
};

struct ConversationState {
  // Stored messages in ascending id, then the unconfirmed ones in send order.
  std::vector<TimelineItem> items;
  bool loaded = false;
  bool loadingOlder = false;
  bool hasMoreHistory = false;
  bool atLatest = false;
  int unread = 0;
  std::int64_t latestId = 0;
  std::optional<ConversationsException> error;
  std::optional<ConversationClosure> closedReason;

  bool operator==(const ConversationState&) const = default;
};

// How many messages are saved per conversation and kept in memory.
struct CachePolicy {
  int savedPerConversation = 2000;
  int keptInMemory = 3000;
};
inline constexpr CachePolicy kCachePolicy{};

}  // namespace qv::conv
