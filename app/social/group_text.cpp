/*
 * Turns call results, timeline notices and failed operations into the English sentences shown to
 * the user, keeping no state between calls. Timeline notices enter through notice, which words
 * group events itself and hands call events to callLine, which in turn uses durationWords. Errors
 * arrive as exception pointers and are rethrown to learn their type: the delete, edit and group
 * texts share failureText, while callError and friendRequestOutcome do their own matching. An
 * error's key picks the sentence first, its retryable flag comes second, and a general sentence is
 * last.
 */
#include "social/group_text.h"

#include "conversations/conversations_exception.h"

namespace qv::chats {

using calls::CallEndReason;

// The wording depends on the end reason, on whether this device caused the end, on group or
// one-to-one, and for missed calls on who placed the call. An empty result means that nothing is
// to be shown.
std::optional<std::string> GroupText::callEnd(const calls::CallEnd& end,
                                              const std::optional<std::string>& selfId) {
  const conv::CallInfo& call = end.call;
  // Without a selfId this is false, so a missed call is worded as an incoming one.
  const bool mine = selfId && call.callerId == *selfId;
  const std::string& name = call.peerName(selfId.value_or(""));
  const std::string& caller = call.callerName;
  const bool group = call.isGroup;
  switch (end.reason) {
    case CallEndReason::externalCall:
      return "Call ended: another call took over audio";
    case CallEndReason::movedElsewhere:
      return "Call continued on another device";
    case CallEndReason::missed:
      if (group)
        return mine ? "Nobody answered the group call." : "Missed group call from " + caller + ".";
      return mine ? name + " did not answer." : "Missed call from " + name + ".";
    case CallEndReason::cancelled:
      // A local cancel needs no notice. On the other side the ring stopped before an answer, so
      // the next line words it as a missed call.
      if (end.local) return std::nullopt;
      return group ? "Missed group call from " + caller + "." : "Missed call from " + name + ".";
    case CallEndReason::hungUp:
      if (end.local) return std::nullopt;
      return group ? std::string("The group call ended.") : name + " ended the call.";
    case CallEndReason::noOneJoined:
      return "Call ended: no one else joined";
    case CallEndReason::declined:
      // One member declining does not end a group ring for the others, so only a remote decline of
      // a one-to-one call is told; busy follows the same rule.
      if (group || end.local) return std::nullopt;
      return name + " declined the call.";
    case CallEndReason::busy:
      if (group || end.local) return std::nullopt;
      return name + " is busy.";
    default:
      return std::nullopt;
  }
}

// A null pointer throws nothing and ends at the last sentence, as does an exception of another
// type.
std::string GroupText::callError(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const conv::ConversationsException& e) {
    // Searched before the retryable check, so a listed key such as "timeout" keeps its own
    // sentence whatever its flag says. Each key appears once, so the order of rows does not
    // matter.
    static constexpr std::pair<const char*, const char*> kByCode[] = {
        {"in_call", "You are already in a call."},
        {"blocked", "You cannot call this person."},
        {"rate", "Too many calls. Try again in a minute."},
        {"full", "This call is full (at most 6 people)."},
        {"too_large", "This group is too large for a group call."},
        {"not_friends", "You can only call friends."},
        {"not_member", "This chat is closed."},
        {"timeout", "Could not start the call: the server did not answer in time. Try again."},
        {"connection_lost",
         "Could not start the call: the connection to the server was lost. Try again."},
    };
    for (const auto& [code, sentence] : kByCode) {
      if (e.key() == code) return sentence;
    }
    if (e.retryable())
      return "Could not start the call: the server could not be reached. Try again.";
    // An unlisted, non-retryable failure still shows something to report: an empty key with code
    // 503 gives "Could not start the call (error 503).", a key "abc" gives "(abc)".
    const std::string code = e.key().empty() ? "error " + std::to_string(e.code()) : e.key();
    return "Could not start the call (" + code + ").";
  } catch (...) {
  }
  return "Could not start the call: something went wrong on this device. Try again.";
}

