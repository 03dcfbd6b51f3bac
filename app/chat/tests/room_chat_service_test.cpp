// The room chat service over the transport and the fake connection on
// virtual time: the serial folding queue, signatures, the window, typing,
// own operations, retractions and clearing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chat/room_chat_service.h"
#include "chat/tests/chat_test_support.h"
#include "friends/friends_crypto.h"
#include "room_media/chat/chat_identity.h"

namespace qv::chat {
namespace {

using namespace testing;  // NOLINT: the shared rig
using room_media::ChatIdentity;

std::vector<std::string> idsOf(const std::vector<room_media::RoomMessage>& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.id);
  return ids;
}

// The subscribe times out, so no page is folded; a line that arrives meanwhile must not show, nor
// make the history count as ready.
TEST(RoomChatService, NothingIsShownBeforeTheFirstPage) {
  ServiceRig rig;
  rig.answerSubscribes = false;
  rig.makeService();
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(1)}});
  EXPECT_TRUE(rig.service->messages().empty());
  EXPECT_FALSE(rig.service->historyReady());
}

TEST(RoomChatService, LinesFoldInQueueOrderWhateverTheVerificationDelays) {
  ServiceRig rig;
  rig.maxVerifyDelayMs = 40;
  rig.makeService();
  // Seed 1 is also the rig's own identity, which is why isOwn() holds for these lines at the end.
  auto alice = identityOf(1);
  for (std::uint64_t seq = 1; seq <= 12; ++seq) {
    rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(seq, alice.get())}});
  }
  rig.settle();
  const auto list = rig.service->messages();
  ASSERT_EQ(list.size(), 12u);
  // Every visible state was a prefix: no line overtook an earlier one.
  for (const auto& ids : rig.seen) {
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i + 1));
  }
  for (const auto& m : list) EXPECT_EQ(m.authorKey, alice->publicKeyHex());
  EXPECT_TRUE(rig.service->isOwn(list[0]));
}

// Covers a true signature, a false claim and no signature at all. All three lines are shown; what
// differs is whether authorKey is set.
TEST(RoomChatService, OnlyAVerifiedSignatureGivesALineItsAuthor) {
  ServiceRig rig;
  rig.makeService();
  auto alice = identityOf(1);
  auto mallory = identityOf(9);
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(1, alice.get())}});
  // Mallory signs but claims Alice's key: the line is unsigned.
  rig.push(proto::LiveChatEvent{
      {.subRef = kSub, .event = rig.signedEvent(2, mallory.get(), "hi", alice.get())}});
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(3, nullptr)}});
  rig.settle();
  auto list = rig.service->messages();
  ASSERT_EQ(idsOf(list), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(list[0].authorKey, alice->publicKeyHex());
  EXPECT_FALSE(list[1].authorKey);
  EXPECT_FALSE(rig.service->isOwn(list[1]));
  EXPECT_FALSE(list[2].authorKey);
  // An update keeps the key verified for that line; it never brings a new one.
  auto update = rig.signedEvent(1, alice.get());
  // The text changes after signing, so the old signature no longer matches it. The line keeps its
  // author because the key was verified when the line first came.
  update.text = ProtoStr::of("changed by the server");
  rig.push(proto::LiveChatUpdate{{.subRef = kSub, .event = update}});
  auto forged = rig.signedEvent(3, mallory.get(), "hi", alice.get());
  rig.push(proto::LiveChatUpdate{{.subRef = kSub, .event = forged}});
  rig.settle();
  list = rig.service->messages();
  EXPECT_EQ(list[0].authorKey, alice->publicKeyHex());
  EXPECT_EQ(list[0].text, "changed by the server");
  EXPECT_FALSE(list[2].authorKey);
}

