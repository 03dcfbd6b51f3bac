// The room chat transport over the fake connection on virtual time:
// subscribing and resuming, the inbound dispatch, sending with its error
// table, history pages, names, review requests and dispose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/live_refusal.h"
#include "chat/tests/chat_test_support.h"
#include "proto_v2/families/fx.h"

namespace qv::chat {
namespace {

using namespace testing;  // NOLINT: the shared rig
using State = RoomChatConnectionState;

TEST(RoomChatTransport, SubscribesAtOnceAndTakesTheAnsweringSnapshot) {
  ChatRig rig;
  // The rig answers the subscribe with whatever next holds, so the snapshot has to be complete
  // before make() builds the transport, which subscribes at once.
  rig.next = snapshot({chatEvent(4), chatEvent(5)});
  rig.next.hasMore = true;
  rig.make();
  auto subs = rig.requestsOf<proto::LiveSubscribe>();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].roomId.text(), kRoom);
  EXPECT_EQ(subs[0].identity.clientId.text(), kMe);
  EXPECT_EQ(subs[0].identity.user.text(), "Me");
  EXPECT_TRUE(subs[0].value4);
  // Nothing has been seen yet, so there is no position to resume from: a first subscribe leaves
  // out the line cursor, the ops cursor and the generation.
  EXPECT_FALSE(subs[0].cursor || subs[0].opsCursor || subs[0].clearEpoch || subs[0].accessHash);
  EXPECT_EQ(rig.transport->state(), State::connected);
  EXPECT_EQ(rig.transport->confirmedRoomId(), kRoom);
  EXPECT_EQ(rig.transport->cursor(), 5u);
  EXPECT_TRUE(rig.transport->moreHistory());
  ASSERT_EQ(rig.lines.size(), 2u);
  EXPECT_EQ(rig.lines[0].message.id, "4");
  EXPECT_EQ(rig.lines[0].message.user, "bob name");
  ASSERT_EQ(rig.taps.size(), 1u);
  EXPECT_EQ(rig.taps[0]["type"], "snapshot");
}

TEST(RoomChatTransport, PushedSnapshotsCountOnlyForTheCurrentSubscription) {
  ChatRig rig;
  rig.make();
  int resets = 0;
  auto sub = rig.transport->historyReset().subscribe([&] { ++resets; });
  auto other = snapshot({chatEvent(9)});
  other.subRef = kSub + 1;
  rig.push(other);  // rid 0, another subscription
  EXPECT_EQ(resets, 0);
  EXPECT_FALSE(rig.transport->knows(9));
  rig.push(snapshot({chatEvent(9)}));  // rid 0, ours: a hydrate starts over
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(rig.transport->knows(9));
}

struct ResumeCase {
  const char* name;
  proto::SnapshotMode mode;
  std::uint64_t generation;
  bool startsOver;
};

TEST(RoomChatTransport, ResumeKeepsKnownLinesHydrateAndNewGenerationStartOver) {
  const ResumeCase cases[] = {
      {"resume, same generation", proto::SnapshotMode::resume, 1, false},
      {"hydrate", proto::SnapshotMode::hydrate, 1, true},
      {"resume, new generation", proto::SnapshotMode::resume, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatRig rig;
    rig.next = snapshot({chatEvent(1), chatEvent(2)});
    rig.make();
    int resets = 0;
    auto sub = rig.transport->historyReset().subscribe([&] { ++resets; });
    // Replaced before the state change, because the new welcome starts the subscribe that is
    // answered with this snapshot.
    rig.next = snapshot({chatEvent(3)}, c.mode, c.generation);
    rig.port.setState(v2::V2Ready{welcome(proto::ResumeMode::soft), false});
    // The subscribe runs as a scheduled task. Advancing by zero runs what is due now without
    // moving the virtual clock.
    rig.sched.advance(0ms);
    auto subs = rig.requestsOf<proto::LiveSubscribe>();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[1].cursor, 2u);  // the server resumes after it
    EXPECT_EQ(subs[1].clearEpoch, 1u);
    EXPECT_EQ(resets, c.startsOver ? 1 : 0);
    EXPECT_EQ(rig.transport->knows(1), !c.startsOver);
    EXPECT_TRUE(rig.transport->knows(3));
  }
}

// A server that restarted knows the generation but not the lines: its
// resume is behind what was seen, and its new lines reuse the numbers.
// They are new lines all the same, for everyone.
TEST(RoomChatTransport, AResumeBehindTheLinesSeenStartsOver) {
  ChatRig rig;
  rig.next = snapshot({chatEvent(1), chatEvent(2)});
  rig.make();
  int resets = 0;
  auto sub = rig.transport->historyReset().subscribe([&] { ++resets; });
  rig.next = snapshot({}, proto::SnapshotMode::resume, 1);
  rig.port.setState(v2::V2Ready{welcome(proto::ResumeMode::fresh), false});
  rig.sched.advance(0ms);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(rig.transport->cursor(), 0u);
  const std::size_t before = rig.lines.size();
  // Number 1 was already taken before the restart. Had the old numbers stayed known, this line
  // would be dropped as a repeat and its text would never be shown.
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(1, "bob", "after")}});
  ASSERT_EQ(rig.lines.size(), before + 1);
  EXPECT_EQ(rig.lines.back().message.text, "after");
}

