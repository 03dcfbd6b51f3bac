/*
 * Runs a session built by wyrDefinition() through scripted actions and checks what its snapshot,
 * its per-player views and its tally then show. The fixture's session uses seed 8, so a
 * SeededRandom started or set to the same state can predict its shuffles and its discussion
 * prompt. The restore test takes a snapshot in mid-round, damages one value or key at a time and
 * loads it into a fresh session. A last test hands the definition to the shared conformance runner
 * with random actions and a check on hidden picks.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/tests/content_test_support.h"
#include "games_engine_content/wyr/wyr_session.h"

namespace qv::games::content {
namespace {

using namespace test;

const char* kPickA = R"({"choice":"a"})";
const char* kPickB = R"({"choice":"b"})";

// Reads the snapshot, not a view, because the tests compare the raw card index with the predicted
// deck.
int current(const GameSession& s) {
  return s.snapshot()["current"];
}
std::vector<int> deck(const GameSession& s, const char* tone) {
  return s.snapshot()["deck"][tone].get<std::vector<int>>();
}

// Member order matters: the session is created with the clock, so the clock is built first and
// destroyed last, and s refers to the object that made owns. Both players must opt in before picks
// are accepted, and the tests repeat that after a change of tone.
struct WyrTest : ::testing::Test {
  base::VirtualClock clock;
  std::unique_ptr<GameSession> made = wyrDefinition().create({kA, kB}, 8, "m", {}, clock);
  GameSession& s = *made;
  void optInBoth() { play(s, {{kA, "optin", kYes, ok()}, {kB, "optin", kYes, ok()}}); }
};

TEST_F(WyrTest, SetupRounds) {
  struct Case {
    const char* setup;
    int rounds;
  };
  // Whole numbers clamp to 1..20, so 0 gives 1 and 25 gives 20. The text "5", the fraction form
  // 7.0 and a missing key do not count as whole numbers and give the default of 10.
  const Case cases[] = {{R"({"rounds":0})", 1},    {R"({"rounds":25})", 20},
                        {R"({"rounds":"5"})", 10}, {R"({"rounds":7})", 7},
                        {R"({"rounds":7.0})", 10}, {"{}", 10}};
  for (const auto& c : cases) {
    auto w = wyrDefinition().create({kA, kB}, 1, "m", Json::parse(c.setup), clock);
    EXPECT_EQ(w->viewFor(kA)["rounds"], c.rounds) << c.setup;
  }
  // Calling the factory directly, with no setup applied, must land on the same default.
  EXPECT_EQ(wyrDefinition().factory({"m", {kA, kB}, 1, &clock})->viewFor(kA)["rounds"], 10);
}

TEST_F(WyrTest, DecksShuffleAtConstructionAndWrapWithoutReshuffle) {
  SeededRandom r(8);
  std::vector<int> light(77), medium(77);
  for (int i = 0; i < 77; ++i) light[i] = medium[i] = i;
  // Light is shuffled before medium from one generator, so the order of these two calls is part of
  // what is tested; swapping them would predict other decks.
  r.shuffle(light);
  r.shuffle(medium);
  EXPECT_EQ(deck(s, "light"), light);
  EXPECT_EQ(deck(s, "medium"), medium);

  optInBoth();
  EXPECT_EQ(current(s), light[0]);
  // Taken after the first card is up, so the later comparison covers just the skips.
  std::uint32_t rng = s.rng().state();
  // The opt-in showed light[0], so 76 skips lead to light[76], the last of the 77 cards.
  for (int i = 1; i < 77; ++i) play(s, {{kA, "skip", "{}", ok()}});
  EXPECT_EQ(current(s), light[76]);
  play(s, {{kB, "skip", "{}", ok()}});  // the 78th card is the first again
  EXPECT_EQ(current(s), light[0]);
  EXPECT_EQ(s.rng().state(), rng);  // drawing takes nothing from the generator

  // The medium deck keeps its own place, and light continues after it.
  play(s, {{kA, "pick", kPickA, ok()},
           {kB, "pick", kPickB, ok()},
           {kA, "next", "{}", ok()},
           {kA, "tone", R"({"tone":"medium"})", ok()}});
  optInBoth();
  // The 77 light skips left the medium cursor at its start.
  EXPECT_EQ(current(s), medium[0]);
  EXPECT_EQ(s.viewFor(kA)["prompt"]["text"], builtinPack("wyr_playful").items()[medium[0]].text);
  play(s, {{kA, "pick", kPickA, ok()},
           {kB, "pick", kPickA, ok()},
           {kB, "next", "{}", ok()},
           {kB, "tone", R"({"tone":"light"})", ok()}});
  optInBoth();
  // Light has been drawn 78 times by now, the last giving light[0] again, so the next draw is
  // light[1].
  EXPECT_EQ(current(s), light[1]);
}

TEST_F(WyrTest, PicksStaySecretUntilTheReveal) {
  play(s, {{kA, "optin", kYes, ok()}, {kB, "tone", R"({"tone":"light"})", ok()}});
  EXPECT_TRUE(s.viewFor(kA)["accepted"][kA]);  // the same tone keeps it
  play(s, {{kB, "tone", R"({"tone":"medium"})", ok()}});
  EXPECT_FALSE(s.viewFor(kA)["accepted"][kA]);  // a change clears it
  // None of these refusals may move the phase on: an unknown or missing tone, an accept that is
  // text and not a boolean, and a pick before both have opted in.
  play(s, {{kA, "tone", R"({"tone":"deep"})", no("bad_tone")},
           {kA, "tone", "{}", no("bad_tone")},
           {kA, "optin", R"({"accept":"yes"})", no("bad_action")},
           {kA, "pick", kPickA, no("bad_phase")}});
  optInBoth();
  // The last step shows the order of the checks: Alice is already locked, yet "A" is refused as a
  // bad choice, so the choice is tested before the lock.
  play(s, {{kA, "tone", R"({"tone":"light"})", no("bad_phase")},
           {kA, "pick", R"({"choice":"c"})", no("bad_choice")},
           {kA, "pick", kPickB, ok()},
           {kA, "pick", kPickB, no("already_locked")},
           {kA, "pick", R"({"choice":"A"})", no("bad_choice")}});
  Json va = s.viewFor(kA), vb = s.viewFor(kB);
  // A view's picks hold just the viewer's own key. Bob sees his own null, and learns from locked
  // that Alice has chosen but not what; someone who is not a player gets no picks.
  EXPECT_EQ(va["picks"].dump(), R"({"alice":"b"})");
  EXPECT_EQ(vb["picks"].dump(), R"({"bob":null})");
  EXPECT_EQ(vb["locked"].dump(), R"({"alice":true,"bob":false})");
  EXPECT_TRUE(vb["same"].is_null());
  EXPECT_TRUE(s.viewFor("mallory")["picks"].empty());

  // A skip clears the pick; nothing is counted.
  play(s, {{kB, "skip", "{}", ok()}});
  EXPECT_EQ(s.viewFor(kA)["picks"].dump(), R"({"alice":null})");
  EXPECT_EQ(s.viewFor(kA)["played"], 0);
  EXPECT_EQ(s.viewFor(kA)["round"], 1);

  // A copy of the session's generator foretells its next draw. Seed 0 is irrelevant, as setState
  // replaces it, but the state must be copied before the picks, because the matching reveal
  // consumes the draw.
  SeededRandom r(0);
  r.setState(s.rng().state());
  int discuss = r.nextInt(6);
  play(s, {{kB, "pick", kPickA, ok()}, {kA, "pick", kPickA, ok()}});
  Json rv = s.viewFor(kB);
  EXPECT_EQ(rv["picks"].dump(), R"({"alice":"a","bob":"a"})");
  EXPECT_EQ(rv["same"], true);
  EXPECT_EQ(rv["discuss"], WyrSession::matchedPrompts()[discuss]);
  EXPECT_EQ(rv["matches"], 1);
  EXPECT_EQ(rv["played"], 1);
}

TEST_F(WyrTest, EndingsAndTheTally) {
  // With one round, next after the first reveal ends the match. It counts as a game, but gives
  // neither player points.
  auto one = wyrDefinition().create({kA, kB}, 2, "m", Json::parse(R"({"rounds":1})"), clock);
  play(*one, {{kA, "optin", kYes, ok()},
              {kB, "optin", kYes, ok()},
              {kA, "pick", kPickA, ok()},
              {kB, "pick", kPickB, ok()},
              {kA, "next", "{}", ends()}});
  EXPECT_EQ(one->viewFor(kA)["round"], 1);
  EXPECT_EQ(one->tally().toJson().dump(), R"({"points":{"alice":0,"bob":0},"games":1})");
  // The finished check comes before the player check, so even an outsider is told "finished".
  play(*one, {{"mallory", "end", "{}", no("finished")}});

  // Ending before a reveal, or declining the opt-in, leaves the tally at zero games.
  play(s, {{kA, "end", "{}", ends()}});
  EXPECT_EQ(s.tally().games(), 0);
  auto declined = wyrDefinition().create({kA, kB}, 2, "m", {}, clock);
  play(*declined, {{kB, "optin", kNo, ends()}});
  EXPECT_EQ(declined->tally().games(), 0);
}

TEST_F(WyrTest, RestoreRefusesBrokenDecksAndClampsTheRound) {
  optInBoth();
  play(s, {{kA, "pick", kPickA, ok()}});
  Json snap = s.snapshot();
  struct Case {
    const char* name;
    const char* pointer;
    Json value;
  };
  // One deck is a card short; the other has the right length but holds one card twice, so a length
  // check alone would accept it.
  std::vector<int> short76 = deck(s, "light");
  short76.pop_back();
  std::vector<int> repeat = deck(s, "light");
  repeat[0] = repeat[1];
  const Case cases[] = {
      {"empty deck", "/deck/light", Json::array()}, {"short deck", "/deck/light", short76},
      {"repeated card", "/deck/medium", repeat},    {"negative cursor", "/cursor/light", -1},
      {"card past the pack", "/current", 77},       {"prompt past the list", "/discuss", 6},
  };
  // Each case starts from a fresh copy, so one fault is tested at a time. The values 77 and 6 are
  // the first past the 77 cards and the six prompts.
  for (const auto& c : cases) {
    Json broken = snap;
    broken[Json::json_pointer(c.pointer)] = c.value;
    auto r = wyrDefinition().create({kA, kB}, 0, "m", {}, clock);
    try {
      r->restore(broken);
      ADD_FAILURE() << c.name << " restored";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "bad wyr snapshot") << c.name;
    }
  }
  // A missing key must raise TypeError, where the bad values above raise FormatError.
  for (const char* key : {"rng", "timer", "accepted", "picks", "deck", "cursor"}) {
    Json broken = snap;
    broken.erase(key);
    EXPECT_THROW(wyrDefinition().create({kA, kB}, 0, "m", {}, clock)->restore(broken), TypeError)
        << key;
  }

  // Rounds outside 1..rounds come back inside; the last round ends on next.
  Json late = snap;
  // Round 99 comes back as 10, the default number of rounds. The phase is set to reveal so that
  // next is accepted and, in the last round, ends the match.
  late["round"] = 99;
  late["phase"] = "reveal";
  auto r = wyrDefinition().create({kA, kB}, 0, "m", {}, clock);
  r->restore(late);
  EXPECT_EQ(r->viewFor(kA)["round"], 10);
  EXPECT_EQ(r->apply(act("next"), kA), ends());
  Json early = snap;
  early["round"] = 0;
  r = wyrDefinition().create({kA, kB}, 0, "m", {}, clock);
  r->restore(early);
  EXPECT_EQ(r->viewFor(kA)["round"], 1);
}

TEST(WyrRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &wyrDefinition();
  c.setup = Json{{"rounds", 4}};
  // Repeating the opt-in with yes and keeping decline (1 in 40) and end (1 in 80) rare lets many
  // games get past the first phase. The random draws run left to right in the braced list, so a
  // seed repeats the same actions.
  c.actions = [](const GameSession&, SeededRandom& r) {
    std::vector<GameAction> list = {
        act("optin", r.nextInt(40) ? kYes : kNo), act("optin", kYes),
        act("pick", r.nextBool() ? kPickA : kPickB), act("next"),
        GameAction("tone", Json{{"tone", r.nextBool() ? "light" : "medium"}})};
    if (r.nextInt(4) == 0) list.push_back(act("skip"));
    if (r.nextInt(80) == 0) list.push_back(act("end"));
    return list;
  };
  // Before the reveal, a key other than the viewer's counts as a leak, even if its value is null.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    if (snap["phase"] == "reveal") return std::nullopt;
    for (auto it = view["picks"].begin(); it != view["picks"].end(); ++it) {
      if (it.key() != viewer) return "shows the other pick before the reveal";
    }
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
