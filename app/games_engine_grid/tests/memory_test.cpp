/*
 * Checks the deal, the flip rules, the clock, restore and the hiding of cards in the memory match
 * game. Most tests play scripts of steps on a two-seat table with a known layout, each step paired
 * with the result it must give, then read the outcome from a seat's JSON view. Two cards that
 * differ stay up until hideMismatch or a timeout turns them down, so a script needs one of these
 * before the other seat can flip. The last test plays seeded random games and compares views with
 * snapshots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "games_core/errors.h"
#include "games_engine_grid/memory_session.h"
#include "games_engine_grid/tests/grid_test_support.h"

namespace qv::games::grid::test {
namespace {

// Faces laid in pairs, 0-1, 2-3, ..., so scripts know what they turn up.
Json pairedFaces(int pairs) {
  // Cards 2i and 2i+1 share the name at position i, so pairedFaces(8) makes the 16 cards of a 4x4
  // deal and pairedFaces(10) the 20 of a 4x5. Nothing here bounds the index, so pairs must not
  // exceed the number of face names.
  Json faces = Json::array();
  for (int i = 0; i < pairs; ++i) {
    const std::string name(MemoryMatchSession::faceNames()[static_cast<std::size_t>(i)]);
    faces.push_back(name);
    faces.push_back(name);
  }
  return faces;
}

// The dealt faces are overwritten in the constructor, so a test can pick matching cards by index:
// 0 and 1 match, 0 and 2 do not. memory() casts to a reference, so a table holding another session
// type throws std::bad_cast instead of giving null.
struct PairedTable : TwoSeatTable {
  PairedTable() : TwoSeatTable(memoryMatchDefinition(), 3) {
    setState(*this, {{"faces", pairedFaces(8)}});
  }
  MemoryMatchSession& memory() { return dynamic_cast<MemoryMatchSession&>(session()); }
};

// The index is written as a JSON integer; a script that needs a missing, fractional or text index
// spells out its data string instead.
SeatStep flip(int seat, int index, ActionResult expect) {
  return {seat, "flip", Json{{"index", index}}.dump(), std::move(expect)};
}

std::int64_t remainingMs(const Json& view) {
  return view["timer"]["remainingMs"].get<std::int64_t>();
}

// Repeats the deal by hand with a second generator on the same seed. Equal decks show the order of
// the steps, and equal generator states show that the session made no further draw.
TEST(MemoryRules, DealIsTheSeedsNameShuffleThenTheDeckShuffle) {
  base::VirtualClock clock;
  for (auto variant : {MemoryVariant::grid4x4, MemoryVariant::grid4x5}) {
    for (std::int64_t seed : {0, 1, 2, 42, 1234567, -5}) {
      MemoryMatchSession s({"alice", "bob"}, seed, variant, clock);
      SeededRandom r(seed);
      std::vector<std::string> names(MemoryMatchSession::faceNames().begin(),
                                     MemoryMatchSession::faceNames().end());
      r.shuffle(names);
      const auto k = static_cast<std::ptrdiff_t>(pairCountOf(variant));
      // For 4x4, k is 8: eight names followed by the same eight, 16 cards before the second
      // shuffle.
      std::vector<std::string> deck(names.begin(), names.begin() + k);
      deck.insert(deck.end(), names.begin(), names.begin() + k);
      r.shuffle(deck);
      EXPECT_EQ(s.faces(), deck) << wireOf(variant) << " seed " << seed;
      // 23 + 15 or 23 + 19 draws, nothing more.
      EXPECT_EQ(s.rng().state(), r.state());
      std::map<std::string, int> counts;
      for (const auto& f : s.faces()) ++counts[f];
      EXPECT_EQ(counts.size(), static_cast<std::size_t>(pairCountOf(variant)));
      for (const auto& [face, n] : counts) EXPECT_EQ(n, 2) << face;
    }
  }
  // The deal both peers make from seed 7: a fixed golden.
  MemoryMatchSession seven({"alice", "bob"}, 7, MemoryVariant::grid4x4, clock);
  EXPECT_EQ(Json(seven.faces()),
            Json::parse(R"(["moon","sun","paw","drop","gift","star","moon","eye",)"
                        R"( "eye","paw","gift","star","drop","bolt","bolt","sun"])"));
}

// An unknown id such as 5x4, a number such as 45 and a missing entry all give the 4x4 board
// instead of an error.
TEST(MemoryRules, VariantsComeFromTheSetupsWireId) {
  struct Case {
    Json setup;
    const char* wire;
    std::size_t cards;
  };
  const Case cases[] = {
      {Json::object(), "4x4", 16},       {{{"variant", "4x5"}}, "4x5", 20},
      {{{"variant", "4x4"}}, "4x4", 16}, {{{"variant", "5x4"}}, "4x4", 16},
      {{{"variant", 45}}, "4x4", 16},
  };
  for (const auto& c : cases) {
    TwoSeatTable t(memoryMatchDefinition(), 1, c.setup);
    Json v = t.view(0);
    EXPECT_EQ(v["variant"], c.wire) << c.setup.dump();
    EXPECT_EQ(v["cards"].size(), c.cards) << c.setup.dump();
  }
  EXPECT_EQ(memoryMatchDefinition().create({"a", "b"}, 1)->viewFor("a")["variant"], "4x4");
}

// Fixes which refusal a step gets when it breaks several rules at once: type, then turn, then
// range, then the state of the cards. With two cards waiting to be hidden, index 16 is still
// out_of_range, while index 4 is pending.
TEST(MemoryRules, FlipsAreCheckedInOrder) {
  PairedTable t;
  t.play({
      {1, "peek", R"({"index":0})", no("bad_action")},  // type before turn
      flip(1, 0, no("not_your_turn")),
      flip(kOutsiderSeat, 0, no("not_your_turn")),
      {0, "flip", "{}", no("out_of_range")},
      {0, "flip", R"({"index":1.0})", no("out_of_range")},
      {0, "flip", R"({"index":"2"})", no("out_of_range")},
      flip(0, 16, no("out_of_range")),
      flip(0, -1, no("out_of_range")),
      flip(0, 0, ok()),
      flip(0, 0, no("already_up")),
      flip(0, 2, ok()),  // heart and star: a mismatch waits to be hidden
      flip(0, 16, no("out_of_range")),
      flip(0, 4, no("pending")),
      flip(1, 4, no("not_your_turn")),
  });
  Json v = t.view(1);
  EXPECT_EQ(v["up"], Json::parse("[0,2]"));
  EXPECT_EQ(v["pendingHide"], true);
  EXPECT_EQ(v["cards"][0], "heart");
  EXPECT_EQ(v["cards"][2], "star");
  EXPECT_TRUE(t.memory().pendingHide());
  // Hiding is a separate call, made by hand here. It turns cards 0 and 2 down and passes the turn,
  // after which bob's flips are accepted.
  t.memory().hideMismatch();
  v = t.view(1);
  EXPECT_EQ(v["turn"], "bob");
  EXPECT_EQ(v["up"], Json::array());
  EXPECT_TRUE(v["cards"][0].is_null() && v["cards"][2].is_null());
  // Cards 4 and 5 share a face, so bob scores and keeps the turn. Card 4 is then refused as
  // already_up, since a matched card counts as up too.
  t.play({flip(1, 4, ok()), flip(1, 5, ok()), flip(1, 4, no("already_up"))});
  EXPECT_EQ(t.view(0)["matched"], Json::parse("[4,5]"));
  EXPECT_EQ(t.view(0)["pairs"], Json::parse(R"({"alice":0,"bob":1})"));
  EXPECT_EQ(t.view(0)["turn"], "bob");
}

// Alice flips at 10 s and again at 15 s, leaving 20 s and then 15 s of the same turn. The next 30
// s start when the mismatch is hidden, not when it appears.
TEST(MemoryRules, OneTurnsThirtySecondsCoverBothFlips) {
  PairedTable t;
  t.advance(std::chrono::seconds(10));
  t.play({flip(0, 0, ok())});
  EXPECT_EQ(remainingMs(t.view(0)), 20000);
  t.advance(std::chrono::seconds(5));
  t.play({flip(0, 3, ok())});  // mismatch: the clock runs on
  EXPECT_EQ(remainingMs(t.view(0)), 15000);
  t.memory().hideMismatch();
  EXPECT_EQ(remainingMs(t.view(0)), 30000);
  // A found pair restarts the clock and keeps the turn.
  t.advance(std::chrono::seconds(12));
  // Bob has 18 s left before this pair, so a reading of 30000 afterwards shows the restart.
  t.play({flip(1, 6, ok()), flip(1, 7, ok())});
  EXPECT_EQ(remainingMs(t.view(0)), 30000);
  EXPECT_EQ(t.view(0)["turn"], "bob");
}

TEST(MemoryRules, TimeoutsTurnEverythingDownAndPassTheTurn) {
  PairedTable t;
  t.play({flip(0, 0, ok())});
  EXPECT_EQ(t.expire(), ok());
  Json v = t.view(0);
  EXPECT_EQ(v["up"], Json::array());
  EXPECT_EQ(v["turn"], "bob");
  EXPECT_EQ(remainingMs(v), 30000);
  // During a pending mismatch a timeout hides it like the follow-up
  // would, which then finds nothing to do.
  t.play({flip(1, 0, ok()), flip(1, 2, ok())});
  EXPECT_EQ(t.expire(), ok());
  EXPECT_FALSE(t.memory().pendingHide());
  EXPECT_EQ(t.view(0)["turn"], "alice");
  // Comparing whole snapshots catches a late hide that passed the turn a second time or restarted
  // the clock.
  std::string before = t.snapshot().dump();
  t.memory().hideMismatch();
  EXPECT_EQ(t.snapshot().dump(), before);
}

// Fourteen cards, seven pairs, start out matched, and alice takes the eighth pair. Her count grows
// before the two are compared: 0 to 7 becomes 1 to 7 and bob wins, 3 to 4 becomes a draw at 4 to
// 4, and 6 to 1 becomes 7 to 1.
TEST(MemoryRules, TheLastPairEndsTheGameOnPairsCounted) {
  struct Case {
    int alicePairs, bobPairs;  // before alice finds the last pair
    std::optional<std::string> winner;
  };
  const Case cases[] = {{0, 7, "bob"}, {3, 4, std::nullopt}, {6, 1, "alice"}};
  for (const auto& c : cases) {
    PairedTable t;
    setState(t, {{"matched", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                 {"pairs", {{"alice", c.alicePairs}, {"bob", c.bobPairs}}}});
    t.play({flip(0, 1, ok()), flip(0, 0, ends(c.winner))});
    Json v = t.view(1);
    EXPECT_EQ(v["finished"], true);
    EXPECT_EQ(v["turn"], nullptr);
    EXPECT_EQ(v["winner"], c.winner ? Json(*c.winner) : Json(nullptr));
    EXPECT_EQ(v["timer"]["active"], false);
    EXPECT_EQ(t.session().tally().games(), 1);
    EXPECT_EQ(t.session().tally().pointsOf("alice"), c.winner == "alice" ? 1 : 0);
    EXPECT_EQ(t.session().tally().pointsOf("bob"), c.winner == "bob" ? 1 : 0);
    // Both players are listed in the tally even after a draw, when each has 0 points.
    EXPECT_EQ(t.session().tally().points().size(), 2u);
    // The finished check comes before the turn check; with a null turn bob's flip would otherwise
    // be not_your_turn.
    t.play({flip(1, 0, no("finished"))});
    EXPECT_EQ(t.timeout(), no("finished"));
  }
}

// After three flips, cards 0 and 1 are matched and card 2 is up alone, so the snapshot has entries
// in both lists. Each bad case changes this valid state.
TEST(MemoryRules, RestoreTakesItsOwnSnapshotAndRefusesWhatWouldIndexOffTheDeal) {
  PairedTable t;
  t.play({flip(0, 0, ok()), flip(0, 1, ok()), flip(0, 2, ok())});
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  EXPECT_EQ(t.snapshot(), snap);
  // A finished game's null turn restores to the first player.
  setState(t, {{"turn", nullptr}});
  EXPECT_EQ(t.session().currentPlayer(), "alice");

  struct Bad {
    const char* what;
    Json changes;
  };
  // The first cases have a missing value or a wrong type, the later ones the right types but
  // values that contradict the deal. Matched {0, 2} also empties up, because card 2 is up in the
  // snapshot and would otherwise break the rule against being in both lists as well.
  const Bad cases[] = {
      {"faces missing", {{"faces", nullptr}}},
      {"faces not texts", {{"faces", {1, 2}}}},
      {"matched not a list", {{"matched", 3}}},
      {"up not integers", {{"up", {"0"}}}},
      {"pairs not a map", {{"pairs", {1}}}},
      {"pairs not integers", {{"pairs", {{"alice", 1.5}}}}},
      {"turn not a text", {{"turn", 0}}},
      {"winner not a text", {{"winner", true}}},
      {"rng missing", {{"rng", nullptr}}},
      {"rng zero", {{"rng", 4294967296LL}}},
      {"timer not a map", {{"timer", 30}}},
      {"faces too few", {{"faces", pairedFaces(7)}}},
      {"faces of the larger board", {{"faces", pairedFaces(10)}}},
      {"matched off the deal", {{"matched", {0, 16}}}},
      {"matched negative", {{"matched", {-1}}}},
      {"matched half a pair", {{"matched", {0}}, {"up", Json::array()}}},
      {"matched two faces", {{"matched", {0, 2}}, {"up", Json::array()}}},
      {"three up", {{"up", {2, 4, 6}}}},
      {"up twice", {{"up", {2, 2}}}},
      {"up and matched", {{"up", {0}}}},
      {"up off the deal", {{"up", {99}}}},
  };
  // A new session for each case keeps one refused restore from affecting the next.
  for (const auto& c : cases) {
    auto fresh = memoryMatchDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

// Per board size, two shards of 1,250 plain seeds and the seeds that meet
// every outcome of the first 5,000 (each in three games where those do).
class MemoryReferee : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(MemoryReferee, PlaysSeededGamesThatNeverShowAFaceDownCard) {
  const auto& [variant, shard] = GetParam();
  const bool small = variant == "4x4";
  auto c = refereeCase(memoryMatchDefinition(), 0, 300);
  playShard(c, 1250, shard, 2,
            small ? std::vector<std::int64_t>{1, 7920, 15839, 23758, 47515, 55434, 562250, 926524,
                                              3151763}
                  : std::vector<std::int64_t>{1, 7920, 15839, 55434, 118786, 229652, 2359863,
                                              2581595, 3151763});
  c.setup = {{"variant", variant}};
  // Offers the moves for one step: the partner of a single open card twice, up to two random
  // face-down cards, and one index from -1 to 20. On 4x4 that index can miss the board at -1 and
  // at 16 to 20, on 4x5 at -1 and 20.
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& m = dynamic_cast<const MemoryMatchSession&>(s);
    std::vector<int> down;
    for (int i = 0; i < static_cast<int>(m.faces().size()); ++i) {
      if (!m.isMatched(i) && std::find(m.up().begin(), m.up().end(), i) == m.up().end()) {
        down.push_back(i);
      }
    }
    std::vector<GameAction> out;
    auto flipOf = [](std::size_t i) { return GameAction("flip", Json{{"index", i}}); };
    // Often the partner of the card up, as a player who remembers, so
    // that games end; else any face-down card or an index off the board.
    if (m.up().size() == 1) {
      const auto up = static_cast<std::size_t>(m.up()[0]);
      for (std::size_t i = 0; i < m.faces().size(); ++i) {
        if (i != up && m.faces()[i] == m.faces()[up]) {
          out.push_back(flipOf(i));
          out.push_back(flipOf(i));
        }
      }
    }
    // The empty check guards the remainder below, which is undefined for a size of 0. Both draws
    // may give the same card.
    for (int k = 0; k < 2 && !down.empty(); ++k) {
      out.push_back(flipOf(static_cast<std::size_t>(down[rng.nextUint32() % down.size()])));
    }
    out.emplace_back("flip", Json{{"index", rng.nextInt(22) - 1}});
    return out;
  };
  // Returns what is wrong with a view, or nullopt. A card may show its face when the snapshot
  // lists its index in matched or up; the others must be null.
  c.hides = [](const Json& snap, const Json& view,
               const std::string&) -> std::optional<std::string> {
    if (view.contains("faces")) return "holds the deal";
    const Json& cards = view["cards"];
    if (cards.size() != snap["faces"].size()) return "shows another number of cards";
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const bool shown = std::count(snap["matched"].begin(), snap["matched"].end(), i) > 0 ||
                         std::count(snap["up"].begin(), snap["up"].end(), i) > 0;
      if (!shown && !cards[i].is_null()) return "shows a face-down card";
      if (shown && cards[i] != snap["faces"][i]) return "shows another face";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // These are averages over the run: more than 99 in 100 games must finish, with more than four
  // hides and four timeouts per game.
  EXPECT_GT(sum.finished, sum.games * 99 / 100) << variant;
  EXPECT_GT(sum.hides, sum.games * 4) << variant;
  EXPECT_GT(sum.timeouts, sum.games * 4) << variant;
  expectEveryOutcome(sum, shard,
                     "after-end:flip:finished after-end:no_such_action:finished draw "
                     "flip:other:not_your_turn flip:outsider:not_your_turn flip:turn:already_up "
                     "flip:turn:end flip:turn:ok flip:turn:out_of_range flip:turn:pending "
                     "flip~:other:not_your_turn flip~:outsider:not_your_turn "
                     "flip~:turn:out_of_range hide pause pause@pending restore restore@pending "
                     "timeout:ok timeout@pending:ok unknown:other:bad_action "
                     "unknown:outsider:bad_action unknown:turn:bad_action won:0 won:1");
}

// Two sizes times shards 0 and 1 make four runs. The end of the range must agree with the shard
// count of 2 given to playShard.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryReferee,
                         ::testing::Combine(::testing::Values("4x4", "4x5"),
                                            ::testing::Range(0, 2)));

}  // namespace
}  // namespace qv::games::grid::test
