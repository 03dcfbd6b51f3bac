/*
 * Tests the two-player trivia game: the seeded deal, buzzing, wrong answers, timeouts, the reveal
 * and restoring. A question goes from open to a buzz, then to one or two answers, then to a reveal
 * that stays until hideMismatch moves on. The tests read the right choice from the snapshot, since
 * views keep it back until the reveal. Time passes only when a test advances the virtual clock,
 * and the session reacts only when onTimeout is called after that.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/tests/content_test_support.h"
#include "games_engine_content/trivia/trivia_session.h"

namespace qv::games::content {
namespace {

using namespace test;
using std::chrono::seconds;

// Finds the shown position of the right answer. perm lists the stored options in shown order and
// option 0 is the right one: with perm [2,0,3,1] the result is 1. It holds for the current
// question only, so call it again after each hideMismatch.
int correctOf(const GameSession& s) {
  Json perm = s.snapshot()["perm"];
  for (int i = 0; i < 4; ++i) {
    if (perm[i] == 0) return i;
  }
  return -1;
}

std::string answer(int choice) {
  return "{\"choice\":" + std::to_string(choice) + "}";
}

struct TriviaTest : ::testing::Test {
  base::VirtualClock clock;
  TriviaSession s{{kA, kB}, 42, clock};
};

TEST_F(TriviaTest, DealDrawsEightyTwoNumbers) {
  SeededRandom r(42);
  // The deal must take exactly this many numbers from the generator. The parts fit shuffles that
  // draw one number fewer than they have items: five groups of 15 take 70, ten questions 9 and
  // four answers 3.
  for (int i = 0; i < 70 + 9 + 3; ++i) r.nextUint32();
  EXPECT_EQ(s.rng().state(), r.state());
  // Two questions of every category.
  std::map<std::string, int> perCategory;
  Json order = s.snapshot()["order"];
  ASSERT_EQ(order.size(), 10u);
  // Questions are numbered through the categories in blocks of 15, so question 31 belongs to
  // category 2.
  for (const auto& i : order) ++perCategory[std::to_string(i.get<int>() / 15)];
  for (const auto& [c, n] : perCategory) EXPECT_EQ(n, 2) << "category " << c;
  EXPECT_EQ(s.timer().remaining(), seconds(15));
  EXPECT_EQ(s.viewFor(kA), s.viewFor(kB));
}

TEST_F(TriviaTest, TenQuestionsEndInAFiveFiveDraw) {
  for (int q = 0; q < 10; ++q) {
    const std::string& p = q % 2 ? kB : kA;
    // Alice takes the even questions and bob the odd ones, which gives five points each.
    ASSERT_EQ(s.apply(act("buzz"), p), ok());
    ActionResult r = s.apply(act("answer", answer(correctOf(s)).c_str()), p);
    Json view = s.viewFor(kA);
    EXPECT_EQ(view["outcome"], "correct");
    EXPECT_EQ(view["solver"], p);
    // Has to run before hideMismatch, while the snapshot still holds the perm of the question just
    // answered.
    EXPECT_EQ(view["correct"], correctOf(s));
    if (q < 9) {
      ASSERT_EQ(r, ok());
      // The reveal stays up until hideMismatch is called, and only that call opens the next
      // question. After the tenth question the game is over and nothing is left pending.
      EXPECT_TRUE(s.pendingHide());
      s.hideMismatch();
      EXPECT_EQ(s.viewFor(kB)["index"], q + 1);
    } else {
      EXPECT_EQ(r, ends());
    }
  }
  EXPECT_TRUE(s.isFinished());
  EXPECT_FALSE(s.pendingHide());
  Json view = s.viewFor(kB);
  EXPECT_EQ(view["scores"].dump(), R"({"alice":5,"bob":5})");
  EXPECT_TRUE(view["winner"].is_null());
  // A draw counts as a game played but gives neither player a tally point.
  EXPECT_EQ(s.tally().toJson().dump(), R"({"points":{"alice":0,"bob":0},"games":1})");
  EXPECT_EQ(s.apply(act("buzz"), "mallory"), no("finished"));
}

TEST_F(TriviaTest, MissesLockoutsAndRejections) {
  int right = correctOf(s);
  // The remainder keeps both wrong choices within 0 to 3 and different from the right one: if that
  // is 3, they are 0 and 1.
  int wrong1 = (right + 1) % 4, wrong2 = (right + 2) % 4;
  // Refused actions change nothing, so alice can still answer after five bad choices. The choice
  // must be a JSON integer; 1.0 and "1" count as out of range.
  play(s, {
              {kA, "answer", "{\"choice\":0}", no("not_answering")},
              {"mallory", "buzz", "{}", no("not_a_player")},
              {kA, "dance", "{}", no("bad_action")},
              {kA, "buzz", "{}", ok()},
              {kB, "buzz", "{}", no("not_open")},
              {kB, "answer", "{\"choice\":0}", no("not_your_turn")},
              {kA, "answer", "{}", no("out_of_range")},
              {kA, "answer", "{\"choice\":4}", no("out_of_range")},
              {kA, "answer", "{\"choice\":-1}", no("out_of_range")},
              {kA, "answer", "{\"choice\":\"1\"}", no("out_of_range")},
              {kA, "answer", "{\"choice\":1.0}", no("out_of_range")},
              {kA, "answer", answer(wrong1).c_str(), ok()},
          });
  // The question passed to bob without a buzz; his clock is 8 s.
  EXPECT_EQ(s.currentPlayer(), kB);
  EXPECT_EQ(s.timer().remaining(), seconds(8));
  // Bob repeating alice's miss is refused without costing him his turn. Only his own new wrong
  // choice locks him too and reveals the question.
  play(s, {
              {kA, "answer", answer(right).c_str(), no("not_your_turn")},
              {kB, "answer", answer(wrong1).c_str(), no("already_wrong")},
              {kB, "answer", answer(wrong2).c_str(), ok()},
          });
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["outcome"], "wrong");
  EXPECT_EQ(v["locked"].dump(), R"(["alice","bob"])");
  EXPECT_EQ(v["scores"].dump(), R"({"alice":0,"bob":0})");
  EXPECT_EQ(v["correct"], right);
  play(s, {{kA, "buzz", "{}", no("not_open")}});
  // The reveal has no time limit, so a timeout here is refused.
  EXPECT_EQ(s.onTimeout(), no("timeout"));
}

TEST_F(TriviaTest, TimeoutsMissAndReveal) {
  // Nobody buzzes: revealed with no outcome.
  clock.advance(seconds(15));
  ASSERT_TRUE(s.timer().isExpired());
  // An expired clock changes nothing by itself; this call makes the session act on it.
  EXPECT_EQ(s.onTimeout(), ok());
  EXPECT_EQ(s.viewFor(kA)["outcome"], "none");
  s.hideMismatch();

  // The buzzer lets the 8 s run out: locked, nothing eliminated, the
  // other gets 8 s; when that runs out too the question is lost.
  ASSERT_EQ(s.apply(act("buzz"), kB), ok());
  clock.advance(seconds(8));
  EXPECT_EQ(s.onTimeout(), ok());
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["locked"].dump(), R"(["bob"])");
  // Bob picked nothing, so no choice is ruled out for alice, although he is locked just as after a
  // wrong answer.
  EXPECT_EQ(v["eliminated"].dump(), "[]");
  EXPECT_EQ(v["buzzer"], kA);
  EXPECT_EQ(s.timer().remaining(), seconds(8));
  clock.advance(seconds(8));
  EXPECT_EQ(s.onTimeout(), ok());
  EXPECT_EQ(s.viewFor(kA)["outcome"], "wrong");
  // The outcome is "wrong" because both players were locked out, yet no choice was ever picked.
  EXPECT_TRUE(s.viewFor(kA)["picked"].is_null());
}

TEST_F(TriviaTest, RestoreChecksOrderAndPerm) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    bool typeError;
  };
  // Values of the right type that make no sense give a FormatError; wrong types and missing keys
  // give a TypeError. "answer without buzzer" is refused because the snapshot is taken before
  // anyone has buzzed.
  const Case cases[] = {
      {"perm with a repeat", "perm", Json::parse("[0,0,1,2]"), false},
      {"perm of three", "perm", Json::parse("[0,1,2]"), false},
      {"order of nine", "order", Json::parse("[0,1,2,3,4,5,6,7,8]"), false},
      {"order past the bank", "order", Json::parse("[0,1,2,3,4,5,6,7,8,75]"), false},
      {"empty order", "order", Json::array(), false},
      {"unknown phase", "phase", "guessing", false},
      {"answer without buzzer", "phase", "answer", false},
      {"locked missing", "locked", nullptr, true},
      {"rng text", "rng", "7", true},
      {"scores text", "scores", "x", true},
      {"eliminated of texts", "eliminated", Json::parse(R"(["a"])"), true},
  };
  for (const auto& c : cases) {
    Json snap = s.snapshot();
    // A null value in the table means that the key is removed, not that null is stored.
    if (c.value.is_null()) {
      snap.erase(c.key);
    } else {
      snap[c.key] = c.value;
    }
    TriviaSession fresh({kA, kB}, 0, clock);
    try {
      fresh.restore(snap);
      // Reached only if restore accepts the bad snapshot.
      ADD_FAILURE() << c.name << " restored";
    } catch (const FormatError& e) {
      EXPECT_FALSE(c.typeError) << c.name;
      EXPECT_STREQ(e.what(), "bad trivia snapshot") << c.name;
    } catch (const TypeError&) {
      EXPECT_TRUE(c.typeError) << c.name;
    }
  }

  // Index clamps into the order; a restored answer phase continues.
  ASSERT_EQ(s.apply(act("buzz"), kA), ok());
  Json snap = s.snapshot();
  snap["index"] = 40;
  TriviaSession fresh({kA, kB}, 0, clock);
  fresh.restore(snap);
  EXPECT_EQ(fresh.viewFor(kA)["index"], 9);
  EXPECT_EQ(fresh.currentPlayer(), kA);
  // Index 40 was cut to 9, the last question, so one right answer ends the game and alice wins 1
  // to 0.
  EXPECT_EQ(fresh.apply(act("answer", answer(correctOf(fresh)).c_str()), kA), ends(kA));
}

TEST(TriviaRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &triviaDefinition();
  c.actions = [](const GameSession&, SeededRandom& r) {
    return std::vector<GameAction>{act("buzz"), act("buzz"),
                                   act("answer", answer(r.nextInt(4)).c_str())};
  };
  c.hides = [](const Json& snap, const Json& view,
               const std::string&) -> std::optional<std::string> {
    // Apart from the right choice, perm and order must stay hidden as well: perm gives away the
    // right position through its 0, and order names the questions still to come.
    if (snap["phase"] != "reveal" && !view["correct"].is_null()) return "shows the answer early";
    if (view.contains("perm") || view.contains("order")) return "holds the deal";
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
  // Makes sure the run did restore sessions, since the check on finished games would also pass
  // without a single restore.
  EXPECT_GT(sum.restores, 0);
}

}  // namespace
}  // namespace qv::games::content
