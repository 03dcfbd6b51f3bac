/*
 * Drives ConversationsService against a fake community whose pushes the tests send by hand, so
 * each test decides when the service hears of something. start() reads the cache and asks for a
 * snapshot; the snapshot and later pushes then change friends, groups, repositories and unread
 * counts. The tests read these back through the service, the saved store and the list of unread
 * maps it has published. Where a push sets off further work, settle() or advance() lets that work
 * run before the checks.
 */
#include <gtest/gtest.h>

#include "calls/call_controller.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_service.h"
#include "conversations/testing/conv_world.h"
#include "friends/friends_repository.h"

namespace qv::conv {
namespace {

using namespace std::chrono_literals;
using proto::ProtoStr;
using testing::ConvWorld;

// The conversation id is derived from the user id, so "ann" talks in "d-ann", the id the tests use
// directly.
proto::Friend wireFriend(const std::string& id, uint8_t state = 0) {
  return proto::Friend{.userId = ProtoStr::of(id),
                       .name = ProtoStr::of(id),
                       .state = state,
                       .convId = ProtoStr::of("d-" + id)};
}

// The subscription is made before start(), so unread holds every map published from the beginning.
// It is declared last and so destroyed first, while the vector its callback writes to still
// exists; the service likewise goes before the world it borrows from.
struct ServiceTest : ::testing::Test {
  void SetUp() override {
    w.community.selfId = "me";
    w.community.friends = {wireFriend("ann"), wireFriend("bob")};
    unreadSub =
        service.unreadChanges().subscribe([this](const UnreadMap& m) { unread.push_back(m); });
  }

  // start() only requests the snapshot, so it is pushed here. A failed ASSERT leaves this helper
  // but not the calling test.
  void start() {
    ASSERT_TRUE(w.run(service.start()).value);
    w.community.pushSnapshot();
    w.settle();
  }