// The same notice reads differently on each side: the placer sees what the other person did,
// everyone else sees the placer's name. Without a selfId the reader counts as the called side.
std::string GroupText::callLine(const conv::SystemNotice& notice,
                                const std::optional<std::string>& selfId) {
  const bool mine = selfId && notice.actor.id == *selfId;
  const std::string name = notice.actor.name.empty() ? "Someone" : notice.actor.name;
  const std::string other =
      notice.subject && !notice.subject->name.empty() ? notice.subject->name : "Someone";
  const std::string kind = notice.video ? "Video call" : "Call";
  const std::string& outcome = notice.outcome;
  // A video call of 65 seconds gives "Video call lasted 1 minute, 5 seconds" for both sides.
  if (outcome == "completed") return kind + " lasted " + durationWords(notice.durationSec);
  if (outcome == "missed") return mine ? other + " did not answer" : "Missed call from " + name;
  if (outcome == "declined") {
    return mine ? other + " declined the call" : "You declined a call from " + name;
  }
  // The called side never took the call, so a cancelled one reads the same as a missed one there.
  if (outcome == "cancelled") return mine ? "You cancelled the call" : "Missed call from " + name;
  if (outcome == "busy") {
    return mine ? other + " was busy" : "Missed call from " + name + " (you were in a call)";
  }
  if (outcome == "loneTimeout") return "Call ended: no one else joined";
  // An outcome not matched above still yields a neutral line, "Call" or "Video call".
  return kind;
}

// Zero parts are left out: 3605 seconds has h = 1, m = 0 and r = 5, giving "1 hour, 5 seconds".
std::string GroupText::durationWords(std::int64_t seconds) {
  const std::int64_t s = seconds < 0 ? 0 : seconds;
  const std::int64_t h = s / 3600;
  const std::int64_t m = s % 3600 / 60;
  const std::int64_t r = s % 60;
  std::string out;
  const auto part = [&out](std::int64_t n, const char* unit) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (h > 0) part(h, "hour");
  if (m > 0) part(m, "minute");
  // The s == 0 case keeps the result from being empty; 60 seconds is just "1 minute".
  if (r > 0 || s == 0) part(r, "second");
  return out;
}

namespace {

// The id is compared before the name is looked at, so the user reads as "You" even when the notice
// carries no name.
std::string personWord(const conv::NoticeUser& user, const std::optional<std::string>& selfId) {
  if (selfId && user.id == *selfId) return "You";
  return user.name.empty() ? "Someone" : user.name;
}

using CodeTexts = std::initializer_list<std::pair<const char*, const char*>>;

// The initializer list refers to an array that lives only until the caller's full expression ends,
// so byCode must be used here and not stored. Unlike callError, an unlisted key is not shown to
// the user; it gives the fallback unless the error is retryable.
std::string failureText(const std::exception_ptr& error, CodeTexts byCode, const char* fallback) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const conv::ConversationsException& e) {
    for (const auto& [code, sentence] : byCode) {
      if (e.key() == code) return sentence;
    }
    if (e.retryable()) return "Could not reach the server. Try again.";
  } catch (...) {
  }
  return fallback;
}

}  // namespace

std::string GroupText::notice(const conv::SystemNotice& notice,
                              const std::optional<std::string>& selfId) {
  const std::string actor = personWord(notice.actor, selfId);
  std::string subject = "Someone";
  if (notice.subject) {
    subject = personWord(*notice.subject, selfId);
    // The subject stands mid-sentence, as in "Ann added you", while the actor opens it and keeps
    // the capital.
    if (subject == "You") subject = "you";
  }
  switch (notice.event) {
    case conv::GroupEvent::created:
      return actor + " created the group" +
             (notice.text.empty() ? std::string() : " \"" + notice.text + "\"");
    case conv::GroupEvent::added:
      return actor + " added " + subject;
    case conv::GroupEvent::removed:
      return actor + " removed " + subject;
    case conv::GroupEvent::left:
      return actor + " left the group";
    case conv::GroupEvent::renamed:
      return actor + " renamed the group to \"" + notice.text + "\"";
    case conv::GroupEvent::role:
      if (notice.text == "owner") return actor + " made " + subject + " the owner";
      if (notice.text == "admin") return actor + " made " + subject + " an admin";
      // Any role text other than "owner" or "admin" reads as a member.
      return actor + " made " + subject + " a member";
    case conv::GroupEvent::closed:
      return "The group was closed";
    case conv::GroupEvent::call:
      return callLine(notice, selfId);
    // Listed by name rather than through a default, so compilers that warn about unhandled
    // enumerators can point out a new event; it shares the sentence after the switch.
    case conv::GroupEvent::unknown:
      break;
  }
  return "Group updated";
}