TEST(RoomChatService, TheWindowCutsTheOldestAndLoadingEarlierGrowsIt) {
  ServiceRig rig;
  std::vector<proto::ChatEvent> events;
  // Fifty lines, fewer than the window of 250, with more on the server: loading earlier has to
  // widen the window as well as add lines.
  for (std::uint64_t seq = 2001; seq <= 2050; ++seq) events.push_back(chatEvent(seq));
  rig.next = snapshot(events);
  rig.next.hasMore = true;
  std::vector<std::uint16_t> asked;
  rig.onRequest = [&](const proto::AnyMessage& request) -> v2::V2Outcome {
    const auto* h = request.as<proto::LiveHistory>();
    if (!h) return proto::AnyMessage(proto::SysOk{});
    asked.push_back(h->limit);
    std::vector<proto::ChatEvent> page;
    // Answers with the `limit` numbers just below beforeSeq: 100 before 2001 gives 1901 to 2000.
    for (std::uint64_t seq = *h->beforeSeq - h->limit; seq < *h->beforeSeq; ++seq) {
      page.push_back(chatEvent(seq));
    }
    proto::LiveHistoryRsp r;
    r.events = proto::List<proto::ChatEvent>(std::move(page));
    r.hasMore = true;
    // The same generation as snapshot() gives by default, so the page belongs to the history
    // already shown.
    r.clearEpoch = 1;
    return proto::AnyMessage(r);
  };
  rig.makeService();
  rig.settle();
  EXPECT_EQ(rig.service->messages().size(), 50u);
  rig.run(rig.service->loadEarlier());
  rig.settle();
  // The window grows by the 100 lines asked for, from 250 to 350, and the list from 50 to 150.
  EXPECT_EQ(rig.service->window(), 350u);
  EXPECT_EQ(rig.service->messages().size(), 150u);
  EXPECT_EQ(rig.service->messages().front().id, "1901");
  // Steps of 100 take the window from 350 to 950, leaving room for 50 more below kMaxWindow.
  while (rig.service->window() < 950) {
    rig.run(rig.service->loadEarlier());
    rig.settle();
  }
  EXPECT_TRUE(rig.service->canLoadEarlier());
  rig.run(rig.service->loadEarlier());
  rig.settle();
  // The last request is cut to 50 so that the window ends at exactly 1000. After that
  // canLoadEarlier() is false although the server still reports more.
  EXPECT_EQ(asked.back(), 50);
  EXPECT_EQ(rig.service->window(), 1000u);
  EXPECT_FALSE(rig.service->canLoadEarlier());
  EXPECT_FALSE(rig.service->loadingEarlier());
}

TEST(RoomChatService, With251LinesTheSmallestLeavesTheListAndTheLedger) {
  ServiceRig rig;
  rig.makeService();
  // One line more than kInitialWindow, so exactly one has to go: the one with the lowest sequence
  // number.
  for (std::uint64_t seq = 1; seq <= 251; ++seq) {
    rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(seq)}});
  }
  rig.settle();
  auto list = rig.service->messages();
  ASSERT_EQ(list.size(), 250u);
  EXPECT_EQ(list.front().id, "2");
  // Cleared at once: the window is back to 250 and the list empty.
  rig.push(proto::LiveRoomCleared{{.subRef = kSub, .clearEpoch = 2}});
  // Checked without settle(), since the clear takes effect on arrival and doesn't wait behind
  // queued steps.
  EXPECT_TRUE(rig.service->messages().empty());
  EXPECT_EQ(rig.service->window(), 250u);
}