// The link's new session subscribes the room again: a line sent in that
// moment waits for the new subscription and names it; while the link is
// down a line fails at once.
TEST(RoomChatTransport, ALineWaitsForTheNewSessionsSubscription) {
  ChatRig rig;
  rig.make();
  rig.port.setState(v2::V2Reconnecting{});
  // The outcome is checked without moving the clock, so the failure has to come at once and must
  // not wait for the link to return.
  auto down = rig.run(rig.transport->send("too soon"));
  ASSERT_TRUE(down->done);
  EXPECT_TRUE(down->error);
  // Holds an answer back for 300 ms of virtual time, which leaves a gap between the new welcome
  // and the new subscription in which the line can be sent.
  rig.port.beforeAnswer = [&rig]() -> QCoro::Task<> { co_await rig.sched.delay(300ms); };
  rig.next.subRef = kSub + 1;
  rig.port.setState(v2::V2Ready{welcome(proto::ResumeMode::fresh), false});
  rig.sched.advance(0ms);
  auto line = rig.run(rig.transport->send("hello again"));
  EXPECT_FALSE(line->done) << "waits for the subscribe under way";
  EXPECT_TRUE(rig.requestsOf<proto::LiveChat>().empty());
  // The first 300 ms bring the answer to the subscribe, after which the waiting line goes out. The
  // second 300 ms bring the answer to that line.
  rig.sched.advance(300ms);
  rig.sched.advance(300ms);
  ASSERT_TRUE(line->done);
  EXPECT_FALSE(line->error);
  const auto sent = rig.requestsOf<proto::LiveChat>();
  ASSERT_EQ(sent.size(), 1u);
  // The new session gave the subscription a new reference. A line that kept the one from before
  // the reconnect would name a subscription of the old session.
  EXPECT_EQ(sent[0].subRef, kSub + 1);
}

TEST(RoomChatTransport, WelcomesFirstNothingReplayConnectsOthersResubscribe) {
  ChatRig rig;
  rig.make();
  // The flag marks the link's first welcome. The transport already subscribed when it was made, so
  // a second subscribe here would be a repeat.
  rig.port.setState(v2::V2Ready{welcome(), true});
  rig.sched.advance(0ms);
  EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 1u);
  rig.port.setState(v2::V2Reconnecting{});
  EXPECT_EQ(rig.transport->state(), State::reconnecting);
  // After a replay the subscription lives on, so the state goes back to connected without a
  // request. The fresh welcome further down has lost it and needs a new subscribe.
  rig.port.setState(v2::V2Ready{welcome(proto::ResumeMode::replay), false});
  rig.sched.advance(0ms);
  EXPECT_EQ(rig.transport->state(), State::connected);
  EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 1u);
  rig.port.setState(v2::V2Ready{welcome(proto::ResumeMode::fresh), false});
  rig.sched.advance(0ms);
  EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 2u);
  rig.port.setState(v2::V2Closed{});  // closed by its owner
  EXPECT_EQ(rig.transport->state(), State::connected);
}

TEST(RoomChatTransport, EventsUpdatesAndTheKnownWindow) {
  ChatRig rig;
  rig.make();
  // The window of known numbers holds 250 lines. After numbers 1 to 251 the oldest has dropped
  // out, which leaves 2 to 251.
  for (std::uint64_t seq = 1; seq <= 251; ++seq) {
    rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(seq)}});
  }
  EXPECT_EQ(rig.lines.size(), 251u);
  EXPECT_FALSE(rig.transport->knows(1));
  EXPECT_TRUE(rig.transport->knows(2));
  // Number 1 has left the window, so its update is ignored instead of being shown as a new line.
  // Number 2 is still known, so the plain event after it counts as a repeat.
  rig.push(proto::LiveChatUpdate{{.subRef = kSub, .event = chatEvent(1, "bob", "late")}});
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(2, "bob", "again")}});
  EXPECT_EQ(rig.lines.size(), 251u);  // both ignored
  // An update of a known line is streamed as one more entry with the same id, so the count goes
  // from 251 to 252. The receiver has to match it to the line it replaces.
  rig.push(proto::LiveChatUpdate{{.subRef = kSub, .event = chatEvent(2, "bob", "edited")}});
  ASSERT_EQ(rig.lines.size(), 252u);
  EXPECT_EQ(rig.lines.back().message.text, "edited");
  // An update may also name a line that was never seen. Number 300 lies above what has arrived, so
  // it is taken as a new line, unlike number 1, which lies below the window.
  rig.push(proto::LiveChatUpdate{{.subRef = kSub, .event = chatEvent(300, "bob", "new")}});
  EXPECT_EQ(rig.lines.back().message.id, "300");
  rig.push(proto::LiveChatEvent{{.subRef = kSub + 1, .event = chatEvent(301)}});
  EXPECT_EQ(rig.lines.back().message.id, "300");
}

