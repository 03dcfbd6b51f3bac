// The friends session and the open chats over the real conversations
// service, the conversations client and the fake community on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "conversations/conversations_service.h"
#include "feature_clients/conv_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "friends/friends_repository.h"
#include "persistence/app_persistence.h"
#include "social/friends_session.h"
#include "social/open_chats.h"

namespace qv::chats {
namespace {

using proto::ProtoStr;
using v2::testing::finish;

// The plain store in memory, recording what changed; reads of some keys fail.
class Plain final : public persistence::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // Thrown inside a coroutine, so the caller meets it when it awaits the task. Failed and
    // successful reads leave no entry in the log.
    if (failReads.count(key)) throw std::runtime_error("read refused");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The key is logged without its value, so at() can compare the order of operations; values
    // holds the content.
    log.push_back("write " + key);
    values[key] = std::move(value);
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    log.push_back("remove " + key);
    values.erase(key);
    co_return;
  }
  // Index of the first entry of the log, or -1.
  int at(const std::string& entry) const {
    // A later repeat of the same entry isn't seen, so tests clear the log before they look at a
    // new phase.
    auto it = std::find(log.begin(), log.end(), entry);
    return it == log.end() ? -1 : static_cast<int>(it - log.begin());
  }
  std::map<std::string, std::string> values;
  std::set<std::string> failReads;
  std::vector<std::string> log;
};

// State 0 is used here for friends with a conversation. State 1 with an empty conversation, as for
// "cy", is counted as a request by the session.
proto::Friend friendRecord(const char* id, const char* conv, uint8_t state = 0) {
  return proto::Friend{.userId = ProtoStr::of(id),
                       .name = ProtoStr::of(id),
                       .state = state,
                       .convId = ProtoStr::of(conv)};
}
proto::ConvUnread unread(const char* conv, uint32_t count) {
  return proto::ConvUnread{.convId = ProtoStr::of(conv), .unread = count, .lastId = count};
}

struct FriendsSessionTest : v2::testing::E2eTest {
  void SetUp() override {
    // The base fixture comes first, as the server and the connection used below belong to it.
    v2::testing::E2eTest::SetUp();
    community.selfId = "me";
    community.friends = {friendRecord("ann", "d-ann"), friendRecord("bob", "d-bob"),
                         friendRecord("cy", "", 1)};
    tools::serveConvCommunity(server, community);
    client = std::make_unique<v2::ConversationsClient>(*connection);
  }
  void TearDown() override {
    // Goes from user to used: the session may hold a service that works through the client, and
    // the client works over the connection. One test has already disposed the session by now, so
    // dispose() has to accept a second call.
    finish(session.dispose());
    finish(client->dispose());
    v2::testing::E2eTest::TearDown();
  }
  // Waits until the binding has been applied. Tests that need overlapping requests call
  // session.bind() themselves.
  void bind(std::optional<std::string> account, conv::ConversationsTransport* c) {
    finish(session.bind(std::move(account), c));
  }

  v2::testing::ConvFakeCommunity community;
  // Declared before the session, which is built on it.
  Plain plain;
  FriendsSession session{plain, scheduler, clock};
  std::unique_ptr<v2::ConversationsClient> client;
};

