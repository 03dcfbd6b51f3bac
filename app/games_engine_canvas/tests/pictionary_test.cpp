/*
 * Pins the pictionary rules from outside: the deal, stroke checks, limits, guess cleaning and
 * matching, the round flow, skipping, restoring and view size. The rule cases send action steps to
 * a GrapesTable, compare each reply and then read the view of a seat. Steps on one table build on
 * each other, so their order matters. After that, seeded random games run through the conformance
 * runner, and the list of canvas games is checked.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "games_core/testing/conformance.h"
#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_canvas/letter_classes.h"
#include "games_engine_canvas/pictionary_session.h"
#include "games_engine_canvas/tests/canvas_test_support.h"

namespace qv::games::canvas::test {
namespace {

using P = PictionarySession;

// Alice draws "grapes" in round 0.
struct GrapesTable : TwoSeatTable {
  // Only the word is replaced after the deal. The choices stay as dealt and need not hold
  // "grapes", so a test can count them but not look for the word there.
  explicit GrapesTable(std::vector<std::string> players = {"alice", "bob"})
      : TwoSeatTable(pictionaryDefinition(), 11, Json::object(), std::move(players)) {
    setState(*this, {{"word", "grapes"}});
  }
};

// `numbers` counts coordinates, not points: strokeData(80, true) is one stroke of 40 points. An
// odd count gives a list that can't be paired up.
std::string strokeData(int numbers, bool isNew, int value = 500) {
  Json p = Json::array();
  for (int i = 0; i < numbers; ++i) p.push_back(value);
  return Json{{"c", 1}, {"w", 2}, {"new", isNew}, {"p", p}}.dump();
}

SeatStep guess(int seat, const std::string& text, ActionResult expect) {
  return {seat, "guess", Json{{"text", text}}.dump(), std::move(expect)};
}

// Decks hold indices into this list and snapshots store the deck, so moving or inserting a word
// would change the words of saved games. The fixed positions catch such a shift, the set a
// duplicate.
TEST(PictionaryRules, WordListHoldsItsFormat) {
  const auto& w = P::words();
  EXPECT_EQ(w[0], "apple");
  EXPECT_EQ(w[18], "ice cream");
  EXPECT_EQ(w[176], "soccer ball");
  EXPECT_EQ(w[180], "yo-yo");
  EXPECT_EQ(w[189], "sleeping");
  EXPECT_EQ(std::set<std::string_view>(w.begin(), w.end()).size(), 190u);
}

// Repeats the deal with a second generator from the same seed. Decoys that clash are drawn again,
// so the number of draws varies; equal generator states at the end show that the session made
// exactly as many. One draw more or less would change what follows for the same seed.
TEST(PictionaryRules, DealDrawsInItsFixedOrder) {
  base::VirtualClock clock;
  P s({"alice", "bob"}, 0, clock);
  SeededRandom r(0);
  std::vector<int> deck(190);
  std::iota(deck.begin(), deck.end(), 0);
  r.shuffle(deck);
  EXPECT_EQ(s.deck(), deck);
  std::string word(P::words()[static_cast<std::size_t>(deck[0])]);
  EXPECT_EQ(s.word(), word);
  std::vector<std::string> choices;
  while (choices.size() < 5) {
    std::string d(P::words()[r.nextUint32() % 190]);
    if (d != word && std::find(choices.begin(), choices.end(), d) == choices.end())
      choices.push_back(d);
  }
  choices.push_back(word);
  r.shuffle(choices);
  EXPECT_EQ(s.choices(), choices);
  EXPECT_EQ(s.rng().state(), r.state());
}

TEST(PictionaryRules, ChoicesHoldTheWordAndFiveDistinctDecoys) {
  base::VirtualClock clock;
  for (std::int64_t seed = 1; seed <= 500; ++seed) {
    P s({"alice", "bob"}, seed, clock);
    std::set<std::string> distinct(s.choices().begin(), s.choices().end());
    ASSERT_EQ(distinct.size(), 6u) << seed;
    ASSERT_EQ(distinct.count(s.word()), 1u) << seed;
  }
}

// The replies show the order of the checks: 81 numbers are both odd and over the cap of 80, and
// the answer is too_big, so length comes before pairing. Accepted coordinates are clamped to
// 0..1000: -5 becomes 0 and 1234.9 becomes 1000.
TEST(PictionaryRules, StrokesAreCheckedInOrder) {
  GrapesTable t;
  t.play({
      {0, "stroke", R"({"c":6,"w":0,"new":true,"p":[1,2]})", no("bad_color")},
      {0, "stroke", R"({"c":1.5,"w":0,"new":true,"p":[1,2]})", no("bad_color")},
      {0, "stroke", R"({"c":0,"w":3,"new":true,"p":[1,2]})", no("bad_width")},
      {0, "stroke", R"({"c":0,"w":0,"new":1,"p":[1,2]})", no("bad_new")},
      {0, "stroke", R"({"c":0,"w":0,"new":true,"p":[]})", no("bad_points")},
      {0, "stroke", R"({"c":0,"w":0,"new":true,"p":[1,2,3]})", no("bad_points")},
      {0, "stroke", R"({"c":0,"w":0,"new":true,"p":[1,"2"]})", no("bad_points")},
      {0, "stroke", strokeData(81, true), no("too_big")},
      {0, "stroke", strokeData(82, true), no("too_big")},
      {0, "stroke", strokeData(2, false), no("no_stroke")},
      {0, "undo", "{}", no("empty")},
      {1, "stroke", strokeData(2, true), no("not_drawer")},
      {0, "stroke", R"({"c":0,"w":0,"new":true,"p":[-5,1234.9]})", ok()},
  });
  EXPECT_EQ(t.view(1)["strokes"], Json::parse(R"([{"c":0,"w":0,"p":[0,1000]}])"));
  // Continuations keep the stroke's own colour and width.
  t.play({{0, "stroke", R"({"c":5,"w":1,"new":false,"p":[3,4]})", ok()}});
  EXPECT_EQ(t.view(1)["strokes"], Json::parse(R"([{"c":0,"w":0,"p":[0,1000,3,4]}])"));
  t.play({{0, "stroke", strokeData(80, true), ok()}, {0, "undo", "{}", ok()}});
  EXPECT_EQ(t.view(0)["points"], 2);
  t.play({{0, "clear", "{}", ok()}, {0, "clear", "{}", ok()}});
  EXPECT_EQ(t.view(0)["points"], 0);
}

// Each block takes a fresh table to one limit while staying below the others: 60 strokes of one
// point make only 60 points, and 25 strokes of 40 points reach 1000 far from the 60th stroke.
TEST(PictionaryRules, EveryLimitIsALimit) {
  {
    GrapesTable t;  // 60 strokes, then the 61st
    for (int i = 0; i < 60; ++i) ASSERT_EQ(*t.send(0, "stroke", strokeData(2, true)), ok());
    EXPECT_EQ(*t.send(0, "stroke", strokeData(2, true)), no("limit"));
  }
  {
    GrapesTable t;  // one stroke to 600 points, then 601
    ASSERT_EQ(*t.send(0, "stroke", strokeData(80, true)), ok());
    for (int i = 0; i < 14; ++i) ASSERT_EQ(*t.send(0, "stroke", strokeData(80, false)), ok());
    ASSERT_EQ(t.view(0)["points"], 600);
    EXPECT_EQ(*t.send(0, "stroke", strokeData(2, false)), no("limit"));
  }
  {
    GrapesTable t;  // the round to 1000 points, then 1001
    for (int i = 0; i < 25; ++i) ASSERT_EQ(*t.send(0, "stroke", strokeData(80, true)), ok());
    ASSERT_EQ(t.view(0)["points"], 1000);
    EXPECT_EQ(*t.send(0, "stroke", strokeData(2, true)), no("limit"));
    EXPECT_EQ(*t.send(0, "undo"), ok());
    EXPECT_EQ(t.view(0)["points"], 960);
  }
  {
    GrapesTable t;  // 40 guesses, then the 41st
    for (int i = 0; i < 40; ++i) ASSERT_EQ(*t.send(1, "guess", R"({"text":"nope"})"), ok());
    // Even the right word is refused now, so the limit is checked before the match. All 40 guesses
    // are counted, but the view lists just 10.
    EXPECT_EQ(*t.send(1, "guess", R"({"text":"grapes"})"), no("limit"));
    EXPECT_EQ(t.view(0)["guessCount"], 40);
    EXPECT_EQ(t.view(0)["guesses"].size(), 10u);
  }
}

TEST(PictionaryRules, GuessesAreCleanedAndMatched) {
  // Cleaning trims the ends, joins runs of white space into one space and drops punctuation,
  // except apostrophes and hyphens inside words. Case stays as typed; matches() is what ignores
  // it.
  EXPECT_EQ(P::sanitizeGuess("  ICE \t  CREAM!! "), "ICE CREAM");
  EXPECT_EQ(P::sanitizeGuess("it's a yo-yo."), "it's a yo-yo");
  EXPECT_EQ(P::sanitizeGuess("!!?"), "");
  EXPECT_EQ(P::sanitizeGuess("caf\u00e9 \u0663"),
            "caf\u00e9 \u0663");  // letters and digits of any script
  struct Case {
    const char* guess;
    const char* word;
    bool match;
  };
  // Case, spaces and hyphens don't count, accents do. A missing final s passes for "grape" but not
  // for the short "bu" or "egg", while an extra one passes even for "eggs" on "egg".
  const Case cases[] = {
      {"ICE CREAM", "ice cream", true}, {"icecream", "ice cream", true},
      {"Ice-Cream", "ice cream", true}, {"yoyo", "yo-yo", true},
      {"grape", "grapes", true},        {"bu", "bus", false},
      {"apples", "apple", true},        {"eggs", "egg", true},
      {"egg", "eggs", false},           {"cafe", "caf\u00e9", false},
      {"CAF\u00c9", "caf\u00e9", true}, {"", "egg", false},
      {"pear", "bear", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(P::matches(c.guess, c.word), c.match) << c.guess << " / " << c.word;
}

// The cap is 40 UTF-16 units. 39 letters and a two-unit letter make 41, so that letter is dropped
// whole and the "bc" after it goes too. Of 21 bold letters (42 units), 20 stay.
TEST(PictionaryRules, LongGuessesAreCutAtACodePoint) {
  const std::string bold = "\U0001D400";  // a letter outside the BMP: two UTF-16 units
  std::string cut = P::sanitizeGuess(std::string(39, 'a') + bold + "bc");
  EXPECT_EQ(cut, std::string(39, 'a'));
  std::string twenty;
  for (int i = 0; i < 21; ++i) twenty += bold;
  std::string kept = P::sanitizeGuess(twenty);
  EXPECT_EQ(kept.size(), 20 * bold.size());
  EXPECT_NO_THROW((void)Json(kept).dump());
  // The cut falls right after the space, so the end has to be trimmed once more after cutting.
  EXPECT_EQ(P::sanitizeGuess(std::string(39, 'a') + " b"), std::string(39, 'a'));
  // Classes by code point: the bold letter is a letter, a lone surrogate no text.
  EXPECT_TRUE(isLetterOrNumber(0x1D400));
  EXPECT_FALSE(isLetterOrNumber(0xD835));
  EXPECT_TRUE(isLetterOrNumber(0x216B));  // a Roman numeral is a number
  EXPECT_EQ(toLowerCodePoint(0x00C9), 0x00E9u);
  EXPECT_EQ(toLowerCodePoint(0x0416), 0x0436u);
}

// Walks one game through rounds 0 to 3. Drawing ends in a reveal, by a right guess or a time-out;
// "next" or the reveal's own time-out then starts the following round. A solved round gives drawer
// and guesser a point each.
TEST(PictionaryRules, RoundFlow) {
  GrapesTable t;
  t.play({
      {kOutsiderSeat, "guess", R"({"text":"grapes"})", no("not_a_player")},
      {0, "guess", R"({"text":"grapes"})", no("not_guesser")},
      {1, "guess", R"({"text":5})", no("bad_text")},
      guess(1, "?!", no("empty")),
      {1, "next", "{}", no("not_reveal")},
      {1, "dance", "{}", no("bad_action")},
      guess(1, "plums", ok()),
  });
  Json guesser = t.view(1), drawer = t.view(0);
  EXPECT_EQ(guesser["word"], nullptr);
  EXPECT_EQ(guesser["choices"].size(), 6u);
  EXPECT_EQ(guesser["letters"], 6);
  EXPECT_EQ(drawer["word"], "grapes");
  EXPECT_EQ(drawer["choices"], nullptr);
  EXPECT_EQ(t.view(kOutsiderSeat)["word"], nullptr);
  EXPECT_EQ(t.view(kOutsiderSeat)["choices"], nullptr);

  t.play({guess(1, "Grape!", ok()), guess(1, "grapes", no("not_drawing"))});
  Json v = t.view(1);
  EXPECT_EQ(v["phase"], "reveal");
  EXPECT_EQ(v["solved"], true);
  EXPECT_EQ(v["word"], "grapes");
  EXPECT_EQ(v["choices"], nullptr);
  EXPECT_EQ(v["scores"], Json::parse(R"({"alice":1,"bob":1})"));
  EXPECT_EQ(v["timer"]["totalMs"], 12000);

  t.play({{0, "next", "{}", ok()}});
  EXPECT_EQ(t.view(0)["drawer"], "bob");
  EXPECT_EQ(t.view(0)["round"], 1);
  // An unguessed round goes to the reveal on time-out, nobody scores.
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(t.view(0)["phase"], "reveal");
  EXPECT_EQ(t.view(0)["scores"], Json::parse(R"({"alice":1,"bob":1})"));
  EXPECT_EQ(t.expire(), ok());  // the reveal's time-out is "next"
  EXPECT_EQ(t.expire(), ok());
  t.play({{1, "next", "{}", ok()}});
  EXPECT_EQ(t.view(0)["round"], 3);
  EXPECT_EQ(t.expire(), ok());
  // Leaving the reveal of round 3 ends the game. The scores are level at 1:1; the tally counts the
  // game and gives Alice no point.
  t.play({{1, "next", "{}", ends()}});
  v = t.view(0);
  EXPECT_EQ(v["phase"], "done");
  EXPECT_EQ(v["finished"], true);
  EXPECT_EQ(v["turn"], nullptr);
  EXPECT_EQ(t.session().tally().games(), 1);
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 0);
  t.play({{0, "next", "{}", no("finished")}, guess(1, "x", no("finished"))});
  EXPECT_EQ(t.timeout(), no("finished"));
}

// A skip swaps the word and empties the guesses, and a second one is refused. With 30 seconds
// gone, 60000 ms are left of a 90-second round; a clock restarted by the skip would show 90000.
TEST(PictionaryRules, SkipKeepsTheDrawingAndTheClock) {
  GrapesTable t;
  t.play({{0, "stroke", strokeData(4, true), ok()}, guess(1, "plums", ok())});
  t.advance(std::chrono::seconds(30));
  std::string before = t.view(0)["word"];
  t.play({{1, "skip", "{}", no("not_drawer")},
          {0, "skip", "{}", ok()},
          {0, "skip", "{}", no("already_skipped")}});
  Json v = t.view(0);
  EXPECT_NE(v["word"], before);
  EXPECT_EQ(v["skipped"], true);
  EXPECT_EQ(v["points"], 2);
  EXPECT_EQ(v["strokes"].size(), 1u);
  EXPECT_EQ(v["guessCount"], 0);
  EXPECT_EQ(v["timer"]["remainingMs"], 60000);
}

// The guesses are all wrong, so the round stays open while 40 of them pile up. 1000 is the
// coordinate with the most digits that clamping lets through.
TEST(PictionaryRules, ViewAtEveryLimitFitsAStateMessage) {
  // 64-character ids; 60 strokes holding the round's 1000 points at the
  // widest coordinates; 40 guesses of 40 units of three-byte letters.
  const std::string a(64, 'a'), b(64, 'b');
  GrapesTable t({a, b});
  for (int i = 0; i < 60; ++i) {
    int numbers = i < 40 ? 34 : 32;  // 40 × 17 + 20 × 16 = 1000 points
    ASSERT_EQ(*t.send(0, "stroke", strokeData(numbers, true, 1000)), ok()) << i;
  }
  ASSERT_EQ(t.view(0)["points"], 1000);
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u0436";  // 40 units, 80 bytes
  for (int i = 0; i < 40; ++i) ASSERT_EQ(*t.send(1, "guess", Json{{"text", wide}}.dump()), ok());
  std::size_t view = t.largestView();
  std::size_t snap = t.snapshot().dump().size();
  EXPECT_LE(view, games::testing::kMaxStateBytes);
  std::printf("pictionary at its limits: view %zu bytes, snapshot %zu bytes\n", view, snap);
}

// Each case spoils one entry of a good snapshot and uses a fresh session, so a refused restore
// can't affect the next case. Word indices run from 0 to 189 and rounds from 0 to 3, which makes
// 190 and 4 the first bad values above.
TEST(PictionaryRules, RestoreRefusesWhatLaterCallsWouldMisread) {
  GrapesTable t;
  t.play({{0, "stroke", strokeData(4, true), ok()}, guess(1, "plums", ok())});
  Json snap = t.snapshot();
  struct Bad {
    const char* what;
    Json changes;
  };
  const Bad cases[] = {
      {"round missing", {{"round", nullptr}}},
      {"round 4", {{"round", 4}}},
      {"round -1", {{"round", -1}}},
      {"unknown phase", {{"phase", "sketch"}}},
      {"phase not a text", {{"phase", 1}}},
      {"word missing", {{"word", nullptr}}},
      {"choices not texts", {{"choices", {1, 2}}}},
      {"empty deck", {{"deck", Json::array()}}},
      {"deck entry 190", {{"deck", {190}}}},
      {"deck entry -1", {{"deck", {-1, 2}}}},
      {"deckPos -1", {{"deckPos", -1}}},
      {"points missing", {{"points", nullptr}}},
      {"strokes not a list", {{"strokes", 3}}},
      {"stroke without points", {{"strokes", Json::parse(R"([{"c":0,"w":0}])")}}},
      {"guess without text", {{"allGuesses", Json::parse(R"([{"by":"bob"}])")}}},
      {"scores not a map", {{"scores", Json::array()}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
  };
  for (const auto& c : cases) {
    auto fresh = pictionaryDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
  // Past the end of the deck the draw starts again at its first entry.
  setState(t, {{"deck", {5, 6}}, {"deckPos", 2}, {"phase", "reveal"}});
  t.play({{1, "next", "{}", ok()}});
  // deckPos 2 lies past the two entries, so the draw takes deck[0] = 5, the index of "cookie".
  // Seat 1 draws in round 1 and may see the word.
  EXPECT_EQ(t.view(1)["word"], "cookie");
}

// 2,000 games in two shards that run side by side.
class PictionaryShards : public ::testing::TestWithParam<int> {};

TEST_P(PictionaryShards, ConformOverSeededGames) {
  games::testing::ConformanceCase c;
  c.definition = &pictionaryDefinition();
  games::testing::rules::playShard(c, 2000, GetParam(), 2, {});
  c.maxSteps = 60;
  c.timeoutChance = 0.1;
  // Offers legal and illegal actions alike, whatever the phase. Coordinates run from -50 to 1049,
  // so both ends of the clamp are hit, and a random "new" may try to continue a stroke that
  // doesn't exist.
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& p = dynamic_cast<const PictionarySession&>(s);
    std::vector<GameAction> out;
    Json pts = Json::array();
    int n = 1 + rng.nextInt(8);
    for (int i = 0; i < 2 * n; ++i) pts.push_back(rng.nextInt(1100) - 50);
    out.emplace_back(
        "stroke",
        Json{{"c", rng.nextInt(6)}, {"w", rng.nextInt(3)}, {"new", rng.nextBool()}, {"p", pts}});
    out.emplace_back("stroke", Json{{"c", 0}, {"w", 0}, {"new", true}, {"p", {1, 2}}});
    // One of the six choices is the word, so some of these guesses solve the round. The check
    // keeps the index off an empty list.
    if (!p.choices().empty()) {
      out.emplace_back("guess",
                       Json{{"text", p.choices()[static_cast<std::size_t>(rng.nextInt(6))]}});
    }
    out.emplace_back("guess", Json{{"text", " Wr\u00f6ng-guess! "}});
    for (const char* type : {"undo", "clear", "skip", "next"}) out.emplace_back(type);
    return out;
  };
  // Returns a complaint when anyone but the drawer finds the word in a view during drawing, and
  // nothing otherwise, since the reveal shows the word openly.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    if (snap["phase"] != "draw" || viewer == snap["drawer"]) return std::nullopt;
    if (!view["word"].is_null()) return "shows the word while drawing";
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // Guards against a run that proves little: more than a quarter of the games must reach their
  // end, and restores must number over half the games.
  EXPECT_GT(sum.finished, sum.games / 4);
  EXPECT_GT(sum.restores, sum.games / 2);
}

INSTANTIATE_TEST_SUITE_P(Shards, PictionaryShards, ::testing::Range(0, 2));

TEST(PictionaryRules, PackageListsPictionaryThenJigsaw) {
  auto defs = canvasDefinitions();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0]->id, "pictionary");
  EXPECT_EQ(defs[1]->id, "jigsaw");
  EXPECT_EQ(defs[1]->variants.size(), 3u);
}

}  // namespace
}  // namespace qv::games::canvas::test
