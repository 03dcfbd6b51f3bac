// The reader feed maps: keys in order, defaults, reactions of others only
// with process-wide ids and their seeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/live_tap_mapper.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"

namespace qv::chat {
namespace {

using proto::ProtoStr;

// Returns the keys in the map's own order, so comparing the result with a vector checks the order
// as well as the set of keys.
std::vector<std::string> keysOf(const TapMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

proto::ReaderLine line(const std::string& id, bool words) {
  proto::ReaderLine l;
  l.source = ProtoStr::of("script");
  l.text = ProtoStr::of("Hello there");
  l.lineId = ProtoStr::of(id);
  l.revision = 3;
  l.updatedAt = 1700000000123;
  l.displayAt = 1700000000456;
  if (words) {
    proto::ReaderWord w;
    w.id = ProtoStr::of("w1");
    w.text = ProtoStr::of("Hello");
    w.at = 1.5;
    l.words = proto::List<proto::ReaderWord>{w};
  }
  return l;
}

// The same line is mapped with and without words: the six base keys are compared exactly, so an
// empty "words" entry would fail the first check.
TEST(LiveTapMapper, ReaderLineKeysInOrderWithWordsOnlyWhenCarried) {
  EXPECT_EQ(
      keysOf(LiveTapMapper::readerLine(line("l1", false))),
      (std::vector<std::string>{"source", "text", "lineId", "revision", "updatedAt", "displayAt"}));
  const TapMap withWords = LiveTapMapper::readerLine(line("l1", true));
  ASSERT_TRUE(withWords.contains("words"));
  // Comparing the dumped text also fixes the key order inside a word and the number format of
  // "at".
  EXPECT_EQ(withWords["words"][0].dump(), R"({"id":"w1","text":"Hello","at":1.5})");
  EXPECT_EQ(withWords["updatedAt"], 1700000000123);
}

// The bare snapshot shows which keys are present even with nothing to fill them; the full one
// shows where the optional keys are inserted.
TEST(LiveTapMapper, SnapshotMapKeysDefaultsAndCurrentLineAtTheTop) {
  proto::LiveSnapshot bare;
  bare.epoch = 42;
  bare.serverNow = 99;
  const TapMap plain = LiveTapMapper::snapshot(bare);
  EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"type", "livestreamTitle", "title", "epoch",
                                                     "serverNow", "updates", "reactions"}));
  EXPECT_EQ(plain["type"], "snapshot");
  EXPECT_EQ(plain["title"], "");
  // The epoch goes out as text, while the line times stay numbers.
  EXPECT_EQ(plain["epoch"], "42");

  proto::LiveSnapshot full;
  full.title = ProtoStr::of("Night show");
  // The current line's keys are spread into the top level between "serverNow" and "updates", not
  // nested under a key of their own.
  full.readerLine = line("now", false);
  full.updates = proto::List<proto::ReaderLine>{line("u1", true)};
  full.readerSettings = ProtoStr::of(R"({"speed":2})");
  // Text that doesn't parse drops its key: "show" is missing from the expected list, while the
  // valid settings become an object under "settings".
  full.show = ProtoStr::of("not json");
  const TapMap map = LiveTapMapper::snapshot(full);
  EXPECT_EQ(keysOf(map),
            (std::vector<std::string>{"type", "livestreamTitle", "title", "epoch", "serverNow",
                                      "source", "text", "lineId", "revision", "updatedAt",
                                      "displayAt", "updates", "settings", "reactions"}));
  EXPECT_EQ(map["lineId"], "now");
  EXPECT_EQ(map["livestreamTitle"], "Night show");
  EXPECT_EQ(map["updates"][0]["lineId"], "u1");
  EXPECT_EQ(map["settings"]["speed"], 2);
}

TEST(LiveTapMapper, JsonGivesNoneForEmptyMalformedOrTooDeepText) {
  EXPECT_FALSE(LiveTapMapper::json(""));
  EXPECT_FALSE(LiveTapMapper::json("{oops"));
  // One hundred nested arrays, all closed, are well-formed JSON, so it is the depth limit that
  // rejects them and not a syntax error.
  EXPECT_FALSE(LiveTapMapper::json(std::string(100, '[') + std::string(100, ']')));
  EXPECT_EQ(LiveTapMapper::json("[1,2]")->dump(), "[1,2]");
}

// 0.25 and 0.75 are exact in binary, so they survive the step from float to double and can be
// compared with equality.
proto::Reaction reaction(const std::string& from, std::uint64_t at) {
  proto::Reaction r;
  r.kind = 1;
  r.x = 0.25f;
  r.y = 0.75f;
  r.lineId = ProtoStr::of("l1");
  r.user = ProtoStr::of(from + " name");
  r.at = at;
  r.clientId = ProtoStr::of(from);
  return r;
}

// The user goes by two ids here, "me" and "hb-me", and both are left out: of the four reactions,
// those of bob and eve remain.
TEST(LiveTapMapper, ReactionsLeaveOwnOutAndTakeConsecutiveIdsWithTheirSeeds) {
  EXPECT_EQ(LiveTapMapper::seedOf(1), 506952113u);
  const proto::List<proto::Reaction> burst{reaction("me", 1), reaction("bob", 2),
                                           reaction("hb-me", 3), reaction("eve", 4)};
  const TapMap first = LiveTapMapper::reactions(burst, {"me", "hb-me"});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(keysOf(first[0]), (std::vector<std::string>{"id", "at", "x", "y", "seed"}));
  EXPECT_EQ(first[0]["at"], 2);
  EXPECT_EQ(first[0]["x"], 0.25);
  const auto id = first[0]["id"].get<std::uint64_t>();
  // Ids are compared with the first one drawn, not with a constant, because the counter is shared
  // by the whole process and other tests may have advanced it.
  EXPECT_EQ(first[1]["id"], id + 1);
  for (const auto& r : first) EXPECT_EQ(r["seed"], LiveTapMapper::seedOf(r["id"]));
  EXPECT_TRUE(
      LiveTapMapper::reactions(proto::List<proto::Reaction>{reaction("me", 5)}, {"me"}).empty());
  // The first burst took id and id + 1. The burst made up of the user's own reaction took none, so
  // the next one drawn is id + 2.
  EXPECT_EQ(LiveTapMapper::reactions(burst, {})[0]["id"], id + 2);
}

}  // namespace
}  // namespace qv::chat
