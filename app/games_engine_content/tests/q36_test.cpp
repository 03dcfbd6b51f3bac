/*
 * Plays a two-player card game of three question sets with twelve cards each. Both players must
 * accept before a set opens, and a card ends when both are done or when one of them skips it.
 * After a set's last card the next set asks for consent again. The tests follow one whole game,
 * try refused actions, restore partial snapshots and run random actions.
 */
#include <gtest/gtest.h>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/q36/q36_session.h"
#include "games_engine_content/tests/content_test_support.h"

namespace qv::games::content {
namespace {

using namespace test;

struct Q36Test : ::testing::Test {
  base::VirtualClock clock;
  Q36Session s{{kA, kB}, 9, clock};
};

TEST_F(Q36Test, TwoSetsPlayedAndTheThirdDeclined) {
  EXPECT_FALSE(s.viewFor(kA).contains("text"));
  for (int set = 0; set < 2; ++set) {
    play(s, {{kA, "optin", kYes, ok()}, {kB, "optin", kYes, ok()}});
    for (int card = 0; card < 12; ++card) {
      Json v = s.viewFor(kA);
      EXPECT_EQ(v["card"], card);
      EXPECT_EQ(v["text"], q36Pack(set).items()[card].text);
      // Cards 0, 3, 6 and 9 are skipped, which makes 4 skips and 8 answers per set, so two sets
      // give the 8 and 16 checked at the end. One player is enough for a skip.
      if (card % 3 == 0) {
        play(s, {{kB, "skip", "{}", ok()}});
      } else {
        play(s, {{kA, "done", "{}", ok()}});
        EXPECT_TRUE(s.viewFor(kB)["peerDone"]);
        EXPECT_FALSE(s.viewFor(kB)["selfDone"]);
        play(s, {{kB, "done", "{}", ok()}});
      }
    }
    Json v = s.viewFor(kA);
    EXPECT_EQ(v["phase"], "optin");
    EXPECT_EQ(v["set"], set + 1);
    EXPECT_EQ(v["card"], 0);
  }
  EXPECT_EQ(s.viewFor(kA)["tone"], "deep");
  play(s, {{kA, "optin", kYes, ok()}, {kB, "optin", kNo, ends()}});
  Json v = s.viewFor(kA);
  EXPECT_TRUE(v["finished"]);
  // Declining the last set leaves set at 2 instead of moving it to 3.
  EXPECT_EQ(v["set"], 2);
  EXPECT_TRUE(v["lastSetSkipped"]);
  EXPECT_EQ(v["answered"], 16);
  EXPECT_EQ(v["skipped"], 8);
  // The check for a finished game comes before the one for the player, so even mallory gets
  // "finished".
  play(s, {{kA, "optin", kYes, no("finished")}, {"mallory", "done", "{}", no("finished")}});
}

TEST_F(Q36Test, OptInAndCardRules) {
  play(s, {
              {"mallory", "optin", kYes, no("not_a_player")},
              {kA, "done", "{}", no("wrong_phase")},
              {kA, "skip", "{}", no("wrong_phase")},
              {kA, "optin", R"({"accept":"true"})", no("bad_data")},
              {kA, "optin", "{}", no("bad_data")},
              {kA, "optin", kYes, ok()},
              {kA, "optin", kNo, no("already_answered")},
              {kA, "optin", kYes, no("already_answered")},
              {kB, "optin", kNo, ok()},  // set 1 skipped
          });
  Json v = s.viewFor(kB);
  EXPECT_EQ(v["set"], 1);
  EXPECT_TRUE(v["lastSetSkipped"]);
  EXPECT_FALSE(v["selfAccepted"]);
  EXPECT_EQ(v["answered"], 0);
  // Alice can accept again, so the skip has cleared her yes to the first set.
  play(s, {
              {kB, "optin", kYes, ok()},
              {kA, "optin", kYes, ok()},
              {kA, "optin", kYes, no("wrong_phase")},
              {kA, "done", "{}", ok()},
              {kA, "done", "{}", no("already_done")},
              {kA, "guess", "{}", no("bad_action")},
          });
  EXPECT_FALSE(s.viewFor(kA)["lastSetSkipped"]);
}

TEST_F(Q36Test, RestoreClampsAndChecksTypes) {
  Q36Session r({kA, kB}, 0, clock);
  // Numbers out of range are pulled in, 7 to 2 and 20 to 11, and an unknown phase becomes optin.
  // Fields may be left out, but a wrong type throws, as the loop below shows.
  r.restore(Json::parse(R"({"phase":"reveal","set":7,"card":20,"rng":5})"));
  Json v = r.viewFor(kA);
  EXPECT_EQ(v["phase"], "optin");
  EXPECT_EQ(v["set"], 2);
  EXPECT_EQ(v["card"], 11);
  EXPECT_EQ(r.rng().state(), 5u);

  for (const char* bad :
       {R"({"set":"1"})", R"({"accepted":5})", R"({"card":1.5})", R"({"done":[1]})"}) {
    EXPECT_THROW(Q36Session({kA, kB}, 0, clock).restore(Json::parse(bad)), TypeError) << bad;
  }
}

TEST(Q36Rules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &q36Definition();
  c.actions = [](const GameSession&, SeededRandom& r) {
    return std::vector<GameAction>{act("optin", r.nextInt(8) ? kYes : kNo), act("done"),
                                   act("done"), act("skip")};
  };
  // The viewer is ignored: outside a card, neither player may see a question text.
  c.hides = [](const Json& snap, const Json& view,
               const std::string&) -> std::optional<std::string> {
    if (snap["phase"] != "card" && view.contains("text")) return "shows a question outside a card";
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