TEST(RoomChatService, TypingExpiresWithoutTrafficAndTheThrottleLetsOneASecond) {
  ServiceRig rig;
  rig.makeService();
  // Expiry times are absolute, so they are built from the virtual clock: bob runs out after 3
  // seconds, amy after 5.
  const auto now = static_cast<std::uint64_t>(rig.sched.clock().nowMs());
  rig.push(proto::LiveTypingState{{.subRef = kSub,
                                   .typers = proto::List<proto::Typer>{
                                       {ProtoStr::of("bob"), ProtoStr::of("Bob"), now + 3000},
                                       {ProtoStr::of("amy"), ProtoStr::of("Amy"), now + 5000}}}});
  EXPECT_EQ(rig.service->typingUsers().size(), 2u);
  const int before = rig.changes;
  // Reaches bob's expiry exactly, and he is already gone: a typer counts only before the expiry
  // time. Nothing is pushed, so the added change must come from the service's own timer.
  rig.sched.advance(3000ms);
  ASSERT_EQ(rig.service->typingUsers().size(), 1u);
  EXPECT_EQ(rig.service->typingUsers()[0].memberId, "amy");
  EXPECT_GT(rig.changes, before);
  rig.sched.advance(2000ms);
  EXPECT_TRUE(rig.service->typingUsers().empty());

  rig.run(rig.service->setTyping(true));
  // At 999 ms the second notice falls inside the one-second throttle and is dropped, leaving one
  // sent.
  rig.sched.advance(999ms);
  rig.run(rig.service->setTyping(true));
  EXPECT_EQ(rig.sentOf<proto::LiveTyping>().size(), 1u);
  // Stopping is not throttled and also ends the wait, so the following start goes out at once: the
  // three sent are true, false, true.
  rig.run(rig.service->setTyping(false));
  rig.run(rig.service->setTyping(true));
  auto sent = rig.sentOf<proto::LiveTyping>();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[1].typing);
  EXPECT_TRUE(sent[2].typing);
}

TEST(RoomChatService, SendsSignedAndTrimmedOnlyWithARoomAndAnIdentity) {
  struct Case {
    const char* name;
    bool identity;
    bool signedLine;
  };
  for (const Case& c : {Case{"identity", true, true}, Case{"no identity", false, false}}) {
    SCOPED_TRACE(c.name);
    ServiceRig rig(c.identity);
    rig.makeService();
    auto out = rig.run(rig.service->send("  hello  "));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->value);
    auto chats = rig.requestsOf<proto::LiveChat>();
    ASSERT_EQ(chats.size(), 1u);
    // Text is trimmed for the signed form; with no identity the line goes out unsigned and exactly
    // as typed.
    EXPECT_EQ(chats[0].text.text(), c.signedLine ? "hello" : "  hello  ");
    EXPECT_EQ(chats[0].auth.has_value(), c.signedLine);
    EXPECT_EQ(rig.debug.empty(), c.identity);
    if (!c.identity) {
      EXPECT_EQ(rig.debug[0].rfind("[quorvanta] chat identity unavailable: ", 0), 0u);
    }
    // Sending a line also ends the typing state, so the last typing notice is a stop.
    EXPECT_FALSE(rig.sentOf<proto::LiveTyping>().back().typing);
  }
  ServiceRig unconfirmed;
  unconfirmed.answerSubscribes = false;
  unconfirmed.makeService();
  // One character over kMaxChatUnits. The room is unconfirmed, yet the length error is what comes
  // back, so that check doesn't depend on a connection.
  auto out = unconfirmed.run(unconfirmed.service->send(std::string(1001, 'x')));
  EXPECT_EQ(out->errorAs<ChatArgumentError>()->name(), "text.length");
  // A blank line completes without error, even with no confirmed room.
  auto blank = unconfirmed.run(unconfirmed.service->send("   "));
  EXPECT_TRUE(blank->value);
  // Own operations do need the confirmed room. The message is compared too, because
  // ChatArgumentError also derives from std::logic_error and would pass the type check.
  auto edit = unconfirmed.run(unconfirmed.service->deleteMessage("1"));
  ASSERT_TRUE(edit->errorAs<std::logic_error>());
  EXPECT_STREQ(edit->errorAs<std::logic_error>()->what(), "Chat is not connected yet.");
}