TEST(RoomChatTransport, LineFieldsFromTheEvent) {
  ChatRig rig;
  rig.make();
  auto e = chatEvent(3);
  // Empty strings count as missing: an empty name becomes "Guest" and an empty member id becomes
  // no member id at all.
  e.user = ProtoStr();
  e.memberId = ProtoStr::of("");
  e.sentAt = 1700000009999;
  e.editedAt = 1700000010000;
  proto::ChatAuth auth;
  auth.authorKey = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 1));
  auth.signature = proto::Bytes::copyOf(std::vector<std::uint8_t>(64, 2));
  e.auth = auth;
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = e}});
  ASSERT_EQ(rig.lines.size(), 1u);
  const auto& m = rig.lines[0].message;
  EXPECT_EQ(m.user, "Guest");
  EXPECT_FALSE(m.memberId);
  EXPECT_EQ(m.sentAtMs, 1700000009999);
  EXPECT_EQ(m.editedAtMs, 1700000010000);
  EXPECT_FALSE(m.authorKey);  // set only once the signature verifies
  // The key and signature travel beside the message, not in it, so whoever checks the signature
  // has what it needs while the message still claims no author.
  ASSERT_TRUE(rig.lines[0].auth);
  EXPECT_EQ(rig.lines[0].auth->publicKey.size(), 32u);
}

TEST(RoomChatTransport, TypersReplaceTheListAndALineEndsItsSendersTyping) {
  ChatRig rig;
  // Typing entries carry an absolute end time, so the test takes the present from the rig's
  // virtual clock, the same one the transport reads.
  const auto now = static_cast<std::uint64_t>(rig.sched.clock().nowMs());
  // Four entries shrink to two: the user's own entry is left out, and "old" ended 1 ms ago. Bob
  // stays, and amy stays under the name "Guest" because hers is empty.
  rig.next.typers = proto::List<proto::Typer>{
      {ProtoStr::of("bob"), ProtoStr::of("Bob"), now + 3000},
      {ProtoStr::of(kMe), ProtoStr::of("Me"), now + 3000},
      {ProtoStr::of("old"), ProtoStr::of("Old"), now - 1},
      {ProtoStr::of("amy"), ProtoStr(), now + 3000},
  };
  rig.make();
  auto list = rig.transport->typingList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].memberId, "bob");
  EXPECT_EQ(list[1].name, "Guest");
  // Bob's line arrives well before his typing entry would run out after 3000 ms, so it is the line
  // itself that removes him. Amy, who sent nothing, stays.
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(1, "bob")}});
  ASSERT_EQ(rig.transport->typingList().size(), 1u);
  EXPECT_EQ(rig.transport->typingList()[0].memberId, "amy");
}

// kind picks the exception type to expect and text its message. accountRequired is checked just
// for the "refused" kind.
struct SendErrorCase {
  const char* name;
  v2::V2RequestError error;
  const char* kind;  // "moderated", "refused", "transport"
  std::string text;
  bool accountRequired = false;
};

