/*
 * Maps call events from the server's numbers to the enum and on to text, and works out who takes
 * part in a call. The participant queries read one CallInfo and change nothing. The two
 * single-peer lookups return references into that object and so depend on its lifetime, while the
 * list queries and copyWith return independent copies.
 */
#include "conversations/call_info.h"

#include <algorithm>

namespace qv::conv {

std::string_view toString(CallEventKind kind) noexcept {
  static constexpr std::array<std::string_view, 15> kTexts = {
      "CallEventKind.ringing",
      "CallEventKind.accepted",
      "CallEventKind.declined",
      "CallEventKind.cancelled",
      "CallEventKind.hungUp",
      "CallEventKind.busy",
      "CallEventKind.missed",
      "CallEventKind.answeredElsewhere",
      "CallEventKind.declinedElsewhere",
      "CallEventKind.unknown",
      "CallEventKind.noOneJoined",
      "CallEventKind.updated",
      "CallEventKind.joined",
      "CallEventKind.left",
      "CallEventKind.movedElsewhere",
  };
  // The enum value is the index, so the table must keep the order of CallEventKind, and a new kind
  // needs its text at the same position.
  return kTexts[static_cast<size_t>(kind)];
}

CallEventKind callEventKindOfWire(unsigned code) noexcept {
  // Wire numbers follow the server's order, which differs from ours after 8.
  static constexpr std::array<CallEventKind, 14> kByWire = {
      CallEventKind::ringing,
      CallEventKind::accepted,
      CallEventKind::declined,
      CallEventKind::cancelled,
      CallEventKind::hungUp,
      CallEventKind::busy,
      CallEventKind::missed,
      CallEventKind::answeredElsewhere,
      CallEventKind::declinedElsewhere,
      CallEventKind::joined,
      CallEventKind::left,
      CallEventKind::noOneJoined,
      CallEventKind::updated,
      CallEventKind::movedElsewhere,
  };
  // Code 9 gives joined, whose own enum value is 12, so a plain cast would pick the wrong kind; 14
  // and above give unknown.
  return code < kByWire.size() ? kByWire[code] : CallEventKind::unknown;
}

std::vector<std::string> CallInfo::members() const {
  if (!memberIds.empty()) return memberIds;
  std::vector<std::string> out{callerId};
  if (!calleeId.empty()) out.push_back(calleeId);
  return out;
}

std::vector<std::string> CallInfo::otherMembers(std::string_view userId) const {
  auto out = members();
  std::erase(out, std::string(userId));
  return out;
}

// Anyone who is not the caller gets the caller, even an id that takes no part in the call.
const std::string& CallInfo::peerId(std::string_view myId) const {
  return myId == callerId ? calleeId : callerId;
}

const std::string& CallInfo::peerName(std::string_view myId) const {
  return myId == callerId ? calleeName : callerName;
}

std::vector<CallLeanKey> CallInfo::peerKeys(std::string_view myId) const {
  std::vector<CallLeanKey> out;
  // The filter is by user, not by device, so keys of the user's own other devices are left out
  // too.
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(out),
               [myId](const CallLeanKey& k) { return k.userId != myId; });
  return out;
}

CallInfo CallInfo::copyWith(std::vector<std::string> newMemberIds,
                            std::optional<std::int64_t> newAnsweredAt,
                            std::optional<std::vector<CallLeanKey>> newKeys,
                            std::optional<std::map<std::string, std::string>> newParticipantNames,
                            std::optional<std::int64_t> newEndsAt, bool replaceEndsAt) const {
  CallInfo copy = *this;
  // An empty list also replaces the old one, after which members() falls back to caller and
  // callee.
  copy.memberIds = std::move(newMemberIds);
  if (newAnsweredAt) copy.answeredAt = newAnsweredAt;
  if (newKeys) copy.keys = std::move(*newKeys);
  if (newParticipantNames) copy.participantNames = std::move(*newParticipantNames);
  if (replaceEndsAt) copy.endsAt = newEndsAt;
  return copy;
}

}  // namespace qv::conv
