/*
 * Checks the escape room game through its actions, its per-player views and its snapshots. Several
 * tests lay one fixed puzzle over a dealt game, send steps with the reply expected for each, and
 * read the outcome from a view. Steps within a test build on each other, so adding one shifts the
 * counts checked after it. Other tests replay the deal draw by draw, feed damaged snapshots to
 * fresh sessions, and play thousands of seeded games while looking for leaked secrets.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "games_core/testing/conformance.h"
#include "games_engine_play/escape_room_session.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_play/tests/play_test_support.h"

namespace qv::games::play::test {
namespace {

// A known puzzle: code 3333; slot i carries number i + 1 and numbers 1..4
// stand for symbols 5, 4, 3, 2, so stage 1 opens with 5 4 3 2; the
// sequence is 0 1 2 3. Stage 1 hands the halves the other way round.
const Json kPuzzle = Json::parse(R"({
  "code": [3, 3, 3, 3], "slotNum": [0, 1, 2, 3], "symOfNum": [5, 4, 3, 2],
  "seq": [0, 1, 2, 3], "swap": [false, true, false],
  "hintPick": [[0, 1, 2, 3], [3, 2, 1, 0], [1, 0, 3, 2]]})");

struct RoomTable : TwoSeatTable {
  // The puzzle dealt from the seed is replaced at once, so the tests can write their answers as
  // literals.
  RoomTable() : TwoSeatTable(escapeDefinition(), 8) { setState(*this, kPuzzle); }
};

// The list is pasted in as raw JSON text, which lets a test send a string or a mixed list where
// four numbers belong.
SeatStep answer(int seat, const char* list, ActionResult expect) {
  return {seat, "submit", std::string(R"({"answer":)") + list + "}", std::move(expect)};
}

// Replays the deal on a second generator with the same seed. With one draw per plain value and n -
// 1 per shuffle of n, the sum is 1 + 4 + 3 + 5 + 5 + 3 + 9 = 30. Reordering draws in the session
// would change the puzzle every seed gives.
TEST(EscapeRoomRules, DealTakesThirtyDrawsInOrder) {
  base::VirtualClock clock;
  EscapeRoomSession s({"alice", "bob"}, 99, clock);
  SeededRandom r(99);
  Json want = Json::object();
  want["variant"] = r.nextUint32() % 3;
  Json code = Json::array();
  for (int i = 0; i < 4; ++i) code.push_back(r.nextUint32() % 10);
  want["code"] = code;
  // The whole list is shuffled before it is cut, so keeping four of six still costs the draws of a
  // full shuffle of six. The kept values are distinct.
  auto perm = [&](int n, int keep) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    r.shuffle(v);
    v.resize(static_cast<std::size_t>(keep));
    return Json(v);
  };
  want["slotNum"] = perm(4, 4);
  want["symOfNum"] = perm(6, 4);
  want["seq"] = perm(6, 4);
  Json swap = Json::array();
  for (int i = 0; i < 3; ++i) swap.push_back(r.nextBool());
  want["swap"] = swap;
  // A braced list is evaluated left to right, so the three hint orders are drawn in stage order.
  want["hintPick"] = Json::array({perm(4, 4), perm(4, 4), perm(4, 4)});
  Json snap = s.snapshot();
  for (auto it = want.begin(); it != want.end(); ++it)
    EXPECT_EQ(snap[it.key()], it.value()) << it.key();
  // Equal states show that the session drew nothing beyond the values compared above.
  EXPECT_EQ(s.rng().state(), r.state());
  SeededRandom count(99);
  for (int i = 0; i < 30; ++i) count.nextUint32();
  EXPECT_EQ(count.state(), r.state());
}

TEST(EscapeRoomRules, AnswersAreCheckedThenCounted) {
  RoomTable t;
  t.play({
      {kOutsiderSeat, "submit", R"({"answer":[3,3,3,3]})", no("not_a_player")},
      {0, "open", "{}", no("bad_action")},
      {0, "submit", "{}", no("bad_answer")},
      answer(0, R"("3333")", no("bad_answer")),
      answer(0, "[3,3,3]", no("bad_answer")),
      answer(0, "[3,3,3,3,3]", no("bad_answer")),
      answer(0, R"([10,3,3,"3"])", no("bad_answer")),  // every element's type first
      answer(0, "[3,3,3,1.5]", no("bad_answer")),
      answer(0, "[10,3,3,3]", no("out_of_range")),
      answer(0, "[3,-1,3,3]", no("out_of_range")),
      answer(1, "[3,3,0,0]", ok()),
  });
  // The ten refused steps left no trace: the single attempt and mistake come from 3 3 0 0, which
  // has two digits in the right place.
  Json v = t.view(0);
  EXPECT_EQ(v["mistakes"], 1);
  EXPECT_EQ(v["attempts"], 1);
  EXPECT_EQ(v["lastCorrect"], 2);
  t.play({
      answer(0, "[3,3,3,3]", ok()),  // repeated digits open the code lock
      answer(0, "[5,5,3,2]", no("duplicate")),
      answer(0, "[5,4,3,6]", no("out_of_range")),
      answer(0, "[5,4,2,3]", ok()),
  });
  // Three answers were accepted for checking: 3 3 0 0, 3 3 3 3 and 5 4 2 3. The first and last
  // were wrong, hence two mistakes. The refused duplicate and out-of-range answers count as
  // neither.
  v = t.view(0);
  EXPECT_EQ(v["stage"], 1);
  EXPECT_EQ(v["attempts"], 3);
  EXPECT_EQ(v["mistakes"], 2);
  t.play({answer(1, "[5,4,3,2]", ok())});
  // Solving a stage clears the count of correct places left by the wrong try before it.
  EXPECT_EQ(t.view(0)["lastCorrect"], nullptr);
  t.play({answer(1, "[0,1,2,3]", ends())});
  // Stage 3 means that all three puzzles are solved. The solutions key stays out of a won game's
  // view, since the solved list already holds every answer.
  v = t.view(1);
  EXPECT_EQ(v["stage"], 3);
  EXPECT_EQ(v["escaped"], true);
  EXPECT_EQ(v["solved"], Json::parse("[[3,3,3,3],[5,4,3,2],[0,1,2,3]]"));
  EXPECT_FALSE(v.contains("solutions"));
  EXPECT_EQ(v["clue"], nullptr);
  EXPECT_EQ(t.session().tally().games(), 1);
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 0);
  t.play({{0, "hint", "{}", no("finished")}});
}

// Both players draw on one budget of three hints a game, with at most two in a stage.
TEST(EscapeRoomRules, HintsKeepTheirBudget) {
  RoomTable t;
  t.play({{0, "hint", "{}", ok()},
          {1, "hint", "{}", ok()},
          {0, "hint", "{}", no("stage_hints_used")}});
  Json v = t.view(1);
  // The sum is 3 + 3 + 3 + 3 = 12.
  EXPECT_EQ(v["hints"],
            Json::parse(R"([{"stage":0,"k":"sum","v":12},{"stage":0,"k":"digit","pos":1,"v":3}])"));
  EXPECT_EQ(v["hintsLeft"], 1);
  EXPECT_EQ(v["stageHintsLeft"], 0);
  t.play({answer(0, "[3,3,3,3]", ok())});
  v = t.view(0);
  EXPECT_EQ(v["hints"], Json::array());
  EXPECT_EQ(v["stageHintsLeft"], 2);
  t.play({{0, "hint", "{}", ok()}});
  // The hint order for stage 1 starts with 3, so slot 3 is revealed. Its number index is 3, and
  // symOfNum[3] is 2.
  EXPECT_EQ(t.view(0)["hints"], Json::parse(R"([{"stage":1,"k":"slot","slot":3,"sym":2}])"));
  // Stage 2 has given no hint yet, but three are spent in all, so the reply names the game's
  // budget and not the stage's.
  t.play({answer(0, "[5,4,3,2]", ok()), {1, "hint", "{}", no("no_hints_left")}});
}

TEST(EscapeRoomRules, EachPlayerSeesHalfTheClues) {
  RoomTable t;
  EXPECT_EQ(t.view(0)["clue"],
            Json::parse(R"({"kind":"code","items":[{"pos":0,"digit":3},{"pos":2,"digit":3}]})"));
  EXPECT_EQ(t.view(1)["clue"]["items"][0]["pos"], 1);
  // An outsider can follow the stage but gets no clue.
  EXPECT_EQ(t.view(kOutsiderSeat)["clue"], nullptr);
  EXPECT_EQ(t.view(kOutsiderSeat)["stage"], 0);
  t.play({answer(0, "[3,3,3,3]", ok())});
  // Stage 1 is swapped: the second player holds the slot numbers.
  EXPECT_EQ(t.view(0)["clue"]["kind"], "numbers");
  // Numbers are shown counted from 1, so number 1 is symOfNum[0], which is 5.
  EXPECT_EQ(t.view(0)["clue"]["items"][0], Json::parse(R"({"number":1,"symbol":5})"));
  EXPECT_EQ(t.view(1)["clue"]["kind"], "slots");
  EXPECT_EQ(t.view(1)["clue"]["items"][3], Json::parse(R"({"slot":3,"number":4})"));
  t.play({answer(0, "[5,4,3,2]", ok())});
  // The last stage is not swapped, so the second player is back on the odd positions.
  EXPECT_EQ(t.view(1)["clue"],
            Json::parse(R"({"kind":"steps","items":[{"pos":1,"symbol":1},{"pos":3,"symbol":3}]})"));
}

// The clock passes the limit without a time-out call, so the late action itself has to end the
// game. Its answer is right, yet the stage stays 0.
TEST(EscapeRoomRules, AnActionAfterTheLimitLoses) {
  RoomTable t;
  t.advance(std::chrono::seconds(900));
  t.play({{0, "submit", R"({"answer":[3,3,3,3]})", ends()}, {1, "hint", "{}", no("finished")}});
  Json v = t.view(0);
  EXPECT_EQ(v["escaped"], false);
  EXPECT_EQ(v["stage"], 0);
  EXPECT_EQ(v["clue"], nullptr);
  // A lost game does reveal the solutions, unlike a won one.
  EXPECT_EQ(v["solutions"], Json::parse("[[3,3,3,3],[5,4,3,2],[0,1,2,3]]"));
  EXPECT_EQ(t.timeout(), no("finished"));
  // The same loss reached by the time-out call also counts as one game.
  RoomTable timed;
  EXPECT_EQ(timed.expire(), ends());
  EXPECT_EQ(timed.session().tally().games(), 1);
}

TEST(EscapeRoomRules, RestoreRefusesWhatLaterCallsWouldMisread) {
  RoomTable t;
  Json snap = t.snapshot();
  struct Bad {
    const char* what;
    Json changes;
  };
  const Bad cases[] = {
      {"digit 10", {{"code", {3, 3, 10, 3}}}},
      {"digit -1", {{"code", {3, 3, -1, 3}}}},
      {"three digits", {{"code", {3, 3, 3}}}},
      {"slot numbers repeat", {{"slotNum", {0, 1, 1, 3}}}},
      {"slot number 4", {{"slotNum", {0, 1, 2, 4}}}},
      {"symbols repeat", {{"symOfNum", {5, 5, 3, 2}}}},
      {"symbol 6", {{"seq", {0, 1, 2, 6}}}},
      {"two swap flags", {{"swap", {true, false}}}},
      {"swap not booleans", {{"swap", {1, 0, 1}}}},
      {"two hint orders", {{"hintPick", Json::parse("[[0,1,2,3],[0,1,2,3]]")}}},
      {"hint order repeats", {{"hintPick", Json::parse("[[0,1,2,3],[0,0,2,3],[0,1,2,3]]")}}},
      {"stage 4", {{"stage", 4}}},
      {"stage 3 while playing", {{"stage", 3}}},
      {"stage -1", {{"stage", -1}}},
      {"hints not maps", {{"hints", {1}}}},
      {"solved not lists", {{"solved", {1}}}},
      {"variant missing", {{"variant", nullptr}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
  };
  for (const auto& c : cases) {
    // Each case gets a new session, so a restore that stopped halfway cannot affect the next case.
    auto fresh = escapeDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
  auto fresh = escapeDefinition().create({"alice", "bob"}, 0);
  // These fields are read leniently: null or a mistyped tally must not stop a restore.
  fresh->restore(with(snap, {{"lastCorrect", nullptr}, {"finished", nullptr}, {"tally", 3}}));
  EXPECT_EQ(fresh->viewFor("alice")["lastCorrect"], nullptr);
}

TEST(EscapeRoomRules, PackageListsEscapeThenRhythm) {
  auto defs = playDefinitions();
  // An assertion that stops the test, because the lines below index the list.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0]->id, "escape");
  EXPECT_EQ(defs[1]->id, "rhythm");
}

TEST(EscapeRoomRules, ConformsOverSeededGames) {
  games::testing::ConformanceCase c;
  c.definition = &escapeDefinition();
  c.games = 2000;
  c.maxSteps = 40;
  c.timeoutChance = 0.02;
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& room = dynamic_cast<const EscapeRoomSession&>(s);
    std::vector<GameAction> out;
    // Past the last stage there is no solution to ask for, so a hint is the one action left to
    // offer.
    if (room.stage() < 3) {
      auto sol = room.solution(room.stage());
      out.emplace_back("submit", Json{{"answer", Json(sol)}});
      // Exchanges the first entry with one of the other three, which keeps the answer valid in
      // form. In stages 1 and 2 the symbols differ, so the result is wrong. In the code stage two
      // equal digits may trade places and leave it right.
      std::swap(sol[0], sol[rng.nextInt(3) + 1]);
      out.emplace_back("submit", Json{{"answer", Json(sol)}});
    }
    out.emplace_back("hint");
    return out;
  };
  c.hides = [](const Json& snap, const Json& view,
               const std::string&) -> std::optional<std::string> {
    // Solutions may be shown once the game is over, so the checks apply to running games.
    if (snap["finished"] == true) return std::nullopt;
    if (view.contains("solutions")) return "shows the solutions while playing";
    const Json& clue = view["clue"];
    // The slots and numbers kinds list all four entries, as each is useless without the partner's
    // table. The other kinds must show exactly two of four.
    if (clue.is_object() && clue["kind"] != "slots" && clue["kind"] != "numbers" &&
        clue["items"].size() != 2) {
      return "shows more than half of the clue";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // Lower bounds on finished games and restores, so the run cannot pass by hardly playing.
  EXPECT_GT(sum.finished, 1000);
  EXPECT_GT(sum.restores, 1000);
}

}  // namespace
}  // namespace qv::games::play::test