TEST(RoomChatTransport, SendErrorsMapToTheirExceptions) {
  // Moderated and other errors pass on the server's text and fall back to "Message not sent."
  // without one. The two refusals get a fixed text by their key. A lost connection and a timeout
  // share one text, since in both the line got no answer.
  const SendErrorCase cases[] = {
      {"moderated", requestError(4403, "chat_moderated", "Too rude"), "moderated", "Too rude"},
      {"moderated, no text", requestError(4403, "chat_moderated"), "moderated",
       "Message not sent."},
      {"account", requestError(4403, "account_required"), "refused",
       "You must be logged in to interact live", true},
      {"banned", requestError(4403, "banned"), "refused",
       "You are banned from this server. You can still use other servers."},
      {"lost", v2::V2RequestError::connectionLost(), "transport",
       "Live chat connection unavailable."},
      {"timeout", v2::V2RequestError::timeout(), "transport", "Live chat connection unavailable."},
      {"other", requestError(4429, "slow_down", "Slow down"), "transport", "Slow down"},
      {"other, no text", requestError(4429, "slow_down"), "transport", "Message not sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatRig rig;
    rig.make();
    rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome { return c.error; };
    std::vector<ChatModerationSignal> heard;
    auto sub = rig.transport->moderation().subscribe(
        [&](const ChatModerationSignal& s) { heard.push_back(s); });
    auto out = rig.run(rig.transport->send("hello"));
    ASSERT_TRUE(out->done);
    if (std::string(c.kind) == "moderated") {
      ASSERT_TRUE(out->errorAs<ChatModeratedException>());
      EXPECT_EQ(out->errorAs<ChatModeratedException>()->what(), c.text);
      ASSERT_EQ(heard.size(), 1u);
      // The signal carries the line as it was sent, so its listener can give the text back to the
      // writer. verdictSeen is false because no verdict came before this refusal.
      const auto& refused = std::get<ChatRefusedSignal>(heard[0]);
      EXPECT_EQ(refused.lineText, "hello");
      EXPECT_FALSE(refused.verdictSeen);
    } else if (std::string(c.kind) == "refused") {
      ASSERT_TRUE(out->errorAs<LiveRefusedException>());
      EXPECT_EQ(out->errorAs<LiveRefusedException>()->text(), c.text);
      EXPECT_EQ(out->errorAs<LiveRefusedException>()->accountRequired(), c.accountRequired);
    } else {
      ASSERT_TRUE(out->errorAs<RoomChatTransportException>());
      EXPECT_EQ(out->errorAs<RoomChatTransportException>()->what(), c.text);
    }
  }
}

TEST(RoomChatTransport, AVerdictBeforeTheRefusalIsMarkedSeen) {
  ChatRig rig;
  rig.make();
  std::vector<ChatModerationSignal> heard;
  auto sub = rig.transport->moderation().subscribe(
      [&](const ChatModerationSignal& s) { heard.push_back(s); });
  // Delivers the verdict from inside the request handler, so it reaches the transport while the
  // line is still waiting for its answer. The verdict holds no text, just the request's rid, and
  // the transport has to find "rude words" through it.
  rig.onRequest = [&](const proto::AnyMessage& request) -> v2::V2Outcome {
    const auto* chat = request.as<proto::LiveChat>();
    proto::LiveChatVerdict verdict;
    verdict.subRef = kSub;
    verdict.rid = chat->rid;
    verdict.outcome = 1;
    rig.port.deliver(verdict);
    return requestError(4403, "chat_moderated", "Held");
  };
  auto out = rig.run(rig.transport->send("rude words"));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(std::get<ChatVerdictSignal>(heard[0]).lineText, "rude words");
  // The flag lets a listener tell a refusal that follows a verdict from one that stands alone, so
  // it need not treat the same line as two separate cases.
  EXPECT_TRUE(std::get<ChatRefusedSignal>(heard[1]).verdictSeen);
  // A delivered line sends the delivered signal.
  rig.onRequest = nullptr;
  rig.run(rig.transport->send("kind words"));
  EXPECT_TRUE(std::holds_alternative<ChatDeliveredSignal>(heard.back()));
}

TEST(RoomChatTransport, SendingNeedsTheSubscriptionAndNoPause) {
  ChatRig rig;
  // Without an answered subscribe there is no subscription reference to put on a line, so sending
  // has to fail instead of going out without one.
  rig.answerSubscribes = false;
  rig.make();
  auto offline = rig.run(rig.transport->send("x"));
  EXPECT_STREQ(offline->errorAs<RoomChatTransportException>()->what(),
               "Live chat connection unavailable.");
  ChatRig paused;
  paused.make();
  // The pause covers both lines and typing, but they behave differently: a line fails with a text
  // for the user, while a typing note is dropped without an error.
  paused.port.setFlowPaused(4, true);
  auto out = paused.run(paused.transport->send("x"));
  EXPECT_STREQ(out->errorAs<RoomChatTransportException>()->what(),
               "The server asked for a short pause. Try again in a moment.");
  paused.run(paused.transport->setTyping(true));
  EXPECT_TRUE(paused.sentOf<proto::LiveTyping>().empty());
  // The pause is still on, yet blank text completes without an error and overlong text reports its
  // length. Both checks therefore come before the one for the pause.
  auto blank = paused.run(paused.transport->send(" \n "));
  EXPECT_TRUE(blank->value);
  auto longText = paused.run(paused.transport->send(std::string(1001, 'a')));
  ASSERT_TRUE(longText->errorAs<ChatArgumentError>());
  // The error names the measured property and the value found, here the length 1001, not the text
  // itself.
  EXPECT_EQ(longText->errorAs<ChatArgumentError>()->name(), "text.length");
  EXPECT_EQ(longText->errorAs<ChatArgumentError>()->value(), "1001");
}

TEST(RoomChatTransport, SignedLineCarriesSendTimeAndAuthAndTheAccountName) {
  ChatRig rig;
  auto w = welcome();
  w.accountUsername = ProtoStr::of("alice");
  // The welcome is in place before the transport is made, so the account name is known from the
  // start. It then goes out as the line's user instead of the display name.
  rig.port.setState(v2::V2Ready{w, true});
  rig.make();
  room_media::ChatMessageAuth auth;
  // The key is given as hex: 64 digits make 32 bytes, and each pair "aa" becomes the byte 0xaa
  // that is checked at the end.
  auth.a = std::string(64, 'a');
  auth.s = std::vector<std::uint8_t>(64, 7);
  rig.run(rig.transport->sendSigned("hi", 1700000000001, auth));
  auto chats = rig.requestsOf<proto::LiveChat>();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].user.text(), "alice");
  // The send time is part of what the signature covers, so exactly the time passed in has to go
  // out. A new reading of the clock would make the signature fail for those who receive the line.
  EXPECT_EQ(chats[0].sentAt, 1700000000001u);
  ASSERT_TRUE(chats[0].auth);
  EXPECT_EQ(chats[0].auth->authorKey[0], 0xaa);
}

// state is the one expected right after the failed subscribe. retries tells whether a second
// subscribe follows by itself, and nameRefused marks the refusal that even a new welcome does not
// lift.
struct SubscribeErrorCase {
  const char* name;
  v2::V2RequestError error;
  State state;
  bool nameRefused;
  bool retries;
};

