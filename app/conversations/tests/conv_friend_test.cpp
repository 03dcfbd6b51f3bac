/*
 * Checks the stored JSON forms of friends and groups: the order of their keys, what survives a
 * round trip and what is refused on reading. Two samples with every field set are the basis. The
 * rules differ by field, since some broken values spoil the whole record while others fall back to
 * a default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "conversations/conv_friend.h"
#include "conversations/tests/json_keys.h"

namespace qv::conv {
namespace {

using nlohmann::json;

ConvFriend friendSample() {
  return {"u1", "Ann", FriendshipState::incoming, PresenceState::away, 1234, "d-u1"};
}

GroupInfo groupSample() {
  GroupInfo g;
  g.id = "g-1";
  g.name = "Team";
  g.ownerId = "u1";
  g.myRole = GroupRole::admin;
  g.stamp = 55;
  // Agrees with the two members listed below, but is stored under its own key and stays when the
  // list is unknown.
  g.memberCount = 2;
  g.members =
      std::vector<GroupMember>{{"u1", "Ann", GroupRole::owner}, {"me", "Me", GroupRole::admin}};
  g.memberLimit = 40;
  return g;
}

TEST(ConvFriendJson, RoundTripsInKeyOrder) {
  const auto j = friendSample().toJson();
  // Written order, not sorted; the enums are stored as numbers, here incoming as 1 and away as 2.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"u", "n", "s", "p", "l", "c"}));
  EXPECT_EQ(j["s"], 1);
  EXPECT_EQ(j["p"], 2);
  EXPECT_EQ(ConvFriend::fromJson(json::parse(j.dump())), friendSample());
  EXPECT_EQ(friendSample().toString(),
            "ConvFriend(u1, FriendshipState.incoming, PresenceState.away)");
}

TEST(ConvFriendJson, RefusesWhatItCannotRead) {
  const json base = json::parse(friendSample().toJson().dump());
  // Each change breaks one thing: an enum number outside its range on either side, a number given
  // as text, a missing key, a null id, and a value that is no object. None of them has a default
  // to fall back on.
  const std::function<void(json&)> changes[] = {
      [](json& j) { j["s"] = 3; },       [](json& j) { j["p"] = -1; },
      [](json& j) { j["l"] = "12"; },    [](json& j) { j.erase("c"); },
      [](json& j) { j["u"] = nullptr; }, [](json& j) { j = "u1"; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    json j = base;
    changes[i](j);
    EXPECT_FALSE(ConvFriend::fromJson(j)) << i;
  }
}

TEST(GroupInfoJson, RoundTripsWithAndWithoutMembers) {
  const auto j = groupSample().toJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"c", "n", "o", "r", "t", "k", "x", "m"}));
  EXPECT_EQ(keysOf(j["m"][0]), (std::vector<std::string>{"u", "n", "r"}));
  const auto back = GroupInfo::fromJson(json::parse(j.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, groupSample());
  // Checked separately because equality of groups leaves the limit out, so the comparison above
  // would not notice its loss.
  EXPECT_EQ(back->memberLimit, 40);

  GroupInfo unknown = groupSample();
  // Members that are not known are left out of the JSON and read back as none.
  unknown.members.reset();
  const auto noMembers = unknown.toJson();
  EXPECT_FALSE(noMembers.contains("m"));
  EXPECT_EQ(GroupInfo::fromJson(noMembers)->members, std::nullopt);

  GroupInfo empty = groupSample();
  // An empty list is different from an unknown one and has to survive as an empty list.
  empty.members = std::vector<GroupMember>{};
  EXPECT_EQ(GroupInfo::fromJson(empty.toJson())->members, std::vector<GroupMember>{});
}

TEST(GroupInfoJson, ReadingRules) {
  const json base = json::parse(groupSample().toJson().dump());
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool readable;
    int memberLimit;
    bool hasMembers;
  };
  // A members value that is not a list only makes the members unknown, but a list with one bad
  // entry refuses the group. A limit that is missing or mistyped becomes 100, while a stored 0 is
  // kept as it is.
  const Case cases[] = {
      {"one unreadable member spoils the group", [](json& j) { j["m"][1]["r"] = 5; }, false, 0,
       false},
      {"members not a list", [](json& j) { j["m"] = "x"; }, true, 40, false},
      {"no limit", [](json& j) { j.erase("x"); }, true, 100, true},
      {"limit 0 kept", [](json& j) { j["x"] = 0; }, true, 0, true},
      {"limit as text", [](json& j) { j["x"] = "9"; }, true, 100, true},
      {"role 3", [](json& j) { j["r"] = 3; }, false, 0, false},
      {"count missing", [](json& j) { j.erase("k"); }, false, 0, false},
  };
  for (const auto& c : cases) {
    json j = base;
    c.change(j);
    const auto g = GroupInfo::fromJson(j);
    ASSERT_EQ(g.has_value(), c.readable) << c.name;
    // For refused cases the limit and member columns are only fillers and are not compared.
    if (!g) continue;
    EXPECT_EQ(g->memberLimit, c.memberLimit) << c.name;
    EXPECT_EQ(g->members.has_value(), c.hasMembers) << c.name;
  }
}

TEST(GroupInfo, EqualityAndHashIgnoreTheLimitButNotTheMembers) {
  GroupInfo a = groupSample();
  GroupInfo b = groupSample();
  // The limits are now 40 and 7, yet the groups must be equal and, as unordered containers require
  // of equal keys, hash alike.
  b.memberLimit = 7;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<GroupInfo>{}(a), std::hash<GroupInfo>{}(b));
  b.members.reset();
  EXPECT_NE(a, b);
  // With both lists unknown the groups are equal again, although the limits still differ.
  a.members.reset();
  EXPECT_EQ(a, b);
  EXPECT_EQ(groupSample().toString(), "GroupInfo(g-1, \"Team\", GroupRole.admin, 2 members)");
}

}  // namespace
}  // namespace qv::conv
