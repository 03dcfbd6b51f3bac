/*
 * Tests the card duel's rules in three ways: the card table and the deal on their own, single
 * rules on prepared boards, and whole random games. The rule tests load a position through
 * DuelTable, send steps from playCard and endTurn with the result each should give, then read
 * views or snapshots. Steps share one session, so a result depends on the steps before it. The
 * random games propose moves in one function and compare views with the snapshot in another, to
 * find cards shown to the wrong player.
 */
#include <gtest/gtest.h>

#include <set>

#include "games_core/errors.h"
#include "games_engine_card/cardduel/cardduel_session.h"
#include "games_engine_card/tests/card_test_support.h"

namespace qv::games::card::test {
namespace {

// The energy argument sets both what is left and the maximum, so side(12, 7, ...) has spent
// nothing of its 7. A null lane is one without a unit.
Json side(int life, int energy, Json hand, Json deck, Json lanes = {nullptr, nullptr, nullptr},
          int turns = 1) {
  return {{"life", life}, {"energy", energy}, {"maxEnergy", energy}, {"turns", turns},
          {"hand", hand}, {"deck", deck},     {"lanes", lanes}};
}

Json unit(const char* card, int atk, int hp, bool fresh = false) {
  return {{"card", card}, {"atk", atk}, {"hp", hp}, {"fresh", fresh}};
}

// The lane is raw JSON so that tests can send 0.5 or a text too. With std::nullopt the key is left
// out, which is not the same as a null lane.
SeatStep playCard(int seat, int hand, std::optional<Json> lane, ActionResult expect) {
  Json data = {{"hand", hand}};
  if (lane) data["lane"] = *lane;
  return {seat, "play", data.dump(), std::move(expect)};
}

SeatStep endTurn(int seat, ActionResult expect) {
  return {seat, "end", "{}", std::move(expect)};
}

// Alice to move with the given sides; bob's side second.
struct DuelTable : TwoSeatTable {
  // The session is first dealt from seed 2, then the given sides replace that deal. Alice has the
  // odd turns in a real game, so turnCount should be odd as well.
  DuelTable(const Json& alice, const Json& bob, int turnCount = 1)
      : TwoSeatTable(cardduelDefinition(), 2) {
    setState(*this, {{"sides", {alice, bob}}, {"turn", 0}, {"turnCount", turnCount}});
  }
  const CardDuelSession& duel() { return dynamic_cast<const CardDuelSession&>(session()); }
};

const Json kDeck = Json::parse(R"(["cub","cub","cub","cub","cub","cub"])");

// The order is part of the rules: the deal picks extra cards by their index in this table, so
// moving an entry changes what a seed deals.
TEST(CardDuelRules, TheCardTableHoldsSixteenCardsInItsOrder) {
  const auto& cards = duelCards();
  EXPECT_EQ(cards.front().id, "sprout");
  EXPECT_EQ(cards[10].id, "drake");
  EXPECT_EQ(cards.back().id, "volley");
  std::set<std::string_view> ids;
  for (const auto& c : cards) {
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_EQ(duelCardById(c.id), &c);
    const bool creature = c.kind == DuelKind::creature;
    EXPECT_EQ(creature, c.amount == 0) << c.id;
    EXPECT_EQ(creature, c.attack > 0 && c.health > 0) << c.id;
  }
  const DuelCard* golem = duelCardById("golem");
  ASSERT_NE(golem, nullptr);
  EXPECT_EQ(golem->name, "Gem Golem");
  EXPECT_EQ(golem->cost, 5);
  EXPECT_EQ(duelCardById("starshot")->kind, DuelKind::strike);
  EXPECT_EQ(duelCardById("Sprout"), nullptr);
  EXPECT_EQ(duelCardById(""), nullptr);
}

// Repeats the deal by hand with a second generator on the same seed. A seat takes 4 draws for its
// extra cards and 19 to shuffle 20, so 23 each and 46 in all. Seat 0 must take its draws first, or
// both decks come out different.
TEST(CardDuelRules, TheDealTakesFortySixDrawsSideZeroFirst) {
  base::VirtualClock clock;
  for (std::int64_t seed : {1, 2, 99, 31337}) {
    CardDuelSession s({"alice", "bob"}, seed, clock);
    SeededRandom r(seed);
    std::vector<std::string> pool;
    for (const auto& c : duelCards()) pool.emplace_back(c.id);
    for (std::size_t seat = 0; seat < 2; ++seat) {
      std::vector<std::string> deck = pool;
      for (int i = 0; i < 4; ++i) deck.push_back(pool[r.nextUint32() % 16]);
      r.shuffle(deck);
      // The back of the vector is the top of the deck. A deck ending in w x y z gives the hand z y
      // x w, and cutting 20 cards to 16 removes just those four.
      std::vector<std::string> hand(deck.rbegin(), deck.rbegin() + 4);
      deck.resize(16);
      // The first player draws at the start of the first turn.
      if (seat == 0) {
        hand.push_back(deck.back());
        deck.pop_back();
      }
      EXPECT_EQ(s.side(seat).hand, hand) << seed;
      EXPECT_EQ(s.side(seat).deck, deck) << seed;
      std::set<std::string> kinds(s.side(seat).deck.begin(), s.side(seat).deck.end());
      kinds.insert(hand.begin(), hand.end());
      EXPECT_EQ(kinds.size(), 16u);
    }
    // One draw more or less at the end of the constructor would leave the cards right but show up
    // here.
    EXPECT_EQ(s.rng().state(), r.state()) << seed;
  }
}

TEST(CardDuelRules, TurnsGrowEnergyToEightAndDrawACard) {
  TwoSeatTable t(cardduelDefinition(), 7);
  Json a = t.view(0), b = t.view(1);
  EXPECT_EQ(a["me"]["handCount"], 5);
  EXPECT_EQ(a["me"]["energy"], 1);
  EXPECT_EQ(b["me"]["handCount"], 4);
  EXPECT_EQ(b["me"]["energy"], 0);
  EXPECT_EQ(a["turnCount"], 1);
  for (int turn = 1; turn <= 20; ++turn) {
    const int seat = (turn - 1) % 2;
    // The mover's own turn number: turns 1 and 2 give 1, turn 3 gives 2, turn 16 gives 8, and turn
    // 17 gives 9, which the cap holds at 8.
    const int own = (turn + 1) / 2;
    Json v = t.view(seat);
    EXPECT_EQ(v["me"]["maxEnergy"], std::min(own, 8)) << turn;
    EXPECT_EQ(v["me"]["energy"], std::min(own, 8)) << turn;
    EXPECT_EQ(v["turn"], t.id(seat));
    t.play({endTurn(1 - seat, no("not_your_turn")), endTurn(seat, ok())});
  }
  // By turn 21 alice has made ten more draws, taking her deck from 15 to 5. It never runs dry, so
  // an empty deck plays no part here.
  EXPECT_EQ(t.view(0)["me"]["handCount"], 5);  // full hands lose their draws
}

TEST(CardDuelRules, ReadyUnitsStrikeTheLaneOppositeOrTheOpponent) {
  // Alice: a fresh drake, a ready sunbird facing bob's warden, a ready cub
  // facing an empty lane.
  DuelTable t(side(20, 6, Json::parse(R"(["sprout"])"), kDeck,
                   {unit("drake", 7, 5, true), unit("sunbird", 5, 4), unit("cub", 2, 1)}),
              side(20, 0, Json::array(), kDeck, {nullptr, unit("warden", 4, 3), nullptr}));
  t.play({endTurn(0, ok())});
  Json v = t.view(1);
  // The drake waits; the sunbird's 5 into 3 hp defeats the warden with
  // nothing carried over; the cub hits bob for 2. Nothing strikes back.
  EXPECT_EQ(v["me"]["life"], 18);
  EXPECT_EQ(v["me"]["lanes"], Json::parse("[null,null,null]"));
  EXPECT_EQ(v["opp"]["lanes"][1]["hp"], 4);
  EXPECT_EQ(v["log"].back(), Json::parse(R"({"p":"alice","t":"end","c":null,"n":2,"k":1})"));
  // At the start of alice's next turn her units are ready.
  t.play({endTurn(1, ok())});
  EXPECT_EQ(t.view(0)["me"]["lanes"][0]["fresh"], false);
  t.play({endTurn(0, ok())});
  // The warden's lane is empty now, so the sunbird's 5 reaches bob as well. With the drake's 7 and
  // the cub's 2 that makes 14, from 18 down to 4.
  EXPECT_EQ(t.view(1)["me"]["life"], 18 - 7 - 5 - 2);
}

TEST(CardDuelRules, CardsAreCheckedInOrderAndTakeEffect) {
  DuelTable t(side(12, 7, Json::parse(R"(["ember","starshot","rally","mend","volley","bogus"])"),
                   kDeck, {nullptr, unit("cub", 2, 1), nullptr}),
              side(20, 0, Json::array(), kDeck, {unit("golem", 5, 6), nullptr, nullptr}));
  // An outsider's unknown action gives bad_action, so the name is checked before the turn. A hand
  // index of 1.0 is refused because it is not stored as an integer. Each accepted play removes its
  // card and shifts the rest, so index 0 means ember, then starshot, rally and mend. Energy falls
  // from 7 to 5 with ember and to 1 after the next two, which is too little for mend at 2.
  t.play({
      {kOutsiderSeat, "play", R"({"hand":0,"lane":0})", no("not_your_turn")},
      {kOutsiderSeat, "cast", "{}", no("bad_action")},
      {1, "play", R"({"hand":0,"lane":0})", no("not_your_turn")},
      playCard(0, 6, 0, no("out_of_range")),
      playCard(0, -1, 0, no("out_of_range")),
      {0, "play", R"({"hand":1.0,"lane":0})", no("out_of_range")},
      playCard(0, 5, 0, no("bad_card")),
      playCard(0, 0, std::nullopt, no("bad_lane")),
      playCard(0, 0, 3, no("bad_lane")),
      playCard(0, 0, 0.5, no("bad_lane")),
      playCard(0, 0, 1, no("lane_occupied")),
      playCard(0, 1, 1, no("no_target")),  // star shot needs an enemy unit
      playCard(0, 2, 0, no("no_target")),  // rally needs an own unit
      playCard(0, 0, 0, ok()),             // ember: 2 energy
      playCard(0, 0, 0, ok()),             // star shot at the golem: 6 - 4
      playCard(0, 0, 1, ok()),             // rally the cub: 1 energy left
      playCard(0, 0, std::nullopt, no("not_enough_energy")),
  });
  Json v = t.view(0);
  EXPECT_EQ(v["me"]["energy"], 1);
  // A loaded hand may hold an id that the card table lacks: bogus stays in the hand, and only
  // playing it is refused.
  EXPECT_EQ(v["me"]["hand"], Json::parse(R"(["mend","volley","bogus"])"));
  EXPECT_EQ(v["me"]["lanes"][0], unit("ember", 3, 2, true));
  EXPECT_EQ(v["me"]["lanes"][1]["atk"], 4);
  EXPECT_EQ(v["opp"]["lanes"][0]["hp"], 2);
  EXPECT_EQ(v["log"].size(), 3u);
  EXPECT_EQ(v["log"][1], Json::parse(R"({"p":"alice","t":"play","c":"starshot","n":0,"k":0})"));
}

TEST(CardDuelRules, SpellsWithoutALaneIgnoreItAndHealOnlyToTwenty) {
  DuelTable t(side(19, 8, Json::parse(R"(["mend","insight","mend","volley"])"),
                   Json::parse(R"(["cub","sprout","ember"])")),
              side(3, 0, Json::array(), kDeck));
  t.play({playCard(0, 0, 7, ok())});  // 19 + 5 stops at 20
  EXPECT_EQ(t.view(0)["me"]["life"], 20);
  EXPECT_EQ(t.view(0)["log"].back()["n"], -1);
  // Insight with three in hand draws two; a full hand draws none.
  t.play({playCard(0, 0, "x", ok())});
  // Draws come from the back of the list, ember before sprout, and join the hand at its end. The
  // cub is left in the deck.
  EXPECT_EQ(t.view(0)["me"]["hand"], Json::parse(R"(["mend","volley","ember","sprout"])"));
  EXPECT_EQ(t.view(0)["me"]["deckCount"], 1);
  t.play({playCard(0, 0, std::nullopt, ok())});  // mend at 20 only spends
  EXPECT_EQ(t.view(0)["me"]["energy"], 8 - 2 - 1 - 2);
  // A volley for 3 at 3 life ends the game in the middle of the turn.
  t.play({playCard(0, 0, std::nullopt, ends("alice"))});
  Json snap = t.snapshot();
  EXPECT_EQ(snap["sides"][1]["life"], 0);
  EXPECT_EQ(snap["winner"], "alice");
  EXPECT_EQ(t.view(1)["turn"], nullptr);
  t.play({endTurn(0, no("finished"))});
  EXPECT_EQ(t.timeout(), no("finished"));
}

// A full hand is treated in two ways. Insight stops drawing at five cards, so its second card
// stays in the deck, while the draw at the start of a turn takes a card and drops it. Both decks
// go from 6 to 5, but only the first hand gained a card.
TEST(CardDuelRules, InsightStopsAtFiveCardsAndFullHandsBurnTheirDraw) {
  {
    DuelTable t(side(20, 3, Json::parse(R"(["insight","cub","cub","cub","cub"])"), kDeck),
                side(20, 0, Json::array(), kDeck));
    t.play({playCard(0, 0, std::nullopt, ok())});  // four left, one drawn
    EXPECT_EQ(t.view(0)["me"]["handCount"], 5);
    EXPECT_EQ(t.view(0)["me"]["deckCount"], 5);
  }
  {
    DuelTable t(side(20, 1, Json::array(), kDeck),
                side(20, 0, Json::parse(R"(["cub","cub","cub","cub","cub"])"), kDeck));
    t.play({endTurn(0, ok())});
    Json v = t.view(1);
    EXPECT_EQ(v["me"]["handCount"], 5);
    EXPECT_EQ(v["me"]["deckCount"], 5);  // the draw is gone
  }
}

// Bob's turns begin with an empty deck and cost him 1 life each: 2 to 1, then 1 to 0. The second
// loss happens inside alice's end action, so her step is the one that reports the end of the game.
TEST(CardDuelRules, AnEmptyDeckCostsALifeEachTurn) {
  DuelTable t(side(20, 1, Json::array(), kDeck), side(2, 0, Json::array(), Json::array()));
  t.play({endTurn(0, ok())});
  EXPECT_EQ(t.view(1)["me"]["life"], 1);
  t.play({endTurn(1, ok()), endTurn(0, ends("alice"))});  // bob must draw at 1 life
  Json snap = t.snapshot();
  EXPECT_EQ(snap["sides"][1]["life"], 0);
  EXPECT_EQ(snap["turn"], 1);  // it was bob's turn to begin
}

// Moving on to turn 61 ends the game instead of starting a turn. No units are in play, so the
// lives set here are the ones compared. Equal lives give no winner and no point, but the game
// still counts.
TEST(CardDuelRules, TheSixtyFirstTurnEndsOnLife) {
  struct Case {
    int aliceLife, bobLife;
    std::optional<std::string> winner;
  };
  const Case cases[] = {{10, 10, std::nullopt}, {12, 10, "alice"}, {3, 10, "bob"}};
  for (const auto& c : cases) {
    DuelTable t(side(c.aliceLife, 1, Json::array(), kDeck),
                side(c.bobLife, 0, Json::array(), kDeck), 59);
    t.play({endTurn(0, ok())});  // turn 60 is played in full
    EXPECT_EQ(t.view(1)["turnCount"], 60);
    EXPECT_EQ(t.view(1)["me"]["handCount"], 1);
    t.play({endTurn(1, ends(c.winner))});
    Json v = t.view(0);
    EXPECT_EQ(v["turnCount"], 61);
    EXPECT_EQ(v["maxTurns"], 60);
    EXPECT_EQ(v["winner"], c.winner ? Json(*c.winner) : Json(nullptr));
    EXPECT_EQ(v["me"]["handCount"], 0);  // no draw on turn 61
    EXPECT_EQ(t.session().tally().games(), 1);
    EXPECT_EQ(t.session().tally().pointsOf("alice") + t.session().tally().pointsOf("bob"),
              c.winner ? 1 : 0);
  }
}

// Nine entries are made: five ends, then play, end, play, end. The first end drops out, so index 6
// is alice's cub and index 7 her last end.
TEST(CardDuelRules, TheLogKeepsTheLastEight) {
  DuelTable t(side(20, 8, Json::parse(R"(["cub","cub","cub"])"), kDeck),
              side(20, 0, Json::array(), kDeck));
  for (int i = 0; i < 5; ++i) t.play({endTurn(i % 2, ok())});
  t.play({playCard(1, 0, 0, ok()), endTurn(1, ok()), playCard(0, 0, 2, ok()), endTurn(0, ok())});
  Json log = t.view(0)["log"];
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log.front()["t"], "end");
  EXPECT_EQ(log[6], Json::parse(R"({"p":"alice","t":"play","c":"cub","n":2,"k":0})"));
  EXPECT_EQ(log.back()["c"], nullptr);
}

TEST(CardDuelRules, ViewsShowOneHandAndNoDeck) {
  TwoSeatTable t(cardduelDefinition(), 3);
  const auto& duel = dynamic_cast<const CardDuelSession&>(t.session());
  Json alice = t.view(0);
  EXPECT_EQ(alice["me"]["hand"], Json(duel.side(0).hand));
  EXPECT_FALSE(alice["opp"].contains("hand"));
  EXPECT_EQ(alice["opp"]["handCount"], 4);
  EXPECT_EQ(alice["me"]["deckCount"], 15);
  Json outsider = t.view(kOutsiderSeat);
  EXPECT_FALSE(outsider["me"].contains("hand"));
  EXPECT_EQ(outsider["me"]["handCount"], 5);
  EXPECT_EQ(outsider["opp"]["handCount"], 4);
  for (const Json& v : {alice, t.view(1), outsider}) {
    // The closing quote in the search text lets the key deckCount pass, while a key named deck is
    // found at any depth.
    EXPECT_EQ(v.dump().find("\"deck\""), std::string::npos);
  }
}

TEST(CardDuelRules, RestoreReadsTypesAsStoredAndRefusesNumbersNoTurnCouldHold) {
  DuelTable t(
      side(20, 8, Json::parse(R"(["cub","warden"])"), kDeck, {unit("cub", 2, 1), nullptr, nullptr}),
      side(20, 0, Json::array(), kDeck));
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  EXPECT_EQ(t.snapshot(), snap);
  // Lenient reads: defaults, dropped entries and clamped turns.
  setState(t,
           {{"sides",
             {{{"hand", {"cub", 3, "mend"}}, {"lanes", {unit("cub", 2, 1), 5}}}, Json::object()}},
            {"turn", 7.9},
            {"log", {1, {{"t", "end"}}, "x"}}});
  // The first side names no life and gets 20. The 3 is dropped from the hand and the rest close
  // up, but the 5 in the lanes becomes null because lanes keep their positions, and the absent
  // third lane is filled with null. Turn 7.9 is held to seat 1.
  Json s = t.snapshot();
  EXPECT_EQ(s["sides"][0]["life"], 20);
  EXPECT_EQ(s["sides"][0]["hand"], Json::parse(R"(["cub","mend"])"));
  EXPECT_EQ(s["sides"][0]["lanes"],
            Json::parse(R"([{"card":"cub","atk":2,"hp":1,"fresh":false},null,null])"));
  EXPECT_EQ(s["turn"], 1);
  EXPECT_EQ(s["log"], Json::parse(R"([{"t":"end"}])"));
  // A unit with a fractional attack is no unit.
  setState(t, {{"sides",
                {side(20, 1, Json::array(), kDeck, {unit("cub", 2, 1), nullptr, nullptr}),
                 side(20, 0, Json::array(), kDeck)}}});
  setState(
      t, {{"sides", {{{"lanes", {{{"card", "cub"}, {"atk", 2.5}, {"hp", 1}}}}}, Json::object()}}});
  EXPECT_EQ(t.snapshot()["sides"][0]["lanes"][0], nullptr);
  // A stored log longer than the game keeps only its last eight.
  Json longLog = Json::array();
  for (int i = 0; i < 12; ++i) longLog.push_back({{"n", i}});
  setState(t, {{"log", longLog}});
  EXPECT_EQ(t.snapshot()["log"].size(), 8u);
  EXPECT_EQ(t.snapshot()["log"][0]["n"], 4);

  struct Bad {
    const char* what;
    Json changes;
  };
  // Each entry changes one field of the good snapshot, so a failure points to that field. The
  // limit of a billion holds on both sides of zero.
  const Bad cases[] = {
      {"sides missing", {{"sides", nullptr}}},
      {"one side", {{"sides", {Json::object()}}}},
      {"a side not a map", {{"sides", {Json::object(), 1}}}},
      {"life not a number", {{"sides", {{{"life", "20"}}, Json::object()}}}},
      {"hand not a list", {{"sides", {{{"hand", "cub"}}, Json::object()}}}},
      {"lanes not a list", {{"sides", {{{"lanes", Json::object()}}, Json::object()}}}},
      {"turn not a number", {{"turn", "0"}}},
      {"winner not a text", {{"winner", 3}}},
      {"log not a list", {{"log", Json::object()}}},
      {"rng missing", {{"rng", nullptr}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
      {"life beyond a billion", {{"sides", {{{"life", 9e18}}, Json::object()}}}},
      {"energy below minus a billion", {{"sides", {{{"energy", -2000000000}}, Json::object()}}}},
      {"attack beyond a billion",
       {{"sides", {{{"lanes", {unit("cub", 2000000000, 1)}}}, Json::object()}}}},
      {"turn count beyond a billion", {{"turnCount", 1e12}}},
  };
  for (const auto& c : cases) {
    // A new session per case keeps a half-done restore from touching the next one. Only
    // std::runtime_error or a type derived from it passes, so another exception escaping from the
    // JSON reads fails the case.
    auto fresh = cardduelDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

// The first 2,500 plain seeds in four shards that run side by side, and the
// seeds that meet every outcome of the first 10,000 (each in three games
// where those do): what 10,000 games reach, for a quarter of the work.
class CardDuelReferee : public ::testing::TestWithParam<int> {};

TEST_P(CardDuelReferee, RefereeGamesNeverShowADeckOrTheOtherHand) {
  auto c = refereeCase(cardduelDefinition(), 0, 400);
  playShard(c, 2500, GetParam(), 4,
            {7920, 23758, 55434, 79191, 150462, 182138, 213814, 522655, 1243284, 7689350, 8750496,
             73971380});
  // Proposes moves for the seat to play, or for seat 0 when there is none. Affordable cards get a
  // random lane from 0 to 2 without a look at the board, so occupied lanes and missing targets
  // come up too.
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& d = dynamic_cast<const CardDuelSession&>(s);
    std::vector<GameAction> out;
    const auto turn = s.currentPlayer();
    const std::size_t seat = turn && *turn == s.players()[1] ? 1 : 0;
    const auto& me = d.side(seat);
    for (std::size_t i = 0; i < me.hand.size(); ++i) {
      const DuelCard* card = duelCardById(me.hand[i]);
      if (card && card->cost <= me.energy) {
        out.emplace_back("play", Json{{"hand", i}, {"lane", rng.nextInt(3)}});
      }
    }
    // This play ignores cost and range: index 5 lies past even a full hand, and lane 3 past the
    // last lane. Without it bad_lane could not come up, since the plays above stay within the
    // lanes.
    out.emplace_back("play", Json{{"hand", rng.nextInt(6)}, {"lane", rng.nextInt(4)}});
    out.emplace_back("end");
    out.emplace_back("end");
    return out;
  };
  // Returns the reason when a view shows too much, otherwise nothing. The snapshot serves as the
  // measure because it holds both hands.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    for (const Json* m : {&view, &view["me"], &view["opp"]}) {
      if (m->contains("deck")) return "holds a deck";
    }
    if (view["opp"].contains("hand")) return "holds the other hand";
    const auto& sides = snap["sides"];
    if (viewer == "alice" || viewer == "bob") {
      const Json& own = sides[viewer == "alice" ? 0 : 1];
      if (view["me"]["hand"] != own["hand"]) return "shows another hand as its own";
    } else if (view["me"].contains("hand")) {
      return "shows a hand to someone who does not play";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // Multiplying first keeps the integer bound useful: 625 games would give 618, while 99 / 100 on
  // its own is 0.
  EXPECT_GT(sum.finished, sum.games * 99 / 100);
  EXPECT_GT(sum.timeouts, sum.games / 2);
  expectEveryOutcome(
      sum, GetParam(),
      "after-end:end:finished after-end:no_such_action:finished after-end:play:finished "
      "end:other:not_your_turn end:outsider:not_your_turn end:turn:end end:turn:ok "
      "end~:other:not_your_turn end~:outsider:not_your_turn end~:turn:end end~:turn:ok pause "
      "play:other:not_your_turn play:outsider:not_your_turn play:turn:bad_lane play:turn:end "
      "play:turn:lane_occupied play:turn:no_target play:turn:not_enough_energy play:turn:ok "
      "play:turn:out_of_range play~:other:not_your_turn play~:outsider:not_your_turn "
      "play~:turn:out_of_range restore timeout:end timeout:ok unknown:other:bad_action "
      "unknown:outsider:bad_action unknown:turn:bad_action won:0 won:1");
}

// Range leaves out its end and gives shards 0 to 3. It must agree with the 4 passed to playShard,
// or some seeds are not played.
INSTANTIATE_TEST_SUITE_P(Shards, CardDuelReferee, ::testing::Range(0, 4));

}  // namespace
}  // namespace qv::games::card::test
