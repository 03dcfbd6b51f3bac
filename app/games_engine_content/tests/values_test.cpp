/*
 * Tests a game in which two players each rank the same ten value cards and then see how well their
 * orders agree. Both must opt in, then each moves cards by one place and submits; the second
 * submit reveals the result. The helpers read orders from the snapshot, because a player's view
 * leaves out the other's order until then. Alignment and overlaps are also checked on orders
 * written straight into a snapshot, which avoids long series of moves. The remaining tests cover
 * refused actions, endings without a reveal, restoring and seeded random play.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/tests/content_test_support.h"
#include "games_engine_content/values/values_session.h"

namespace qv::games::content {
namespace {

using namespace test;

std::vector<std::string> orderOf(const GameSession& s, const std::string& p) {
  return s.snapshot()["orders"][p].get<std::vector<std::string>>();
}

Json move(const std::string& id, int dir) {
  return Json{{"id", id}, {"dir", dir}};
}

// Brings p's order to target with "move" actions, as a player would.
void arrange(GameSession& s, const std::string& p, const std::vector<std::string>& target) {
  // Fills the places from the top: each card climbs to place i and passes only cards that are not
  // placed yet, so the finished part stays put. To turn [a,b,c] into [c,a,b], c moves up twice and
  // the rest already fits. Reversing ten cards takes 9+8+...+1 = 45 moves. The target must hold
  // exactly the cards of the order.
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto order = orderOf(s, p);
    auto pos = std::find(order.begin(), order.end(), target[i]) - order.begin();
    for (; pos > static_cast<long>(i); --pos) {
      // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
      // function returning void.
      ASSERT_EQ(s.apply(GameAction("move", move(target[i], -1)), p), ok());
    }
  }
  ASSERT_EQ(orderOf(s, p), target);
}

struct ValuesTest : ::testing::Test {
  base::VirtualClock clock;
  ValuesSortSession s{{kA, kB}, 1234, clock};
  void toRank() { play(s, {{kA, "optin", kYes, ok()}, {kB, "optin", kYes, ok()}}); }
};

TEST_F(ValuesTest, DealsFromTheShuffledPack) {
  // Repeats the deal with the same seed. The order of the steps matters: the pack is shuffled
  // first, then alice's copy of the ten cards, then bob's, all from one generator.
  SeededRandom r(1234);
  std::vector<std::string> ids;
  for (const auto& item : valuesPack().items()) ids.push_back(item.id);
  r.shuffle(ids);
  ids.resize(10);
  EXPECT_EQ(s.cards(), ids);
  auto a = ids, b = ids;
  r.shuffle(a);
  r.shuffle(b);
  EXPECT_EQ(orderOf(s, kA), a);
  EXPECT_EQ(orderOf(s, kB), b);
  // Equal states show that the session drew no further numbers after the two orders.
  EXPECT_EQ(s.rng().state(), r.state());
}

TEST_F(ValuesTest, IdenticalOrdersRevealAtOneHundred) {
  Json v = s.viewFor(kA);
  // Before both have agreed, the view holds no cards at all.
  EXPECT_EQ(v.size(), 6u);  // phase, reason, finished, accepted, submitted, tone
  play(s, {{kA, "optin", kYes, ok()}, {kA, "optin", kYes, ok()}});
  EXPECT_EQ(s.viewFor(kA)["phase"], "optin");
  play(s, {{kB, "optin", kYes, ok()}});
  EXPECT_EQ(s.viewFor(kB)["cards"].size(), 10u);
  // The shared cards may be seen while ranking, but the orders may not.
  EXPECT_FALSE(s.viewFor(kB).contains("orders"));

  auto target = orderOf(s, kA);
  arrange(s, kB, target);
  play(s, {{kA, "submit", "{}", ok()}, {kB, "submit", "{}", ends()}});
  Json r = s.viewFor(kA);
  EXPECT_EQ(r["phase"], "reveal");
  EXPECT_EQ(r["alignment"], 100);
  // With equal orders the top five are the same on both sides, so the overlaps are simply the
  // first five cards.
  EXPECT_EQ(r["overlaps"], Json(std::vector<std::string>(target.begin(), target.begin() + 5)));
  EXPECT_EQ(r["orders"][kB], Json(target));
  EXPECT_EQ(s.tally().toJson().dump(), R"({"points":{"alice":0,"bob":0},"games":1})");
  // The player is checked before the end of the game: alice hears "finished" while mallory is
  // still told that she is no player.
  play(s, {{kA, "skip", "{}", no("finished")}, {"mallory", "skip", "{}", no("not_a_player")}});
}

TEST_F(ValuesTest, ReversedOrdersRevealAtZero) {
  toRank();
  auto target = orderOf(s, kA);
  std::reverse(target.begin(), target.end());
  arrange(s, kB, target);
  play(s, {{kB, "submit", "{}", ok()}, {kA, "submit", "{}", ends()}});
  EXPECT_EQ(s.alignment(), 0);
  // Reversing sends the top five to the bottom half, so the two top fives share no card.
  EXPECT_TRUE(s.overlaps().empty());
}

TEST_F(ValuesTest, ActionRules) {
  play(s, {
              {kA, "move", R"({"id":"x","dir":1})", no("bad_phase")},
              {kA, "submit", "{}", no("bad_phase")},
              {kA, "optin", R"({"accept":"true"})", no("bad_data")},
              {kA, "swap", "{}", no("bad_action")},
          });
  toRank();
  auto a = orderOf(s, kA);
  auto mv = [](const std::string& id, const char* dir) {
    return R"({"id":")" + id + R"(","dir":)" + dir + "}";
  };
  // Named strings keep the text alive for the c_str() pointers below. The directions cover both
  // edges and the values 2, 0 and 1.0; only the integers 1 and -1 are allowed.
  const std::string top = mv(a.front(), "-1"), bottom = mv(a.back(), "1"), two = mv(a[3], "2"),
                    zero = mv(a[3], "0"), real = mv(a[3], "1.0"), down = mv(a[3], "1");
  play(s, {
              {kA, "optin", kYes, no("bad_phase")},
              {kA, "move", top.c_str(), no("out_of_range")},
              {kA, "move", bottom.c_str(), no("out_of_range")},
              {kA, "move", two.c_str(), no("bad_data")},
              {kA, "move", zero.c_str(), no("bad_data")},
              {kA, "move", real.c_str(), no("bad_data")},
              {kA, "move", R"({"id":5,"dir":1})", no("bad_data")},
              {kA, "move", R"({"id":"nope","dir":1})", no("unknown_card")},
              {kA, "move", down.c_str(), ok()},
              {kA, "submit", "{}", ok()},
              {kA, "move", down.c_str(), no("already_submitted")},
              {kA, "submit", "{}", no("already_submitted")},
              {kB, "move", mv(orderOf(s, kB)[0], "1").c_str(), ok()},
          });
  auto moved = orderOf(s, kA);
  // Moving down by one swaps two neighbours, so a[3] and a[4] change places. The refused move
  // after the submit must not show up here.
  EXPECT_EQ(moved[4], a[3]);
  EXPECT_EQ(moved[3], a[4]);
  // Only the viewer's own order while ranking; none for an outsider.
  EXPECT_EQ(s.viewFor(kA)["order"], Json(moved));
  EXPECT_FALSE(s.viewFor("mallory").contains("order"));
}

TEST_F(ValuesTest, EndingsWithoutReveal) {
  ValuesSortSession t({kA, kB}, 5, clock);
  play(t, {{kB, "skip", "{}", ends()}});
  // A skip during the opt-in and a refused opt-in both end the game, but with different reasons.
  EXPECT_EQ(t.viewFor(kA)["reason"], "passed");
  ValuesSortSession u({kA, kB}, 5, clock);
  play(u, {{kA, "optin", kYes, ok()}, {kB, "optin", R"({"accept":false})", ends()}});
  EXPECT_EQ(u.viewFor(kA)["reason"], "declined");
  EXPECT_EQ(u.tally().games(), 0);
}

TEST_F(ValuesTest, AlignmentAndOverlapsOfStoredOrders) {
  auto cards = s.cards();
  struct Case {
    const char* name;
    // b[i] is the place of A's card i in B's order, so the loop below has to invert it: in
    // "shifted", card 0 goes to place 2.
    std::vector<int> b;  // positions of A's cards in B's order
    int alignment;
    std::vector<int> overlaps;  // indices into A
  };
  // Alignment is 100 minus twice the sum of the distances between a card's two places. One swap
  // has 1+1 = 2 and gives 96, "shifted" has 14 and gives 72, swapped halves have 50 and give 0. In
  // "one swap" cards 0 and 1 tie at a position sum of 1 and keep A's order.
  const Case cases[] = {
      {"one swap", {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}, 96, {0, 1, 2, 3, 4}},
      // Shared top values by position sum: A's 1 (1), 0 (2), 2 (3), 3 (6).
      {"shifted", {2, 0, 1, 3, 9, 4, 5, 6, 7, 8}, 72, {1, 0, 2, 3}},
      {"halves swapped", {5, 6, 7, 8, 9, 0, 1, 2, 3, 4}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> b(10);
    for (int i = 0; i < 10; ++i) b[c.b[i]] = cards[i];
    Json snap = s.snapshot();
    // The snapshot was taken at the opt-in, so the results cannot have been stored in it and must
    // come from the two orders.
    snap["phase"] = "reveal";
    snap["orders"][kA] = cards;
    snap["orders"][kB] = b;
    ValuesSortSession r({kA, kB}, 0, clock);
    r.restore(snap);
    EXPECT_EQ(r.alignment(), c.alignment) << c.name;
    std::vector<std::string> expect;
    for (int i : c.overlaps) expect.push_back(cards[i]);
    EXPECT_EQ(r.overlaps(), expect) << c.name;
  }
}

TEST_F(ValuesTest, RestoreRefusesCardsThatAreNotTenOfThePack) {
  auto cards = s.cards();
  auto nine = cards;
  nine.pop_back();
  auto repeated = cards;
  repeated[9] = repeated[0];
  auto foreign = cards;
  foreign[9] = "wealth";
  // The three lists break one rule each: ten cards, no repeats, and only ids from the pack.
  for (const auto& bad : {nine, repeated, foreign}) {
    Json snap = s.snapshot();
    snap["cards"] = bad;
    ValuesSortSession r({kA, kB}, 0, clock);
    EXPECT_THROW(r.restore(snap), FormatError);
  }
  // An order that is not a permutation of the cards starts again from them.
  Json snap = s.snapshot();
  snap["orders"][kA] = std::vector<std::string>(10, cards[0]);
  // An order that is no list at all is replaced by the cards, just like one with repeated ids.
  snap["orders"][kB] = 7;
  ValuesSortSession r({kA, kB}, 0, clock);
  r.restore(snap);
  EXPECT_EQ(orderOf(r, kA), cards);
  EXPECT_EQ(orderOf(r, kB), cards);
  // Here the types themselves are wrong or the key is gone, which gives a TypeError and not the
  // FormatError for bad cards.
  for (auto [key, value] : {std::pair<const char*, Json>{"cards", 5},
                            {"rng", "1"},
                            {"accepted", Json::array()},
                            {"phase", 3},
                            {"timer", nullptr}}) {
    Json broken = s.snapshot();
    if (value.is_null()) {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_THROW(ValuesSortSession({kA, kB}, 0, clock).restore(broken), TypeError) << key;
  }
  Json withNumbers = s.snapshot();
  // A list holding numbers is treated more strictly than the plain 7 above: it throws and is not
  // replaced.
  withNumbers["orders"][kA] = Json::parse("[1,2]");
  EXPECT_THROW(ValuesSortSession({kA, kB}, 0, clock).restore(withNumbers), TypeError);
}

TEST(ValuesRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &valuesDefinition();
  c.restoreChance = 0.3;
  c.actions = [](const GameSession& s, SeededRandom& r) {
    // nextInt(12) gives 0 about once in twelve, and only then is the opt-in a refusal, so most
    // games get to the ranking.
    std::vector<GameAction> list = {act("optin", r.nextInt(12) ? kYes : R"({"accept":false})")};
    if (r.nextInt(40) == 0) list.push_back(act("skip"));
    // The cards come from the snapshot because it holds them from the start, while the view has
    // none during the opt-in.
    Json cards = s.snapshot()["cards"];
    for (int i = 0; i < 3; ++i) {
      auto id = cards[r.nextInt(static_cast<int>(cards.size()))].get<std::string>();
      list.push_back(GameAction("move", move(id, r.nextBool() ? 1 : -1)));
    }
    list.push_back(act("submit"));
    return list;
  };
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    // The alignment counts as a leak as well, since it says something about the other player's
    // order.
    if (snap["phase"] != "reveal" && (view.contains("orders") || view.contains("alignment"))) {
      return "shows both orders before the reveal";
    }
    // A player may see an order while ranking, provided it matches the one stored under their own
    // name.
    if (view.contains("order") && view["order"] != snap["orders"][viewer]) {
      return "shows an order that is not the viewer's";
    }
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
