// The conversation family's wire records as values of the conversations
// layer. Codes outside the known ones fall to defaults; no conversion fails.
#pragma once

#include "conversations/conv_events.h"
#include "proto_v2/families/conv.h"

namespace qv::v2 {

// Stored-message kind code of a system notice.
inline constexpr unsigned kSystemMessageKind = 1;

conv::ChatMessage chatMessageOf(const proto::StoredMsg& m);
conv::MessageUpdate messageUpdateOf(const proto::MsgUpdate& u);
conv::ConvFriend convFriendOf(const proto::Friend& f);
conv::GroupMember groupMemberOf(const proto::GroupMember& m);
conv::GroupInfo groupInfoOf(const proto::GroupInfo& g);
conv::ConvSummary convSummaryOf(const proto::ConvUnread& u);
conv::CallLeanKey callLeanKeyOf(const proto::LeanKey& k);
conv::CallInfo callInfoOf(const proto::CallInfo& c);
conv::CallInfo callInfoOf(const proto::CallInfoG& c);

conv::FriendshipState friendshipStateOfWire(unsigned code) noexcept;
conv::PresenceState presenceOfWire(unsigned code) noexcept;
conv::GroupRole groupRoleOfWire(unsigned code) noexcept;
unsigned wireOf(conv::GroupRole role) noexcept;
conv::GroupGoneReason groupGoneReasonOfWire(unsigned code) noexcept;

}  // namespace qv::v2
