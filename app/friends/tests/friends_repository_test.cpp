/*
 * Checks how `FriendsRepository` and `GroupsRepository` merge their sources: the cache, full
 * snapshots, single pushes and the answers to their own requests. Both repositories share the
 * cache, client and scheduler of one `ConvWorld`, and their announcements go into one log, so a
 * test can compare order as well as content. Saving runs in the background, so tests that look at
 * the store let the world settle or advance its time first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversations/testing/conv_world.h"
#include "friends/friends_repository.h"

namespace qv::friends {
namespace {

using namespace std::chrono_literals;
using conv::ConvSnapshot;
using conv::FriendshipState;
using conv::GroupGoneReason;
using conv::GroupMember;
using conv::testing::ConvWorld;

// The last field is the conversation id that `byConvId` looks up: u3 gets "d-u3".
ConvFriend person(std::string id, std::string name,
                  FriendshipState state = FriendshipState::accepted) {
  return ConvFriend{id, name, state, conv::PresenceState::online, 0, "d-" + id};
}

// `members` stays unset, as in an announcement that gives the count but not the list.
GroupInfo group(std::string id, int members, std::string owner = "me") {
  return GroupInfo{.id = id, .name = "G " + id, .ownerId = owner, .memberCount = members};
}

struct FriendsTest : ::testing::Test {
  // Order matters: the repositories are built from `w` and their callbacks write to `log`, so both
  // come first. The subscriptions are declared last and therefore end first.
  ConvWorld w;
  std::vector<std::string> log;  // what the repositories announced, in order
  FriendsRepository friends{w.cache, *w.client, w.scheduler};
  GroupsRepository groups{w.cache,
                          [this](const std::string& id) { log.push_back("changed " + id); },
                          [this](const std::string& id, GroupGoneReason r) {
                            log.push_back("gone " + id + " " + std::string(conv::toString(r)));
                          },
                          *w.client, w.scheduler};
  base::Subscription friendSub = friends.changes().subscribe([this](const FriendsState& s) {
    log.push_back("friends " + std::to_string(s.friends.size()));
  });
  base::Subscription groupSub = groups.changes().subscribe(
      [this](const GroupsState& s) { log.push_back("groups " + std::to_string(s.groups.size())); });

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : friends.state().friends) out.push_back(f.name + "/" + f.userId);
    return out;
  }
};

TEST_F(FriendsTest, FriendsListByNameWithoutCaseThenById) {
  ConvSnapshot s;
  s.friends = {person("u3", "bob"), person("u2", "Ann"), person("u1", "Alice"),
               person("u0", "Ann", FriendshipState::incoming)};
  friends.applySnapshot(s);
  // The two Anns tie on name, so the id puts u0 before u2. The incoming request is sorted in with
  // the accepted friends; `incoming()` and `accepted()` split them into 1 and 3.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alice/u1", "Ann/u0", "Ann/u2", "bob/u3"}));
  const FriendsState state = friends.state();
  EXPECT_TRUE(state.loaded && state.synced);
  EXPECT_EQ(state.incoming().size(), 1u);
  EXPECT_EQ(state.accepted().size(), 3u);
  EXPECT_EQ(state.byConvId("d-u3")->name, "bob");
  EXPECT_FALSE(state.byConvId(""));
}

TEST_F(FriendsTest, PushesChangeTheListAndAnUnknownRemovalChangesNothing) {
  // The flag says whether the person is removed. With false, a known id is replaced and not added
  // twice.
  friends.applyUpdate({person("u1", "Ann"), false});
  friends.applyUpdate({person("u1", "Ann B"), false});
  EXPECT_EQ(names(), std::vector<std::string>{"Ann B/u1"});
  w.settle();
  // Counted after settling, so that saves from the two pushes above cannot be mistaken for one
  // caused by the unknown removal.
  const int saves = w.store.count("write qvconv.meta");
  log.clear();
  friends.applyUpdate({person("nobody", "X"), true});
  w.settle();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(w.store.count("write qvconv.meta"), saves);
  // The id alone decides a removal; the empty name plays no part.
  friends.applyUpdate({person("u1", ""), true});
  EXPECT_TRUE(names().empty());
}

TEST_F(FriendsTest, ASnapshotWinsOverACacheReadStillUnderWay) {
  ConvSnapshot cached;
  cached.friends = {person("old", "Old")};
  // Saved while the store is still fast; only the read below is to be slow.
  ASSERT_TRUE(w.run(w.cache.saveFriends(cached.friends)).value);
  w.store.slow = &w.scheduler;
  // Started but not waited for: the snapshot arrives before the read ends, and the older "old"
  // entry must not replace or join it.
  auto loading = w.start(friends.loadFromCache());
  ConvSnapshot fresh;
  fresh.friends = {person("new", "New")};
  friends.applySnapshot(fresh);
  w.advance(100ms);
  ASSERT_TRUE(loading->value);
  EXPECT_EQ(names(), std::vector<std::string>{"New/new"});
}

TEST_F(FriendsTest, ChangesDuringASaveLeadToOneMorePass) {
  w.store.slow = &w.scheduler;
  for (int i = 0; i < 4; ++i) friends.applyUpdate({person("u" + std::to_string(i), "N"), false});
  w.advance(200ms);
  // Four pushes cost two writes: one already under way, and one for whatever changed during it.
  // The second must hold the final state, hence the four friends read back.
  EXPECT_EQ(w.store.count("write qvconv.meta"), 2);
  const auto saved = w.run(w.cache.loadFriends());
  EXPECT_EQ((*saved.value)->friends.size(), 4u);
}

// A snapshot brings no member lists, so a fetched one is kept only while member count and owner
// still agree with it. A count going from 2 to 3 proves the list stale.
TEST_F(FriendsTest, FetchedMemberListsStayWhileTheyCanBeRight) {
  GroupInfo withList = group("g-1", 2);
  withList.members = std::vector<GroupMember>{{"me", "Me", conv::GroupRole::owner}, {"u", "U"}};
  groups.applyChanged(withList);
  groups.applyChanged(group("g-2", 2));

  struct Case {
    const char* name;
    GroupInfo incoming;
    bool keepsList;
  };
  const Case cases[] = {
      {"unchanged", group("g-1", 2), true},
      {"another member count", group("g-1", 3), false},
      {"another owner", group("g-1", 2, "u"), false},
  };
  for (const auto& c : cases) {
    // Puts the list back, since the case before may have dropped it.
    groups.applyChanged(withList);
    groups.applySnapshot({c.incoming, group("g-2", 2)}, 0);
    EXPECT_EQ(groups.byId("g-1")->members.has_value(), c.keepsList) << c.name;
  }
  EXPECT_EQ(groups.state().groupLimit, 100);  // a limit of 0 changes nothing
  groups.applySnapshot({group("g-1", 2)}, 60);
  EXPECT_EQ(groups.state().groupLimit, 60);
}

TEST_F(FriendsTest, AGroupMissingFromASnapshotIsGoneAfterTheNewStateIsOut) {
  groups.applyChanged(group("g-1", 2));
  groups.applyChanged(group("g-2", 2));
  log.clear();
  // A snapshot is the full list, so a known group it lacks is gone. The new state is announced
  // first, so that a listener told of g-1 finds it already missing.
  const auto gone = groups.applySnapshot({group("g-2", 2)}, 0);
  EXPECT_EQ(gone, std::vector<std::string>{"g-1"});
  EXPECT_EQ(log, (std::vector<std::string>{"groups 1", "gone g-1 GroupGoneReason.removed"}));

  log.clear();
  // For an unknown group the answer is false and no state is announced, but the departure still
  // is.
  EXPECT_FALSE(groups.applyGone("g-9", GroupGoneReason::left));
  EXPECT_EQ(log, std::vector<std::string>{"gone g-9 GroupGoneReason.left"});
}

TEST_F(FriendsTest, MemberListsAreNeverCachedSoARestartAsksOncePerGroup) {
  w.community.groups["g-1"] = {
      .id = "g-1", .name = "Team", .ownerId = "me", .members = {{"me", 2}, {"u", 0}}};
  const auto refreshed = w.run(groups.refresh("g-1"));
  ASSERT_TRUE(refreshed.value && refreshed.value->members);
  w.settle();
  const nlohmann::json meta = nlohmann::json::parse(w.store.values["qvconv.meta"]);
  EXPECT_FALSE(meta["groups"][0].contains("m"));

  // Stands for the next start of the app: same cache, nothing in memory, no callbacks. The first
  // `withMembers` has to ask; the second is answered from the list just fetched.
  GroupsRepository restarted{w.cache, {}, {}, *w.client, w.scheduler};
  ASSERT_TRUE(w.run(restarted.loadFromCache()).value);
  // Read after loading, so requests made before this point do not count.
  const auto asked = w.port.requests.size();
  ASSERT_TRUE(w.run(restarted.withMembers("g-1")).value);
  ASSERT_TRUE(w.run(restarted.withMembers("g-1")).value);
  EXPECT_EQ(w.port.requests.size(), asked + 1);
}

TEST_F(FriendsTest, GroupActionsApplyTheAnswerAndAskForTheGroupsEvents) {
  const auto created = w.run(groups.create("Team", {"u1", "u2"}));
  ASSERT_TRUE(created.value);
  // Two invited people and the creator make 3.
  EXPECT_EQ(groups.byId(created.value->id)->memberCount, 3);
  EXPECT_EQ(log.back(), "changed " + created.value->id);

  // A refused rename must surface the refusal's key and leave the old name, so the name changes
  // only on a good answer.
  w.community.refuse("conv.groupRename", v2::testing::ConvFakeCommunity::refusal("role", 4403));
  const auto refused = w.run(groups.rename(created.value->id, "New"));
  EXPECT_EQ(refused.errorAs<conv::ConversationsException>()->key(), "role");
  EXPECT_EQ(groups.byId(created.value->id)->name, "Team");

  ASSERT_TRUE(w.run(groups.leave(created.value->id)).value);
  EXPECT_FALSE(groups.byId(created.value->id));
  EXPECT_EQ(log.back(), "gone " + created.value->id + " GroupGoneReason.left");

  // Spaces and the tab around the identifier are trimmed before it is sent.
  ASSERT_TRUE(w.run(friends.requestByIdentifier("  ann#1234 \t")).value);
  EXPECT_EQ(w.community.friendLog.back(), "requestTo ann#1234");
}

}  // namespace
}  // namespace qv::friends