TEST(RoomChatTransport, SubscribeErrorsCloseRefuseOrRetryAfterTwoSeconds) {
  const SubscribeErrorCase cases[] = {
      {"refusal", requestError(4403, "private_room"), State::closed, false, false},
      {"name", requestError(4412, "name_taken"), State::closed, true, false},
      {"closed chat", requestError(4413, "chat_closed"), State::closed, false, false},
      {"other", requestError(4500, "internal"), State::reconnecting, false, true},
      {"lost", v2::V2RequestError::connectionLost(), State::reconnecting, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatRig rig;
    rig.subscribeError = c.error;
    bool refusedName = false;
    rig.make();
    EXPECT_EQ(rig.transport->state(), c.state);
    // 1999 ms and then 1 ms pin the retry to exactly two seconds: there is still one subscribe
    // just before, and two on the mark if the error allows a retry.
    rig.sched.advance(1999ms);
    EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 1u);
    // Cleared before the last millisecond, so that a retry is answered normally and the state can
    // reach connected.
    rig.subscribeError.reset();
    auto sub = rig.transport->nameRefused().subscribe([&] { refusedName = true; });
    rig.sched.advance(1ms);
    EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), c.retries ? 2u : 1u);
    if (c.retries) {
      EXPECT_EQ(rig.transport->state(), State::connected);
    }
    // A name refusal never subscribes again, whatever comes.
    rig.port.setState(v2::V2Ready{welcome(), false});
    rig.sched.advance(0ms);
    // Compares two truths: the count is still 1 exactly for the name refusal. The other two closed
    // cases subscribe again on this welcome, and the retried ones had already passed 1 before it.
    EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size() == 1u, c.nameRefused);
    (void)refusedName;
  }
}

// Without a credential the link closes for good: retrying every 2 s would
// open it again and again. The chat waits for the link's next welcome.
TEST(RoomChatTransport, ALinkClosedForGoodIsNotRetriedButItsNextWelcomeSubscribes) {
  ChatRig rig;
  // The subscribe fails here with the same lost connection as in the table above, which is retried
  // after two seconds. What differs is the link's state, closed with a failure, and that alone
  // must hold the retry back.
  rig.port.setState(v2::V2Closed{v2::V2Failure{v2::V2FailureKind::noCredential, {}, {}, {}}});
  rig.subscribeError = v2::V2RequestError::connectionLost();
  rig.make();
  EXPECT_EQ(rig.transport->state(), State::reconnecting);
  // A minute would have room for thirty retries at two seconds each, so a count of 1 shows that
  // none is scheduled.
  rig.sched.advance(60s);
  EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 1u);
  rig.subscribeError.reset();
  // A first welcome does subscribe here, because the transport holds no subscription yet. With one
  // already in place the same welcome sends nothing.
  rig.port.setState(v2::V2Ready{welcome(), true});
  rig.sched.advance(0ms);
  EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 2u);
  EXPECT_EQ(rig.transport->state(), State::connected);
}

TEST(RoomChatTransport, ANameRefusalFiresNameRefused) {
  ChatRig rig;
  rig.subscribeError = requestError(4412, "name_taken");
  int fired = 0;
  // The transport is built by hand instead of through make(), so that the listener is in place
  // before the subscribe is answered. The refusal is signalled once and would otherwise be missed.
  IoRoomChatTransport::Options o;
  o.roomId = kRoom;
  o.clientId = kMe;
  o.displayName = "Admin";
  o.tap = [](const TapMap&) {};
  IoRoomChatTransport t(rig.port, rig.sched, rig.sched.clock(), o);
  auto sub = t.nameRefused().subscribe([&] { ++fired; });
  rig.sched.advance(0ms);
  EXPECT_EQ(fired, 1);
  // Disposed while the port and scheduler it refers to are still there.
  rig.run(t.dispose());
}

TEST(RoomChatTransport, DisposeDuringTheSubscribeUnsubscribesTheAnsweringSnapshot) {
  ChatRig rig;
  // The answer takes 500 ms, so the dispose below falls between the subscribe and its snapshot.
  rig.port.beforeAnswer = [&]() -> QCoro::Task<> { co_await rig.sched.delay(500ms); };
  rig.make();
  EXPECT_EQ(rig.transport->state(), State::connecting);
  // At this point no subscription reference is known, so dispose cannot unsubscribe yet. It still
  // finishes and closes the state without waiting for the answer.
  rig.run(rig.transport->dispose());
  EXPECT_EQ(rig.transport->state(), State::closed);
  // At 500 ms the late snapshot brings the reference, and the transport uses it to unsubscribe.
  // Without that the server would keep a subscription that nobody listens to.
  rig.sched.advance(600ms);
  auto unsubs = rig.sentOf<proto::LiveUnsubscribe>();
  ASSERT_EQ(unsubs.size(), 1u);
  EXPECT_EQ(unsubs[0].subRef, kSub);
  EXPECT_TRUE(rig.lines.empty());
}

TEST(RoomChatTransport, DisposeUnsubscribesClosesStreamsAndIsDoneOnce) {
  ChatRig rig;
  rig.make();
  int states = 0;
  auto sub = rig.transport->connection().subscribe([&](State) { ++states; });
  rig.run(rig.transport->dispose());
  rig.run(rig.transport->dispose());
  EXPECT_EQ(states, 1);  // closed, once
  EXPECT_EQ(rig.sentOf<proto::LiveUnsubscribe>().size(), 1u);
  // The event names the subscription just given up, as one already on its way from the server
  // might. It must no longer reach the lines.
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(50)}});
  EXPECT_TRUE(rig.lines.empty());
}

