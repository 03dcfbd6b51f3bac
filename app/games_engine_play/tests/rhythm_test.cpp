/*
 * Checks the rhythm game: how its pattern grows, which actions it refuses, how a run ends, and how
 * a pair's best streak is kept and paid out. The tests drive a two-seat table, and a helper plays
 * whole turns by reading the pattern straight from the session. Bests live in a store shared by
 * the process, so the fixture empties it around each test. The last test plays seeded games and
 * looks for a pattern shown during the echo.
 */
#include <gtest/gtest.h>

#include "games_core/game_bests.h"
#include "games_core/testing/conformance.h"
#include "games_engine_play/rhythm_session.h"
#include "games_engine_play/tests/play_test_support.h"

namespace qv::games::play::test {
namespace {

class RhythmRules : public ::testing::Test {
 protected:
  // A best left by an earlier test would change the gain and the best seen here, because the tests
  // reuse the same two player names.
  void SetUp() override { GameBests::clear(); }
  void TearDown() override { GameBests::clear(); }
};

RhythmSession& rhythm(TwoSeatTable& t) {
  // The cast to a reference throws if the table holds another game, so a wrong setup fails at
  // once.
  return dynamic_cast<RhythmSession&>(t.session());
}

std::string pad(std::int64_t p) {
  return Json{{"pad", p}}.dump();
}

// The seat on turn repeats the pattern; false when a step was refused.
void repeatPattern(TwoSeatTable& t) {
  auto& s = rhythm(t);
  // There must be a player on turn, so this helper is for unfinished runs.
  int seat = *s.currentPlayer() == t.id(0) ? 0 : 1;
  ASSERT_EQ(*t.send(seat, "ready"), ok());
  // A copy, because the last tap of a turn makes the session add a step to its own pattern while
  // this loop is still running.
  std::vector<int> steps = s.pattern();
  // Checks just the ok flag, since the final tap of the longest pattern ends the run and its reply
  // differs from a plain ok.
  for (int p : steps) ASSERT_TRUE(t.send(seat, "tap", pad(p))->ok);
}

TEST_F(RhythmRules, PatternGrowsFromTheSeed) {
  TwoSeatTable t(rhythmDefinition(), 31);
  SeededRandom r(31);
  // The two opening pads take the low two bits of one draw each, while later pads come from
  // nextInt(4). The test has to mirror both ways to stay in step with the session.
  std::vector<int> want = {static_cast<int>(r.nextUint32() & 3),
                           static_cast<int>(r.nextUint32() & 3)};
  EXPECT_EQ(rhythm(t).pattern(), want);
  repeatPattern(t);
  want.push_back(r.nextInt(4));
  EXPECT_EQ(rhythm(t).pattern(), want);
  Json v = t.view(0);
  EXPECT_EQ(v["streak"], 1);
  EXPECT_EQ(v["length"], 3);
  EXPECT_EQ(v["phase"], "show");
  EXPECT_EQ(v["turn"], "bob");
  EXPECT_EQ(v["timer"]["totalMs"], 60000);
  EXPECT_EQ(v["pattern"], Json(want));
}

// Who acts is checked before what they do: the outsider is refused as no player and the partner as
// out of turn. A pad that is text or absent gets the same reply as a pad outside 0..3.
TEST_F(RhythmRules, ActionsAreCheckedInOrder) {
  TwoSeatTable t(rhythmDefinition(), 7);
  t.play({
      {kOutsiderSeat, "ready", "{}", no("not_a_player")},
      {1, "ready", "{}", no("not_your_turn")},
      {0, "tap", pad(0), no("wrong_phase")},
      {0, "jump", "{}", no("bad_action")},
      {0, "ready", "{}", ok()},
      {0, "ready", "{}", no("wrong_phase")},
      {0, "tap", pad(4), no("out_of_range")},
      {0, "tap", pad(-1), no("out_of_range")},
      {0, "tap", R"({"pad":"2"})", no("out_of_range")},
      {0, "tap", "{}", no("out_of_range")},
  });
  // Four bad taps did not end the run; a refused tap is not a wrong one. The pattern is hidden
  // during the echo.
  Json v = t.view(1);
  EXPECT_EQ(v["phase"], "echo");
  EXPECT_EQ(v["pattern"], nullptr);
  EXPECT_EQ(v["finished"], false);
}

TEST_F(RhythmRules, RunsEndAtAWrongTapOrTheEchoTimeout) {
  {
    TwoSeatTable t(rhythmDefinition(), 7);
    repeatPattern(t);  // three steps now, bob repeats
    auto steps = rhythm(t).pattern();
    // Adding one modulo 4 gives a valid pad that is never the right one; 3 becomes 0.
    int wrong = (steps[2] + 1) % 4;
    t.play({{1, "ready", "{}", ok()},
            {1, "tap", pad(steps[0]), ok()},
            {1, "tap", pad(steps[1]), ok()},
            {1, "tap", pad(wrong), ends()}});
    // The failed position counts from 0, so the third tap reports 2. Once the run is over the
    // pattern is shown again and nobody is on turn, though the phase still reads echo.
    Json v = t.view(0);
    EXPECT_EQ(v["failedAt"], 2);
    EXPECT_EQ(v["wrongPad"], wrong);
    EXPECT_EQ(v["pattern"], Json(steps));
    EXPECT_EQ(v["phase"], "echo");
    EXPECT_EQ(v["turn"], nullptr);
    EXPECT_EQ(t.timeout(), no("finished"));
  }
  {
    TwoSeatTable t(rhythmDefinition(), 7);
    EXPECT_EQ(t.expire(), ok());  // the show's time-out starts the echo
    EXPECT_EQ(t.view(0)["phase"], "echo");
    t.play({{0, "tap", pad(rhythm(t).pattern()[0]), ok()}});
    EXPECT_EQ(t.expire(), ends());
    // One pad was tapped correctly, so the run failed at position 1, and -1 says that no pad was
    // hit.
    EXPECT_EQ(t.view(0)["failedAt"], 1);
    EXPECT_EQ(t.view(0)["wrongPad"], -1);
  }
}

TEST_F(RhythmRules, TheLongestPatternEndsTheRunAtStreak23) {
  TwoSeatTable t(rhythmDefinition(), 12);
  // The pattern starts at 2 and gains one step a turn, reaching 24 after 22 turns. The 23rd turn
  // repeats all 24, and with no room to grow the run ends there.
  for (int i = 0; i < 23; ++i) repeatPattern(t);
  EXPECT_TRUE(t.session().isFinished());
  Json v = t.view(0);
  EXPECT_EQ(v["streak"], 23);
  EXPECT_EQ(v["length"], 24);
  EXPECT_EQ(v["phase"], "echo");
}

TEST_F(RhythmRules, ABetterRunRaisesTheBestAndCreditsTheGainOnce) {
  GameBests::record(RhythmBest::key("alice", "bob"), 5);
  {
    TwoSeatTable t(rhythmDefinition(), 3);
    EXPECT_EQ(t.view(0)["best"], 5);
    for (int i = 0; i < 8; ++i) repeatPattern(t);
    // Failing on the very first tap keeps the streak at the eight turns already completed.
    int seat = t.view(0)["turn"] == "alice" ? 0 : 1;
    t.play({{seat, "ready", "{}", ok()},
            {seat, "tap", pad((rhythm(t).pattern()[0] + 1) % 4), ends()}});
    EXPECT_EQ(t.view(0)["best"], 8);
    EXPECT_EQ(RhythmBest::of("bob", "alice"), 8);
    ScoreTally call;
    // The gain is 8 - 5 = 3 for each player. The second call must add nothing, or both would hold
    // 6.
    t.session().creditCallTally(call);
    t.session().creditCallTally(call);
    EXPECT_EQ(call.pointsOf("alice"), 3);
    EXPECT_EQ(call.pointsOf("bob"), 3);
  }
  {
    TwoSeatTable t(rhythmDefinition(), 3);
    // Five turns stay below the stored 8, so this run pays nothing and leaves the best alone. The
    // two time-outs end the show and then the echo.
    for (int i = 0; i < 5; ++i) repeatPattern(t);
    EXPECT_EQ(t.expire(), ok());
    EXPECT_EQ(t.expire(), ends());
    ScoreTally call;
    t.session().creditCallTally(call);
    EXPECT_EQ(call.pointsOf("alice"), 0);
    EXPECT_EQ(t.view(0)["best"], 8);
  }
}

TEST_F(RhythmRules, PairKeyOrdersByUtf16Units) {
  EXPECT_EQ(RhythmBest::key("bob", "alice"), "rhythm:alice|bob");
  EXPECT_EQ(RhythmBest::key("alice", "bob"), "rhythm:alice|bob");
  // U+FF5E sorts after U+1F600 in UTF-16 (its surrogates start at 0xD83D)
  // but before it in UTF-8 bytes.
  const std::string wide = "\uFF5E", astral = "\U0001F600";
  EXPECT_EQ(RhythmBest::key(wide, astral), "rhythm:" + astral + "|" + wide);
  EXPECT_EQ(RhythmBest::key(astral, wide), "rhythm:" + astral + "|" + wide);
  // When one id is a prefix of the other, the shorter comes first.
  EXPECT_EQ(RhythmBest::key("ab", "a"), "rhythm:a|ab");
}

TEST_F(RhythmRules, RestoreRefusesWhatLaterCallsWouldMisreadAndOwesNothing) {
  TwoSeatTable t(rhythmDefinition(), 5);
  repeatPattern(t);
  // Taken after one full turn: three pads, in the show phase. Position 3 lies within 0..length,
  // but it is refused for a running echo because no pad is left to tap there.
  Json snap = t.snapshot();
  struct Bad {
    const char* what;
    Json changes;
  };
  // One pad more than the longest pattern allowed.
  Json long25 = Json::array();
  for (int i = 0; i < 25; ++i) long25.push_back(1);
  const Bad cases[] = {
      {"pattern missing", {{"patternFull", nullptr}}},
      {"pattern not a list", {{"patternFull", 3}}},
      {"one pad", {{"patternFull", {1}}}},
      {"25 pads", {{"patternFull", long25}}},
      {"pad 4", {{"patternFull", {1, 4, 2}}}},
      {"pad text", {{"patternFull", {1, "2", 2}}}},
      {"pos past the end", {{"pos", 4}}},
      {"pos negative", {{"pos", -1}}},
      {"echo at the end while playing", {{"phase", "echo"}, {"pos", 3}}},
      {"rng zero", {{"rng", 0}}},
      {"timer not a map", {{"timer", Json::array()}}},
  };
  for (const auto& c : cases) {
    auto fresh = rhythmDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
  // A finished run with a gain restores without it.
  TwoSeatTable done(rhythmDefinition(), 5);
  repeatPattern(done);
  EXPECT_EQ(done.expire(), ok());
  EXPECT_EQ(done.expire(), ends());
  // Makes sure there was a gain to lose; otherwise the zero below would prove nothing.
  ASSERT_GT(rhythm(done).gain(), 0);
  ASSERT_TRUE(done.reload());
  ScoreTally call;
  done.session().creditCallTally(call);
  EXPECT_EQ(call.pointsOf("alice"), 0);
}

TEST_F(RhythmRules, ConformsOverSeededGames) {
  games::testing::ConformanceCase c;
  c.definition = &rhythmDefinition();
  c.games = 2000;
  c.maxSteps = 60;
  c.timeoutChance = 0.03;
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& r = dynamic_cast<const RhythmSession&>(s);
    std::vector<GameAction> out;
    out.emplace_back("ready");
    // The position can equal the length once the longest pattern is complete, and reading there
    // would run past the end.
    if (r.echoing() && r.position() < r.pattern().size()) {
      // The right pad is listed four times against one random pad, so that random play still gets
      // through whole turns and patterns grow.
      for (int i = 0; i < 4; ++i) out.emplace_back("tap", Json{{"pad", r.pattern()[r.position()]}});
    }
    out.emplace_back("tap", Json{{"pad", rng.nextInt(4)}});
    return out;
  };
  c.hides = [](const Json&, const Json& view, const std::string&) -> std::optional<std::string> {
    // A finished run may show its pattern, so only a running echo counts as a leak.
    if (view["phase"] == "echo" && view["finished"] == false && !view["pattern"].is_null()) {
      return "shows the pattern during the echo";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  EXPECT_GT(sum.finished, 1000);
  EXPECT_GT(sum.restores, 1000);
}

}  // namespace
}  // namespace qv::games::play::test