TEST_F(FriendsSessionTest, BindingsApplyInOrderAndWipeOnAnotherAccount) {
  int notes = 0;
  auto sub = session.listen([&] { ++notes; });
  // Requested together: they still apply one after the other.
  auto a = session.bind("A", client.get());
  auto again = session.bind("A", client.get());
  finish(std::move(a));
  finish(std::move(again));
  ASSERT_NE(session.service(), nullptr);
  EXPECT_TRUE(session.service()->started());
  EXPECT_EQ(plain.values[FriendsSession::kAccountKey], "A");
  // Kept to compare identity: the same pointer after another bind to "A" shows that the service
  // wasn't built anew.
  auto* first = session.service();
  const int notesAfterA = notes;
  bind("A", client.get());
  EXPECT_EQ(session.service(), first);  // nothing to do
  EXPECT_EQ(notes, notesAfterA);
  // No account was stored before this first binding, so there was no reason to wipe the cache.
  EXPECT_EQ(plain.at("remove qvconv.meta"), -1);

  // From here the log holds just what the change to "B" does.
  plain.log.clear();
  bind("B", client.get());
  ASSERT_NE(session.service(), nullptr);
  EXPECT_EQ(session.account(), "B");
  // A's cache and stored account went before B's was written.
  const int wiped = plain.at("remove qvconv.account");
  ASSERT_GE(wiped, 0);
  // The cache goes before the account key. In the other order, a stop between the two would leave
  // A's cache with no stored account, and a cache without an account is kept, so the next account
  // would inherit it.
  EXPECT_LT(plain.at("remove qvconv.meta"), wiped);
  // Needed beside the comparison above, since a missing entry gives -1, which would also be less
  // than wiped.
  EXPECT_GE(plain.at("remove qvconv.meta"), 0);
  EXPECT_LT(wiped, plain.at("write qvconv.account"));
  EXPECT_EQ(plain.values[FriendsSession::kAccountKey], "B");

  // No account means signing out: the service goes and the stored account is removed, unlike on
  // dispose().
  bind(std::nullopt, nullptr);
  EXPECT_EQ(session.service(), nullptr);
  EXPECT_FALSE(session.account());
  // Uses count() because operator[] would insert the key it is looking for.
  EXPECT_EQ(plain.values.count(FriendsSession::kAccountKey), 0u);
}

TEST_F(FriendsSessionTest, StoredAccountDecidesWhetherTheCacheSurvives) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool readFails;
    bool cleared;
  };
  // The cache is dropped when the stored account differs or can't be read. An unreadable one is
  // treated as another account even though the store holds "A", as nothing proves whose cache it
  // is. With none stored the cache is kept.
  const Case cases[] = {
      {"same account", "A", false, false},
      {"none stored", std::nullopt, false, false},
      {"another account", "Z", false, true},
      {"unreadable", "A", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plain store;
    if (c.stored) store.values[FriendsSession::kAccountKey] = *c.stored;
    // Stands for a cache left by an earlier run.
    store.values["qvconv.meta"] = "{}";
    if (c.readFails) store.failReads.insert(FriendsSession::kAccountKey);
    FriendsSession s(store, scheduler, clock);

    // Known account, no connection yet: remembered without a service.
    finish(s.bind("A", nullptr));
    // Binding without a connection still sets the account. The binding with the client that
    // follows creates the service.
    EXPECT_EQ(s.account(), "A");
    EXPECT_EQ(s.service(), nullptr);

    finish(s.bind("A", client.get()));
    ASSERT_NE(s.service(), nullptr);
    // Stays -1 when the cache was kept, which the next check turns into a yes or no.
    const int cleared = store.at("remove qvconv.meta");
    EXPECT_EQ(cleared >= 0, c.cleared);
    if (c.cleared) {
      EXPECT_LT(cleared, store.at("write qvconv.account"));
    }
    EXPECT_EQ(store.values[FriendsSession::kAccountKey], "A");
    // The session uses the store of this round, so it has to be finished before both leave scope.
    finish(s.dispose());
  }
}

TEST_F(FriendsSessionTest, UnreadCountsLinesNotExcludedAndRequests) {
  community.summaries = {unread("d-ann", 3), unread("d-bob", 2)};
  bind("A", client.get());
  // 3 lines from Ann, 2 from Bob and 1 for the request from "cy" make 6. The summaries arrive over
  // the connection, hence the wait.
  ASSERT_TRUE(eventually([&] { return session.unreadCount().value() == 6; }));

  int heard = 0;
  auto sub = session.unreadCount().listen([&] { ++heard; });
  // Muting takes Bob's 2 lines out of the 6. The set comes from a function, so the session can ask
  // for it again at a recount.
  session.setMuted([] { return std::set<std::string>{"d-bob"}; });
  EXPECT_EQ(session.unreadCount().value(), 4);  // 3 + 1 request, at once
  EXPECT_EQ(heard, 1);
  // The set is still the same, so the total stays 4 and listeners aren't called.
  session.recountUnread();
  EXPECT_EQ(heard, 1);  // no change, no news

  bind(std::nullopt, nullptr);
  EXPECT_EQ(session.unreadCount().value(), 0);
}