TEST(RoomChatService, OwnOperationsGetStrictlyIncreasingTimesAndApplyLocally) {
  ServiceRig rig;
  rig.makeService();
  auto me = rig.identity;
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(1, me.get(), "one")}});
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(2, me.get(), "two")}});
  rig.settle();
  auto edit = rig.run(rig.service->editMessage("1", "  uno "));
  auto del = rig.run(rig.service->deleteMessage("2"));
  rig.settle();
  ASSERT_TRUE(edit->value);
  ASSERT_TRUE(del->value);
  auto ops = rig.requestsOf<proto::LiveChatOp>();
  ASSERT_EQ(ops.size(), 2u);
  // run() advances by zero, so both operations fall in the same virtual millisecond; the second is
  // moved one past the first to keep the times strictly increasing.
  EXPECT_EQ(ops[1].op.at, ops[0].op.at + 1);
  EXPECT_EQ(ops[0].op.text->text(), "uno");
  auto list = rig.service->messages();
  // The deleted line leaves the list altogether, while the edited one stays with its trimmed new
  // text and an edit time.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "uno");
  EXPECT_TRUE(list[0].editedAtMs);
  EXPECT_TRUE(rig.service->lastRemovalAtMs());
  // Unlike a blank send, which completes quietly, a blank edit is an error.
  auto blank = rig.run(rig.service->editMessage("1", "  "));
  EXPECT_EQ(blank->errorAs<ChatArgumentError>()->name(), "text");
  // A failed delivery applies nothing.
  rig.onRequest = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return v2::V2RequestError::timeout();
  };
  auto failed = rig.run(rig.service->removeMyMessages());
  rig.settle();
  EXPECT_STREQ(failed->errorAs<RoomChatTransportException>()->what(),
               "Live chat connection unavailable.");
  EXPECT_EQ(rig.service->messages().size(), 1u);
}

TEST(RoomChatService, RetractedOwnLinesBecomePlaceholdersOthersGo) {
  ServiceRig rig;
  rig.makeService();
  auto me = rig.identity;
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = rig.signedEvent(1, me.get(), "mine")}});
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(2)}});
  rig.push(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(3)}});
  rig.settle();
  ASSERT_EQ(rig.service->messages().size(), 3u);
  EXPECT_TRUE(rig.service->isOwn(rig.service->messages()[0]));
  rig.push(proto::LiveChatRetracted{{.subRef = kSub, .seqs = proto::List<std::uint64_t>{1, 2}}});
  auto list = rig.service->messages();
  ASSERT_EQ(idsOf(list), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(list[0].retracted);
  EXPECT_EQ(list[0].text, "");
  EXPECT_FALSE(list[0].authorKey);
  EXPECT_FALSE(list[1].retracted);
}

TEST(RoomChatService, HistoryResetClearsInTheQueueAndKeepsReady) {
  ServiceRig rig;
  rig.next = snapshot({chatEvent(1)});
  rig.makeService();
  rig.settle();
  EXPECT_EQ(rig.service->messages().size(), 1u);
  rig.push(snapshot({chatEvent(7)}, proto::SnapshotMode::hydrate, 2));
  rig.settle();
  EXPECT_EQ(idsOf(rig.service->messages()), std::vector<std::string>{"7"});
  EXPECT_TRUE(rig.service->historyReady());
}

TEST(RoomChatService, OrderIsStrictNumbersFirstThenTimeAndId) {
  room_media::RoomMessage a, b, c, d;
  a.id = "10";
  b.id = "9";
  c.id = "x";
  c.sentAtMs = 1;
  d.id = "w";
  d.sentAtMs = 2;
  // As text "10" sorts before "9"; by number 9 comes first.
  EXPECT_TRUE(chatLineBefore(b, a));
  EXPECT_TRUE(chatLineBefore(a, c));
  EXPECT_FALSE(chatLineBefore(c, a));
  // Time decides before id: "x" at 1 precedes "w" at 2, though by id alone the order would be
  // reversed.
  EXPECT_TRUE(chatLineBefore(c, d));
  // A line must not come before itself: std::sort needs a strict ordering, and its behaviour is
  // undefined without one.
  EXPECT_FALSE(chatLineBefore(c, c));
}

}  // namespace
}  // namespace qv::chat
