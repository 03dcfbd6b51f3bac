/*
 * Tests liar's dice on known dice, on rolls repeated from the same seed, and in random games of
 * both variants. DiceTable replaces the roll with fixed dice, so the outcome of a call can be
 * counted by hand; bid and call build the steps, each with its expected result. A call settles the
 * standing bid, takes a die from the loser and starts the next round, so the order of steps
 * matters throughout. The random games check that a view holds only the viewer's own dice.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "games_core/errors.h"
#include "games_engine_card/liarsdice/liarsdice_session.h"
#include "games_engine_card/tests/card_test_support.h"

namespace qv::games::card::test {
namespace {

// Count and face are raw JSON so that a test can send "3" or 3.0, which the rules refuse although
// both look like a three.
SeatStep bid(int seat, const Json& count, const Json& face, ActionResult expect) {
  return {seat, "bid", Json{{"count", count}, {"face", face}}.dump(), std::move(expect)};
}

SeatStep call(int seat, ActionResult expect) {
  return {seat, "call", "{}", std::move(expect)};
}

// Known dice: alice 1 4 4 2 6, bob 1 1 3 4 5.
struct DiceTable : TwoSeatTable {
  // The setup still picks the variant; only the dice rolled from seed 4 are replaced. The fixed
  // dice hold three ones and three fours, so bids on fours count 3 in the classic game and 6 with
  // wild ones.
  explicit DiceTable(Json setup = Json::object())
      : TwoSeatTable(liarsdiceDefinition(), 4, std::move(setup)) {
    setState(*this, {{"dice", {{"alice", {1, 4, 4, 2, 6}}, {"bob", {1, 1, 3, 4, 5}}}}});
  }
  const LiarsDiceSession& dice() { return dynamic_cast<const LiarsDiceSession&>(session()); }
};

// Seat 0 rolls all five dice before seat 1 rolls any. The equal generator states at the end show
// that the ten dice took ten draws and nothing else did.
TEST(LiarsDiceRules, DiceRollInSeatOrderFromTheGenerator) {
  base::VirtualClock clock;
  for (std::int64_t seed : {1, 5, 8675309}) {
    LiarsDiceSession s({"alice", "bob"}, seed, false, clock);
    SeededRandom r(seed);
    for (std::size_t seat = 0; seat < 2; ++seat) {
      std::vector<int> expect;
      for (int i = 0; i < 5; ++i) expect.push_back(static_cast<int>(r.nextUint32() % 6 + 1));
      EXPECT_EQ(s.diceOf(seat), expect) << seed;
    }
    EXPECT_EQ(s.rng().state(), r.state());
    EXPECT_EQ(s.totalDice(), 10);
    EXPECT_EQ(s.diceCount("mallory"), 0);
  }
}

TEST(LiarsDiceRules, TheWildVariantComesFromEitherSetupKey) {
  struct Case {
    Json setup;
    bool wild;
  };
  // Either key alone is enough: wildOnes must be the boolean true, so the text "true" does not
  // count, or variant must be "wild". A wildOnes of false does not overrule the variant, as the
  // last case shows.
  const Case cases[] = {
      {Json::object(), false},         {{{"wildOnes", true}}, true},
      {{{"variant", "wild"}}, true},   {{{"variant", "classic"}}, false},
      {{{"wildOnes", "true"}}, false}, {{{"wildOnes", false}, {"variant", "wild"}}, true},
  };
  for (const auto& c : cases) {
    TwoSeatTable t(liarsdiceDefinition(), 1, c.setup);
    EXPECT_EQ(t.view(0)["wildOnes"], c.wild) << c.setup.dump();
    base::VirtualClock clock;
    EXPECT_EQ(LiarsDiceSession::fromSetup(c.setup, {"a", "b"}, 1, clock)->wildOnes(), c.wild);
  }
  EXPECT_EQ(liarsdiceDefinition().factory({"", {"a", "b"}, 1})->viewFor("a")["wildOnes"], false);
}

TEST(LiarsDiceRules, BidsAreCheckedInOrderAndMustRise) {
  DiceTable t;
  // The refused bids leave the table without a bid, so 3 fours can open. After that a bid must
  // have more dice, or as many dice and a higher face: 3 fours again, 3 threes and 2 sixes all
  // fail, 3 fives pass, and 4 ones beat them. With ten dice on the table a count of 11 is out of
  // range.
  t.play({
      bid(kOutsiderSeat, 1, 2, no("unknown_player")),
      call(1, no("not_your_turn")),
      bid(1, 1, 2, no("not_your_turn")),
      {0, "raise", "{}", no("bad_action")},
      call(0, no("no_bid")),
      bid(0, "3", 4, no("bad_bid")),
      bid(0, 3.0, 4, no("bad_bid")),
      {0, "bid", R"({"face":4})", no("bad_bid")},
      bid(0, 3, 0, no("out_of_range")),
      bid(0, 3, 7, no("out_of_range")),
      bid(0, 0, 4, no("out_of_range")),
      bid(0, 11, 4, no("out_of_range")),
      bid(0, 3, 4, ok()),
      bid(1, 3, 4, no("bid_too_low")),
      bid(1, 3, 3, no("bid_too_low")),
      bid(1, 2, 6, no("bid_too_low")),
      bid(1, 3, 5, ok()),
      bid(0, 4, 1, ok()),  // more dice beat any face
      bid(1, 10, 6, ok()),
  });
  Json v = t.view(0);
  EXPECT_EQ(v["bid"], Json::parse(R"({"count":10,"face":6,"by":"bob"})"));
  EXPECT_EQ(v["turn"], "alice");
  EXPECT_EQ(v["reveal"], nullptr);
}

TEST(LiarsDiceRules, ACallCountsTheTableAndTheLoserOpensWithOneDieFewer) {
  struct Case {
    bool wild;
    int count, face;
    int actual;
    const char* loser;
  };
  // A bid stands when the count reaches it, and then the caller loses. For sixes the table holds
  // one, or four once the three ones join in, so the same bid of 2 sixes costs alice a die in the
  // wild game and bob in the classic one.
  const Case cases[] = {
      {false, 3, 4, 3, "alice"},  // met exactly: the caller loses
      {false, 4, 4, 3, "bob"},    // short: the bidder loses
      {true, 6, 4, 6, "alice"},   // ones count as fours
      {true, 4, 1, 3, "bob"},     // but a bid on ones counts only ones
      {true, 2, 6, 4, "alice"},  {false, 2, 6, 1, "bob"},
  };
  for (const auto& c : cases) {
    DiceTable t(c.wild ? Json{{"variant", "wild"}} : Json::object());
    // Bob bids, alice calls.
    t.play({bid(0, 1, 2, ok()), bid(1, c.count, c.face, ok()), call(0, ok())});
    Json v = t.view(1);
    const Json& r = v["reveal"];
    // The reveal keeps all ten dice as they were at the call, although the loser is already down
    // to four.
    EXPECT_EQ(r["dice"], Json::parse(R"({"alice":[1,4,4,2,6],"bob":[1,1,3,4,5]})"));
    EXPECT_EQ(r["actual"], c.actual) << c.count << "x" << c.face;
    EXPECT_EQ(r["loser"], c.loser) << c.count << "x" << c.face;
    EXPECT_EQ(r["bidder"], "bob");
    EXPECT_EQ(r["caller"], "alice");
    EXPECT_EQ(v["turn"], c.loser);
    EXPECT_EQ(v["round"], 2);
    EXPECT_EQ(v["bid"], nullptr);
    EXPECT_EQ(t.dice().diceCount(c.loser), 4);
    EXPECT_EQ(v["total"], 9);
    // The next accepted bid clears the reveal.
    t.play({bid(std::string(c.loser) == "alice" ? 0 : 1, 1, 1, ok())});
    EXPECT_EQ(t.view(0)["reveal"], nullptr);
  }
}

TEST(LiarsDiceRules, LosingTheLastDieEndsTheGame) {
  DiceTable t;
  // Bob calls a bid that stands and loses his last die.
  setState(t, {{"dice", {{"alice", {2}}, {"bob", {5}}}}});
  t.play({bid(0, 1, 5, ok()), call(1, ends("alice")), bid(0, 1, 1, no("finished"))});
  Json v = t.view(0);
  EXPECT_EQ(v["turn"], nullptr);
  EXPECT_EQ(v["winner"], "alice");
  EXPECT_EQ(v["counts"], Json::parse(R"({"alice":1,"bob":0})"));
  EXPECT_EQ(v["reveal"]["loser"], "bob");
  // The die bob has just lost is still in the reveal, while his count is 0.
  EXPECT_EQ(v["reveal"]["dice"]["bob"], Json::parse("[5]"));
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 1);
  EXPECT_EQ(t.timeout(), no("finished"));
  setState(t, {{"finished", false},
               {"winner", nullptr},
               {"turn", "alice"},
               {"dice", {{"alice", {3}}, {"bob", {5, 5}}}}});
  // Now the bidder goes out: alice claims 2 threes, only her own is there, and bob's call takes
  // her last die. Bob keeps both of his.
  t.play({bid(0, 2, 3, ok()), call(1, ends("bob"))});
  EXPECT_EQ(t.view(1)["counts"]["alice"], 0);
  EXPECT_EQ(t.view(1)["myDice"], Json::parse("[5,5]"));
}

TEST(LiarsDiceRules, ATimeoutOpensWithOneOneOrCallsTheStandingBid) {
  DiceTable t;
  // The first expiry acts for alice, who has no bid to call; the second acts for bob, who has one.
  // Both go on to the next player as a normal move would.
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(t.view(0)["bid"], Json::parse(R"({"count":1,"face":1,"by":"alice"})"));
  EXPECT_EQ(t.view(0)["turn"], "bob");
  EXPECT_EQ(t.expire(), ok());  // bob calls: three ones stand, so bob loses a die
  Json v = t.view(0);
  EXPECT_EQ(v["reveal"]["caller"], "bob");
  EXPECT_EQ(v["reveal"]["loser"], "bob");
  EXPECT_EQ(v["counts"]["bob"], 4);
  EXPECT_EQ(v["turn"], "bob");
  EXPECT_EQ(v["timer"]["remainingMs"], 60000);
}

TEST(LiarsDiceRules, ViewsHoldOnlyTheViewersDice) {
  DiceTable t;
  Json alice = t.view(0), bob = t.view(1), outsider = t.view(kOutsiderSeat);
  EXPECT_EQ(alice["myDice"], Json::parse("[1,4,4,2,6]"));
  EXPECT_EQ(bob["myDice"], Json::parse("[1,1,3,4,5]"));
  EXPECT_EQ(outsider["myDice"], Json::array());
  EXPECT_EQ(alice["counts"], Json::parse(R"({"alice":5,"bob":5})"));
  // Only the top level is searched, because a reveal holds dice that everyone may see.
  for (const Json& v : {alice, bob, outsider}) EXPECT_FALSE(v.contains("dice"));
}

TEST(LiarsDiceRules, ARestoredGameRollsTheSameDice) {
  for (std::int64_t seed : {3, 4, 5}) {
    TwoSeatTable live(liarsdiceDefinition(), seed), stored(liarsdiceDefinition(), seed);
    live.play({bid(0, 1, 6, ok()), call(1, ok())});
    stored.play({bid(0, 1, 6, ok()), call(1, ok())});
    ASSERT_TRUE(stored.reload());
    // One call has been made and three follow. Each costs one die, so nobody can lose more than
    // four of five and the game cannot end inside the loop. Equal snapshots then show that the
    // reload kept the generator's state.
    for (int round = 0; round < 3; ++round) {
      const int opener = live.view(0)["turn"] == "alice" ? 0 : 1;
      for (auto* t : {&live, &stored}) {
        t->play({bid(opener, 1, 2, ok()), call(1 - opener, ok())});
      }
      EXPECT_EQ(live.snapshot(), stored.snapshot()) << seed << " round " << round;
    }
  }
}

TEST(LiarsDiceRules, RestoreRefusesDiceAndBidsOffTheTable) {
  DiceTable t;
  t.play({bid(0, 2, 3, ok())});
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  EXPECT_EQ(t.snapshot(), snap);
  // Defaults: an absent id has no dice, an unknown turn goes to seat 0.
  setState(t, {{"dice", {{"alice", {6}}}}, {"turn", "zoe"}, {"round", nullptr}});
  EXPECT_EQ(t.view(1)["counts"], Json::parse(R"({"alice":1,"bob":0})"));
  EXPECT_EQ(t.view(1)["turn"], "alice");
  EXPECT_EQ(t.view(1)["round"], 1);

  struct Bad {
    const char* what;
    Json changes;
  };
  // A null round falls back to 1 above, but null dice are refused. The later cases have the right
  // types and fail on range: faces run from 1 to 6, a player holds at most five dice, and a bid
  // must belong to a player.
  const Bad cases[] = {
      {"dice missing", {{"dice", nullptr}}},
      {"dice not a map", {{"dice", {1, 2}}}},
      {"dice not integers", {{"dice", {{"alice", {"6"}}}}}},
      {"a bid without a count", {{"bid", {{"face", 3}, {"by", "alice"}}}}},
      {"a bid face as text", {{"bid", {{"count", 2}, {"face", "3"}, {"by", "alice"}}}}},
      {"round as text", {{"round", "2"}}},
      {"turn not a text", {{"turn", 0}}},
      {"rng missing", {{"rng", nullptr}}},
      {"rng zero", {{"rng", 0}}},
      {"timer not a map", {{"timer", 60}}},
      {"a face of 0", {{"dice", {{"alice", {0}}, {"bob", {1}}}}}},
      {"a face of 7", {{"dice", {{"alice", {7}}, {"bob", {1}}}}}},
      {"six dice", {{"dice", {{"alice", {1, 2, 3, 4, 5, 6}}, {"bob", {1}}}}}},
      {"a bid of no dice", {{"bid", {{"count", 0}, {"face", 3}, {"by", "alice"}}}}},
      {"a bid on face 7", {{"bid", {{"count", 2}, {"face", 7}, {"by", "alice"}}}}},
      {"a bid by nobody who plays", {{"bid", {{"count", 2}, {"face", 3}, {"by", "zoe"}}}}},
      {"a round beyond a billion", {{"round", 1e15}}},
  };
  for (const auto& c : cases) {
    auto fresh = liarsdiceDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

// 10,000 games in all, half per variant, each half in two shards that run
// side by side: (variant, shard).
class LiarsDiceReferee : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(LiarsDiceReferee, PlaysSeededGamesThatNeverShowTheOtherDice) {
  const auto& [variant, shard] = GetParam();
  auto c = refereeCase(liarsdiceDefinition(), 0, 400);
  playShard(c, 5000, shard, 2, {});
  c.setup = {{"variant", variant}};
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& d = dynamic_cast<const LiarsDiceSession&>(s);
    const Json v = d.viewFor("alice");
    std::int64_t count = 1, face = 1;
    if (v["bid"].is_object()) {
      count = v["bid"]["count"].get<std::int64_t>();
      face = v["bid"]["face"].get<std::int64_t>() + 1;
      // The raise goes up one face, so 3 fours become 3 or 4 fives. Past six the count must grow
      // instead, and the face may be any: 3 sixes lead to at least 4 dice. The second bid below is
      // loose and can send face 0 or 7.
      if (face > 6) {
        face = 1 + rng.nextInt(6);
        ++count;
      }
    }
    std::vector<GameAction> out;
    out.emplace_back("bid", Json{{"count", count + rng.nextInt(2)}, {"face", face}});
    out.emplace_back("bid", Json{{"count", 1 + rng.nextInt(11)}, {"face", rng.nextInt(8)}});
    out.emplace_back("call");
    out.emplace_back("call");
    return out;
  };
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    if (view.contains("dice")) return "holds every player's dice";
    // A viewer who does not play has no entry in the snapshot and must be given an empty list.
    const Json own = snap["dice"].contains(viewer) ? snap["dice"][viewer] : Json::array();
    if (view["myDice"] != own) return "shows other dice as its own";
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  EXPECT_GT(sum.finished, sum.games * 99 / 100);
  EXPECT_GT(sum.timeouts, sum.games * 2 / 5);
}

// Two variants with two shards make four runs. The range must agree with the 2 passed to
// playShard, or half of a variant's games is left out.
INSTANTIATE_TEST_SUITE_P(Variants, LiarsDiceReferee,
                         ::testing::Combine(::testing::Values(std::string("classic"),
                                                              std::string("wild")),
                                            ::testing::Range(0, 2)));

}  // namespace
}  // namespace qv::games::card::test
