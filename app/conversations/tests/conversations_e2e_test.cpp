// One account's conversations over a real connection to the fake community
// server on loopback.
#include <gtest/gtest.h>

#include "calls/call_controller.h"
#include "conversations/conversation_repository.h"
#include "conversations/conversations_service.h"
#include "conversations/testing/memory_key_value_store.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "friends/friends_repository.h"

namespace qv::conv {
namespace {

using proto::ProtoStr;
using v2::testing::finish;

// The fake community and the store belong to the fixture, so a test can look at both ends. Base
// SetUp runs first, and the community is filled before it is served.
struct ConversationsE2eTest : v2::testing::E2eTest {
  void SetUp() override {
    v2::testing::E2eTest::SetUp();
    community.selfId = "me";
    community.friends = {proto::Friend{.userId = ProtoStr::of("ann"),
                                       .name = ProtoStr::of("Ann"),
                                       .convId = ProtoStr::of("d-ann")}};
    for (int i = 0; i < 3; ++i) community.post("d-ann", "ann", "hello " + std::to_string(i));
    // Matches the three posts above: last id 3 and nothing read, hence 3 unread.
    community.summaries = {proto::ConvUnread{
        .convId = ProtoStr::of("d-ann"), .unread = 3, .lastId = 3, .readUpTo = 0}};
    tools::serveConvCommunity(server, community);
  }

  v2::testing::ConvFakeCommunity community;
  testing::MemoryKeyValueStore store;
  // Declared after store, because members are built in order and the cache is constructed on it.
  KeyValueConversationCache cache{store, "qvconv", scheduler};
};

TEST_F(ConversationsE2eTest, SnapshotHistoryChangesAndARing) {
  v2::ConversationsClient client(*connection);
  ConversationsService service(cache, client, scheduler, clock);
  ASSERT_TRUE(finish(service.start()).value);
  // The end of start() does not mean the snapshot has arrived, so the test polls for synced before
  // it reads the counts.
  ASSERT_TRUE(eventually([&] { return service.friends().state().synced; }));
  EXPECT_EQ(service.unreadByConversation(), (UnreadMap{{"d-ann", 3}}));

  auto ann = service.conversation("d-ann");
  ASSERT_TRUE(finish(ann->loadInitial()).value);
  ASSERT_EQ(ann->messages().size(), 3u);
  EXPECT_EQ(ann->messages()[0].text(), "hello 0");
  ASSERT_TRUE(finish(ann->markRead()).value);
  EXPECT_TRUE(service.unreadByConversation().empty());
  EXPECT_EQ(community.conversations["d-ann"].readUpTo, 3u);

  const auto sent = finish(ann->sendText("hi Ann"));
  ASSERT_TRUE(sent.value);
  // The seeded posts hold ids 1 to 3, so the sent one gets 4, which edit and deleteMessage use
  // below.
  EXPECT_EQ(sent.value->id, 4);
  ASSERT_TRUE(eventually([&] { return ann->messages().size() == 4; }));
  EXPECT_TRUE(ann->state().items.back().isMine);

  ASSERT_TRUE(finish(ann->edit(4, "hi, Ann")).value);
  EXPECT_EQ(ann->messages().back().text(), "hi, Ann");
  EXPECT_EQ(community.conversations["d-ann"].messages.back().payload, "hi, Ann");
  // Deleting marks the message and keeps its place, so four messages remain and the next post
  // makes five.
  ASSERT_TRUE(finish(ann->deleteMessage(4)).value);
  EXPECT_TRUE(ann->messages().back().deleted);

  // Ann writes again; the push reaches the open conversation.
  community.post("d-ann", "ann", "are you there?");
  ASSERT_TRUE(eventually([&] { return ann->messages().size() == 5; }));
  // Messages 1 to 3 were marked read and 4 is the account's own, so only the new one counts.
  EXPECT_EQ(ann->state().unread, 1);

  calls::CallController& calls = service.calls();
  const auto rung = finish(calls.ring("d-ann"));
  ASSERT_TRUE(rung.value);
  EXPECT_EQ(calls.state().phase, calls::CallPhase::ringingOut);
  EXPECT_TRUE(calls.state().local);
  // The call turns active only through this event, which must carry the id that ring() returned.
  community.pushCallEvent(1, rung.value->id);  // accepted
  ASSERT_TRUE(eventually([&] { return calls.state().phase == calls::CallPhase::active; }));
  ASSERT_TRUE(finish(calls.hangup()).value);
  EXPECT_EQ(community.callLog.back(), "hangup " + rung.value->id);

  // The service goes before the client it was built on.
  finish(service.dispose());
  finish(client.dispose());
}

}  // namespace
}  // namespace qv::conv