std::string GroupText::deleteError(const std::exception_ptr& error) {
  return failureText(error,
                     {{"role", "You cannot delete that message."},
                      {"not_author", "You cannot delete that message."},
                      {"not_found", "That message no longer exists."},
                      {"not_friends", "This chat is closed."},
                      {"not_member", "This chat is closed."}},
                     "The message could not be deleted.");
}

std::string GroupText::editError(const std::exception_ptr& error) {
  return failureText(error,
                     {{"edit_window", "This message is too old to edit."},
                      {"edit_limit", "This message was edited too many times."},
                      {"not_author", "You can only edit your own messages."},
                      {"not_found", "That message no longer exists."},
                      {"not_friends", "This chat is closed."},
                      {"not_member", "This chat is closed."}},
                     "The message could not be changed.");
}

std::string GroupText::closed(conv::ConversationClosure closure, const std::string& name) {
  switch (closure) {
    case conv::ConversationClosure::notFriends:
      return name + " is no longer your friend.";
    case conv::ConversationClosure::removed:
      return "You were removed from " + name + ".";
    case conv::ConversationClosure::left:
      return "You left " + name + ".";
    // Leaves the switch for the final return, which also gives the function a result for a value
    // outside the enumerators.
    case conv::ConversationClosure::deleted:
      break;
  }
  return name + " was deleted.";
}

std::string GroupText::groupError(const std::exception_ptr& error) {
  return failureText(error,
                     {{"not_friends", "You can only add people who are your friends."},
                      {"cannot_add", "That person cannot be added."},
                      {"group_full", "The group is full."},
                      {"role", "You are not allowed to do that in this group."},
                      {"not_member", "You are not in this group any more."},
                      {"not_found", "That person or group was not found."}},
                     "Something went wrong. Try again.");
}

// The outcome's fields are filled in order: notice, error, goneOut. Each path here sets exactly
// one of the two flags.
FriendRequestOutcome friendRequestOutcome(const std::exception_ptr& error) {
  static constexpr const char* kSent = "If that account exists, a request was sent.";
  static constexpr const char* kUnreachable = "Could not reach the server. Try again.";
  // Must come before the rethrow, because rethrowing a null exception pointer is undefined.
  if (!error) return {kSent, false, true};
  try {
    std::rethrow_exception(error);
  } catch (const conv::ConversationsException& e) {
    const std::string& code = e.key();
    if (code == "rate_limited" || code == "rate")
      return {"Too many requests. Try again in a little while.", true, false};
    if (code == "self") return {"You cannot add yourself.", true, false};
    // Tested by key, so these two read as unreachable even if the exception is not marked
    // retryable.
    if (code == "connection_lost" || code == "timeout") return {kUnreachable, true, false};
    // Text and flags equal those of the success row, so the outcome cannot reveal that the account
    // is missing or has blocked the user. Changing one row without the other would break that.
    if (code == "not_found" || code == "blocked" || code == "invalid") return {kSent, false, true};
    if (e.retryable()) return {kUnreachable, true, false};
  } catch (...) {
  }
  return {"The request could not be sent", true, false};
}

std::string ConversationStrings::unblocked(const std::string& name) {
  return name + " is unblocked.";
}

std::string ConversationStrings::unblockedAndRequested(const std::string& name) {
  return name + " is unblocked and a friend request was sent.";
}

std::string ConversationStrings::removeConfirmBody(const std::string& name) {
  return name +
         " is removed from your friends and the chat is hidden for both of you. If you become "
         "friends again, the history comes back.";
}

std::string ConversationStrings::wantsToBeFriends(const std::string& name) {
  return name + " wants to be friends";
}

// An empty reason counts as none, which avoids showing "Not sent ()."
std::string ConversationStrings::failed(const std::optional<std::string>& reason) {
  if (reason && !reason->empty()) return "Not sent (" + *reason + ").";
  return "Not sent.";
}

}  // namespace qv::chats
