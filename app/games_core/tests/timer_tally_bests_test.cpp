/*
 * Checks the countdown timer, the score tally and the store of best values through their public
 * calls. The timer cases run on a virtual clock that the test moves by hand, so the expected times
 * are exact. JSON is compared either as parsed values or as dumped text, and the dumped form also
 * pins the order of keys. The best values are static state, so their cases use a fixture that
 * resets the store around each test and logs the callbacks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/errors.h"
#include "games_core/game_bests.h"
#include "games_core/score_tally.h"
#include "games_core/turn_timer.h"

namespace qv::games {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TurnTimer, CountsDownPausesAndExpires) {
  base::VirtualClock clock;
  TurnTimer t(clock);
  // A timer that was never started has zero left yet is not expired, because expiry also asks for
  // an active timer.
  EXPECT_EQ(t.remaining(), TurnTimer::Duration::zero());
  EXPECT_FALSE(t.isExpired());
  EXPECT_EQ(t.toJson(),
            Json::parse(R"({"totalMs":0,"remainingMs":0,"running":false,"active":false})"));

  t.start(seconds(8));
  clock.advance(seconds(5));
  t.pause();
  // The paused hour must not count: 8 s less the 5 s run before the pause leaves 3 s.
  clock.advance(hours(1));
  EXPECT_EQ(t.remaining(), seconds(3));
  t.resume();
  EXPECT_EQ(t.remaining(), seconds(3));
  // One millisecond short of the 3 s left, then exactly on it, which already counts as expired.
  clock.advance(milliseconds(2999));
  EXPECT_FALSE(t.isExpired());
  clock.advance(milliseconds(1));
  EXPECT_TRUE(t.isExpired());
  clock.advance(seconds(4));
  EXPECT_EQ(t.remaining(), TurnTimer::Duration::zero());
  EXPECT_EQ(t.toJson()["remainingMs"], 0);

  t.stop();
  EXPECT_FALSE(t.isExpired());
  EXPECT_FALSE(t.active());
}

TEST(TurnTimer, IgnoresSystemClockSteps) {
  base::VirtualClock clock;
  TurnTimer t(clock);
  t.start(seconds(15));
  clock.setWallMs(clock.nowMs() + 3'600'000);  // wall clock jumps ahead
  EXPECT_EQ(t.remaining(), seconds(15));
  clock.setWallMs(clock.nowMs() - 7'200'000);  // and back
  EXPECT_EQ(t.remaining(), seconds(15));
}

TEST(TurnTimer, JsonInWholeMillisecondsAndRestoreForms) {
  base::VirtualClock clock;
  TurnTimer t(clock);
  t.start(seconds(15));
  // 15,000,000 less 2,500,700 leaves 12,499,300 microseconds, cut to 12499 whole milliseconds.
  clock.advance(std::chrono::microseconds(2'500'700));
  EXPECT_EQ(t.toJson(),
            Json::parse(R"({"totalMs":15000,"remainingMs":12499,"running":true,"active":true})"));

  struct Case {
    const char* stored;
    std::int64_t remainingMs;
    bool running;
    bool active;
  };
  // Fractions are cut, missing numbers read as 0, and only a JSON true makes the timer active: the
  // text "true" stops it just as false does.
  const Case cases[] = {
      {R"({"active":true,"totalMs":15000,"remainingMs":4000,"running":false})", 4000, false, true},
      {R"({"active":true,"totalMs":15000,"remainingMs":4000,"running":true})", 4000, true, true},
      {R"({"active":true,"totalMs":8000.9,"remainingMs":2500.7,"running":true})", 2500, true, true},
      {R"({"active":true})", 0, false, true},
      {R"({"active":false,"totalMs":15000,"remainingMs":4000,"running":true})", 0, false, false},
      {R"({"active":"true","totalMs":15000})", 0, false, false},
  };
  for (const auto& c : cases) {
    TurnTimer r(clock);
    // Started first to show that restore replaces the old state, whatever the stored form.
    r.start(seconds(99));
    r.restore(Json::parse(c.stored));
    EXPECT_EQ(r.remaining(), milliseconds(c.remainingMs)) << c.stored;
    EXPECT_EQ(r.running(), c.running) << c.stored;
    EXPECT_EQ(r.active(), c.active) << c.stored;
  }

  // A restored running timer counts on from the restore.
  TurnTimer r(clock);
  r.restore(Json::parse(R"({"active":true,"totalMs":15000,"remainingMs":4000,"running":true})"));
  clock.advance(seconds(4));
  EXPECT_TRUE(r.isExpired());

  for (const char* bad :
       {R"({"active":true,"totalMs":"15000"})", R"({"active":true,"remainingMs":[1]})"}) {
    EXPECT_THROW(TurnTimer(clock).restore(Json::parse(bad)), TypeError) << bad;
  }
}

TEST(ScoreTally, RecordsAddsAndRestores) {
  ScoreTally t;
  // With no winner both players are listed at 0 points and the game still counts.
  t.recordResult({"a", "b"}, std::nullopt);
  EXPECT_EQ(t.games(), 1);
  EXPECT_EQ(t.toJson(), Json::parse(R"({"points":{"a":0,"b":0},"games":1})"));
  t.recordResult({"a", "b"}, std::string("b"));
  EXPECT_EQ(t.add("c", 3), 3);
  // The default step is one: b has 1 from the win, so this makes 2.
  EXPECT_EQ(t.add("b"), 2);
  EXPECT_EQ(t.pointsOf("zed"), 0);
  EXPECT_EQ(t.toJson().dump(), R"({"points":{"a":0,"b":2,"c":3},"games":2})");

  ScoreTally r;
  r.add("old", 5);
  // Restoring drops "old", cuts 2.9 to 2 and 4.5 to 4, keeps the negative and skips the text "7".
  // A text under "games" is refused instead, as the last check shows.
  r.restore(Json::parse(R"({"points":{"x":2.9,"y":"7","z":-1},"games":4.5})"));
  EXPECT_EQ(r.toJson().dump(), R"({"points":{"x":2,"z":-1},"games":4})");
  r.restore(Json::object());
  EXPECT_EQ(r.toJson().dump(), R"({"points":{},"games":0})");
  EXPECT_THROW(r.restore(Json::parse(R"({"games":"3"})")), TypeError);
}

class GameBestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the callbacks are set, so nothing left by another test lands in events.
    GameBests::clear();
    GameBests::setMuted(false);
    GameBests::setOnChanged([this] { events.push_back("changed"); });
    GameBests::setOnRecord([this](const std::string& k, std::int64_t v, bool isRecord) {
      events.push_back((isRecord ? "record " : "set ") + k + "=" + std::to_string(v));
    });
  }
  void TearDown() override {
    // The callbacks hold this fixture's address and the store outlives it, so they must go before
    // the fixture does.
    GameBests::setOnChanged(nullptr);
    GameBests::setOnRecord(nullptr);
    GameBests::clear();
    GameBests::setMuted(false);
  }
  std::vector<std::string> events;
};

TEST_F(GameBestsTest, RecordKeepsTheLargerAndSetStoresAny) {
  EXPECT_FALSE(GameBests::record("cook:a", 0));  // 0 beats nothing
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(GameBests::record("cook:a", 5));
  EXPECT_FALSE(GameBests::record("cook:a", 5));
  EXPECT_FALSE(GameBests::record("cook:a", 3));
  GameBests::set("cook:skin", 0);  // stores 0 and announces it
  // The same value again raises no event, so the list below has a single pair for the skin.
  GameBests::set("cook:skin", 0);
  GameBests::set("cook:a", 1);  // a setting may go down
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "record cook:a=5", "changed",
                                              "set cook:skin=0", "changed", "set cook:a=1"}));
  EXPECT_EQ(GameBests::toJson().dump(), R"({"cook:a":1,"cook:skin":0})");
  EXPECT_EQ(GameBests::of("nothing"), 0);
}

TEST_F(GameBestsTest, MutedStoresNothingButSyncedValuesStillArrive) {
  GameBests::setMuted(true);
  EXPECT_FALSE(GameBests::record("rhythm:a|b", 9));
  GameBests::set("cook:skin", 2);
  EXPECT_TRUE(GameBests::entries().empty());
  // Synced values pass the mute. Two equal calls give one "changed" and no record or set event.
  GameBests::storeSynced("cook:skin", 4);
  GameBests::storeSynced("cook:skin", 4);
  EXPECT_EQ(events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(GameBests::of("cook:skin"), 4);
}

TEST_F(GameBestsTest, LoadMergesIntegersThatBeatTheStore) {
  GameBests::set("b", 10);
  events.clear();
  // Against b=10 the stored 4 loses, -2 does not beat the 0 of an absent key, and 2.5 and "7" are
  // no integers, so only a and f arrive. The array in the next call is ignored.
  GameBests::load(Json::parse(R"({"a":3,"b":4,"c":-2,"d":2.5,"e":"7","f":12})"));
  GameBests::load(Json::parse("[1,2]"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(GameBests::toJson().dump(), R"({"b":10,"a":3,"f":12})");
}

}  // namespace
}  // namespace qv::games
