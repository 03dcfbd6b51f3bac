/*
 * Plays scripted and random hangman games against the real session and checks its replies, views
 * and stored state. Most scripted tests start from a table whose word is replaced by "banana", so
 * that each guess is known to be a hit or a miss; steps on one table build on each other, so their
 * order matters. The restore test changes one stored value at a time, and the last test plays
 * seeded games and checks that no view gives the word away early.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_word/hangman_session.h"
#include "games_engine_word/tests/word_test_support.h"

namespace qv::games::word::test {
namespace {

// A known word, so scripts can aim their guesses: "banana" from Food.
struct BananaTable : TwoSeatTable {
  BananaTable() : TwoSeatTable(hangmanDefinition(), 3) {
    // Replaces whatever word and theme seed 3 dealt, so the tests do not depend on the word table
    // or on the generator.
    setState(*this, {{"word", "banana"}, {"theme", "Food"}});
  }
};

// Builds the argument text by hand, so guess(0, "E", ok()) sends {"letter":"E"}. The letter is not
// escaped, so a quote or a backslash here would break the JSON.
SeatStep guess(int seat, const char* letter, ActionResult expect) {
  return {seat, "guess", std::string(R"({"letter":")") + letter + "\"}", std::move(expect)};
}

TEST(HangmanRules, WordTableHoldsItsFormat) {
  const auto& themes = HangmanSession::themes();
  // Word counts in theme order. The deal draws a word by index within this count, so a word added
  // or removed changes what existing seeds deal.
  const int counts[] = {46, 44, 46, 45, 41};
  for (std::size_t i = 0; i < themes.size(); ++i) {
    auto words = HangmanSession::wordsOf(themes[i]);
    EXPECT_EQ(words.size(), static_cast<std::size_t>(counts[i])) << themes[i].name;
    for (const auto& w : words) {
      // The lower bound also catches a double space in the table, which wordsOf would turn into an
      // empty word.
      EXPECT_TRUE(w.size() >= 3 && w.size() <= 10) << w;
      EXPECT_EQ(w.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << w;
    }
  }
  // The first word of the first theme and the last word of the last one pin both ends of the
  // table.
  EXPECT_EQ(HangmanSession::wordsOf(themes[0]).front(), "rabbit");
  EXPECT_EQ(HangmanSession::wordsOf(themes[4]).back(), "harbor");
}

TEST(HangmanRules, DealFollowsTheSeed) {
  base::VirtualClock clock;
  HangmanSession a({"alice", "bob"}, 42, clock), b({"alice", "bob"}, 42, clock);
  EXPECT_EQ(a.word(), b.word());
  EXPECT_EQ(a.theme(), b.theme());
  // Seed 0 runs as the generator's fixed default; the deal is theme by
  // nextInt(5), then word by nextInt(words).
  HangmanSession zero({"alice", "bob"}, 0, clock);
  // Repeats the deal by hand with a generator in the same starting state. The draws must stay in
  // this order, theme before word, since the second range depends on the first result.
  SeededRandom r(SeededRandom::kZeroSeedState);
  const auto& theme = HangmanSession::themes()[static_cast<std::size_t>(r.nextInt(5))];
  auto words = HangmanSession::wordsOf(theme);
  EXPECT_EQ(zero.theme(), theme.name);
  EXPECT_EQ(zero.word(),
            words[static_cast<std::size_t>(r.nextInt(static_cast<int>(words.size())))]);
  // Equal states show that the deal used the generator for these two draws and nothing more.
  EXPECT_EQ(zero.rng().state(), r.state());
}

TEST(HangmanRules, GuessesAreCheckedInOrder) {
  BananaTable t;
  // The steps share one game. The accepted "E" passes the turn to seat 1, and the later refusals
  // of "e" leave the turn there, which is why seat 1 can still play "N".
  t.play({
      {1, "shout", R"({"letter":"a"})", no("bad_action")},  // type before turn
      guess(1, "a", no("not_your_turn")),
      guess(kOutsiderSeat, "a", no("not_your_turn")),
      {0, "guess", "{}", no("bad_letter")},
      {0, "guess", R"({"letter":7})", no("bad_letter")},
      guess(0, "", no("bad_letter")),
      guess(0, "ab", no("bad_letter")),
      guess(0, "1", no("bad_letter")),
      guess(0, "\u00e9", no("bad_letter")),
      guess(0, "E", ok()),  // wrong: a life goes, the turn passes
      guess(1, "e", no("already_guessed")),
      guess(1, "E", no("already_guessed")),
      guess(1, "N", ok()),
  });
  Json v = t.view(0);
  EXPECT_EQ(v["guessed"], Json::parse(R"(["e","n"])"));
  // Only "E" missed. The refused guesses cost nothing, and "N" is in the word, so 7 goes down to
  // 6.
  EXPECT_EQ(v["lives"], 6);
  EXPECT_EQ(v["turn"], "alice");
  EXPECT_EQ(v["letters"], Json::parse(R"([null,null,"n",null,"n",null])"));
  EXPECT_FALSE(v.contains("word"));
}

TEST(HangmanRules, SolvingEndsWithAPointEachAndTheWordShown) {
  BananaTable t;
  // Six wrong guesses leave one life; the solving guess still wins.
  t.play({guess(0, "q", ok()), guess(1, "w", ok()), guess(0, "x", ok()), guess(1, "z", ok()),
          guess(0, "k", ok()), guess(1, "j", ok()), guess(0, "b", ok()), guess(1, "n", ok()),
          guess(0, "a", ends())});
  // The misses q, w, x, z, k and j take the lives from 7 to 1; b, n and a then complete "banana"
  // without costing another.
  Json v = t.view(1);
  EXPECT_EQ(v["lives"], 1);
  EXPECT_EQ(v["solved"], true);
  EXPECT_EQ(v["turn"], nullptr);
  EXPECT_EQ(v["word"], "banana");
  EXPECT_EQ(v["wins"], Json::parse(R"({"alice":1,"bob":1})"));
  EXPECT_EQ(v["letters"], Json::parse(R"(["b","a","n","a","n","a"])"));
  EXPECT_EQ(t.session().tally().games(), 1);
  // A timer left running would later take a life from a game that is already over.
  EXPECT_EQ(t.session().timer().active(), false);
  t.play({guess(1, "c", no("finished"))});
  EXPECT_EQ(t.timeout(), no("finished"));
}

TEST(HangmanRules, LivesRunOutByGuessesAndTimeouts) {
  BananaTable t;
  // A time-out costs a life, adds no letter and passes the turn.
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(t.view(0)["turn"], "bob");
  EXPECT_EQ(t.view(0)["guessed"], Json::array());
  // Seat 1 starts because the time-out passed the turn. One time-out and five misses leave 7 - 1 -
  // 5 = 1 life, so the next time-out ends the game.
  t.play({guess(1, "q", ok()), guess(0, "w", ok()), guess(1, "x", ok()), guess(0, "z", ok()),
          guess(1, "k", ok())});
  EXPECT_EQ(t.view(0)["lives"], 1);
  EXPECT_EQ(t.expire(), ends());
  Json v = t.view(0);
  EXPECT_EQ(v["lives"], 0);
  EXPECT_EQ(v["solved"], false);
  EXPECT_EQ(v["turn"], nullptr);
  EXPECT_EQ(v["word"], "banana");
  EXPECT_EQ(v["wins"], Json::parse(R"({"alice":0,"bob":0})"));
}

TEST(HangmanRules, RestoreFillsDefaultsAndRefusesWhatLaterCallsWouldMisread) {
  BananaTable t;
  t.play({guess(0, "a", ok())});
  // Taken after one accepted guess, so the base state has a non-empty letter list and each case
  // below differs from a good snapshot in its own change alone.
  Json snap = t.snapshot();
  // Absent lives give 7; a turn naming no player gives the first.
  setState(t, {{"lives", nullptr}, {"turn", "zoe"}});
  EXPECT_EQ(t.view(0)["lives"], 7);
  EXPECT_EQ(t.view(0)["turn"], "alice");

  struct Bad {
    const char* what;
    Json changes;
  };
  // The case with low bits zero uses 4294967296, which is 2 to the power 32: the number is not
  // zero, but its lower 32 bits are. The case with 0 lives is refused only because the stored game
  // is still running.
  const Bad cases[] = {
      {"guessed missing", {{"guessed", nullptr}}},
      {"guessed not a list", {{"guessed", "a"}}},
      {"guessed not texts", {{"guessed", {1}}}},
      {"guessed not a letter", {{"guessed", {"ab"}}}},
      {"guessed upper case", {{"guessed", {"A"}}}},
      {"guessed twice", {{"guessed", {"a", "a"}}}},
      {"empty word", {{"word", ""}}},
      {"word not a-z", {{"word", "ban ana"}}},
      {"lives above 7", {{"lives", 8}}},
      {"lives below 0", {{"lives", -1}}},
      {"lives 0 while playing", {{"lives", 0}}},
      {"lives not an integer", {{"lives", 2.5}}},
      {"rng missing", {{"rng", nullptr}}},
      {"rng zero", {{"rng", 0}}},
      {"rng low bits zero", {{"rng", 4294967296LL}}},
      {"timer not a map", {{"timer", 5}}},
  };
  for (const auto& c : cases) {
    // A new session for each case keeps one refusal from affecting the next. The check accepts any
    // runtime_error, since a wrong type and a wrong value raise different errors.
    auto fresh = hangmanDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

TEST(HangmanRules, ConformsOverSeededGames) {
  games::testing::ConformanceCase c;
  c.definition = &hangmanDefinition();
  c.games = 2000;
  c.maxSteps = 60;
  // Offers three random letters, about a quarter of them capitals. Letters already guessed are not
  // filtered out, so the run meets refusals as well as accepted guesses.
  c.actions = [](const GameSession&, SeededRandom& rng) {
    std::vector<GameAction> out;
    for (int i = 0; i < 3; ++i) {
      char letter = static_cast<char>('a' + rng.nextInt(26));
      if (rng.nextInt(4) == 0) letter = static_cast<char>(letter - 'a' + 'A');
      out.emplace_back("guess", Json{{"letter", std::string(1, letter)}});
    }
    return out;
  };
  // Compares the view with the snapshot, which holds the word. A returned text names the leak, and
  // nullopt means none was found.
  c.hides = [](const Json& snap, const Json& view,
               const std::string&) -> std::optional<std::string> {
    // A finished game may show everything, so there is nothing left to hide.
    if (view.value("finished", false)) return std::nullopt;
    if (view.contains("word")) return "shows the word while playing";
    std::string word = snap["word"];
    for (std::size_t i = 0; i < word.size(); ++i) {
      const Json& l = view["letters"][i];
      bool guessed = false;
      // A letter may be shown only if it is in the guessed list; each place in the word is checked
      // on its own.
      for (const auto& g : snap["guessed"]) guessed = guessed || g == std::string(1, word[i]);
      if (!l.is_null() && !guessed) return "reveals an unguessed letter";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // Guards against a run that passes without testing much: more than half of the 2000 games must
  // reach an end within their 60 steps.
  EXPECT_GT(sum.finished, 1000);
  EXPECT_GT(sum.restores, 1000);
}

}  // namespace
}  // namespace qv::games::word::test
