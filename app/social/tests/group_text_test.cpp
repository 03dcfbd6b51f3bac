/*
 * Pins the exact sentences built from call ends, errors, notices, durations and names. Most tests
 * are tables whose rows go through one function in a loop. Errors are passed as exception
 * pointers, so a plain std::runtime_error can be used to reach the fallback texts. An optional
 * self id decides between "you" and a name; without it nobody is taken for the user. Where an
 * error fits more than one rule, the rows fix which rule wins, so reordering the rules can fail a
 * test even if no text changed.
 */
#include <gtest/gtest.h>

#include "conversations/conversations_exception.h"
#include "social/group_text.h"

namespace qv::chats {
namespace {

using calls::CallEnd;
using calls::CallEndReason;
using conv::CallInfo;
using conv::ConversationsException;

// The call is between "me" and "bo" either way; the flag just swaps the two sides. Tests pass "me"
// as the self id, so the peer is Bo in both directions.
CallInfo oneToOne(bool placedByMe) {
  CallInfo call;
  call.id = "c1";
  call.callerId = placedByMe ? "me" : "bo";
  call.callerName = placedByMe ? "Me" : "Bo";
  call.calleeId = placedByMe ? "bo" : "me";
  call.calleeName = placedByMe ? "Bo" : "Me";
  return call;
}

CallInfo group(bool placedByMe) {
  CallInfo call = oneToOne(placedByMe);
  call.isGroup = true;
  // A group call has no single callee, so its sentences can name only the caller or the group.
  call.calleeId.clear();
  call.calleeName.clear();
  return call;
}

TEST(GroupTextTest, CallEndSentences) {
  struct Case {
    CallEndReason reason;
    bool isGroup;
    bool mine;
    bool local;
    std::optional<std::string> expected;
  };
  // An empty result means that nothing is shown. Hanging up, cancelling or declining on this side
  // is silent, as the user did it: hungUp with local true gives nothing, with local false "Bo
  // ended the call." A local end through another application's call still gets a sentence. A call
  // that the caller cancelled reads like a missed one, and in a group call neither a decline nor a
  // busy member is announced.
  const Case cases[] = {
      {CallEndReason::externalCall, false, false, true, "Call ended: another call took over audio"},
      {CallEndReason::movedElsewhere, true, true, false, "Call continued on another device"},
      {CallEndReason::missed, true, true, false, "Nobody answered the group call."},
      {CallEndReason::missed, true, false, false, "Missed group call from Bo."},
      {CallEndReason::missed, false, true, false, "Bo did not answer."},
      {CallEndReason::missed, false, false, false, "Missed call from Bo."},
      {CallEndReason::cancelled, false, false, true, std::nullopt},
      {CallEndReason::cancelled, true, false, false, "Missed group call from Bo."},
      {CallEndReason::cancelled, false, false, false, "Missed call from Bo."},
      {CallEndReason::hungUp, false, true, true, std::nullopt},
      {CallEndReason::hungUp, false, true, false, "Bo ended the call."},
      {CallEndReason::hungUp, true, false, false, "The group call ended."},
      {CallEndReason::noOneJoined, false, true, false, "Call ended: no one else joined"},
      {CallEndReason::declined, true, true, false, std::nullopt},
      {CallEndReason::declined, false, true, false, "Bo declined the call."},
      {CallEndReason::declined, false, true, true, std::nullopt},
      {CallEndReason::busy, false, true, false, "Bo is busy."},
      {CallEndReason::busy, true, true, false, std::nullopt},
      {CallEndReason::answeredElsewhere, false, false, false, std::nullopt},
      {CallEndReason::failed, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const CallEnd end{c.isGroup ? group(c.mine) : oneToOne(c.mine), c.reason, c.local};
    EXPECT_EQ(GroupText::callEnd(end, std::string("me")), c.expected)
        << calls::toString(c.reason) << " group=" << c.isGroup << " mine=" << c.mine
        << " local=" << c.local;
  }
  // Without a self id nothing is the user's own: the caller is the peer.
  EXPECT_EQ(GroupText::callEnd({oneToOne(true), CallEndReason::missed, false}, std::nullopt),
            "Missed call from Me.");
}

TEST(GroupTextTest, CallErrorsInTableOrder) {
  const auto of = [](ConversationsException e) {
    return GroupText::callError(std::make_exception_ptr(e));
  };
  // The text code decides, not the number: "in_call" and "rate" both carry 4429 here and read
  // differently.
  EXPECT_EQ(of(ConversationsException("in_call", 4429)), "You are already in a call.");
  EXPECT_EQ(of(ConversationsException("blocked", 4403)), "You cannot call this person.");
  // Retryable, yet it keeps its own sentence, so the named codes have to be tested before the
  // retryable flag.
  EXPECT_EQ(of(ConversationsException("rate", 4429, true)),
            "Too many calls. Try again in a minute.");
  // Built from the code alone, which shows that the sentence needs neither the number nor the
  // flag.
  EXPECT_EQ(of(ConversationsException("full")), "This call is full (at most 6 people).");
  EXPECT_EQ(of(ConversationsException("too_large")), "This group is too large for a group call.");
  EXPECT_EQ(of(ConversationsException("not_friends")), "You can only call friends.");
  EXPECT_EQ(of(ConversationsException("not_member")), "This chat is closed.");
  // Timeout and lost connection have sentences of their own. Another retryable error, such as
  // "busy" below, gets the general one about a server that could not be reached.
  EXPECT_EQ(of(ConversationsException("timeout", 4408, true)),
            "Could not start the call: the server did not answer in time. Try again.");
  EXPECT_EQ(of(ConversationsException("connection_lost", 4504, true)),
            "Could not start the call: the connection to the server was lost. Try again.");
  EXPECT_EQ(of(ConversationsException("busy", 4503, true)),
            "Could not start the call: the server could not be reached. Try again.");
  // An unknown code that isn't retryable is shown in brackets. If the code is empty, the number
  // takes its place, so the brackets are never left blank.
  EXPECT_EQ(of(ConversationsException("odd", 4400)), "Could not start the call (odd).");
  EXPECT_EQ(of(ConversationsException("", 500)), "Could not start the call (error 500).");
  // An exception of another type didn't come from the server as a conversations error, so the
  // sentence speaks of this device.
  EXPECT_EQ(GroupText::callError(std::make_exception_ptr(std::runtime_error("x"))),
            "Could not start the call: something went wrong on this device. Try again.");
}

TEST(GroupTextTest, CallLinesOfTheTimeline) {
  struct Case {
    std::string outcome;
    bool mine;
    bool video;
    std::int64_t duration;
    std::string expected;
  };
  // The same outcome reads differently on the two sides: "busy" is "Cy was busy" for the caller
  // and a missed call for the one who was called. A cancelled call is a missed one for the callee.
  // "loneTimeout" names nobody, and an outcome that isn't known falls back to the kind of call,
  // "Video call".
  const Case cases[] = {
      {"completed", true, false, 61, "Call lasted 1 minute, 1 second"},
      {"completed", false, true, 0, "Video call lasted 0 seconds"},
      {"missed", true, false, 0, "Cy did not answer"},
      {"missed", false, false, 0, "Missed call from Bo"},
      {"declined", true, false, 0, "Cy declined the call"},
      {"declined", false, false, 0, "You declined a call from Bo"},
      {"cancelled", true, false, 0, "You cancelled the call"},
      {"cancelled", false, false, 0, "Missed call from Bo"},
      {"busy", true, false, 0, "Cy was busy"},
      {"busy", false, false, 0, "Missed call from Bo (you were in a call)"},
      {"loneTimeout", false, false, 0, "Call ended: no one else joined"},
      {"strange", false, true, 0, "Video call"},
  };
  for (const Case& c : cases) {
    conv::SystemNotice notice;
    notice.event = conv::GroupEvent::call;
    // The actor is the caller. Its id is compared with the self id, while the name stays "Bo" even
    // in the user's own calls, where the sentences name the subject instead.
    notice.actor = {c.mine ? "me" : "bo", "Bo"};
    notice.subject = conv::NoticeUser{"cy", "Cy"};
    notice.outcome = c.outcome;
    notice.video = c.video;
    notice.durationSec = c.duration;
    EXPECT_EQ(GroupText::callLine(notice, std::string("me")), c.expected) << c.outcome;
  }
  // Missing names read "Someone"; without a self id no call is the user's.
  conv::SystemNotice nameless;
  // The id is "me" but the name is empty, and there is no subject. The first check therefore lacks
  // the caller's name and the second the callee's.
  nameless.actor = {"me", ""};
  nameless.outcome = "missed";
  EXPECT_EQ(GroupText::callLine(nameless, std::nullopt), "Missed call from Someone");
  EXPECT_EQ(GroupText::callLine(nameless, std::string("me")), "Someone did not answer");
}

TEST(GroupTextTest, DurationWords) {
  // Units that are zero are left out: 3601 is 3600 + 1, so no minutes are mentioned, and 7322 is 2
  // * 3600 + 2 * 60 + 2. If nothing is left, or the value is negative, the result is "0 seconds".
  // A count of one takes the singular.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 seconds"},  {-5, "0 seconds"},          {1, "1 second"},
      {60, "1 minute"},  {3601, "1 hour, 1 second"}, {7322, "2 hours, 2 minutes, 2 seconds"},
      {7200, "2 hours"},
  };
  for (const auto& [seconds, words] : cases) {
    EXPECT_EQ(GroupText::durationWords(seconds), words) << seconds;
  }
}

TEST(GroupTextTest, NoticeSentences) {
  using conv::GroupEvent;
  using conv::NoticeUser;
  // Has neither id nor name, so it has to read "Someone", as a missing subject does.
  const NoticeUser me{"me", "Me"}, ann{"ann", "Ann"}, nobody{};
  struct Case {
    GroupEvent event;
    NoticeUser actor;
    std::optional<NoticeUser> subject;
    std::string text;
    const char* sentence;
  };
  // The user is "You" as the actor and "you" as the subject. The text field holds the group's name
  // for created and renamed, but the new role for role. An empty name is left out together with
  // its quotes, a role that isn't known, "boss", reads as "a member", and an event that isn't
  // known gives "Group updated".
  const Case cases[] = {
      {GroupEvent::added, me, ann, "", "You added Ann"},
      {GroupEvent::added, ann, me, "", "Ann added you"},
      {GroupEvent::added, ann, std::nullopt, "", "Ann added Someone"},
      {GroupEvent::removed, nobody, NoticeUser{"x", ""}, "", "Someone removed Someone"},
      {GroupEvent::created, ann, std::nullopt, "", "Ann created the group"},
      {GroupEvent::created, me, std::nullopt, "Crew", "You created the group \"Crew\""},
      {GroupEvent::left, ann, std::nullopt, "", "Ann left the group"},
      {GroupEvent::renamed, ann, std::nullopt, "Den", "Ann renamed the group to \"Den\""},
      {GroupEvent::role, ann, me, "owner", "Ann made you the owner"},
      {GroupEvent::role, me, ann, "admin", "You made Ann an admin"},
      {GroupEvent::role, me, ann, "boss", "You made Ann a member"},
      {GroupEvent::closed, ann, std::nullopt, "", "The group was closed"},
      {GroupEvent::unknown, ann, std::nullopt, "", "Group updated"},
  };
  for (const auto& c : cases) {
    conv::SystemNotice notice;
    notice.event = c.event;
    notice.actor = c.actor;
    notice.subject = c.subject;
    notice.text = c.text;
    EXPECT_EQ(GroupText::notice(notice, std::string("me")), c.sentence);
  }
  // Without an own id nobody is "You".
  conv::SystemNotice added{.event = GroupEvent::added, .actor = me, .subject = ann};
  // The actor's id is still "me", but with no self id to match it the plain name is used.
  EXPECT_EQ(GroupText::notice(added, std::nullopt), "Me added Ann");
}

TEST(GroupTextTest, EditAndDeleteErrorsInTableOrder) {
  struct Case {
    ConversationsException error;
    const char* deleted;
    const char* edited;
  };
  // Each error goes through both functions, as a code may matter to one alone. "role" has its own
  // text for deleting but falls to the general one for editing; "edit_window" and "edit_limit" are
  // the reverse. Most rows share 4403, so the number can't tell them apart.
  const Case cases[] = {
      {ConversationsException("role", 4403), "You cannot delete that message.",
       "The message could not be changed."},
      {ConversationsException("not_author", 4403), "You cannot delete that message.",
       "You can only edit your own messages."},
      {ConversationsException("not_found", 4404), "That message no longer exists.",
       "That message no longer exists."},
      {ConversationsException("not_friends", 4403), "This chat is closed.", "This chat is closed."},
      {ConversationsException("not_member", 4403), "This chat is closed.", "This chat is closed."},
      {ConversationsException("edit_window", 4403), "The message could not be deleted.",
       "This message is too old to edit."},
      {ConversationsException("edit_limit", 4403), "The message could not be deleted.",
       "This message was edited too many times."},
      {ConversationsException("timeout", 4408, true), "Could not reach the server. Try again.",
       "Could not reach the server. Try again."},
      {ConversationsException("odd", 4400), "The message could not be deleted.",
       "The message could not be changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toString());
    EXPECT_EQ(GroupText::deleteError(std::make_exception_ptr(c.error)), c.deleted);
    EXPECT_EQ(GroupText::editError(std::make_exception_ptr(c.error)), c.edited);
  }
  // An error of another type gets the same general sentence as an unknown code, with no hint about
  // the server.
  const auto other = std::make_exception_ptr(std::runtime_error("x"));
  EXPECT_EQ(GroupText::deleteError(other), "The message could not be deleted.");
  EXPECT_EQ(GroupText::editError(other), "The message could not be changed.");
}

TEST(GroupTextTest, ClosedAndNotSentSentences) {
  using conv::ConversationClosure;
  // The name is the friend's in the first case and the group's in the others.
  EXPECT_EQ(GroupText::closed(ConversationClosure::notFriends, "Ann"),
            "Ann is no longer your friend.");
  EXPECT_EQ(GroupText::closed(ConversationClosure::removed, "Crew"), "You were removed from Crew.");
  EXPECT_EQ(GroupText::closed(ConversationClosure::left, "Crew"), "You left Crew.");
  EXPECT_EQ(GroupText::closed(ConversationClosure::deleted, "Crew"), "Crew was deleted.");
  // A missing reason and an empty one read the same; otherwise the second would end in empty
  // brackets.
  EXPECT_EQ(ConversationStrings::failed(std::nullopt), "Not sent.");
  EXPECT_EQ(ConversationStrings::failed(std::string()), "Not sent.");
  EXPECT_EQ(ConversationStrings::failed(std::string("rate")), "Not sent (rate).");
}

TEST(GroupTextTest, GroupErrorsInTableOrder) {
  // These sentences are separate from those for calls: "not_friends" speaks of adding people here
  // and of calling friends in callError(). Unknown codes get a general text, and retryable ones
  // say that the server could not be reached.
  const std::pair<ConversationsException, const char*> cases[] = {
      {ConversationsException("not_friends", 4403),
       "You can only add people who are your friends."},
      {ConversationsException("cannot_add", 4403), "That person cannot be added."},
      {ConversationsException("group_full", 4409), "The group is full."},
      {ConversationsException("role", 4403), "You are not allowed to do that in this group."},
      {ConversationsException("not_member", 4403), "You are not in this group any more."},
      {ConversationsException("not_found", 4404), "That person or group was not found."},
      // A code of its own wins over the retryable flag.
      {ConversationsException("group_full", 4409, true), "The group is full."},
      {ConversationsException("unavailable", 4503, true), "Could not reach the server. Try again."},
      {ConversationsException("odd", 4400), "Something went wrong. Try again."},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(error.toString());
    EXPECT_EQ(GroupText::groupError(std::make_exception_ptr(error)), text);
  }
  EXPECT_EQ(GroupText::groupError(std::make_exception_ptr(std::runtime_error("x"))),
            "Something went wrong. Try again.");
}

TEST(GroupTextTest, FriendRequestOutcomesInRowOrder) {
  // Also the answer for "not_found", "blocked" and "invalid", word for word the same as for
  // success. A different sentence or flag would tell the sender whether the account exists or has
  // blocked them.
  const std::string sent = "If that account exists, a request was sent.";
  const std::string unreachable = "Could not reach the server. Try again.";
  const std::string rate = "Too many requests. Try again in a little while.";
  // A null pointer means that the request went through. The two flags are opposite in each row,
  // and the second is true exactly where the sentence is `sent`. "connection_lost" and "timeout"
  // are recognised by their code even without the retryable flag, while "busy" gets the same text
  // through the flag.
  const std::pair<std::exception_ptr, FriendRequestOutcome> cases[] = {
      {nullptr, {sent, false, true}},
      {std::make_exception_ptr(ConversationsException("rate_limited", 4429)), {rate, true, false}},
      // Retryable, but the rate row comes first.
      {std::make_exception_ptr(ConversationsException("rate", 4429, true)), {rate, true, false}},
      {std::make_exception_ptr(ConversationsException("self", 4400)),
       {"You cannot add yourself.", true, false}},
      {std::make_exception_ptr(ConversationsException("connection_lost")),
       {unreachable, true, false}},
      {std::make_exception_ptr(ConversationsException("timeout")), {unreachable, true, false}},
      {std::make_exception_ptr(ConversationsException("not_found", 4404)), {sent, false, true}},
      {std::make_exception_ptr(ConversationsException("blocked", 4403)), {sent, false, true}},
      {std::make_exception_ptr(ConversationsException("invalid", 4400)), {sent, false, true}},
      {std::make_exception_ptr(ConversationsException("busy", 4503, true)),
       {unreachable, true, false}},
      {std::make_exception_ptr(ConversationsException("odd", 4400)),
       {"The request could not be sent", true, false}},
  };
  for (const auto& [error, outcome] : cases) {
    // Traces the expected notice rather than the error, since the first row has no exception to
    // describe.
    SCOPED_TRACE(outcome.notice);
    // Compares the whole outcome, so a right sentence with a wrong flag fails too.
    EXPECT_EQ(friendRequestOutcome(error), outcome);
  }
}

TEST(GroupTextTest, SentencesAroundAName) {
  // The name goes in unchanged at the start of the sentence, so these functions don't deal with an
  // empty name the way notices do with "Someone".
  EXPECT_EQ(ConversationStrings::unblocked("Ann"), "Ann is unblocked.");
  EXPECT_EQ(ConversationStrings::unblockedAndRequested("Ann"),
            "Ann is unblocked and a friend request was sent.");
  EXPECT_EQ(ConversationStrings::wantsToBeFriends("Ann"), "Ann wants to be friends");
  EXPECT_EQ(ConversationStrings::removeConfirmBody("Ann"),
            "Ann is removed from your friends and the chat is hidden for both of you. If you "
            "become friends again, the history comes back.");
}

}  // namespace
}  // namespace qv::chats
