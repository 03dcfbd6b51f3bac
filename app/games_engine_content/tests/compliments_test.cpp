/*
 * Plays the compliments game through its public calls and checks replies, views and snapshots. The
 * fixture supplies a two-player session with a fixed seed and a virtual clock, so draws and
 * remaining times are exact. Most tests feed play() a script of player, action, data and expected
 * reply, where each step builds on the state left by the one before. The last test hands randomly
 * chosen actions to the shared conformance runner.
 */
#include <gtest/gtest.h>

#include <set>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/compliments/compliments_session.h"
#include "games_engine_content/tests/content_test_support.h"

namespace qv::games::content {
namespace {

using namespace test;
using std::chrono::seconds;

// Call this only while a card is open: in the opt-in "card" is null and has no id to read.
std::string cardId(const GameSession& s) {
  return s.viewFor(kA)["card"]["id"];
}
Json give(const std::string& text) {
  return Json{{"text", text}};
}

// The clock is declared before the session because members are constructed in that order and the
// session is given the clock.
struct ComplimentsTest : ::testing::Test {
  base::VirtualClock clock;
  ComplimentsSession s{{kA, kB}, 31, clock};
  void optInBoth() { play(s, {{kA, "optin", kYes, ok()}, {kB, "optin", kYes, ok()}}); }
};

TEST_F(ComplimentsTest, FreshView) {
  EXPECT_EQ(s.viewFor(kB).dump(), s.viewFor(kA).dump());
  Json v = s.viewFor(kA);
  // The timer is left out of the exact text. Comparing dumps also pins the order of the keys, not
  // just their values.
  v.erase("timer");
  EXPECT_EQ(v.dump(),
            R"({"phase":"optin","tone":"light","card":null,"giver":"alice","text":null,)"
            R"("reaction":null,"lastSkipped":false,"lastPassed":false,"round":0,"roundsTotal":12,)"
            R"("accepted":{"alice":false,"bob":false},"stickers":{"alice":0,"bob":0},)"
            R"("given":{"alice":0,"bob":0},"turn":null,"finished":false,"declinedBy":null,)"
            R"("winner":null})");
  EXPECT_EQ(s.rng().state(), 31u);  // nothing drawn yet
}

TEST_F(ComplimentsTest, TwelveRoundsAndDeepCardsRecycleAlone) {
  std::set<std::string> deepSeen;
  std::string lightId, mediumId;
  // Round 0 plays light, round 1 medium and rounds 2 to 11 deep, which uses ten deep cards. The
  // tone is raised before optInBoth() because a raise clears the accepts.
  for (int round = 0; round < 12; ++round) {
    const std::string& giver = round % 2 ? kB : kA;
    const std::string& receiver = round % 2 ? kA : kB;
    if (round == 1) play(s, {{kA, "tone", R"({"tone":"medium"})", ok()}});
    if (round == 2) play(s, {{kB, "tone", R"({"tone":"deep"})", ok()}});
    // A second generator put into the session's state and advanced once must end up in the same
    // state, which proves that opening the round drew exactly once.
    SeededRandom before(0);
    before.setState(s.rng().state());
    optInBoth();
    // One draw per card.
    before.nextUint32();
    EXPECT_EQ(s.rng().state(), before.state());
    Json v = s.viewFor(kA);
    EXPECT_EQ(v["giver"], giver);
    EXPECT_EQ(s.currentPlayer(), giver);
    if (round == 0) lightId = cardId(s);
    if (round == 1) mediumId = cardId(s);
    if (round >= 2) {
      EXPECT_TRUE(deepSeen.insert(cardId(s)).second) << "repeat before recycling";
    }
    if (round == 11) {
      // The eleventh deep draw frees the ten deep ids only.
      play(s, {{giver, "skip", "{}", ok()}});
      Json used = s.snapshot()["used"];
      EXPECT_EQ(used.size(), 3u);
      EXPECT_TRUE(std::find(used.begin(), used.end(), lightId) != used.end());
      EXPECT_TRUE(std::find(used.begin(), used.end(), mediumId) != used.end());
      EXPECT_TRUE(s.viewFor(kA)["lastSkipped"]);
    }
    // The receiver tries first, while it is still the giver's turn. The accepted text has a double
    // space and a line break, and the view must show single spaces in their place.
    play(s, {{receiver, "give", R"({"text":"hi there"})", no("not_your_turn")},
             {giver, "give", give("You always  remember\nmy birthday").dump().c_str(), ok()}});
    EXPECT_EQ(s.viewFor(kA)["text"], "You always remember my birthday");
    EXPECT_EQ(s.currentPlayer(), receiver);
    ActionResult expect = round == 11 ? ends() : ok();
    if (round % 3 == 0) {
      play(s, {{receiver, "pass", "{}", expect}});
    } else {
      play(s, {{giver, "react", R"({"sticker":"gem"})", no("not_your_turn")},
               {receiver, "react", R"({"sticker":"gem"})", expect}});
    }
  }
  // The giver stays bob because the roles do not swap after the last round. Each player gives six
  // times and meets two passes, which leaves 6 - 2 = 4 stickers.
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["phase"], "done");
  EXPECT_EQ(v["round"], 12);
  EXPECT_EQ(v["giver"], kB);
  EXPECT_EQ(v["given"].dump(), R"({"alice":6,"bob":6})");
  // Passes in rounds 1, 4, 7, 10 (alice, bob, alice, bob giving).
  EXPECT_EQ(v["stickers"].dump(), R"({"alice":4,"bob":4})");
  EXPECT_EQ(deepSeen.size(), 10u);
  EXPECT_EQ(s.tally().games(), 0);
}

TEST_F(ComplimentsTest, TonesAndTimer) {
  // One accept is in when the other player changes the tone, so these steps show the difference
  // between raising and lowering.
  play(s, {{kA, "optin", kYes, ok()}, {kB, "tone", R"({"tone":"medium"})", ok()}});
  EXPECT_FALSE(s.viewFor(kA)["accepted"][kA]);  // a raise clears both
  play(s, {{kA, "optin", kYes, ok()}, {kB, "tone", R"({"tone":"light"})", ok()}});
  EXPECT_TRUE(s.viewFor(kA)["accepted"][kA]);  // lowering keeps them
  play(s, {{kB, "optin", kYes, ok()}});
  clock.advance(seconds(50));
  play(s, {
              {kA, "tone", R"({"tone":"deep"})", no("bad_phase")},
              {kA, "tone", R"({"tone":5})", no("bad_tone")},
              {kA, "tone", R"({"tone":"Deep"})", no("bad_tone")},
              {kB, "tone", R"({"tone":"light"})", ok()},  // same tone in give: a new card
          });
  EXPECT_EQ(s.snapshot()["used"].size(), 2u);
  // 50 of the 120 seconds have passed, and drawing a new card leaves the other 70 running.
  EXPECT_EQ(s.timer().remaining(), seconds(70));  // not restarted
  play(s, {{kA, "give", R"({"text":"Thanks for the soup"})", ok()}});
  std::string shown = cardId(s);
  play(s, {{kA, "tone", R"({"tone":"light"})", ok()}});
  EXPECT_EQ(cardId(s), shown);  // in react the card stays

  // The receiver lets the time run out: a pass.
  clock.advance(seconds(120));
  EXPECT_EQ(s.onTimeout(), ok());
  Json v = s.viewFor(kA);
  EXPECT_TRUE(v["lastPassed"]);
  EXPECT_EQ(v["phase"], "optin");
  // Back in the opt-in, a further timeout gets the reply "finished", although the next lines go on
  // playing this game.
  EXPECT_EQ(s.onTimeout(), no("finished"));
  optInBoth();
  clock.advance(seconds(120));
  EXPECT_EQ(s.onTimeout(), ok());  // the giver's time: a new card
  EXPECT_EQ(s.viewFor(kA)["phase"], "give");
  EXPECT_TRUE(s.viewFor(kA)["lastSkipped"]);
  EXPECT_EQ(s.timer().remaining(), seconds(120));
}

TEST_F(ComplimentsTest, GiveChecksItsText) {
  optInBoth();
  // 797 spaces and three letters make 800, the longest raw text accepted here; one more space is
  // "bad_text" although both trim to "abc". The raw length is therefore checked before trimming.
  std::string raw800 = std::string(797, ' ') + "abc";
  std::string raw801 = std::string(798, ' ') + "abc";
  std::string emoji101;
  // Each emoji takes two UTF-16 units, so 101 of them count as 202. Getting "too_long" and not
  // "bad_text" shows that the text passed the raw check first.
  for (int i = 0; i < 101; ++i) emoji101 += "\xF0\x9F\x98\x80";  // 202 units
  struct Case {
    Json data;
    ActionResult expect;
  };
  // The accepted case must stay last, since it moves the game out of the give phase that the
  // others need. " a \n\t" trims to one letter and "ab" has two, both under the minimum of three.
  const Case cases[] = {
      {Json{{"text", 5}}, no("bad_text")},      {Json::object(), no("bad_text")},
      {Json{{"text", raw801}}, no("bad_text")}, {Json{{"text", " a \n\t"}}, no("too_short")},
      {Json{{"text", "ab"}}, no("too_short")},  {Json{{"text", emoji101}}, no("too_long")},
      {Json{{"text", raw800}}, ok()},
  };
  for (const auto& c : cases) {
    // Comparing whole snapshots shows that a rejected text changes nothing, not even the random
    // state.
    std::string before = s.snapshot().dump();
    EXPECT_EQ(s.apply(GameAction("give", c.data), kA), c.expect) << c.data.dump().substr(0, 40);
    if (!c.expect.ok) {
      EXPECT_EQ(s.snapshot().dump(), before);
    }
  }
  EXPECT_EQ(s.viewFor(kA)["text"], "abc");
}

TEST_F(ComplimentsTest, DeclinesEndsAndPhases) {
  // Rejected steps come first because bob's no ends the game. The number 1 is not taken for a yes,
  // and an outsider cannot even end the game.
  play(s, {
              {kA, "give", R"({"text":"abc"})", no("bad_phase")},
              {kA, "react", R"({"sticker":"gem"})", no("bad_phase")},
              {kA, "optin", R"({"accept":1})", no("bad_accept")},
              {"mallory", "end", "{}", no("not_a_player")},
              {kA, "hug", "{}", no("bad_action")},
              {kB, "optin", kNo, ends()},
              {kA, "end", "{}", no("finished")},
          });
  EXPECT_EQ(s.viewFor(kA)["declinedBy"], kB);
  ComplimentsSession t({kA, kB}, 1, clock);
  // Ending by choice leaves "declinedBy" null, which tells it apart from a no in the opt-in.
  play(t, {{kA, "optin", kYes, ok()}, {kB, "optin", kYes, ok()}, {kB, "end", "{}", ends()}});
  EXPECT_TRUE(t.viewFor(kA)["declinedBy"].is_null());
}

TEST_F(ComplimentsTest, RestoreContinuesAndClampsTheRound) {
  optInBoth();
  play(s, {{kA, "give", R"({"text":"abc"})", ok()}});
  // Starts from another seed, so an equal view must come from the snapshot. Going through dump and
  // parse checks that the state survives as text.
  ComplimentsSession r({kA, kB}, 0, clock);
  r.restore(Json::parse(s.snapshot().dump()));
  EXPECT_EQ(r.viewFor(kB), s.viewFor(kB));

  Json snap = s.snapshot();
  // Each value is out of range: round 30 becomes 11, giver index 7 becomes bob's seat and the
  // unknown card becomes null. That makes alice the receiver, so her pass completes round 12.
  snap["round"] = 30;
  snap["giverIndex"] = 7;
  snap["card"] = Json{{"id", "t99"}};
  ComplimentsSession c({kA, kB}, 0, clock);
  c.restore(snap);
  Json v = c.viewFor(kA);
  EXPECT_EQ(v["round"], 11);
  EXPECT_EQ(v["giver"], kB);
  EXPECT_TRUE(v["card"].is_null());
  EXPECT_EQ(c.apply(act("pass"), kA), ends());  // the clamped round is the last

  // A null here means that the key is removed; other values replace the stored one with a wrong
  // type. The first pair names its type so that the plain braces after it can follow.
  for (auto [key, value] : {std::pair<const char*, Json>{"round", "1"},
                            {"round", 1.5},
                            {"rng", nullptr},
                            {"timer", nullptr},
                            {"used", Json::parse("[3]")},
                            {"stickers", Json::parse(R"({"alice":"2"})")},
                            {"accepted", 1}}) {
    Json broken = s.snapshot();
    if (value.is_null()) {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_THROW(ComplimentsSession({kA, kB}, 0, clock).restore(broken), TypeError) << key;
  }
}

TEST(ComplimentsRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &complimentsDefinition();
  c.maxSteps = 1500;
  c.actions = [](const GameSession&, SeededRandom& r) {
    const char* tones[] = {"light", "medium", "deep"};
    const char* texts[] = {"You listen so well", "ab", "  ", "Thank you for\nthe help"};
    const auto& stickers = ComplimentsSession::stickers();
    // Elements in braces are evaluated from left to right, so the random draws have a fixed order.
    // Two of the four texts are too short, which mixes rejected actions into the run.
    std::vector<GameAction> list = {act("optin", r.nextInt(25) ? kYes : kNo),
                                    act("optin", kYes),
                                    GameAction("give", Json{{"text", texts[r.nextInt(4)]}}),
                                    act("skip"),
                                    act("pass"),
                                    GameAction("react", Json{{"sticker", stickers[r.nextInt(8)]}}),
                                    GameAction("tone", Json{{"tone", tones[r.nextInt(3)]}})};
    if (r.nextInt(80) == 0) list.push_back(act("end"));
    return list;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
