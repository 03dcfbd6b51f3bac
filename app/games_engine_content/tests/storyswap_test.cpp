/*
 * Plays story swap games for two players on a virtual clock and pins down the opt-in, the telling,
 * the reactions, tones, prompt draws and restoring. The fixture holds one session, and play sends
 * it steps made of a player, an action, its JSON data and the expected result. A step acts on the
 * state the earlier ones left, so their order matters. Views show what a player may see, while
 * snapshots expose the draw state and are edited before a second session restores them. The last
 * test hands seeded random actions to the conformance runner.
 */
#include <gtest/gtest.h>

#include <set>

#include "games_core/errors.h"
#include "games_core/testing/conformance.h"
#include "games_engine_content/storyswap/storyswap_session.h"
#include "games_engine_content/tests/content_test_support.h"

namespace qv::games::content {
namespace {

using namespace test;
using std::chrono::seconds;

std::string tone(const char* name) {
  // The name goes in unescaped, so it must hold no quotes or backslashes. Callers take c_str() of
  // the result inside the play call; the temporary string lives until that full expression ends,
  // which keeps the pointer valid for the whole call.
  return std::string(R"({"tone":")") + name + "\"}";
}

struct StoryswapTest : ::testing::Test {
  base::VirtualClock clock;
  StoryswapSession s{{kA, kB}, 77, clock};
  void acceptBoth() { play(s, {{kA, "accept", "{}", ok()}, {kB, "accept", "{}", ok()}}); }
};

TEST_F(StoryswapTest, SixStoriesWithTellersTakingTurns) {
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["phase"], "optin");
  EXPECT_TRUE(v["prompt"].is_null());
  EXPECT_EQ(v["story"], 1);
  EXPECT_EQ(v["teller"], kA);
  EXPECT_FALSE(s.timer().active());
  for (int story = 0; story < 6; ++story) {
    const std::string& teller = story % 2 ? kB : kA;
    const std::string& listener = story % 2 ? kA : kB;
    play(s, {{kA, "accept", "{}", ok()}});
    EXPECT_EQ(s.viewFor(kA)["phase"], "optin");
    play(s, {{kB, "accept", "{}", ok()}});
    v = s.viewFor(kB);
    EXPECT_EQ(v["phase"], "telling");
    EXPECT_EQ(v["teller"], teller);
    EXPECT_TRUE(v["prompt"].is_object());
    EXPECT_EQ(s.timer().remaining(), seconds(90));
    EXPECT_EQ(s.currentPlayer(), teller);
    // The listener's refused done must leave the phase as it was, or the teller's done right after
    // it would fail.
    play(s, {{listener, "done", "{}", no("not_teller")}, {teller, "done", "{}", ok()}});
    EXPECT_EQ(s.timer().remaining(), seconds(30));
    play(s, {{teller, "react", R"({"sticker":"heart"})", no("not_listener")},
             {teller, "next", "{}", no("not_listener")},
             {listener, "react", R"({"sticker":"Heart"})", no("bad_sticker")},
             {listener, "react", R"({"sticker":"hug"})", ok()}});
    if (story < 5) {
      play(s, {{listener, "next", "{}", ok()}});
      // The loop counts from 0 and the view from 1, and next has already opened the following
      // story: after pass 0 the view shows 2.
      EXPECT_EQ(s.viewFor(kA)["story"], story + 2);
    } else {
      // The sixth story ends when the reacting time runs out.
      clock.advance(seconds(30));
      EXPECT_EQ(s.onTimeout(), ends());
    }
  }
  v = s.viewFor(kA);
  EXPECT_EQ(v["phase"], "done");
  EXPECT_EQ(v["story"], 6);
  // Stickers are credited to the teller. Each player told three stories and got one accepted
  // sticker in each, so the refused Heart adds nothing.
  EXPECT_EQ(v["received"].dump(), R"({"alice":3,"bob":3})");
  EXPECT_TRUE(v["winner"].is_null());
  EXPECT_EQ(s.tally().games(), 0);
  // A finished game answers before it looks at the player, so even an outsider gets "finished".
  play(s, {{kA, "end", "{}", no("finished")}, {"mallory", "accept", "{}", no("finished")}});
}

TEST_F(StoryswapTest, TonesRaiseOnlyInTheOptIn) {
  play(s, {
              {kA, "accept", "{}", ok()},
              {kB, "set_tone", tone("Deep").c_str(), no("bad_tone")},
              {kB, "set_tone", "{}", no("bad_tone")},
              {kB, "set_tone", tone("light").c_str(), ok()},  // same tone keeps the accept
          });
  EXPECT_TRUE(s.viewFor(kA)["accepts"][kA]);
  // Raising from light to deep withdraws the accept alice gave for the milder tone, so both
  // players have to agree again.
  play(s, {{kB, "set_tone", tone("deep").c_str(), ok()}});
  EXPECT_EQ(s.viewFor(kA)["accepts"].dump(), R"({"alice":false,"bob":false})");
  play(s, {{kA, "accept", "{}", ok()}, {kA, "set_tone", tone("medium").c_str(), ok()}});
  EXPECT_TRUE(s.viewFor(kA)["accepts"][kA]);  // lowering keeps it
  play(s, {{kB, "accept", "{}", ok()}});
  // Prompt ids start with the letter of their tone, so 'm' shows that the draw used the lowered
  // tone, not deep.
  EXPECT_EQ(s.viewFor(kA)["prompt"]["id"].get<std::string>()[0], 'm');

  play(s, {{kA, "skip", "{}", ok()}});
  EXPECT_TRUE(s.viewFor(kA)["skipNote"]);
  // Uses up 50 of the 90 seconds, so the check for 90 below can only pass if lowering the tone
  // restarts the clock along with the new prompt.
  clock.advance(seconds(50));
  play(s, {{kB, "set_tone", tone("deep").c_str(), no("raise_in_optin")},
           {kB, "set_tone", tone("light").c_str(), ok()}});
  Json v = s.viewFor(kA);
  EXPECT_EQ(v["prompt"]["id"].get<std::string>()[0], 'l');
  EXPECT_FALSE(v["skipNote"]);
  EXPECT_EQ(s.timer().remaining(), seconds(90));
  play(s, {{kA, "done", "{}", ok()},
           {kA, "set_tone", tone("medium").c_str(), no("raise_in_optin")},
           {kA, "decline", "{}", no("bad_phase")}});
}

TEST_F(StoryswapTest, ReactionsStopAtEight) {
  acceptBoth();
  play(s, {{kA, "done", "{}", ok()}});
  for (int i = 0; i < 8; ++i) play(s, {{kB, "react", R"({"sticker":"wow"})", ok()}});
  // The sticker is checked before the limit: with eight reactions already in, a number still gives
  // "bad_sticker" and not "too_many".
  play(s, {{kB, "react", R"({"sticker":"wow"})", no("too_many")},
           {kB, "react", R"({"sticker":7})", no("bad_sticker")}});
  EXPECT_EQ(s.viewFor(kA)["received"][kA], 8);
}

TEST_F(StoryswapTest, PromptsRecycleWithinOneTone) {
  // One medium prompt first: it stays used while light recycles.
  play(s, {{kA, "set_tone", tone("medium").c_str(), ok()}});
  acceptBoth();
  std::string medium = s.snapshot()["promptId"];
  play(s, {{kA, "set_tone", tone("light").c_str(), ok()}});  // draws light 1
  std::set<std::string> light;
  light.insert(s.snapshot()["promptId"].get<std::string>());
  // The tone change drew the first light prompt; 29 skips bring the total to 30. With the medium
  // one, used then holds 31 ids.
  for (int i = 0; i < 29; ++i) {
    play(s, {{kB, "skip", "{}", ok()}});
    light.insert(s.snapshot()["promptId"].get<std::string>());
  }
  EXPECT_EQ(light.size(), 30u);  // every light prompt once
  EXPECT_EQ(s.snapshot()["used"].size(), 31u);
  // No light prompt is left, so this skip clears the light ids from used and draws again. What
  // remains is the medium id and the new light one, 2 in all.
  play(s, {{kB, "skip", "{}", ok()}});
  // Kept in a variable because begin and end must come from the same object; two snapshot calls
  // would give iterators into different ones.
  Json used = s.snapshot()["used"];
  ASSERT_EQ(used.size(), 2u);
  EXPECT_TRUE(std::find(used.begin(), used.end(), medium) != used.end());
}

TEST_F(StoryswapTest, DeclineBeforeTheFirstStory) {
  play(s, {{kB, "decline", "{}", ends()}});
  // While a game runs the view counts the story in progress; once it is over, it counts the
  // finished ones, here none.
  EXPECT_EQ(s.viewFor(kA)["story"], 0);
  EXPECT_EQ(s.onTimeout(), no("finished"));
}

TEST_F(StoryswapTest, RestoreForms) {
  acceptBoth();
  Json snap = s.snapshot();
  struct Case {
    const char* key;
    Json value;
    const char* field;
    Json expect;
  };
  // Odd values that restore accepts and replaces. A tellerIndex of 1.7 loses its fraction and
  // means bob, an unknown phase goes back to the opt-in, and an unknown prompt id leaves no
  // prompt.
  const Case cases[] = {
      {"phase", "guessing", "phase", "optin"},
      {"tellerIndex", 2, "teller", kA},
      {"tellerIndex", 1.7, "teller", kB},
      {"tone", "loud", "tone", "light"},
      {"promptId", "zz", "prompt", nullptr},
      {"accepts", "x", "accepts", Json::parse(R"({"alice":false,"bob":false})")},
  };
  for (const auto& c : cases) {
    Json changed = snap;
    changed[c.key] = c.value;
    // Seeded with 0 instead of 77, so what the view shows has to come from the snapshot.
    StoryswapSession r({kA, kB}, 0, clock);
    r.restore(changed);
    EXPECT_EQ(r.viewFor(kA)[c.field], c.expect) << c.key;
  }
  // Wrong JSON types in these fields throw instead of falling back. The first pair spells out its
  // type because the bare braces after it give the compiler nothing to deduce from.
  for (auto [key, value] : {std::pair<const char*, Json>{"rng", "1"},
                            {"timer", 3},
                            {"stories", "2"},
                            {"reactions", Json::parse("[1]")},
                            {"used", "l01"},
                            {"received", Json::parse(R"({"alice":"3"})")}}) {
    Json broken = snap;
    broken[key] = value;
    EXPECT_THROW(StoryswapSession({kA, kB}, 0, clock).restore(broken), TypeError) << key;
  }
}

TEST_F(StoryswapTest, RestoredStoryCountStillReachesTheEnd) {
  acceptBoth();
  play(s, {{kA, "done", "{}", ok()}});
  Json snap = s.snapshot();
  // Nine is past the six stories of a game. Restore limits the count so that the view shows story
  // 6 and one more next ends the game.
  snap["stories"] = 9;
  StoryswapSession r({kA, kB}, 0, clock);
  r.restore(snap);
  EXPECT_EQ(r.viewFor(kA)["story"], 6);
  // Bob is the listener here because the teller is stored apart from the story count, and alice
  // was telling when the snapshot was taken.
  EXPECT_EQ(r.apply(act("next"), kB), ends());
}

TEST(StoryswapRules, Conformance) {
  testing::ConformanceCase c;
  c.definition = &storyswapDefinition();
  c.actions = [](const GameSession&, SeededRandom& r) {
    const char* tones[] = {"light", "medium", "deep"};
    const auto& stickers = StoryswapSession::stickers();
    // A braced list is evaluated from left to right, so the tone number is drawn before the
    // sticker number and a seed gives the same list each time.
    std::vector<GameAction> list = {act("accept"),
                                    act("accept"),
                                    act("done"),
                                    act("skip"),
                                    act("next"),
                                    act("next"),
                                    GameAction("set_tone", Json{{"tone", tones[r.nextInt(3)]}}),
                                    GameAction("react", Json{{"sticker", stickers[r.nextInt(6)]}})};
    // Actions that end the game early are offered rarely, about one list in 30 and one in 60, so
    // that many games can run deep into the stories.
    if (r.nextInt(30) == 0) list.push_back(act("decline"));
    if (r.nextInt(60) == 0) list.push_back(act("end"));
    return list;
  };
  c.hides = [](const Json&, const Json& view, const std::string&) -> std::optional<std::string> {
    if (view.contains("used") || view.contains("promptId")) return "holds the draw state";
    return std::nullopt;
  };
  auto sum = testing::runConformance(c);
  EXPECT_EQ(sum.finished, sum.games);
}

}  // namespace
}  // namespace qv::games::content
