/*
 * Runs the game of two truths and a lie through its four rounds and checks scoring, time limits,
 * what each player may see, input checks and restoring. A round goes from the opt-in of both
 * players to the writer's three statements, the other player's guess and a reveal that lasts until
 * next. The roles swap each round, so the fixture asks the session who writes. Most tests use
 * toGuess to reach the guess and then play the part they are about. The last test leaves the
 * choice of actions to a seeded generator.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/tests/content_test_support.h"
#include "games_engine_content/twotruths/twotruths_session.h"

namespace qv::games::content {
namespace {

using namespace test;
using std::chrono::seconds;

// The lie is at index 2, so in every test that submits this text a guess of 2 is right and 0 is
// wrong.
const char* kSubmit =
    R"({"statements":["I have a cat","I can juggle","I live on a boat"],"lie":2})";

struct TwotruthsTest : ::testing::Test {
  base::VirtualClock clock;
  TwotruthsSession s{{kA, kB}, 3, clock};
  // One round: both accept, the writer submits with the lie at 2.
  void toGuess() {
    // Works only from the opt-in of a round. After a reveal, next has to come first, or the
    // accepts are refused.
    play(s, {{kA, "accept", "{}", ok()}, {kB, "accept", "{}", ok()}});
    play(s, {{s.writer(), "submit", kSubmit, ok()}});
  }
};

TEST_F(TwotruthsTest, FourRoundsTwoToOne) {
  toGuess();
  // A right guess scores for the guesser and a wrong one for the writer.
  play(s, {{kB, "guess", R"({"index":2})", ok()}, {kA, "next", "{}", ok()}});  // bob right
  toGuess();
  play(s, {{kA, "guess", R"({"index":0})", ok()}, {kB, "next", "{}", ok()}});  // alice fooled
  toGuess();
  // Passing reveals the round without a point for anyone, so bob stays at 2.
  play(s, {{kB, "pass", "{}", ok()}, {kA, "next", "{}", ok()}});
  toGuess();
  play(s, {{kA, "guess", R"({"index":2})", ok()},  // alice right
           {kB, "next", "{}", ends(kB)}});
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["scores"].dump(), R"({"alice":1,"bob":2})");
  EXPECT_EQ(v["winner"], kB);
  // Rounds count from 0, and the last one stays in the view when the game ends.
  EXPECT_EQ(v["round"], 3);
  EXPECT_EQ(v["phase"], "done");
  EXPECT_EQ(v["lie"], 2);
  EXPECT_EQ(v["statements"].size(), 3u);
  // The tally counts games won, not points: bob's 2 to 1 adds a single point.
  EXPECT_EQ(s.tally().toJson().dump(), R"({"points":{"alice":0,"bob":1},"games":1})");
  play(s, {{kA, "next", "{}", no("finished")}});
}

TEST_F(TwotruthsTest, OneAllEndsWithoutAWinner) {
  toGuess();
  play(s, {{kB, "guess", R"({"index":2})", ok()}, {kA, "next", "{}", ok()}});
  toGuess();
  play(s, {{kA, "guess", R"({"index":2})", ok()}, {kB, "next", "{}", ok()}});
  // Round three: the writer's time runs out; round four: the guesser's.
  play(s, {{kA, "accept", "{}", ok()}, {kB, "accept", "{}", ok()}});
  clock.advance(seconds(120));
  EXPECT_EQ(s.onTimeout(), ok());
  Json v = s.viewFor(kB);
  EXPECT_TRUE(v["skipped"]);
  // Nothing was written, so the reveal has no statements and no lie, and the round gives no
  // points.
  EXPECT_EQ(v["statements"], Json::array());
  EXPECT_TRUE(v["lie"].is_null());
  // Either player may send next; here it is the guesser. The second one fails because the first
  // already opened the opt-in of round four.
  play(s, {{kB, "next", "{}", ok()}, {kB, "next", "{}", no("wrong_phase")}});
  toGuess();
  clock.advance(seconds(120));
  EXPECT_EQ(s.onTimeout(), ok());
  v = s.viewFor(kA);
  EXPECT_TRUE(v["guess"].is_null());
  // Running out of time to guess still reveals the lie, but scores for nobody, so it stays 1 to 1.
  EXPECT_EQ(v["lie"], 2);
  play(s, {{kA, "next", "{}", ends()}});
  EXPECT_TRUE(s.viewFor(kA)["winner"].is_null());
  EXPECT_EQ(s.tally().games(), 1);
}

TEST_F(TwotruthsTest, WhatEachViewHolds) {
  Json fresh = s.viewFor(kA);
  // The timer is taken out so that the rest can be compared as one exact text, including the order
  // of the keys.
  fresh.erase("timer");
  EXPECT_EQ(fresh.dump(),
            R"({"phase":"optIn","round":0,"roundsTotal":4,"writer":"alice","guesser":"bob",)"
            R"("accepted":[],"scores":{"alice":0,"bob":0},"turn":null,"finished":false,)"
            R"("winner":null,"statements":[],"lie":null,"guess":null,"skipped":false})");
  // A repeated accept is allowed but counts once; alice cannot open the round alone.
  play(s, {{kA, "accept", "{}", ok()}, {kA, "accept", "{}", ok()}});
  EXPECT_EQ(s.viewFor(kA)["phase"], "optIn");
  play(s, {{kB, "accept", "{}", ok()}});
  EXPECT_EQ(s.timer().remaining(), seconds(120));
  play(s, {{kA, "submit", kSubmit, ok()}});
  EXPECT_EQ(s.viewFor(kA)["lie"], 2);
  // During the guess the writer sees the lie while the guesser gets null, though both have the
  // statements.
  EXPECT_TRUE(s.viewFor(kB)["lie"].is_null());
  EXPECT_EQ(s.viewFor(kB)["statements"].size(), 3u);
  EXPECT_TRUE(s.viewFor(kB)["guess"].is_null());
  // The clock has not moved: onTimeout acts on the phase and does not check that the time has run
  // out. The reveal has no limit, so the second call is refused.
  EXPECT_EQ(s.onTimeout(), ok());  // guess phase: revealed without a guess
  EXPECT_EQ(s.onTimeout(), no("timeout"));
}

TEST_F(TwotruthsTest, SubmitAndGuessChecks) {
  play(s, {{kA, "accept", "{}", ok()}, {kB, "accept", "{}", ok()}});
  std::string longText(200, 'x');
  Json cut = {{"statements", {longText, "two\nwords", "ok"}}, {"lie", 0}};
  // Each refused submit leaves the phase at writing, so the next one is judged afresh. A statement
  // that is a number cleans to an empty text and is therefore reported as empty.
  play(s, {
              {kB, "submit", kSubmit, no("not_your_turn")},
              {kA, "guess", R"({"index":0})", no("wrong_phase")},
              {kA, "submit", R"({"statements":["a","b"],"lie":0})", no("bad_statements")},
              {kA, "submit", R"({"statements":"abc","lie":0})", no("bad_statements")},
              {kA, "submit", R"({"statements":["a","b","c"],"lie":3})", no("bad_lie")},
              {kA, "submit", R"({"statements":["a","b","c"],"lie":"1"})", no("bad_lie")},
              {kA, "submit", R"({"statements":["a","   ","c"],"lie":0})", no("empty_statement")},
              {kA, "submit", R"({"statements":["a",7,"c"],"lie":0})", no("empty_statement")},
              {kA, "submit", cut.dump().c_str(), ok()},
          });
  Json st = s.viewFor(kB)["statements"];
  // Statements are cleaned and cut before they are stored, so bob gets 140 of the 200 letters.
  EXPECT_EQ(st[0], std::string(140, 'x'));
  EXPECT_EQ(st[1], "two words");
  play(s, {
              {kA, "guess", R"({"index":0})", no("not_your_turn")},
              {kB, "guess", R"({"index":1.0})", no("out_of_range")},
              {kB, "guess", R"({"index":"2"})", no("out_of_range")},
              {kB, "guess", R"({"index":3})", no("out_of_range")},
              {"mallory", "guess", R"({"index":0})", no("unknown_player")},
              {kB, "guess", R"({"index":1})", ok()},  // wrong: the writer scores
          });
  // The lie is at 0 and bob guessed 1, so the point goes to alice, the writer.
  EXPECT_EQ(s.viewFor(kA)["scores"].dump(), R"({"alice":1,"bob":0})");
}

TEST_F(TwotruthsTest, DeclineInTheThirdRound) {
  for (int r = 0; r < 2; ++r) {
    toGuess();
    // The guesser is right in both rounds, once bob and once alice, which makes it 1 to 1 before
    // the decline.
    play(s, {{s.guesser(), "guess", R"({"index":2})", ok()}, {kA, "next", "{}", ok()}});
  }
  play(s, {{kB, "decline", "{}", ends()}});
  Json v = s.viewFor(kA);
  EXPECT_TRUE(v["winner"].is_null());
  EXPECT_EQ(v["statements"], Json::array());
  // Once the game is over the view gives the stored lie, and with no statements in this round that
  // is -1, not null.
  EXPECT_EQ(v["lie"], -1);
  EXPECT_TRUE(v["guess"].is_null());
  EXPECT_FALSE(v["skipped"]);
  // A declined game is not counted, even after two full rounds.
  EXPECT_EQ(s.tally().games(), 0);
}

TEST_F(TwotruthsTest, RestoreKeepsTheRoundInTheGame) {
  toGuess();
  struct Case {
    Json round;
    const char* writer;
  };
  // The round is held within 0 to 3 and loses its fraction: -3 becomes 0, 9 becomes 3 and 2.9
  // becomes 2. Alice writes in even rounds and bob in odd ones, so the writer shows which round
  // was restored.
  const Case cases[] = {{-3, "alice"}, {9, "bob"}, {2.9, "alice"}, {1, "bob"}};
  for (const auto& c : cases) {
    Json snap = s.snapshot();
    snap["round"] = c.round;
    TwotruthsSession r({kA, kB}, 0, clock);
    r.restore(snap);
    EXPECT_EQ(r.writer(), c.writer) << c.round;
  }
  for (auto [key, value] : {std::pair<const char*, Json>{"round", "1"},
                            {"rng", nullptr},
                            {"accepted", Json::parse("[1]")},
                            {"timer", "x"}}) {
    Json broken = s.snapshot();
    // As in the other restore tables, null stands for removing the key.
    if (value.is_null()) {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_THROW(TwotruthsSession({kA, kB}, 0, clock).restore(broken), TypeError) << key;
  }
}

TEST(TwotruthsRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &twotruthsDefinition();
  c.actions = [](const GameSession&, SeededRandom& r) {
    std::vector<GameAction> list = {act("accept"),
                                    act("accept"),
                                    act("submit", kSubmit),
                                    act("next"),
                                    GameAction("guess", Json{{"index", r.nextInt(3)}}),
                                    act("pass"),
                                    act("skip")};
    // Declining ends a game at once, so it is offered in only about one list in 30 to let most
    // games reach later rounds.
    if (r.nextInt(30) == 0) list.push_back(act("decline"));
    return list;
  };
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    const std::string phase = snap["phase"];
    bool shown = phase == "reveal" || phase == "done";
    // Before the reveal one view alone may hold the lie, that of the writer while the other player
    // guesses.
    if (!shown && !view["lie"].is_null() && !(phase == "guess" && viewer == snap["writer"])) {
      return "shows the lie before the reveal";
    }
    // Applies to the writer's view too: nothing is shown until the submit has been accepted.
    if (phase == "write" && !view["statements"].empty()) return "shows statements while writing";
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
