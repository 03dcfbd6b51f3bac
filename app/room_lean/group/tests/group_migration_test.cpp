// The move from mesh to group on virtual time, and the level bytes.
#include <gtest/gtest.h>

#include "base/virtual_clock.h"
#include "room_lean/group/group_migration.h"

namespace qv::group {
namespace {

using std::chrono_literals::operator""ms;

// Every test drives one state machine by hand: its events move the phase, and only clock.advance()
// moves time, so the waits are exact to the millisecond.
class GroupMigrationTest : public ::testing::Test {
 protected:
  // Must stay above m, which is built from this clock and reads its time from it.
  base::VirtualClock clock;
  GroupMigration m{clock};

  // Takes the full route from mesh to dual without advancing the clock, so a test's timings start
  // at zero.
  void toDual() {
    ASSERT_TRUE(m.shouldJoin(7, true));
    m.seatGranted();
    m.linkBound();
    m.keyed();
    ASSERT_EQ(m.phase(), GroupPhase::dual);
  }
};

TEST_F(GroupMigrationTest, JoinsAboveSixPeopleUnlessTheForwarderIsMissing) {
  struct Case {
    int people;
    std::optional<bool> available;
    bool joins;
    GroupPhase after;
  };
  // Six people stay in mesh even with no forwarder; availability counts only from the seventh. An
  // unknown availability is tried like a present one.
  const Case cases[] = {
      {6, true, false, GroupPhase::mesh},         {6, false, false, GroupPhase::mesh},
      {7, true, true, GroupPhase::joining},       {7, std::nullopt, true, GroupPhase::joining},
      {7, false, false, GroupPhase::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.people << " " << c.available.value_or(-1));
    // shouldJoin moves the phase as well as answering, so each case needs its own machine.
    GroupMigration fresh(clock);
    EXPECT_EQ(fresh.shouldJoin(c.people, c.available), c.joins);
    EXPECT_EQ(fresh.phase(), c.after);
  }
  GroupMigration refused(clock);
  refused.shouldJoin(7, false);
  EXPECT_EQ(refused.message(), "The server does not host calls with more than 6 people.");
  EXPECT_EQ(refused.messageFor(true),
            "This call is full: calls above 6 people need the server's group service. "
            "The server does not host calls with more than 6 people.");
  EXPECT_EQ(refused.messageFor(false), "");
}

TEST_F(GroupMigrationTest, ARefusalWaitsTenSecondsBeforeTheNextTry) {
  ASSERT_TRUE(m.shouldJoin(8, true));
  m.seatRefused("relay_group_full");
  EXPECT_EQ(m.phase(), GroupPhase::unavailable);
  EXPECT_EQ(m.message(), "relay_group_full");
  // One millisecond short of the ten seconds; the refusal still holds, and asking early does not
  // restart the wait.
  clock.advance(9999ms);
  EXPECT_FALSE(m.shouldJoin(8, true));
  EXPECT_EQ(m.phase(), GroupPhase::unavailable);
  clock.advance(1ms);
  EXPECT_TRUE(m.shouldJoin(8, true));
  EXPECT_EQ(m.phase(), GroupPhase::joining);
  EXPECT_EQ(m.message(), "");

  // retryNow skips the wait; a loss from mesh changes nothing.
  m.seatRefused("x");
  m.retryNow();
  EXPECT_EQ(m.phase(), GroupPhase::mesh);
  m.lost("gone");
  EXPECT_EQ(m.phase(), GroupPhase::mesh);
}

TEST_F(GroupMigrationTest, PairsStayWantedForThreeSecondsOfGroupMembership) {
  EXPECT_TRUE(m.pairWanted("a"));  // outside dual and group
  toDual();
  m.sawMember("a");
  m.sawMember("b");
  EXPECT_TRUE(m.pairWanted("c")) << "not a group member";
  clock.advance(2900ms);
  // Were this sighting to restart the three seconds, "a" would stay wanted until 5900 ms instead
  // of 3000.
  m.sawMember("a");  // the first sighting counts
  EXPECT_TRUE(m.pairWanted("a"));
  m.update({"a", "b"});
  EXPECT_EQ(m.phase(), GroupPhase::dual);
  // Now at 3000 ms, both members have aged enough, so the next update finds no wanted pair and
  // leaves dual.
  clock.advance(100ms);
  EXPECT_FALSE(m.pairWanted("a"));
  m.update({"a", "b"});
  EXPECT_EQ(m.phase(), GroupPhase::group);

  m.lost("link lost");
  EXPECT_EQ(m.phase(), GroupPhase::unavailable);
  EXPECT_TRUE(m.groupSince().empty());
  EXPECT_EQ(m.retryAt(), clock.monotonicMs() + 10000);
  m.restart();
  EXPECT_EQ(m.phase(), GroupPhase::mesh);
  EXPECT_EQ(m.message(), "");
}

TEST_F(GroupMigrationTest, WithNoPairsLeftDualBecomesGroup) {
  toDual();
  m.update({});
  EXPECT_EQ(m.phase(), GroupPhase::group);
}

TEST_F(GroupMigrationTest, TransitionsOnlyFromTheirPhases) {
  // In mesh, events of a join that never began are ignored.
  m.seatGranted();
  m.linkBound();
  m.keyed();
  EXPECT_EQ(m.phase(), GroupPhase::mesh);
  ASSERT_TRUE(m.shouldJoin(9, std::nullopt));
  m.seatGranted();
  m.keyed();  // binding straight to dual
  EXPECT_EQ(m.phase(), GroupPhase::dual);
  // Once in dual, neither a new join request nor a late refusal can pull the phase back.
  EXPECT_FALSE(m.shouldJoin(9, true));
  m.seatRefused("late");
  EXPECT_EQ(m.phase(), GroupPhase::dual);
}

TEST(GroupLevelTest, LevelBytesFollowThePeak) {
  // The level is clamped to 0..127 in the low seven bits, and the flag is the top bit: -5 with
  // true gives 0x80 | 0.
  EXPECT_EQ(AudioLevel::of(200, false), 0x7F);
  EXPECT_EQ(AudioLevel::of(-5, true), 0x80);
  GroupLevelEstimator e;
  EXPECT_EQ(e.estimate(20, 60, false), 0x7F);
  EXPECT_EQ(e.estimate(20, 2, true), 0x7F);
  EXPECT_DOUBLE_EQ(e.peak(), 1.0);
  // 0x94 is the voice bit plus level 20, given here to a frame that sets the peak; at half that
  // size the next one reads 0xB2, level 50.
  EXPECT_EQ(e.estimate(20, 60, true), 0x94);
  EXPECT_DOUBLE_EQ(e.peak(), 60.0);
  EXPECT_EQ(e.estimate(20, 30, true), 0xB2);
  EXPECT_DOUBLE_EQ(e.peak(), 60.0 * 0.9995);
  // A 40 ms frame counts per 20 ms.
  GroupLevelEstimator f;
  // Sets the peak to 60; the next frame's 120 over 40 ms is again 60 per 20 ms, hence the same
  // byte.
  f.estimate(20, 60, true);
  EXPECT_EQ(f.estimate(40, 120, true), 0x94);
}

}  // namespace
}  // namespace qv::group
