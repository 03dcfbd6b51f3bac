/*
 * Checks the conversation cache against a store in memory, under virtual time. Tests either put
 * raw records into the store and read them through the cache, or save through the cache and look
 * at the stored text. One meta record holds the owner, the friends and the list of conversation
 * ids, and each conversation has a record of its own. The store's log shows when the cache went to
 * the store and when it answered from memory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversations/testing/conv_world.h"

namespace qv::conv {
namespace {

using nlohmann::json;
using testing::ConvWorld;
using testing::StoreFailure;

// Client id and time are derived from the id, so comparing whole messages also tells them apart by
// those fields.
ChatMessage message(std::int64_t id, std::string text = "hi") {
  return ChatMessage{.id = id,
                     .senderId = "u",
                     .senderName = "U",
                     .clientMsgId = "c" + std::to_string(id),
                     .sentAt = 1000 + id,
                     .payload = bytesOf(text)};
}

// Builds a record in the current format without checking it, so tests can also make ones that
// break the rules.
json recordOf(std::int64_t cursor, std::vector<std::int64_t> ids) {
  json m = json::array();
  for (auto id : ids) m.push_back(json(message(id).toJson()));
  return json{{"v", 2}, {"c", cursor}, {"m", m}};
}

// The two references point into w, which therefore has to be declared first.
struct CacheTest : ::testing::Test {
  ConvWorld w;
  KeyValueConversationCache& cache = w.cache;
  testing::MemoryKeyValueStore& store = w.store;
};

TEST_F(CacheTest, AVersionOneMetaKeepsOwnerAndFriendsAndDropsTheRest) {
  const ConvFriend ann{"u1", "Ann", FriendshipState::accepted, PresenceState::online, 5, "d-1"};
  // Holds good and bad entries side by side: the unreadable friend is dropped without losing Ann,
  // and the 7 among the conversation ids must not stop the clean-up of d-1.
  store.values["qvconv.meta"] = json{
      {"v", 1},
      {"owner", "me"},
      {"friends", json::array({json(ann.toJson()), json("junk")})},
      {"groups", json::array({json{{"c", "g-1"}}})},
      {"convs",
       json::array({"d-1", 7})}}.dump();
  store.values["qvconv.c.d-1"] = recordOf(1, {1}).dump();

  // This first read does the whole conversion: it deletes the old conversation record and writes
  // the meta back as version 2.
  const auto friends = w.run(cache.loadFriends());
  ASSERT_TRUE(friends.value && *friends.value);
  EXPECT_EQ((*friends.value)->friends, std::vector<ConvFriend>{ann});
  EXPECT_EQ(*w.run(cache.owner()).value, std::optional<std::string>("me"));
  EXPECT_FALSE(store.values.count("qvconv.c.d-1"));
  const json meta = json::parse(store.values["qvconv.meta"]);
  EXPECT_EQ(meta["v"], 2);
  EXPECT_FALSE(meta.contains("groups"));
  EXPECT_FALSE(meta.contains("convs"));
  EXPECT_FALSE(*w.run(cache.loadGroups()).value);
  // Served from memory from now on.
  EXPECT_EQ(store.count("read qvconv.meta"), 1);
}

TEST_F(CacheTest, BrokenRecordsLoadAsNothing) {
  json unreadable = recordOf(3, {1, 2});
  unreadable["m"][1]["p"] = "not base64!";
  // Each record breaks one rule. Ids must rise strictly, and the cursor may not lie below the last
  // one: 5 is below 7, while in the two id cases the cursor 3 is high enough, so only the order is
  // at fault.
  const std::pair<const char*, json> cases[] = {
      {"cursor below the last id", recordOf(5, {6, 7})},
      {"repeated ids", recordOf(3, {3, 3})},
      {"descending ids", recordOf(3, {3, 2})},
      {"an unreadable message", unreadable},
      {"another format", json{{"v", 1}, {"c", 1}, {"m", json::array()}}},
      {"messages not a list", json{{"v", 2}, {"c", 1}, {"m", json::object()}}},
      {"cursor not an integer", json{{"v", 2}, {"c", "1"}, {"m", json::array()}}},
  };
  for (const auto& [name, record] : cases) {
    store.values["qvconv.c.d-x"] = record.dump();
    EXPECT_FALSE(*w.run(cache.loadConversation("d-x")).value) << name;
  }
  store.values["qvconv.c.d-x"] = "{not json";
  EXPECT_FALSE(*w.run(cache.loadConversation("d-x")).value);

  // Gaps between ids and a cursor beyond the last message are fine. The same id failed to load
  // just before, so a failed load is not remembered.
  store.values["qvconv.c.d-x"] = recordOf(9, {3, 7}).dump();
  const auto good = *w.run(cache.loadConversation("d-x")).value;
  ASSERT_TRUE(good);
  EXPECT_EQ(good->cursor, 9);
  ASSERT_EQ(good->messages.size(), 2u);
  EXPECT_EQ(good->messages[1], message(7));
}

TEST_F(CacheTest, RecordsAreSharedAcrossLetterCaseAndListedInTheMeta) {
  // The id is lower-cased for the record's key and for the list, so "D-Ab" and "d-aB" meet at
  // "d-ab".
  ASSERT_TRUE(w.run(cache.saveConversation("D-Ab", {message(1), message(2)}, 4)).value);
  const auto loaded = *w.run(cache.loadConversation("d-aB")).value;
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->cursor, 4);
  EXPECT_EQ(json::parse(store.values["qvconv.meta"])["convs"], json::array({"d-ab"}));

  // An empty list deletes the record but keeps the id listed.
  ASSERT_TRUE(w.run(cache.saveConversation("d-ab", {}, 4)).value);
  EXPECT_FALSE(store.values.count("qvconv.c.d-ab"));
  EXPECT_EQ(json::parse(store.values["qvconv.meta"])["convs"], json::array({"d-ab"}));

  // Unlike saving an empty list, deleting also takes the id off the list.
  ASSERT_TRUE(w.run(cache.deleteConversation("D-AB")).value);
  EXPECT_EQ(json::parse(store.values["qvconv.meta"])["convs"], json::array());
}

TEST_F(CacheTest, ClearOnAFailingStoreDeletesWhatItCanThenFails) {
  ASSERT_TRUE(w.run(cache.setOwner("me")).value);
  ASSERT_TRUE(w.run(cache.saveConversation("d-1", {message(1)}, 1)).value);
  ASSERT_TRUE(w.run(cache.saveConversation("d-2", {message(1)}, 1)).value);
  // Only the first conversation's key fails, so the rest shows that clear goes on past the error
  // and reports it at the end.
  store.failing = {"qvconv.c.d-1"};

  const auto cleared = w.run(cache.clear());
  EXPECT_TRUE(cleared.errorAs<StoreFailure>());
  EXPECT_TRUE(store.values.count("qvconv.c.d-1"));
  EXPECT_FALSE(store.values.count("qvconv.c.d-2"));
  EXPECT_FALSE(store.values.count("qvconv.meta"));
  // The meta in memory went too: the next read asks the store again.
  EXPECT_FALSE(*w.run(cache.owner()).value);
  // The first read came with setOwner, the second with the owner call after clear.
  EXPECT_EQ(store.count("read qvconv.meta"), 2);
}

TEST_F(CacheTest, OperationsRunOneAtATimeInCallOrder) {
  // Two writes of the meta started together never interleave their
  // read-modify-write: both changes survive.
  store.slow = &w.scheduler;
  // With the delay set, start returns while the task is still waiting, so the second change is
  // requested before the first has finished.
  auto a = w.start(cache.setOwner("me"));
  auto b = w.start(cache.saveFriends({ConvFriend{"u1", "Ann"}}));
  // Each store operation takes 10 ms; even a read and a write for both changes would need only 40.
  w.advance(std::chrono::milliseconds(100));
  // run advances the time by 0 ms only, so with the delay still on the calls below would not
  // finish.
  store.slow = nullptr;
  ASSERT_TRUE(a->value && b->value);
  const json meta = json::parse(store.values["qvconv.meta"]);
  EXPECT_EQ(meta["owner"], "me");
  EXPECT_EQ(meta["friends"].size(), 1u);

  // A failing write reaches its caller; the meta in memory already holds it.
  store.failing = {"qvconv.meta"};
  EXPECT_TRUE(w.run(cache.setOwner("other")).errorAs<StoreFailure>());
  store.failing.clear();
  // The failed write left "me" in the store, so "other" can only come from memory.
  EXPECT_EQ(*w.run(cache.owner()).value, std::optional<std::string>("other"));
}

}  // namespace
}  // namespace qv::conv
