/*
 * Checks the outbox, mute and draft documents that ChatDocs keeps in a key-value namespace. The
 * tests write through ChatDocs or put raw documents straight into the namespace, then compare what
 * ChatDocs reports with what is left stored. Time comes from a virtual clock that no test moves,
 * so times relative to now stay exact.
 */
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "conversations/chat_docs.h"
#include "conversations/text_codec.h"

namespace qv::conv {
namespace {

using nlohmann::json;

// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDay = 86'400'000;

// The clock and the namespace are declared before docs, which is built from both; members are
// created in this order.
struct ChatDocsTest : ::testing::Test {
  base::VirtualClock clock;
  MemoryChatDocsNamespace ns;
  ChatDocs docs{ns, clock};
  std::int64_t now() const { return clock.nowMs(); }
};

TEST_F(ChatDocsTest, TheOutboxListsOneConversationOldestFirstAndDropsStaleEntries) {
  // The ids sort differently from the times, so the expected order mm, zz, aa can only come from
  // the times -2000, -1000 and 0.
  docs.put("d-1", OutboxEntry{"zz", bytesOf("second"), now() - 1000});
  docs.put("d-1", OutboxEntry{"aa", bytesOf("third"), now()});
  docs.put("d-1", OutboxEntry{"mm", bytesOf("first"), now() - 2000});
  docs.put("d-2", OutboxEntry{"other", bytesOf("x"), now() - 8 * kDay});
  docs.put("d-1", OutboxEntry{"old", bytesOf("x"), now() - 8 * kDay});
  // "%%%" is not Base64, so this entry can't be decoded. The next one has a good payload but a
  // text where the time belongs.
  ns.set("ob/broken", json{{"c", "d-1"}, {"p", "%%%"}, {"at", now()}});
  ns.set("ob/mistyped", json{{"c", "d-1"}, {"p", "eA=="}, {"at", "now"}});

  // Reading also cleans up, but only within the conversation asked for: the entry of d-2 is just
  // as old as "old" and survives.
  const auto entries = docs.entriesFor("d-1");
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.clientMsgId);
  EXPECT_EQ(ids, (std::vector<std::string>{"mm", "zz", "aa"}));
  EXPECT_EQ(entries[0].payload, bytesOf("first"));
  // Too old and undecodable entries go; another conversation's and a
  // mistyped one stay.
  EXPECT_FALSE(ns.getMap("ob/old"));
  EXPECT_FALSE(ns.getMap("ob/broken"));
  EXPECT_TRUE(ns.getMap("ob/other"));
  EXPECT_TRUE(ns.getMap("ob/mistyped"));

  docs.remove("zz");
  EXPECT_EQ(docs.entriesFor("d-1").size(), 2u);
}

TEST_F(ChatDocsTest, MutesReadTheirEndTime) {
  struct Case {
    const char* name;
    std::optional<json> doc;
    bool muted;
    std::optional<std::int64_t> until;
  };
  // An end time of 0 means muted without end, and a missing or mistyped one is read as 0. A past
  // time ends the mute, yet muteUntil still reports it.
  const Case cases[] = {
      {"no document", std::nullopt, false, std::nullopt},
      {"until 0", json{{"until", 0}}, true, 0},
      {"until missing", json::object(), true, 0},
      {"until mistyped", json{{"until", "soon"}}, true, 0},
      {"until a second ago", json{{"until", now() - 1000}}, false, now() - 1000},
      {"until in a minute", json{{"until", now() + 60000}}, true, now() + 60000},
  };
  for (const auto& c : cases) {
    // Removes the document of the previous case, as the first case needs none at all.
    ns.remove("mute/d-1");
    if (c.doc) ns.set("mute/d-1", *c.doc);
    EXPECT_EQ(docs.isMuted("d-1"), c.muted) << c.name;
    EXPECT_EQ(docs.muteUntil("d-1"), c.until) << c.name;
    EXPECT_EQ(docs.mutedConversations().count("d-1"), c.muted ? 1u : 0u) << c.name;
  }
  docs.setMuted("d-2", true);
  EXPECT_EQ(ns.getMap("mute/d-2"), json({{"until", 0}}));
  docs.setMuted("d-2", false);
  EXPECT_FALSE(ns.getMap("mute/d-2"));
}

TEST_F(ChatDocsTest, DraftsAndChangeRouting) {
  std::vector<std::string> drafts;
  std::vector<KeySet> muteSets;
  int muteEvents = 0;
  auto a = docs.draftChanges().subscribe([&](const std::string& id) { drafts.push_back(id); });
  auto b = docs.muteKeyChanges().subscribe([&](const KeySet& s) { muteSets.push_back(s); });
  auto c = docs.mutesChanged().subscribe([&] { ++muteEvents; });

  docs.setDraft("d-1", "hello");
  EXPECT_EQ(docs.draftOf("d-1"), std::optional<std::string>("hello"));
  docs.setDraft("d-1", std::string(2049, 'x'));  // too long: the old draft stays
  EXPECT_EQ(docs.draftOf("d-1"), std::optional<std::string>("hello"));
  docs.setDraft("d-1", "");
  EXPECT_FALSE(docs.draftOf("d-1"));
  // Two events for three calls: the text that was refused for its length announces nothing.
  EXPECT_EQ(drafts, (std::vector<std::string>{"d-1", "d-1"}));
  // An empty text put directly into the namespace also reads as no draft.
  ns.set("draft/d-2", "");
  EXPECT_FALSE(docs.draftOf("d-2"));

  // One remote batch with two mutes arrives as a single key set holding both ids, without the
  // "mute/" prefix, while mutesChanged fires twice.
  ns.applyRemote({{"mute/a", json{{"until", 0}}}, {"mute/b", json{{"until", 0}}}});
  EXPECT_EQ(muteSets, (std::vector<KeySet>{{"a", "b"}}));
  EXPECT_EQ(muteEvents, 2);

  docs.dispose();
  // After dispose a remote change no longer reaches the subscribers, so the count stays at 2.
  ns.applyRemote({{"mute/c", json{{"until", 0}}}});
  EXPECT_EQ(muteEvents, 2);
}

}  // namespace
}  // namespace qv::conv
