/*
 * Drives one ConversationRepository against a fake community on virtual time and checks its
 * timeline, unread count, sends, edits, closing and disposal. The fixture forwards pushes to
 * whichever repository repo holds and copies each published state into last. No test waits in real
 * time: run() and settle() carry out what is due now, and a test that delays the answers has to
 * advance the clock before they arrive.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "conversations/chat_docs.h"
#include "conversations/conversation_repository.h"
#include "conversations/testing/conv_world.h"

namespace qv::conv {
namespace {

using namespace std::chrono_literals;
using testing::ConvWorld;
using v2::testing::ConvFakeCommunity;

// The store keys checked below, such as qvconv.c.d-peer, end in this id, so they have to change
// together.
constexpr const char* kConv = "d-peer";

struct RepositoryTest : ::testing::Test {
  void SetUp() override {
    // Has to equal the id that make() reports through myUserId, so that the community and the
    // repository agree on whose messages are the user's own.
    w.community.selfId = "me";
    repo = make(kConv);
    // Bound to this one repository, whereas the routes below look up repo at each push. A test
    // that replaces repo must subscribe again before it reads last.
    changes = repo->changes().subscribe([this](const ConversationState& s) { last = s; });
    // The service's routing of pushes, for the one conversation.
    routes.push_back(w.client->newMessages().subscribe(
        [this](const ConvNewMessage& m) { repo->onNewMessage(m.message); }));
    routes.push_back(w.client->messageUpdates().subscribe(
        [this](const ConvMessageUpdate& u) { repo->onMessageUpdate(u.update); }));
    routes.push_back(w.client->readStates().subscribe(
        [this](const ConvReadState& r) { repo->onReadState(r.readUpTo, r.unread); }));
  }

  std::unique_ptr<ConversationRepository> make(const std::string& id) {
    ConversationRepository::Config c;
    c.cache = &w.cache;
    c.conversationId = id;
    c.onUnreadChanged = [this](ConversationRepository&) { ++unreadCalls; };
    // Looked up at each call, so a test can switch the documents on after SetUp() has built the
    // first repository.
    c.chatDocs = [this]() -> ChatDocs* { return attachDocs ? &docs : nullptr; };
    c.myUserId = [] { return std::optional<std::string>("me"); };
    c.transport = w.client.get();
    c.scheduler = &w.scheduler;
    c.clock = &w.clock();
    return std::make_unique<ConversationRepository>(std::move(c));
  }

  // Messages on the server that nobody was told about.
  void seed(int count, const std::string& sender = "peer") {
    // The push handler is taken out while the messages are posted and put back afterwards. Ids go
    // on from what the conversation holds: seed(3) on an empty one gives 1 to 3.
    auto push = std::exchange(w.community.push, {});
    for (int i = 0; i < count; ++i) w.community.post(kConv, sender, "m" + std::to_string(i));
    w.community.push = std::move(push);
  }

  template <class T>
  int requests() const {
    // Counts from the start of the test, so most callers compare with an earlier count.
    return static_cast<int>(std::count_if(w.port.requests.begin(), w.port.requests.end(),
                                          [](const proto::AnyMessage& r) { return r.is<T>(); }));
  }

  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    for (const auto& m : repo->messages()) out.push_back(m.id);
    return out;
  }

  // Returns void because ASSERT_TRUE requires it; a failure leaves only this helper, not the test
  // that called it.
  void load() { ASSERT_TRUE(w.run(repo->loadInitial()).value); }

  // Answers wait this long, so requests stay in flight.
  void slowAnswers(std::chrono::milliseconds by) {
    // Holds for every later answer until beforeAnswer is replaced or cleared.
    w.port.beforeAnswer = [this, by]() -> QCoro::Task<> { co_await w.scheduler.delay(by); };
  }

  ConvWorld w;
  MemoryChatDocsNamespace ns;
  ChatDocs docs{ns, w.clock()};
  bool attachDocs = false;
  int unreadCalls = 0;
  // Declared after w and docs and so destroyed before them, since it holds pointers into the first
  // and reaches the second through a callback.
  std::unique_ptr<ConversationRepository> repo;
  ConversationState last;
  base::Subscription changes;
  std::vector<base::Subscription> routes;
};

TEST_F(RepositoryTest, AGapInThePushesStartsOneCatchUpThatBringsTheMissedEvents) {
  seed(3);
  load();
  EXPECT_EQ(repo->tailId(), 3);
  EXPECT_TRUE(last.loaded);
  const int syncs = requests<proto::ConvSync>();

  // The push of message 4 is lost, so 5 arrives while the tail is still 3. That gap sets off a
  // single sync, which brings 4 along.
  w.community.dropPushes = 1;
  w.community.post(kConv, "peer", "lost");
  w.community.post(kConv, "peer", "seen");
  w.settle();

  EXPECT_EQ(requests<proto::ConvSync>(), syncs + 1);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(repo->tailId(), 5);
  // Messages 4 and 5 count; the three that the load brought do not.
  EXPECT_EQ(last.unread, 2);
}

TEST_F(RepositoryTest, ACatchUpTooFarBehindStartsAgainFromTheNewestPage) {
  struct Case {
    int updates;
    bool reset;
  };
  // The two cases sit on either side of the limit: 99 edits and 100 new messages are 199 events,
  // 100 and 100 are 200.
  for (const Case c : {Case{99, false}, Case{100, true}}) {
    SCOPED_TRACE(c.updates);
    // Both cases share one fixture, so the server's conversations and the stored records go first;
    // otherwise the second case would begin with the content of the first.
    w.community.conversations.clear();
    w.store.values.clear();
    repo = make(kConv);
    seed(150);
    load();
    ASSERT_EQ(repo->messages().size(), 100u);  // the newest page: 51..150
    auto push = std::exchange(w.community.push, {});
    // Edits from message 51 on, the oldest one loaded. The last is 51 + 99 = 150 at most, so each
    // edit falls on a message in the timeline.
    for (int i = 0; i < c.updates; ++i) w.community.change(kConv, 51 + i, "edited");
    for (int i = 0; i < 100; ++i) w.community.post(kConv, "peer", "new");
    w.community.push = std::move(push);
    const int syncs = requests<proto::ConvSync>();

    ASSERT_TRUE(w.run(repo->recover()).value);
    // The second sync is the one that starts again from the newest page.
    EXPECT_EQ(requests<proto::ConvSync>(), syncs + (c.reset ? 2 : 1));
    const auto head = static_cast<std::int64_t>(w.community.conversations[kConv].head);
    EXPECT_EQ(repo->tailId(), head);
    if (c.reset) {
      EXPECT_EQ(repo->messages().size(), 100u);
      // Edits use up event ids too: here they take 151 to 250 and the new messages 251 to 350, so
      // the page starts at 350 - 99 = 251.
      EXPECT_EQ(repo->messages().front().id, head - 99);
    } else {
      EXPECT_EQ(repo->messages().size(), 200u);
      EXPECT_EQ(repo->messages().front().text(), "edited");
      // The first edit is the event right after the 150 seeded messages.
      EXPECT_EQ(repo->messages().front().modEventId, 151);
    }
  }
}

TEST_F(RepositoryTest, AHoleBetweenTheTimelineAndThePageReplacesTheTimeline) {
  seed(3);
  load();
  seed(150);  // more than a page behind
  ASSERT_TRUE(w.run(repo->recover()).value);
  EXPECT_EQ(repo->messages().size(), 100u);
  // The timeline ended at 3 and the newest page is 54 to 153. Keeping both would hide that 4 to 53
  // are missing, so 1 to 3 are dropped.
  EXPECT_EQ(repo->messages().front().id, 54);
  EXPECT_EQ(repo->tailId(), 153);
  EXPECT_TRUE(last.atLatest);
  EXPECT_TRUE(last.hasMoreHistory);
  EXPECT_EQ(last.unread, 100);  // what the page brought; the rest is the summary's to tell
}

TEST_F(RepositoryTest, UpdatesApplyOnlyWhenNewer) {
  seed(1);
  load();
  w.community.push = {};
  auto edit = [&](std::int64_t eventId, std::optional<std::int64_t> editedAt, const char* text) {
    repo->onMessageUpdate(MessageUpdate{1, eventId, editedAt, bytesOf(text), false});
    return repo->messages()[0].text();
  };
  EXPECT_EQ(edit(5, 2000, "five"), "five");
  // An event id has to be greater than the last one applied: 5 again and 4 are both ignored,
  // although their edit time is later.
  EXPECT_EQ(edit(5, 3000, "same event"), "five");
  EXPECT_EQ(edit(4, 3000, "older event"), "five");
  // With 0 for the event id, the edit time decides: 1999 is older than the 2000 already applied
  // and is ignored, while an equal 2000 is accepted.
  EXPECT_EQ(edit(0, 1999, "older edit"), "five");
  EXPECT_EQ(edit(0, 2000, "no event id"), "no event id");
  // An update without an event id leaves the stored one, so later updates are still measured
  // against 5.
  EXPECT_EQ(repo->messages()[0].modEventId, 5);
  repo->onMessageUpdate(MessageUpdate{1, 6, std::nullopt, std::nullopt, true});
  EXPECT_TRUE(repo->messages()[0].deleted);
  // Deletion is final: even a newer event brings no text back.
  EXPECT_EQ(edit(7, 9000, "after delete"), "");
}

TEST_F(RepositoryTest, IncomingMessagesCountAsUnreadByKind) {
  load();
  const nlohmann::json missed{{"ev", "call"}, {"outcome", "missed"}};
  const nlohmann::json renamed{{"ev", "renamed"}, {"text", "Team"}};
  w.community.post(kConv, "peer", "hello");
  // Pushes are delivered within post(), so the state can be checked without settling first.
  EXPECT_EQ(last.unread, 1);
  w.community.post(kConv, "peer", missed.dump(), 1);
  EXPECT_EQ(last.unread, 2);
  w.community.post(kConv, "peer", renamed.dump(), 1);
  // A missed call counts as unread, a rename does not, though both are notices in the timeline.
  EXPECT_EQ(last.unread, 2);
  // An own message from another device: everything before it is read.
  w.community.post(kConv, "me", "from my phone");
  EXPECT_EQ(last.unread, 0);
  EXPECT_EQ(ids().size(), 4u);
  // The callback fires only when the count changes: 0 to 1, 1 to 2 and 2 to 0. The rename left it
  // at 2.
  EXPECT_EQ(unreadCalls, 3);
}

TEST_F(RepositoryTest, ALocalReadMarkerAheadOfTheSummaryIsSentToTheServer) {
  seed(4);
  load();
  ASSERT_TRUE(w.run(repo->markRead()).value);
  // Sets the server's marker back, as if it had never received the one from markRead(). The
  // repository has to trust its own marker at 4, stay at zero unread and send the marker again.
  w.community.conversations[kConv].readUpTo = 0;
  repo->applySummary(ConvSummary{kConv, 3, 4, 1});
  w.settle();
  EXPECT_EQ(last.unread, 0);
  EXPECT_EQ(w.community.conversations[kConv].readUpTo, 4u);
}

TEST_F(RepositoryTest, PagingPastTheMemoryLimitStopsFollowingAndSaving) {
  seed(3150);
  load();
  ASSERT_EQ(repo->messages().size(), 100u);
  while (last.atLatest) ASSERT_TRUE(w.run(repo->loadOlder()).value);
  // The oldest 3,000 stay.
  EXPECT_EQ(repo->messages().size(), 3000u);
  // Pages of 100 lead down to 151 with 3,000 messages held. The next page reaches 51 and makes
  // 3,100, so the newest 100 are dropped and 51 to 3050 remain.
  EXPECT_EQ(repo->messages().front().id, 51);
  EXPECT_FALSE(last.loadingOlder);

  const auto writes = w.store.count("write qvconv.c.d-peer");
  w.community.post(kConv, "peer", "counted, not shown");
  w.settle();
  // Message 3151 is not appended, since it would follow 3050 with a hole between them. It still
  // counts as unread, and the stored record is not rewritten.
  EXPECT_EQ(repo->messages().back().id, 3050);
  EXPECT_EQ(last.unread, 1);
  EXPECT_EQ(w.store.count("write qvconv.c.d-peer"), writes);
}

TEST_F(RepositoryTest, TheFirstPageReachesTheStartOrLeavesMoreToFetch) {
  seed(1);
  load();
  EXPECT_FALSE(last.hasMoreHistory);
  const int fetches = requests<proto::ConvFetchHistory>();
  ASSERT_TRUE(w.run(repo->loadOlder()).value);
  // One message is less than a page, so the load already reached the start and loadOlder()
  // succeeds without a request.
  EXPECT_EQ(requests<proto::ConvFetchHistory>(), fetches);
  EXPECT_FALSE(last.loadingOlder);
}

TEST_F(RepositoryTest, APushedCopyBeforeTheAnswerCompletesTheSendOnce) {
  load();
  auto sent = w.start(repo->sendText("hi"));
  ASSERT_TRUE(sent->value);
  // The pushed copy came first: it carries the server's sender name.
  EXPECT_EQ(sent->value->senderName, "Me");
  EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
  // The pushed copy and the pending entry are the same message, so one item remains and not two.
  EXPECT_EQ(last.items.size(), 1u);
  EXPECT_EQ(last.items[0].status, MessageStatus::sent);
  EXPECT_TRUE(last.items[0].isMine);
  EXPECT_EQ(last.unread, 0);
  EXPECT_EQ(repo->tailId(), 1);
}

TEST_F(RepositoryTest, PayloadLimitsAreCheckedBeforeAnythingIsQueued) {
  load();
  // Exactly 2048 bytes is still allowed; one more byte is refused, and so is an empty payload.
  EXPECT_TRUE(w.run(repo->send(ByteVector(2048, 'a'))).value);
  const int sends = requests<proto::ConvSend>();
  const auto tooLong = w.run(repo->send(ByteVector(2049, 'a'))).errorAs<ArgumentError>();
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->message(), "at most 2048 bytes");
  EXPECT_TRUE(w.run(repo->send({})).errorAs<ArgumentError>());
  EXPECT_EQ(requests<proto::ConvSend>(), sends);
  // Only the accepted message is there: the refused ones left neither a request nor a failed item
  // behind.
  EXPECT_EQ(last.items.size(), 1u);
}

TEST_F(RepositoryTest, AFailedSendWaitsForTheUserWhoRetriesOrDiscards) {
  load();
  w.community.refuse("conv.send", ConvFakeCommunity::refusal("payload_rejected", 4400));
  const auto failed = w.run(repo->sendText("first"));
  ASSERT_TRUE(failed.errorAs<ConversationsException>());
  EXPECT_EQ(failed.errorAs<ConversationsException>()->key(), "payload_rejected");
  ASSERT_EQ(last.items.size(), 1u);
  EXPECT_EQ(last.items[0].status, MessageStatus::failed);
  EXPECT_EQ(last.items[0].error, std::optional<std::string>("payload_rejected"));
  // The client id names the failed entry for retry() and discard().
  const std::string id = last.items[0].clientMsgId;

  // A request in flight can be neither sent twice nor discarded.
  slowAnswers(50ms);
  auto retried = w.start(repo->retry(id));
  auto again = w.start(repo->retry(id));
  repo->discard(id);
  w.advance(100ms);
  ASSERT_TRUE(retried->value && again->value);
  EXPECT_EQ(retried->value->id, again->value->id);
  // One request for the refused first attempt and one for both retries: the second retry joined
  // the one in flight, hence the equal ids above.
  EXPECT_EQ(requests<proto::ConvSend>(), 2);

  w.port.beforeAnswer = {};
  w.community.refuse("conv.send", ConvFakeCommunity::refusal("payload_rejected", 4400));
  auto doomed = w.start(repo->sendText("second"));
  // start() has already let the refusal arrive, so this entry has failed and is no longer in
  // flight, and discarding it works.
  repo->discard(last.items.back().clientMsgId);
  w.settle();
  EXPECT_EQ(last.items.size(), 1u);
  EXPECT_TRUE(w.run(repo->retry("nothing")).errorAs<StateError>());
}

TEST_F(RepositoryTest, EditsShowAtOnceAndRollBackWhenRefused) {
  w.community.post(kConv, "me", "original");
  load();
  // The delay leaves a moment between the request and its answer in which the provisional text can
  // be seen.
  slowAnswers(10ms);

  // One refused edit: the old text comes back.
  w.community.refuse("conv.edit", ConvFakeCommunity::refusal("rate", 4429));
  auto refused = w.start(repo->edit(1, "nope"));
  EXPECT_EQ(repo->messages()[0].text(), "nope");
  w.advance(20ms);
  EXPECT_TRUE(refused->errorAs<ConversationsException>());
  EXPECT_EQ(repo->messages()[0].text(), "original");

  // Two in flight, the second refused: the first one's confirmed text stays.
  w.community.refuse("conv.edit", ConvFakeCommunity::refusal("rate", 4429), 1);
  auto first = w.start(repo->edit(1, "one"));
  auto second = w.start(repo->edit(1, "two"));
  EXPECT_EQ(repo->messages()[0].text(), "two");
  w.advance(50ms);
  EXPECT_TRUE(first->value);
  EXPECT_TRUE(second->errorAs<ConversationsException>());
  // The rollback goes to the text the server confirmed last, not to "original".
  EXPECT_EQ(repo->messages()[0].text(), "one");

  // Someone else's message may be deleted (the server decides), not edited.
  w.community.post(kConv, "peer", "theirs");
  const std::int64_t theirs = repo->messages().back().id;
  // run() does not advance the clock and answers take 10 ms, so this refusal comes from the
  // repository itself without waiting for the server.
  EXPECT_EQ(w.run(repo->edit(theirs, "mine now")).errorAs<ConversationsException>()->key(),
            "not_author");
  auto deleting = w.start(repo->deleteMessage(theirs));
  // The deletion shows at once, and the refusal 10 ms later restores both the flag and the text.
  EXPECT_TRUE(repo->messages().back().deleted);
  w.advance(20ms);
  EXPECT_EQ(deleting->errorAs<ConversationsException>()->key(), "not_author");
  EXPECT_FALSE(repo->messages().back().deleted);
  EXPECT_EQ(repo->messages().back().text(), "theirs");
}

TEST_F(RepositoryTest, ClosingFailsPendingSendsAndDeletesTheRecord) {
  seed(2);
  load();
  w.settle();
  // The record has to exist first, or its absence after the close would prove nothing.
  ASSERT_TRUE(w.store.values.count("qvconv.c.d-peer"));
  slowAnswers(1000ms);
  auto a = w.start(repo->sendText("a"));
  auto b = w.start(repo->sendText("b"));

  // The answers are a second away, so both sends fail because of the close and not because of a
  // reply.
  ASSERT_TRUE(w.run(repo->closeConversation(ConversationClosure::notFriends)).value);
  for (const auto& sent : {a, b}) {
    const auto error = sent->errorAs<ConversationsException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key(), "not_friends");
    EXPECT_EQ(error->code(), 4403);
  }
  EXPECT_FALSE(w.store.values.count("qvconv.c.d-peer"));
  EXPECT_TRUE(last.items.empty());
  EXPECT_EQ(last.closedReason, ConversationClosure::notFriends);

  // A second close only replaces the reason; sends are refused meanwhile.
  ASSERT_TRUE(w.run(repo->closeConversation(ConversationClosure::removed)).value);
  EXPECT_EQ(last.closedReason, ConversationClosure::removed);
  // The key follows the current reason: "not_friends" before, "not_member" once the reason is
  // removed.
  EXPECT_EQ(w.run(repo->sendText("c")).errorAs<ConversationsException>()->key(), "not_member");
  w.advance(2000ms);  // the answers that were in flight change nothing
  EXPECT_TRUE(last.items.empty());
  EXPECT_EQ(last.latestId, 0);

  repo->reopen();
  EXPECT_FALSE(last.closedReason);
  // Reopening lifts the closure but brings no content back; the conversation has to be loaded
  // again.
  EXPECT_FALSE(last.loaded);
}

TEST_F(RepositoryTest, AClosingRefusalFromTheServerClosesTheConversation) {
  seed(1);
  load();
  w.community.refuse("conv.sync", ConvFakeCommunity::refusal("not_friends", 4403));
  // recover() ends normally although the server refused: the refusal turns into the closure and
  // the error in the state.
  ASSERT_TRUE(w.run(repo->recover()).value);
  EXPECT_EQ(last.closedReason, ConversationClosure::notFriends);
  EXPECT_EQ(last.error->key(), "not_friends");
}

TEST_F(RepositoryTest, TheOutboxSurvivesARestartThroughTheChatDocuments) {
  attachDocs = true;
  seed(1);
  load();
  // Written by an earlier run: one already delivered, one not.
  docs.put(kConv, OutboxEntry{"srv-1", bytesOf("delivered"), w.clock().nowMs() - 5000});
  docs.put(kConv, OutboxEntry{"later", bytesOf("resend me"), w.clock().nowMs() - 1000});
  // A new repository over the same store and documents plays the part of the restarted
  // application.
  repo = make(kConv);
  changes = repo->changes().subscribe([this](const ConversationState& s) { last = s; });
  // Refused at restore and again by the resend that ends the load.
  w.community.refuse("conv.send", ConvFakeCommunity::refusal("timeout", 4504));
  // Each call refuses one request, so two are needed for the two attempts; the third, made by
  // recover() below, gets through.
  w.community.refuse("conv.send", ConvFakeCommunity::refusal("timeout", 4504));
  load();
  EXPECT_FALSE(ns.getMap("ob/srv-1"));
  // The message on the server and the entry still unsent; the delivered one does not appear a
  // second time.
  ASSERT_EQ(last.items.size(), 2u);
  EXPECT_EQ(last.items[1].status, MessageStatus::failed);
  EXPECT_TRUE(ns.getMap("ob/later"));

  // A retryable failure goes out again with the next recovery.
  ASSERT_TRUE(w.run(repo->recover()).value);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2}));
  // The resent message keeps the client id it was stored under, and its document goes once it is
  // sent.
  EXPECT_EQ(repo->messages()[1].clientMsgId, "later");
  EXPECT_FALSE(ns.getMap("ob/later"));
}

TEST_F(RepositoryTest, DisposeFailsWhatWaitsAndPublishesNothingMore) {
  load();
  slowAnswers(100ms);
  auto sent = w.start(repo->sendText("a"));
  ASSERT_TRUE(w.run(repo->dispose()).value);
  EXPECT_EQ(sent->errorAs<ConversationsException>()->key(), "closed");
  const auto before = last;
  w.community.post(kConv, "peer", "ignored");
  // Goes past the 100 ms at which the answer to the send was due, so a late answer is covered as
  // well as the push.
  w.advance(200ms);
  // Compares the whole state, so a change to any flag or count would show too.
  EXPECT_EQ(last, before);
}

}  // namespace
}  // namespace qv::conv