// The key is the server's error key. An empty one stands for an accepted appeal, answered with a
// plain ok.
struct AppealCase {
  const char* key;
  moderation::AppealResult result;
};

TEST(RoomChatTransport, AppealsAnswerWithTheirResultsAndOfflineWhenDown) {
  using R = moderation::AppealResult;
  const AppealCase cases[] = {{"", R::ok},
                              {"connection_lost", R::offline},
                              {"timeout", R::offline},
                              {"appeal_unknown", R::unknown},
                              {"not_yours", R::notYours},
                              {"appeal_closed", R::closed},
                              {"appeal_expired", R::expired},
                              {"whatever", R::unavailable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ChatRig rig;
    rig.make();
    rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome {
      if (std::string(c.key).empty()) return proto::AnyMessage(proto::SysOk{});
      // The same code 4400 goes with each key, so the result has to be chosen by the key. One that
      // the transport does not know, such as "whatever", becomes unavailable.
      return requestError(4400, c.key);
    };
    // An appeal reports failure through its value and not by an exception, so the outcome is read
    // straight from value even in the error cases.
    auto out = rig.run(rig.transport->sendAppeal("ref-1", std::string("please")));
    EXPECT_EQ(*out->value, c.result);
  }
  ChatRig down;
  down.make();
  down.port.setState(v2::V2Reconnecting{});
  // Counted after the link went down, so the comparison below shows that the offline answer is
  // given without a request.
  const auto before = down.requestsSeen.size();
  auto out = down.run(down.transport->sendAppeal("ref-1", std::nullopt));
  EXPECT_EQ(*out->value, R::offline);
  EXPECT_EQ(down.requestsSeen.size(), before);
  auto appeals = down.requestsOf<proto::LiveAppeal>();
  EXPECT_TRUE(appeals.empty());
}

// Builds a history answer from the given lines in the order given. The generation defaults to 1,
// the same as the rig's snapshots; another number makes the page belong to a different generation.
proto::LiveHistoryRsp historyPage(std::vector<proto::ChatEvent> events, bool more,
                                  std::uint64_t generation = 1) {
  proto::LiveHistoryRsp r;
  r.events = proto::List<proto::ChatEvent>(std::move(events));
  r.hasMore = more;
  r.clearEpoch = generation;
  return r;
}

TEST(RoomChatTransport, EarlierPagesBeforeTheOldestLine) {
  ChatRig rig;
  rig.next = snapshot({chatEvent(50), chatEvent(51)});
  rig.next.hasMore = true;
  rig.make();
  rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome {
    return proto::AnyMessage(historyPage({chatEvent(49), chatEvent(48), chatEvent(51)}, true));
  };
  auto out = rig.run(rig.transport->loadEarlier(500));
  auto asks = rig.requestsOf<proto::LiveHistory>();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].limit, 100);
  EXPECT_EQ(asks[0].beforeSeq, 50u);
  EXPECT_EQ(asks[0].clearEpoch, 1u);
  ASSERT_EQ(out->value->size(), 2u);
  EXPECT_EQ((*out->value)[0].message.id, "48");
  EXPECT_TRUE(rig.transport->moreHistory());
  EXPECT_EQ(rig.lines.size(), 2u);  // history lines are returned, not streamed
  // A page of lines already known ends more history.
  rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome {
    // The server still claims more, but the page brought nothing new. Believing it would let the
    // caller ask for the same page again and again.
    return proto::AnyMessage(historyPage({chatEvent(51)}, true));
  };
  out = rig.run(rig.transport->loadEarlier(10));
  EXPECT_TRUE(out->value->empty());
  EXPECT_FALSE(rig.transport->moreHistory());
}