TEST_F(FriendsSessionTest, DisposedSessionIgnoresBindings) {
  bind("A", client.get());
  finish(session.dispose());
  EXPECT_EQ(session.service(), nullptr);
  bind("B", client.get());
  EXPECT_EQ(session.service(), nullptr);
  // Disposing keeps the stored account, so the next binding to "A" can keep its cache. The ignored
  // binding to "B" must not replace it either.
  EXPECT_EQ(plain.values[FriendsSession::kAccountKey], "A");  // not signed out
}

TEST_F(FriendsSessionTest, UnreadLinesOpenTheirChats) {
  community.friends.push_back(friendRecord("eve", "d-eve"));
  community.groups["g-1"] = {
      .id = "g-1", .name = "Crew", .ownerId = "me", .members = {{"me", 2}, {"ann", 0}}};
  // One line for each case: Eve's chat is held back by the predicate below, the group opens its
  // chat, and "d-unknown" belongs to no friend or group, so it opens nothing.
  community.summaries = {unread("d-eve", 1), unread("g-1", 2), unread("d-unknown", 1)};
  bind("A", client.get());
  ASSERT_TRUE(eventually([&] { return session.service()->unreadByConversation().size() == 3; }));

  OpenChats chats(plain);
  // Opened before the watch starts, so it keeps the first place and chats opened by unread lines
  // follow it.
  chats.open("bob");
  auto watch =
      chats.watchUnread(*session.service(), [](const std::string& id) { return id == "eve"; });
  // Group chats carry the "g:" prefix in front of the conversation id, while friends appear under
  // their user id.
  EXPECT_EQ(chats.ids(), (std::vector<std::string>{"bob", "g:g-1"}));

  // A line from Ann, whose chat was closed, opens it again.
  community.pushReadState("d-ann", 0, 1);
  ASSERT_TRUE(eventually([&] { return chats.ids().size() == 3; }));
  EXPECT_EQ(chats.ids().back(), "ann");
}

TEST(OpenChats, LoadOpenCloseClear) {
  base::QtScheduler scheduler;
  Plain plain;
  // Holds a repeated key and a number. Loading drops both and keeps the order of the rest.
  plain.values[OpenChats::kStoreKey] = R"(["ann","g:c1","ann",7])";
  OpenChats chats(plain);
  int notes = 0;
  auto sub = chats.listen([&] { ++notes; });
  v2::testing::finish(chats.load());
  EXPECT_EQ(chats.ids(), (std::vector<std::string>{"ann", "g:c1"}));

  chats.open("ann");  // already open: keeps its place, saves nothing
  // Closing a chat that isn't open changes nothing and so must not save.
  chats.close("zed");
  EXPECT_EQ(plain.at("write qvconv.open"), -1);
  chats.open("bob");
  chats.close("ann");
  EXPECT_EQ(chats.ids(), (std::vector<std::string>{"g:c1", "bob"}));
  // Saving isn't awaited by open() and close(), so the test polls until the last state has reached
  // the store.
  ASSERT_TRUE(v2::testing::E2eTest::eventually(
      [&] { return plain.values[OpenChats::kStoreKey] == R"(["g:c1","bob"])"; }));

  const int before = notes;
  v2::testing::finish(chats.clear());
  EXPECT_TRUE(chats.ids().empty());
  // Clearing two chats is announced once, not once for each chat.
  EXPECT_EQ(notes, before + 1);
  EXPECT_EQ(plain.values.count(OpenChats::kStoreKey), 0u);
  // The key is put back by hand, so an empty result shows that load() itself ignores the store
  // after clear(), not that there was nothing to find.
  plain.values[OpenChats::kStoreKey] = R"(["ann"])";
  v2::testing::finish(chats.load());
  EXPECT_TRUE(chats.ids().empty());  // the previous account's keys stay away

  // Text that isn't JSON, JSON that isn't a list, and a list without a single string: each has to
  // load as no open chats.
  for (const char* bad : {"not json", R"({"a":1})", "[1,2]"}) {
    Plain other;
    other.values[OpenChats::kStoreKey] = bad;
    OpenChats fresh(other);
    v2::testing::finish(fresh.load());
    EXPECT_TRUE(fresh.ids().empty()) << bad;
  }
  // The two helpers have to undo each other, or a group's key would lead to the wrong
  // conversation.
  EXPECT_EQ(OpenChats::convOfGroupKey(OpenChats::groupKey("c9")), "c9");
}

}  // namespace
}  // namespace qv::chats
