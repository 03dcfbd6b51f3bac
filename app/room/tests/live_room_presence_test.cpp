/*
 * Feeds JSON answers to the presence object and compares what its callbacks recorded with the
 * expected calls. Tables cover the count, moderation and title rules, while forced unpublish and
 * removal are tested as sequences, because there the earlier answers matter. Most cases build a
 * new rig, so no state leaks from one to the next.
 */
#include <gtest/gtest.h>

#include "room/live_room_presence.h"

namespace qv::room {
namespace {

using nlohmann::json;

// Records each callback. The name has spaces around it while the lists in the tests do not, so a
// match also shows that the name is trimmed. The presence is declared last, after the fields its
// callbacks write to. Those callbacks hold this rig's address, so a rig must stay where it was
// built.
struct Rig {
  explicit Rig(bool listener = false)
      : presence({"client_abcdefgh", " Ana ", listener},
                 {[this](const std::string& m) { removed.push_back(m); }, [this] { ++kicks; },
                  [this](bool p) { permitted.push_back(p); },
                  [this](const std::string& t) { status = t; }}) {}
  std::vector<std::string> removed;
  int kicks = 0;
  std::vector<bool> permitted;
  std::string status;
  LiveRoomPresence presence;
};

TEST(LiveRoomPresence, CountsAndStatus) {
  struct Case {
    json answer;
    std::int64_t count;
  };
  const Case cases[] = {
      {{{"listenersCount", 3}}, 3},       {{{"listenersCount", 0}}, 0},
      {{{"listenersCount", 4.9}}, 4},     {{{"listenersCount", "12"}}, 0},
      {{{"listenersCount", nullptr}}, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Starting from 7 shows that a bad value really resets the count to 0; a fresh object would
    // hold 0 anyway.
    rig.presence.apply({{"listenersCount", 7}});
    rig.presence.apply(c.answer);
    EXPECT_EQ(rig.presence.listenerCount(), c.count) << c.answer.dump();
    EXPECT_EQ(rig.status, "Live \u2022 " + std::to_string(c.count) + " listening");
  }
  Rig listener(true);
  listener.presence.apply({{"listenersCount", 2}});
  EXPECT_EQ(listener.status, "Listening \u2022 2 listening");
  // Malformed answers never throw.
  for (const json& bad :
       {json(nullptr), json::array({1}), json("x"),
        json{{"adminSettings", {{"mutedUsers", 5}, {"soloUsers", "x"}}}}, json{{"status", 3}}}) {
    // A muted list of 5 or a solo list of "x" counts as no list, and a status of 3 is not a block.
    // The same rig takes them all, so the check below also shows that none of them removed the
    // user.
    EXPECT_NO_THROW(listener.presence.apply(bad)) << bad.dump();
  }
  EXPECT_TRUE(listener.removed.empty());
}

TEST(LiveRoomPresence, ModerationDecidesThePermit) {
  struct Case {
    const char* name;
    json admin;
    bool permitted;
  };
  // With "muteAll" and a solo entry for the user, the mute wins. Entries such as 1 or null match
  // no name.
  const Case cases[] = {
      {"open", {{"mutedUsers", json::array()}}, true},
      {"muted", {{"mutedUsers", {"Bo", "Ana"}}}, false},
      {"mute all", {{"muteAll", true}}, false},
      {"mute all beats solo", {{"muteAll", true}, {"soloUsers", {"Ana"}}}, false},
      {"soloed in", {{"soloUsers", {"Ana"}}}, true},
      {"soloed out", {{"soloUsers", {"Bo"}}}, false},
      {"non-text entries", {{"mutedUsers", {1, nullptr}}}, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.presence.apply({{"adminSettings", c.admin}});
    // Comparing the whole vector also checks that one answer makes exactly one call.
    EXPECT_EQ(rig.permitted, std::vector<bool>{c.permitted}) << c.name;
    // The settings are kept as received, not merged with the defaults.
    EXPECT_EQ(rig.presence.adminSettings(), c.admin) << c.name;
  }
}

TEST(LiveRoomPresence, ForcedUnpublishAndRemoval) {
  Rig rig;
  rig.presence.apply({{"forceUnpublish", true}});
  rig.presence.apply({{"forceUnpublish", true}});
  rig.presence.apply({{"forceUnpublish", false}});
  // Three answers give two calls, since the repeated true changes nothing.
  EXPECT_EQ(rig.permitted, (std::vector<bool>{false, true}));

  Rig listener(true);
  listener.presence.apply({{"forceUnpublish", true}});
  // Listeners do not publish, so the flag must not reach them.
  EXPECT_TRUE(listener.permitted.empty());

  rig.presence.apply({{"adminSettings", {{"kickedUsers", {"Ana"}}}}});
  EXPECT_EQ(rig.removed, std::vector<std::string>{kRemovedByHostMessage});
  EXPECT_EQ(rig.kicks, 1);
  EXPECT_FALSE(rig.presence.active());
  // This would report "again" if it were handled; the count below stays at 1.
  rig.presence.apply({{"status", "blocked"}, {"message", "again"}});
  EXPECT_EQ(rig.removed.size(), 1u);  // a removed presence ignores later answers

  Rig blocked;
  blocked.presence.apply({{"status", "blocked"}, {"message", "Host says bye."}});
  EXPECT_EQ(blocked.removed, std::vector<std::string>{"Host says bye."});
  Rig blank;
  blank.presence.apply({{"status", "blocked"}, {"message", ""}});
  // An empty message falls back to the standard text, so the user is never shown a blank notice.
  EXPECT_EQ(blank.removed, std::vector<std::string>{kRemovedByHostMessage});
  EXPECT_EQ(blank.presence.renamed("Mira").name, "Mira");
}

TEST(LivestreamTitle, Reading) {
  struct Case {
    json message;
    std::optional<std::string> title;
  };
  // The dedicated key wins over "title" in a snapshot. A snapshot with neither gives "", which
  // differs from the nullopt of a chat message that has nothing to do with the title.
  const Case cases[] = {
      {{{"type", "snapshot"}, {"livestreamTitle", "Night"}, {"title", "x"}}, "Night"},
      {{{"type", "snapshot"}, {"title", "Day"}}, "Day"},
      {{{"type", "snapshot"}}, ""},
      {{{"type", "livestream-title"}, {"title", 7}}, "7"},
      {{{"type", "chat"}, {"title", "x"}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(livestream_title::fromSocketMessage(c.message), c.title) << c.message.dump();
  }
  EXPECT_EQ(livestream_title::normalize("  "), "");
  // Trimming only decides whether the text is blank; the spaces around a real title stay.
  EXPECT_EQ(livestream_title::normalize(" Show "), " Show ");
}

}  // namespace
}  // namespace qv::room