TEST(RoomChatTransport, EarlierPageFailures) {
  struct Case {
    const char* name;
    v2::V2Outcome answer;
    const char* error;  // none: an empty page
  };
  const Case cases[] = {
      {"wrong answer", proto::AnyMessage(proto::SysOk{}), "Chat history response was invalid."},
      {"request error", v2::V2RequestError::timeout(), "Chat history could not be loaded."},
      {"new generation", proto::AnyMessage(historyPage({chatEvent(3)}, true, 9)), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatRig rig;
    rig.next = snapshot({chatEvent(10)});
    rig.next.hasMore = true;
    rig.make();
    rig.onRequest = [&](const proto::AnyMessage&) { return c.answer; };
    auto out = rig.run(rig.transport->loadEarlier(20));
    if (c.error) {
      ASSERT_TRUE(out->errorAs<RoomChatTransportException>());
      EXPECT_STREQ(out->errorAs<RoomChatTransportException>()->what(), c.error);
    } else {
      EXPECT_TRUE(out->value->empty());
      // The page has generation 9 while the transport holds 1, so its line belongs to a history
      // the transport does not have. It is not returned, and a second subscribe fetches the
      // current state.
      EXPECT_EQ(rig.requestsOf<proto::LiveSubscribe>().size(), 2u);  // starts over
    }
  }
}

TEST(RoomChatTransport, OperationsParseOrAreSkippedAndClearingResetsEverything) {
  ChatRig rig;
  rig.make();
  std::vector<room_media::RoomChatOpEvent> ops;
  int cleared = 0;
  auto sub = rig.transport->ops().subscribe(
      [&](const room_media::RoomChatOpEvent& e) { ops.push_back(e); });
  auto clearedSub = rig.transport->cleared().subscribe([&] { ++cleared; });
  proto::ChatOp op;
  op.kind = proto::ChatOpKind::delete_;
  op.room = ProtoStr::of(kRoom);
  op.at = 1700000000000;
  op.author = proto::Bytes::copyOf(std::vector<std::uint8_t>(32, 0xab));
  op.sig = proto::Bytes::copyOf(std::vector<std::uint8_t>(64, 1));
  op.messageId = ProtoStr::of("5");
  // The time of the last delete comes from the event's own lastDeleteAt, 1700000000500, and not
  // from the operation's time, which is 500 ms earlier.
  rig.push(proto::LiveChatOpEvent{
      {.subRef = kSub, .op = op, .value3 = 0, .lastDeleteAt = 1700000000500, .opsCursor = 8}});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op.kind, room_media::ChatOpKind::remove);
  // The author's 32 bytes of 0xab become 64 hex digits, "ab" written 32 times.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(ops[0].op.a, hex);
  EXPECT_EQ(ops[0].op.m, "5");
  EXPECT_EQ(rig.transport->lastDeleteAllAtMs(), 1700000000500);
  op.messageId.reset();  // a delete without its line does not parse
  rig.push(proto::LiveChatOpEvent{{.subRef = kSub, .op = op}});
  EXPECT_EQ(ops.size(), 1u);
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(5)}});
  // Clearing forgets more than the lines: the cursor returns to 0 and the last delete time is
  // dropped. A kept cursor of 5 would ask the server to resume after a line that is gone.
  rig.push(proto::LiveRoomCleared{{.subRef = kSub, .clearEpoch = 4}});
  EXPECT_EQ(cleared, 1);
  EXPECT_FALSE(rig.transport->knows(5));
  EXPECT_EQ(rig.transport->cursor(), 0u);
  EXPECT_FALSE(rig.transport->lastDeleteAllAtMs());
}

TEST(RoomChatTransport, FeedMessagesReachTheTapForTheCurrentSubscription) {
  ChatRig rig;
  rig.make();
  // Drops the snapshot entry that making the transport has left, so the positions below count just
  // the pushed messages.
  rig.taps.clear();
  // The settings are a JSON text, and this one is broken. It still reaches the tap, with null
  // settings, instead of failing the dispatch.
  rig.push(proto::LiveReaderSettingsState{{.subRef = kSub, .readerSettings = ProtoStr::of("{x")}});
  rig.push(proto::LiveTitleState{{.subRef = kSub, .title = ProtoStr::of("Tonight")}});
  proto::ReaderLine line;
  line.lineId = ProtoStr::of("l9");
  rig.push(proto::LiveReaderState{{.subRef = kSub, .line = line, .show = ProtoStr::of("[1]")}});
  proto::Reaction own;
  own.clientId = ProtoStr::of(kMe);
  // Of the five messages three reach the tap: this burst holds just the user's own reaction, and
  // the title after it names another subscription.
  rig.push(proto::FxBurst{{.subRef = kSub, .reactions = proto::List<proto::Reaction>{own}}});
  rig.push(proto::LiveTitleState{{.subRef = kSub + 1, .title = ProtoStr::of("Other")}});
  ASSERT_EQ(rig.taps.size(), 3u);
  // Compared as text, so the order of the keys counts too: type has to come before payload.
  EXPECT_EQ(rig.taps[0].dump(), R"({"type":"reader","payload":{"settings":null}})");
  EXPECT_EQ(rig.taps[1].dump(), R"({"type":"livestream-title","title":"Tonight"})");
  EXPECT_EQ(rig.taps[2]["payload"]["lineId"], "l9");
  // The show arrives as a string that holds JSON and is handed on parsed. The dump is [1], without
  // the quotes a plain string would have.
  EXPECT_EQ(rig.taps[2]["payload"]["show"].dump(), "[1]");
}