  ConvWorld w;
  ConversationsService service{w.cache, *w.client, w.scheduler, w.clock()};
  std::vector<UnreadMap> unread;
  base::Subscription unreadSub;
};

TEST_F(ServiceTest, StartLoadsTheCacheAndAsksForASnapshot) {
  // The same owner as the community's selfId, so the cached friend is kept and shows up before the
  // snapshot. The snapshot then replaces the list: one friend becomes two, not three.
  ASSERT_TRUE(w.run(w.cache.setOwner("me")).value);
  ASSERT_TRUE(w.run(w.cache.saveFriends({ConvFriend{"old", "Old"}})).value);
  ASSERT_TRUE(w.run(service.start()).value);
  EXPECT_EQ(service.myUserId(), std::optional<std::string>("me"));
  EXPECT_EQ(service.friends().state().friends.size(), 1u);
  EXPECT_EQ(w.community.snapshotRequests, 1);
  w.community.pushSnapshot();
  w.settle();
  EXPECT_EQ(service.friends().state().friends.size(), 2u);
  EXPECT_TRUE(service.friends().state().synced);
}

TEST_F(ServiceTest, ASnapshotOfAnotherAccountEmptiesEverythingFirst) {
  ASSERT_TRUE(w.run(w.cache.setOwner("someone-else")).value);
  ASSERT_TRUE(
      w.run(w.cache.saveConversation("d-x", {ChatMessage{.id = 1, .clientMsgId = "c"}}, 1)).value);
  ASSERT_TRUE(w.run(service.start()).value);
  // Gives the service a live repository with 3 unread under the former owner, so there is
  // something in memory to empty as well as in the store.
  w.community.pushReadState("d-x", 0, 3);
  auto former = service.existing("d-x");
  ASSERT_TRUE(former);
  ASSERT_EQ(service.unreadByConversation(), (UnreadMap{{"d-x", 3}}));
  // Cleared so that front() below is the first map published because of the snapshot. It must be
  // empty: listeners see the old counts go before anything of the new account.
  unread.clear();

  w.community.pushSnapshot();
  w.settle();
  EXPECT_TRUE(former->disposed());
  EXPECT_FALSE(w.store.values.count("qvconv.c.d-x"));
  ASSERT_FALSE(unread.empty());
  EXPECT_TRUE(unread.front().empty());
  EXPECT_EQ(*w.run(w.cache.owner()).value, std::optional<std::string>("me"));
  EXPECT_EQ(service.myUserId(), std::optional<std::string>("me"));
}

TEST_F(ServiceTest, FriendshipsCloseAndReopenTheirConversations) {
  start();
  auto ann = service.conversation("d-ann");
  ASSERT_TRUE(w.run(ann->loadInitial()).value);
  // Holds answers back for a second, so the send is still in flight when the friendship ends.
  w.port.beforeAnswer = [this]() -> QCoro::Task<> { co_await w.scheduler.delay(1s); };
  // Started without waiting for its result. Losing the friend must fail it with "not_friends"
  // instead of leaving it to the delayed answer.
  auto sent = w.start(ann->sendText("still there?"));

  w.community.pushFriend(wireFriend("ann"), true);
  w.settle();
  EXPECT_EQ(ann->state().closedReason, ConversationClosure::notFriends);
  EXPECT_EQ(sent->errorAs<ConversationsException>()->key(), "not_friends");

  w.community.pushFriend(wireFriend("ann"));
  w.settle();
  EXPECT_FALSE(ann->closed());
  w.port.beforeAnswer = {};

  // A snapshot that no longer lists a friend closes the conversation too.
  w.community.friends = {wireFriend("bob")};
  w.community.pushSnapshot();
  w.advance(2s);
  EXPECT_TRUE(ann->closed());
  w.community.friends = {wireFriend("ann"), wireFriend("bob")};
  w.community.pushSnapshot();
  w.advance(2s);
  EXPECT_FALSE(ann->closed());
}

TEST_F(ServiceTest, UnreadCountsFollowPushesAndSnapshots) {
  start();
  // A conversation never opened gets its repository from the push.
  w.community.pushReadState("d-bob", 0, 2);
  EXPECT_EQ(service.unreadByConversation(), (UnreadMap{{"d-bob", 2}}));
  std::vector<std::string> incoming;
  auto sub = service.incomingMessages().subscribe([&](const ConvNewMessage& m) {
    // The repository has it before anyone hears of it.
    incoming.push_back(m.conversationId + ":" +
                       std::to_string(service.existing(m.conversationId)->latestId()));
  });
  w.community.post("d-ann", "ann", "hi");
  // The listener dereferences existing() without a check, so this also proves that the repository
  // was there, with message 1 stored, before the event went out.
  EXPECT_EQ(incoming, std::vector<std::string>{"d-ann:1"});
  EXPECT_EQ(service.unreadByConversation(), (UnreadMap{{"d-bob", 2}, {"d-ann", 1}}));

  // Summaries decide; a conversation the snapshot leaves out is read.
  w.community.summaries = {
      proto::ConvUnread{.convId = ProtoStr::of("d-ann"), .unread = 1, .lastId = 1, .readUpTo = 0}};
  w.community.pushSnapshot();
  w.settle();
  // The summaries list only "d-ann", so the 2 unread of "d-bob" vanish rather than linger from the
  // earlier push.
  EXPECT_EQ(service.unreadByConversation(), (UnreadMap{{"d-ann", 1}}));
  EXPECT_EQ(unread.back(), (UnreadMap{{"d-ann", 1}}));
}

TEST_F(ServiceTest, AGroupThatGoesClosesItsConversation) {
  // Set before start(), so the first snapshot already contains the group. A group's own id serves
  // as its conversation id, without the "d-" of friends.
  w.community.groups["g-1"] = {
      .id = "g-1", .name = "Team", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  start();
  auto team = service.conversation("g-1");
  ASSERT_TRUE(w.run(team->loadInitial()).value);
  w.community.pushGroupGone("g-1", 2);
  w.settle();
  EXPECT_EQ(team->state().closedReason, ConversationClosure::deleted);
  EXPECT_FALSE(service.groups().byId("g-1"));
}

TEST_F(ServiceTest, SignOutEmptiesEverythingAndDisposeEndsIt) {
  start();
  auto ann = service.conversation("d-ann");
  ASSERT_TRUE(w.run(ann->loadInitial()).value);
  ASSERT_TRUE(w.run(service.signOut()).value);
  EXPECT_TRUE(ann->disposed());
  EXPECT_FALSE(service.myUserId());
  EXPECT_FALSE(service.existing("d-ann"));
  EXPECT_FALSE(w.store.values.count("qvconv.meta"));
  // Nothing is routed while signed out.
  w.community.post("d-ann", "ann", "hi");
  EXPECT_FALSE(service.existing("d-ann"));

  ASSERT_TRUE(w.run(service.dispose()).value);
  // The count is taken after dispose(), so a later snapshot that still published anything would
  // show as growth.
  const auto published = unread.size();
  w.community.pushSnapshot();
  w.settle();
  EXPECT_EQ(unread.size(), published);
  EXPECT_TRUE(service.disposed());
  // A second dispose() must succeed as well.
  ASSERT_TRUE(w.run(service.dispose()).value);
}

}  // namespace
}  // namespace qv::conv
