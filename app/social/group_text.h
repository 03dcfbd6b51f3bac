// The sentences of the conversation screens about calls: ended calls,
// failed call actions, call lines in a timeline and durations. No Qt.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "calls/call_values.h"
#include "conversations/system_notice.h"
#include "conversations/timeline_item.h"

namespace qv::chats {

class GroupText {
 public:
  // The notice for an ended call; none when the user needs none (an end
  // this device caused, a declined group ring).
  static std::optional<std::string> callEnd(const calls::CallEnd& end,
                                            const std::optional<std::string>& selfId);
  // What to tell the user when starting, answering or joining failed.
  static std::string callError(const std::exception_ptr& error);
  // The timeline line of a call notice; the notice's actor placed the call.
  static std::string callLine(const conv::SystemNotice& notice,
                              const std::optional<std::string>& selfId);
  // "2 hours, 2 minutes, 2 seconds"; a negative count is 0 seconds.
  static std::string durationWords(std::int64_t seconds);

  // The timeline sentence of a system notice.
  static std::string notice(const conv::SystemNotice& notice,
                            const std::optional<std::string>& selfId);
  // What to tell the user when deleting or editing a message failed.
  static std::string deleteError(const std::exception_ptr& error);
  static std::string editError(const std::exception_ptr& error);
  // Why a conversation named `name` is closed.
  static std::string closed(conv::ConversationClosure closure, const std::string& name);
  // What to tell the user when a group operation failed.
  static std::string groupError(const std::exception_ptr& error);
};

// What the add-friend dialog shows after a request: an unknown, blocking
// or invalid account reads exactly like a sent request.
struct FriendRequestOutcome {
  std::string notice;
  bool error = false;
  bool goneOut = false;
  bool operator==(const FriendRequestOutcome&) const = default;
};
// None for a success (error null) too: the success row.
FriendRequestOutcome friendRequestOutcome(const std::exception_ptr& error);

// Sentences built around a name or a failure reason.
class ConversationStrings {
 public:
  // "Not sent." or "Not sent (reason)."
  static std::string failed(const std::optional<std::string>& reason);
  static std::string unblocked(const std::string& name);
  static std::string unblockedAndRequested(const std::string& name);
  static std::string removeConfirmBody(const std::string& name);
  static std::string wantsToBeFriends(const std::string& name);
};

}  // namespace qv::chats
