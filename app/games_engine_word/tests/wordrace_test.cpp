/*
 * Checks the word race from its word list up to whole matches. The dictionary tests look at the
 * embedded text and the loader, the deal tests repeat the random draws by hand, and the rule tests
 * play scripted rounds on a fixed set of tiles. Scores and notice numbers build up over the steps
 * of one table, so the expected values depend on step order. The last test plays seeded games with
 * words drawn from the dictionary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "games_core/testing/conformance.h"
#include "games_engine_word/tests/word_test_support.h"
#include "games_engine_word/word_definitions.h"
#include "games_engine_word/wordrace_session.h"

namespace qv::games::word::test {
namespace {

// Nine different letters, each once. They spell cat, dog, cargo, toga and road, which the scripts
// use, but not "tact", which needs a second t.
const Json kTiles = Json::parse(R"(["c","a","t","o","g","r","d","e","s"])");

// Two players on known tiles, so a script can tell beforehand which words fit.
struct CatTable : TwoSeatTable {
  CatTable() : TwoSeatTable(wordraceDefinition(), 5) {
    setState(*this, {{"tiles", kTiles}});
    // A refused submission still leaves a notice and uses up a sequence number, so these two keys
    // may change when an action is refused.
    setRefusalKeys({"notices", "noticeSeq"});
  }
};

// Goes through the JSON writer, so spaces, hyphens and letters outside ASCII arrive escaped as
// they should be.
SeatStep submit(int seat, const std::string& word, ActionResult expect) {
  return {seat, "submit", Json{{"word", word}}.dump(), std::move(expect)};
}

TEST(WordRaceDictionary, HoldsTheFixedFormAndTheWordsPeopleSpell) {
  std::string_view text = WordRaceSession::dictionaryText();
  // Sixteen line ends, with the last one closing the text, mean sixteen lines and no unfinished
  // one. The tests below find word groups by line index, so they rely on this.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::vector<std::string>> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    // The entry is added before any word is read, so a blank line still takes its place and the
    // later indexes do not shift.
    lines.emplace_back();
    for (std::string w; words >> w;) lines.back().push_back(w);
  }
  ASSERT_EQ(lines.size(), 16u);
  // Three-letter lines by initial, then the longer words by line.
  const char* initials[] = {"a", "b", "cd", "ef", "gh", "ijk", "lm", "no", "p", "rs", "tuvwxyz"};
  for (int i = 0; i < 11; ++i) {
    // Each string in the table above lists the first letters allowed on its line: index 2 has
    // "cd", so "cat" and "dog" belong there and "ace" does not.
    for (const auto& w : lines[static_cast<std::size_t>(i)]) {
      EXPECT_EQ(w.size(), 3u) << w;
      EXPECT_NE(std::string(initials[i]).find(w[0]), std::string::npos) << w << " on line " << i;
    }
  }
  // The eleven lines of three-letter words have indexes 0 to 10, so the four-letter words start at
  // index 11.
  for (const auto& w : lines[11]) EXPECT_EQ(w.size(), 4u) << w;
  for (const auto& w : lines[12]) EXPECT_EQ(w.size(), 5u) << w;

  const auto& dict = WordRaceSession::dictionary();
  // Built from the whole system word list, not a sample of it.
  EXPECT_GT(dict.words().size(), 30000u);
  struct Case {
    const char* word;
    bool listed;
  };
  const Case cases[] = {// Common words of every allowed length, with plurals and past forms.
                        {"ace", true},
                        {"axe", true},
                        {"cat", true},
                        {"tea", true},
                        {"fast", true},
                        {"pear", true},
                        {"peel", true},
                        {"leap", true},
                        {"fact", true},
                        {"tree", true},
                        {"word", true},
                        {"lamp", true},
                        {"zoom", true},
                        {"stone", true},
                        {"heart", true},
                        {"pears", true},
                        {"leaped", true},
                        {"zebra", true},
                        {"garden", true},
                        {"planets", true},
                        {"absolute", true},
                        {"alphabet", true},
                        {"butterfly", true},
                        {"yesterday", true},
                        // What the loader or the picking keeps out.
                        {"absolutely", false},
                        {"at", false},
                        {"nth", false},
                        {"xii", false},
                        {"bitch", false},
                        {"bitches", false},
                        {"fucks", false}};
  // The false rows include "at", below the three-letter minimum, and "absolutely", which has ten
  // letters where nine is the most a word may have.
  for (const Case& c : cases) EXPECT_EQ(dict.contains(c.word), c.listed) << c.word;
  // The repeated entry on line 14 is one word.
  EXPECT_EQ(std::count(dict.words().begin(), dict.words().end(), std::string_view("abroad")), 1);
  // The deal picks its first word from this list, so a short list would make the deals repeat.
  // ASSERT stops the test here, before the checks on the words themselves.
  ASSERT_GT(dict.longWords().size(), 10000u);
  // A deal takes a long word by index, so the order of the list decides which word a seed gives.
  EXPECT_TRUE(std::is_sorted(dict.longWords().begin(), dict.longWords().end()));
  // Nine letters is the most that nine tiles can hold. Shorter words are left out so that a deal
  // always has a word of seven or more.
  for (const auto& w : dict.longWords()) ASSERT_TRUE(w.size() >= 7 && w.size() <= 9) << w;
}

TEST(WordRaceDictionary, LoaderFiltersPiecesAndRepeats) {
  // Tabs, line ends and repeated spaces all separate words, and the blank line adds nothing. The
  // second "cat" and "Dog" add no entry; "ab" is too short, "abcdefghij" has ten letters, and
  // "zebra1" and "ok-ay" hold characters outside a-z. That leaves cat, dog and absolute, in the
  // order they first appear.
  WordRaceDictionary d("  cat\tdog\n\ncat Dog ab abcdefghij zebra1 ok-ay absolute\n");
  EXPECT_EQ(d.words(), (std::vector<std::string_view>{"cat", "dog", "absolute"}));
  EXPECT_EQ(d.longWords(), (std::vector<std::string_view>{"absolute"}));
  // Enough words to grow the table past its first size.
  std::string many;
  for (char a = 'a'; a <= 'z'; ++a) {
    // Makes aax, abx and so on up to zzx: 26 times 26 is 676 different words. As they all end in
    // x, "zzy" is certain to be absent.
    for (char b = 'a'; b <= 'z'; ++b) many += std::string{a, b, 'x', ' '};
  }
  WordRaceDictionary big(many);
  EXPECT_EQ(big.words().size(), 676u);
  EXPECT_TRUE(big.contains("zzx"));
  EXPECT_FALSE(big.contains("zzy"));
}

// Tries each long word against the tiles with both sets of letters sorted, which std::includes
// requires. It respects repeats, so a word with two t's needs two t tiles. The search stops at the
// first word that fits.
bool holdsLongWord(const std::vector<std::string>& tiles) {
  std::string letters;
  for (const auto& t : tiles) letters += t;
  std::sort(letters.begin(), letters.end());
  for (const auto& w : WordRaceSession::dictionary().longWords()) {
    std::string s(w);
    std::sort(s.begin(), s.end());
    if (std::includes(letters.begin(), letters.end(), s.begin(), s.end())) return true;
  }
  return false;
}

TEST(WordRaceRules, EveryDealHoldsALongWord) {
  base::VirtualClock clock;
  // Misses are counted, not reported one by one, so a failure shows how many of the 10000 deals
  // are affected.
  int misses = 0;
  for (std::int64_t seed = 1; seed <= 10000; ++seed) {
    WordRaceSession s({"alice", "bob"}, seed, clock);
    // Stops the whole test at the first deal of the wrong size, as the letter check would mean
    // little after that.
    ASSERT_EQ(s.tiles().size(), 9u);
    if (!holdsLongWord(s.tiles())) ++misses;
  }
  EXPECT_EQ(misses, 0);
}

TEST(WordRaceRules, DealDrawsInItsFixedOrder) {
  base::VirtualClock clock;
  WordRaceSession s({"alice", "bob"}, 0, clock);
  // Starts from the same seed 0 as the session and repeats its draws: the long word, the filling
  // letters, then the shuffle. A change in that order gives other tiles for a seed, and peers that
  // deal differently cannot play each other.
  SeededRandom r(0);
  const auto& longs = WordRaceSession::dictionary().longWords();
  std::string letters(longs[static_cast<std::size_t>(r.nextInt(static_cast<int>(longs.size())))]);
  // A seven-letter word needs two more letters, an eight-letter word one, and a nine-letter word
  // none, so the number of draws depends on the first one.
  while (letters.size() < 9) {
    // The remainder is 0 to 4: 0 and 1 take a vowel, 2, 3 and 4 a consonant, so about two in five
    // fillers are vowels. A second draw then picks the letter.
    auto pool = r.nextUint32() % 5 >= 2 ? WordRaceSession::kConsonants : WordRaceSession::kVowels;
    letters += pool[static_cast<std::size_t>(r.nextInt(static_cast<int>(pool.size())))];
  }
  std::vector<std::string> list;
  for (char c : letters) list.emplace_back(1, c);
  // Without the shuffle the long word would stand at the front, ready to read.
  r.shuffle(list);
  EXPECT_EQ(s.tiles(), list);
  // The states match only if the session drew no more and no fewer numbers than the steps above.
  EXPECT_EQ(s.rng().state(), r.state());
}

TEST(WordRaceRules, SubmissionsAreJudgedInOrder) {
  CatTable t;
  // Most refusals here would also fail a later check, so the reason shows which check runs first:
  // "cargoesdog" is refused for its length before its letters are compared with the tiles. "tac"
  // fits the tiles, so only the dictionary can refuse it.
  t.play({
      {kOutsiderSeat, "submit", R"({"word":"cat"})", no("not_a_player")},
      {0, "spell", R"({"word":"cat"})", no("bad_action")},
      submit(0, "  CAT ", ok()),
      submit(1, "cat", no("taken")),
      submit(0, "cat", no("already_found")),
      submit(1, "ca", no("too_short")),
      submit(1, "c4t", no("bad_word")),
      submit(1, "do-g", no("bad_word")),
      submit(1, "d\u00f6g", no("bad_word")),
      submit(1, "cargoesdog", no("bad_word")),                    // ten letters: before the tiles
      submit(1, std::string(30, ' ') + "dog  ", no("bad_word")),  // 35 raw characters
      {1, "submit", R"({"word":12})", no("bad_word")},
      submit(1, "tact", no("not_on_tiles")),
      submit(1, "tac", no("not_a_word")),
      submit(1, "cargo", ok()),
  });
  Json a = t.view(0), b = t.view(1);
  // The three-letter "cat" is worth 1 point and the five-letter "cargo" 4. None of the refused
  // words changes a score.
  EXPECT_EQ(a["roundScore"], Json::parse(R"({"alice":1,"bob":4})"));
  // Words are kept in the order they were found and in their cleaned form: "  CAT " is stored as
  // "cat".
  EXPECT_EQ(a["found"],
            Json::parse(R"([{"word":"cat","by":"alice"},{"word":"cargo","by":"bob"}])"));
  EXPECT_EQ(
      a["notice"],
      Json::parse(R"({"seq":3,"word":"cat","ok":false,"reason":"already_found","points":0})"));
  // The outsider's attempt and the unknown action use no number. Counting starts at Alice's
  // accepted "cat" with 1, her repeat is 3, and Bob's "cargo" comes out as 13. Numbers are shared
  // by both players, while each sees only their own latest notice.
  EXPECT_EQ(b["notice"],
            Json::parse(R"({"seq":13,"word":"cargo","ok":true,"reason":"ok","points":4})"));
  EXPECT_EQ(t.view(kOutsiderSeat)["notice"], nullptr);
  // An action too long to send never reaches the session: no notice.
  EXPECT_FALSE(t.send(0, "submit", Json{{"word", std::string(2100, 'a')}}.dump()).has_value());
  // Still 3 from the repeat above, since the oversized action left no trace.
  EXPECT_EQ(t.view(0)["notice"]["seq"], 3);
}

TEST(WordRaceRules, RefusalNoticesCarryTheCleanedWordOrNone) {
  CatTable t;
  t.send(1, "submit", R"({"word":"x1"})");
  // A word with a digit has no cleaned form, so the notice carries an empty text and not the raw
  // input.
  EXPECT_EQ(t.view(1)["notice"]["word"], "");
  t.send(1, "submit", R"({"word":" Do "})");
  // This one is only too short, so it can be shown with its spaces trimmed and its capital
  // lowered.
  EXPECT_EQ(t.view(1)["notice"]["word"], "do");
  EXPECT_EQ(t.view(1)["notice"]["seq"], 2);
  // Run out but not yet ended: every submission is late.
  t.advance(std::chrono::seconds(60));
  EXPECT_EQ(*t.send(0, "submit", R"({"word":"cat"})"), no("time_up"));
  // The time check comes before the word is cleaned, so even a good word leaves an empty text in
  // the notice.
  EXPECT_EQ(t.view(0)["notice"],
            Json::parse(R"({"seq":3,"word":"","ok":false,"reason":"time_up","points":0})"));
}

TEST(WordRaceRules, RoundsAndMatchEnd) {
  struct Case {
    const char* name;
    // Points of alice and bob per round, by word.
    std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> rounds;
    int roundsPlayed;
    std::optional<std::string> winner;
  };
  // In the first case Alice wins both rounds, so no third is played. In the second, round 1 is
  // tied 1 to 1 and wins no one the round, yet its points stay in the totals. In the last, the
  // round wins and the totals are level at the end, so there is no winner.
  const Case cases[] = {
      {"two straight wins end after round 2", {{{"cat"}, {}}, {{"cargo"}, {"dog"}}}, 2, "alice"},
      {"a tied round still adds to the totals",
       {{{"cat"}, {"dog"}}, {{"cargo"}, {}}, {{}, {"toga"}}},
       3,
       "alice"},
      {"equal round wins go by total points",
       {{{"cat"}, {}}, {{}, {"dog"}}, {{}, {"cargo"}}},
       3,
       "bob"},
      {"equal totals draw", {{{"cat"}, {"dog"}}, {{}, {}}, {{"road"}, {"toga"}}}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new table for each case, since round wins and totals would carry over otherwise.
    CatTable t;
    ActionResult last;
    for (std::size_t r = 0; r < c.rounds.size(); ++r) {
      // Each round deals new tiles, so the known ones must be put back before the scripted words
      // can be played.
      setState(t, {{"tiles", kTiles}});
      for (const char* w : c.rounds[r].first)
        EXPECT_EQ(*t.send(0, "submit", Json{{"word", w}}.dump()), ok()) << c.name;
      for (const char* w : c.rounds[r].second)
        EXPECT_EQ(*t.send(1, "submit", Json{{"word", w}}.dump()), ok()) << c.name;
      // A round ends only when its time runs out. The reply to the final round's time-out is kept,
      // because it carries the match result.
      last = t.expire();
      Json v = t.view(0);
      // r counts from 0 and rounds from 1. The view has already moved on, so the round just ended
      // is read from lastRound.
      EXPECT_EQ(v["lastRound"]["round"], r + 1) << c.name;
    }
    EXPECT_EQ(last, ends(c.winner)) << c.name;
    Json v = t.view(1);
    EXPECT_EQ(v["round"], c.roundsPlayed) << c.name;
    EXPECT_EQ(v["winner"], c.winner ? Json(*c.winner) : Json(nullptr)) << c.name;
    EXPECT_EQ(t.session().tally().games(), 1) << c.name;
    // The tally counts matches, not word points: a win adds one point for the winner and a draw
    // adds none, while both count as one game.
    EXPECT_EQ(t.session().tally().pointsOf("alice") + t.session().tally().pointsOf("bob"),
              c.winner ? 1 : 0)
        << c.name;
    // Once the match is over, neither a good word nor a late time-out may change the result.
    EXPECT_EQ(*t.send(0, "submit", R"({"word":"cat"})"), no("finished"));
    EXPECT_EQ(t.timeout(), no("finished"));
  }
}

TEST(WordRaceRules, TiedRoundHasNoWinnerAndWordsReturnNextRound) {
  CatTable t;
  t.play({submit(0, "cat", ok()), submit(1, "dog", ok())});
  EXPECT_EQ(t.expire(), ok());
  Json v = t.view(0);
  EXPECT_EQ(v["lastRound"],
            Json::parse(R"({"round":1,"scores":{"alice":1,"bob":1},"winner":null})"));
  // A tie gives no round win, but the points of both players still go into the match totals.
  EXPECT_EQ(v["totalScore"], Json::parse(R"({"alice":1,"bob":1})"));
  EXPECT_EQ(v["roundWins"], Json::parse(R"({"alice":0,"bob":0})"));
  // The list of found words is emptied for the new round, which is what lets Bob play "cat" below
  // although Alice found it in round 1.
  EXPECT_EQ(v["found"], Json::array());
  setState(t, {{"tiles", kTiles}});
  t.play({submit(1, "cat", ok())});
}

TEST(WordRaceRules, RestoreRefusesWhatLaterCallsWouldMisread) {
  CatTable t;
  t.play({submit(0, "cat", ok())});
  // A good snapshot with one word found; each case below changes one key of it.
  Json snap = t.snapshot();
  struct Bad {
    const char* what;
    Json changes;
  };
  // Rounds run from 1 to 3, so 0 and 4 are the nearest values outside. The tile cases cover the
  // number of tiles, the length of a tile and its letter case, all of which later code relies on
  // when it compares words with tiles.
  const Bad cases[] = {
      {"tiles missing", {{"tiles", nullptr}}},
      {"eight tiles", {{"tiles", Json::parse(R"(["a","b","c","d","e","f","g","h"])")}}},
      {"a two-letter tile", {{"tiles", Json::parse(R"(["ab","b","c","d","e","f","g","h","i"])")}}},
      {"a capital tile", {{"tiles", Json::parse(R"(["A","b","c","d","e","f","g","h","i"])")}}},
      {"found not a list", {{"found", Json::object()}}},
      {"roundScore missing", {{"roundScore", nullptr}}},
      {"roundWins not a map", {{"roundWins", 3}}},
      {"totalScore with text points", {{"totalScore", {{"alice", "x"}}}}},
      {"round 0", {{"round", 0}}},
      {"round 4", {{"round", 4}}},
      {"winner a number", {{"winner", 5}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
  };
  for (const auto& c : cases) {
    auto fresh = wordraceDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
  // What the defaults cover restores.
  auto fresh = wordraceDefinition().create({"alice", "bob"}, 0);
  // A missing round falls back to 1, and lost or mistyped notices do not stop the game from
  // loading, since they do not affect the score.
  fresh->restore(with(snap, {{"round", nullptr}, {"noticeSeq", nullptr}, {"notices", 4}}));
  EXPECT_EQ(fresh->viewFor("alice")["round"], 1);
}

TEST(WordRaceRules, PackageListsWordRaceThenHangman) {
  // The order of this list is part of what is checked: the word race stands first.
  auto defs = wordDefinitions();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0]->id, "wordrace");
  EXPECT_EQ(defs[1]->id, "hangman");
  EXPECT_EQ(defs[0]->title, "Word Race");
  EXPECT_EQ(defs[0]->category, GameCategory::competitive);
}

TEST(WordRaceRules, ConformsOverSeededGames) {
  games::testing::ConformanceCase c;
  c.definition = &wordraceDefinition();
  c.games = 2000;
  c.maxSteps = 40;
  // Rounds end by time-out alone and a match takes at least two, so time-outs must come up often
  // enough for matches to finish within 40 steps.
  c.timeoutChance = 0.15;
  // "notices" and "noticeSeq" are keys of the stored state, while "notice" is the key a player's
  // view uses. All three may differ after a refusal.
  c.refusalKeys = {"notices", "noticeSeq", "notice"};
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    // The cast to a reference throws if the definition ever makes another kind of session, so the
    // test cannot go on with a wrong one.
    const auto& race = dynamic_cast<const WordRaceSession&>(s);
    std::vector<GameAction> out;
    const auto& words = WordRaceSession::dictionary().words();
    // Looks for up to three words that fit, but gives up after 40 tries, because most random words
    // do not fit nine given tiles.
    for (int i = 0; i < 40 && out.size() < 3; ++i) {
      const auto& w = words[static_cast<std::size_t>(rng.nextInt(static_cast<int>(words.size())))];
      if (race.fitsTiles(w)) out.emplace_back("submit", Json{{"word", std::string(w)}});
    }
    // Adds a random part of the tiles in tile order. This is usually no word, and it may be empty,
    // so refusals get tested too and the list always has at least one action.
    std::string any;
    for (const auto& t : race.tiles()) {
      if (rng.nextBool()) any += t;
    }
    out.emplace_back("submit", Json{{"word", any}});
    return out;
  };
  auto sum = games::testing::runConformance(c);
  // More than half of the 2000 matches must reach an end, or the run would say little about the
  // end of a match.
  EXPECT_GT(sum.finished, 1000);
  EXPECT_GT(sum.restores, 1000);
}

}  // namespace
}  // namespace qv::games::word::test