TEST(RoomChatTransport, StatusLinePresenceAndRoomEvents) {
  EXPECT_EQ(roomChatDisplayName("  Mira ", "abcdef"), "Mira");
  // A name of blanks counts as none, and the first four characters of the client id make the guest
  // name.
  EXPECT_EQ(roomChatDisplayName(" ", "abcdef"), "Guest-abcd");
  EXPECT_EQ(sessionStatusText(std::nullopt), "Room chat is available");
  EXPECT_EQ(sessionStatusText(nlohmann::json{{"name", "Show"}, {"status", "open"}}),
            "Show \u00b7 Live");
  // Without a name the separator still stands, so the text starts with a space.
  EXPECT_EQ(sessionStatusText(nlohmann::json{{"status", "closed"}}),
            " \u00b7 Session ended \u2014 chat remains open");
  ChatRig rig;
  rig.make();
  std::vector<std::string> status;
  std::vector<nlohmann::ordered_json> beats;
  std::vector<room_media::RoomsUpdatedEvent> rooms;
  int terminated = 0;
  auto s1 =
      rig.transport->statusLine().subscribe([&](const std::string& s) { status.push_back(s); });
  auto s2 = rig.transport->heartbeatResults().subscribe(
      [&](const nlohmann::ordered_json& j) { beats.push_back(j); });
  auto s3 = rig.transport->roomsUpdated().subscribe(
      [&](const room_media::RoomsUpdatedEvent& e) { rooms.push_back(e); });
  auto s4 = rig.transport->roomTerminated().subscribe([&] { ++terminated; });
  proto::LiveSession session;
  session.name = ProtoStr::of("Show");
  session.status = proto::SessionStatus::ended;
  rig.push(proto::LiveSessionState{{.subRef = kSub, .session = session}});
  rig.push(proto::LivePresence{{.subRef = kSub, .listenersCount = 12}});
  // This message names no subscription, unlike the others pushed here. It is passed on without a
  // reference to compare.
  rig.push(proto::LiveRoomsUpdated{{.deletedRoom = ProtoStr::of("r9")}});
  rig.push(proto::LiveRoomTerminated{{.subRef = kSub}});
  EXPECT_EQ(status, std::vector<std::string>{"Show \u00b7 Session ended \u2014 chat remains open"});
  EXPECT_EQ(beats.at(0).dump(), R"({"listenersCount":12})");
  EXPECT_EQ(rooms.at(0).roomId, "r9");
  EXPECT_EQ(terminated, 1);
}

TEST(RoomChatTransport, HeartbeatIdentityAndRenames) {
  ChatRig rig;
  rig.make();
  // The new identity has another client id and role, which a rename cannot carry, so the room is
  // subscribed again with it.
  rig.transport->setHeartbeatIdentity(HeartbeatIdentity{"hb-1", "Me", true});
  rig.sched.advance(0ms);
  auto subs = rig.requestsOf<proto::LiveSubscribe>();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].identity.role, proto::LiveRole::hls);
  EXPECT_EQ(subs[1].identity.clientId.text(), "hb-1");
  // Just the name differs from the identity already announced, so a rename is enough and the
  // subscription stays.
  rig.transport->setHeartbeatIdentity(HeartbeatIdentity{"hb-1", "Mira", true});
  rig.sched.advance(0ms);
  auto renames = rig.requestsOf<proto::LiveRename>();
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].user.text(), "Mira");
  rig.transport->setDisplayName("  Mira ");  // announced already
  rig.sched.advance(0ms);
  EXPECT_EQ(rig.requestsOf<proto::LiveRename>().size(), 1u);
  // From here requests are answered with a refused name. A refusal of a rename has the same effect
  // as one of the subscribe: it fires nameRefused and closes the chat.
  rig.onRequest = [&](const proto::AnyMessage&) -> v2::V2Outcome {
    return requestError(4412, "name_taken");
  };
  int refused = 0;
  auto sub = rig.transport->nameRefused().subscribe([&] { ++refused; });
  rig.transport->setDisplayName("Admin");
  rig.sched.advance(0ms);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(rig.transport->state(), State::closed);
  EXPECT_EQ(HeartbeatIdentity({"c", "n", true}).toJson().dump(),
            R"({"clientId":"c","name":"n","role":"hls","isAdmin":false})");
}

// The presence's identity arriving while the first subscribe is answered
// must still reach the server, or its heartbeats count someone else.
TEST(RoomChatTransport, AHeartbeatIdentitySetDuringTheSubscribeSubscribesAgainWithIt) {
  ChatRig rig;
  rig.port.beforeAnswer = [&]() -> QCoro::Task<> { co_await rig.sched.delay(500ms); };
  rig.make();
  rig.sched.advance(0ms);
  // The first subscribe has already gone out with the old identity and is still unanswered, so the
  // change has to be remembered until its answer is there.
  rig.transport->setHeartbeatIdentity(HeartbeatIdentity{"hb-1", "Me", true});
  // The first 600 ms pass the answer to the old subscribe, after which the second one goes out.
  // The next 600 ms pass its own 500 ms delay.
  rig.sched.advance(600ms);
  rig.sched.advance(600ms);
  auto subs = rig.requestsOf<proto::LiveSubscribe>();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].identity.clientId.text(), "hb-1");
  EXPECT_EQ(subs[1].identity.role, proto::LiveRole::hls);
  rig.run(rig.transport->dispose());
}

TEST(RoomChatTransport, ReactionsGoOutUnlessTheFxFamilyIsPaused) {
  ChatRig rig;
  rig.make();
  // The optional values are left out: the kind goes out as 1, and the empty line id becomes no
  // line id instead of an empty one.
  rig.run(rig.transport->sendReaction(std::nullopt, "", std::nullopt, "Me", 0.5f, 0.5f));
  auto sent = rig.sentOf<proto::FxReaction>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_FALSE(sent[0].lineId);
  // A paused reaction is dropped without an error, where a chat line in the same position would
  // fail with a text.
  rig.port.setFlowPaused(8, true);
  auto out = rig.run(rig.transport->sendReaction(std::nullopt, "l1", std::nullopt, "Me", 0, 0));
  EXPECT_TRUE(out->value);
  EXPECT_EQ(rig.sentOf<proto::FxReaction>().size(), 1u);
}

}  // namespace
}  // namespace qv::chat
