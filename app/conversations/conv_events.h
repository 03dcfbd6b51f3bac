// The events and answers through which the server client hands pushes and
// replies to the conversations layer. Distinct from the protocol messages
// of the same names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/call_info.h"
#include "conversations/chat_message.h"
#include "conversations/conv_friend.h"

namespace qv::conv {

enum class GroupGoneReason : std::uint8_t { removed, left, deleted };

std::string_view toString(GroupGoneReason v) noexcept;

// The whole state of the signed-in user, from all pages of one snapshot.
struct ConvSnapshot {
  int groupLimit = kDefaultGroupMemberLimit;  // largest group size announced
  std::int64_t serverTime = 0;
  std::string owner;  // the account the snapshot belongs to
  std::vector<ConvFriend> friends;
  std::vector<ConvSummary> summaries;
  std::vector<GroupInfo> groups;
  bool operator==(const ConvSnapshot&) const = default;
};

struct ConvNewMessage {
  std::string conversationId;
  ChatMessage message;
  bool operator==(const ConvNewMessage&) const = default;
};

struct ConvMessageUpdate {
  std::string conversationId;
  MessageUpdate update;
  bool operator==(const ConvMessageUpdate&) const = default;
};

struct ConvReadState {
  std::string conversationId;
  std::int64_t readUpTo = 0;
  std::uint32_t unread = 0;
  bool operator==(const ConvReadState&) const = default;
};

struct ConvFriendUpdate {
  ConvFriend friend_;
  bool removed = false;
  bool operator==(const ConvFriendUpdate&) const = default;
};

struct ConvGroupChanged {
  GroupInfo group;
  bool operator==(const ConvGroupChanged&) const = default;
};

struct ConvGroupGone {
  std::string conversationId;
  GroupGoneReason reason = GroupGoneReason::removed;
  bool operator==(const ConvGroupGone&) const = default;
};

struct ConvCallEvent {
  CallEventKind kind = CallEventKind::unknown;
  CallInfo call;
  bool operator==(const ConvCallEvent&) const = default;
};

// Answer to a send.
struct ConvSent {
  std::int64_t id = 0;
  std::int64_t at = 0;
  bool operator==(const ConvSent&) const = default;
};

// Answer to a catch-up or history request.
struct ConvPage {
  std::vector<ChatMessage> messages;  // ascending id, at most 100
  bool hasMore = false;               // older messages exist beyond the page
  std::int64_t headId = 0;            // the newest event id at the server
  std::vector<MessageUpdate> updates;
  bool operator==(const ConvPage&) const = default;
};

// Answer to an edit or delete.
struct ConvModified {
  MessageUpdate update;
  std::int64_t at = 0;
  bool operator==(const ConvModified&) const = default;
};

}  // namespace qv::conv
