/*
 * Tests how a style, game, moment, quality level and calm flag turn into a timed list of effects,
 * and how pointer trails and particle recipes are chosen. The lists come from the real effect
 * catalogue, so the expected names and delays pin its content as well as the selection rules.
 * Effect decisions are shared static state that changes what later lookups return, which is why
 * the fixture clears them after each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_fx/fx_catalog.h"
#include "games_ui/stage/style/fx_map.h"

namespace qv::stage {
namespace {

using Q = fx::FxQuality;
using M = FxMoment;

// Holds only the name and delay of a step, so a list can be compared whole while parameters and
// hold times are checked elsewhere.
struct Named {
  std::string name;
  int delay;
  friend bool operator==(const Named&, const Named&) = default;
};

// No list and an empty list both come out empty here, so a caller that cares about the difference
// must test the optional first.
std::vector<Named> names(const std::optional<FxStepList>& steps) {
  std::vector<Named> out;
  if (!steps) return out;
  for (const auto& s : *steps) out.push_back({s.name, s.delayMs});
  return out;
}

// Lets a failed list comparison print steps as, for example, sparkBurst@340.
std::ostream& operator<<(std::ostream& os, const Named& n) {
  return os << n.name << "@" << n.delay;
}

// Decisions are process-wide; every case starts and ends with none.
class FxMapTest : public ::testing::Test {
 protected:
  void TearDown() override { FxMap::setDecisions({}); }
};

TEST_F(FxMapTest, ResolveOverTheRealCatalogue) {
  struct Case {
    std::optional<LiquidStyle> style;
    const char* game;
    M moment;
    Q quality;
    bool calm;
    std::vector<Named> steps;
  };
  using L = LiquidStyle;
  // Delays are those after flash spacing. Rows with no steps still expect a list: a missing style
  // or a silenced moment is handled with nothing, not declined.
  const std::vector<Case> cases = {
      {L::neon, "memory", M::mine, Q::medium, false, {{"shockwave", 0}}},
      {L::neon, "memory", M::mine, Q::high, false, {{"shockwave", 0}, {"sparkShower", 340}}},
      {L::neon,
       "memory",
       M::win,
       Q::high,
       false,
       {{"lightShafts", 0}, {"sparkBurst", 350}, {"victoryFinisher", 700}, {"fireworks", 1100}}},
      {L::neon, "memory", M::streak3, Q::low, false, {{"comboBurst", 0}}},
      // Paper's win: confetti and streamers do not flash, so only the spark
      // burst counts.
      {L::paper,
       "memory",
       M::win,
       Q::high,
       false,
       {{"confettiBurst", 0}, {"streamers", 150}, {"sparkBurst", 700}}},
      // Calm keeps flash class none only.
      {L::neon, "memory", M::opponent, Q::high, true, {{"pulseRing", 0}}},
      {L::neon, "memory", M::good, Q::high, true, {}},
      {L::paper, "memory", M::win, Q::high, true, {{"confettiBurst", 0}, {"streamers", 150}}},
      // Games replace, extend or silence the style's list.
      {L::neon, "q36", M::win, Q::high, false, {}},
      {L::neon, "tictactoe", M::mine, Q::high, false, {{"touchRipple", 0}}},
      {L::candy, "trivia", M::win, Q::medium, false, {{"confettiBurst", 0}, {"streamers", 150}}},
      {L::neon, "battleship", M::streak2, Q::high, false, {{"shockwave", 0}, {"powerSurge", 400}}},
      {L::neon, "hangman", M::lose, Q::high, false, {{"rainfall", 0}, {"defeatFinisher", 350}}},
      {L::candy, "hangman", M::lose, Q::high, false, {{"mistBanks", 0}, {"defeatFinisher", 350}}},
      {std::nullopt, "memory", M::win, Q::high, false, {}},
  };
  for (const auto& c : cases) {
    const auto got = FxMap::resolve(c.style, c.game, c.moment, c.quality, c.calm);
    ASSERT_TRUE(got.has_value()) << c.game;
    EXPECT_EQ(names(got), c.steps) << c.game << " moment " << static_cast<int>(c.moment);
  }
  // Low quality keeps the first surviving step with its parameter.
  const auto low = FxMap::resolve(LiquidStyle::neon, "memory", M::streak3, Q::low);
  // The low quality cut must keep the step's parameters, not just its name.
  EXPECT_EQ(low->front().params.at("level"), 5.0);
}

TEST_F(FxMapTest, FlashSpacing) {
  auto step = [](const char* name, int delay, int hold = 0) {
    FxStep s;
    s.name = name;
    s.delayMs = delay;
    s.holdMs = hold;
    return s;
  };
  // The spacing below means something only while the catalogue classes sparkBurst as flashing, so
  // check that first.
  ASSERT_NE(fx::FxCatalog::byName("sparkBurst")->flashClass, fx::FxFlashClass::none);
  FxStepList list = {step("sparkBurst", 0), step("lightShafts", 50, 3600), step("sparkBurst", 100),
                     step("streamers", 150), step("sparkBurst", 200)};
  // Flashing steps are pushed to at least 340 ms after the previous one: 100 becomes 340, then 200
  // becomes 680. A fourth would land at 1020, so no more than three start within a second. The
  // lightShafts and streamers steps keep their delays, and the list keeps its order even though
  // 150 now follows 340.
  FxMap::spaceFlashes(list);
  EXPECT_EQ(names(list), (std::vector<Named>{{"sparkBurst", 0},
                                             {"lightShafts", 50},
                                             {"sparkBurst", 340},
                                             {"streamers", 150},
                                             {"sparkBurst", 680}}));
}

TEST_F(FxMapTest, DecisionsDeclineOrSilence) {
  // A reject decision and a strobe flag each take an effect out of use. The two raw strings join
  // into one JSON object.
  FxMap::setDecisions(fx::FxDecisions::parse(
      R"({"shockwave":{"decision":"reject"},"sparkShower":{"strobeFlag":true},)"
      R"("fingerGlow":{"decision":"reject"},"flickTrail":{"strobeFlag":true}})"));
  // Both candidates gone and a base step disallowed: declined.
  EXPECT_FALSE(FxMap::resolve(LiquidStyle::neon, "memory", M::mine, Q::high));
  // One candidate only: handled with nothing.
  const auto touch = FxMap::resolve(LiquidStyle::neon, "memory", M::touch, Q::high);
  ASSERT_TRUE(touch);
  EXPECT_TRUE(touch->empty());
  // The game's own trail is flagged, and the result is no trail at all, not the cometTrail that
  // memory gets from the same style.
  EXPECT_FALSE(FxMap::trailFor(LiquidStyle::neon, "cardduel"));
  EXPECT_EQ(FxMap::trailFor(LiquidStyle::neon, "memory"), "cometTrail");
  // Clearing the decisions brings the trail back at once, so an earlier answer must not be
  // remembered.
  FxMap::setDecisions({});
  EXPECT_EQ(FxMap::trailFor(LiquidStyle::neon, "cardduel"), "flickTrail");
  EXPECT_FALSE(FxMap::trailFor(LiquidStyle::paper, "memory"));
  EXPECT_FALSE(FxMap::trailFor(std::nullopt, "cardduel"));
}

TEST_F(FxMapTest, EffectsForCollectsEveryMomentAndTheTrail) {
  EXPECT_TRUE(FxMap::effectsFor(std::nullopt, "memory", Q::high).empty());
  // Names are collected once each, with the trail last: sparkBurst appears a single time however
  // many moments use it.
  const auto all = FxMap::effectsFor(LiquidStyle::neon, "cardduel", Q::high);
  EXPECT_EQ(all.front(), "fingerGlow");
  EXPECT_EQ(all.back(), "flickTrail");
  EXPECT_EQ(std::count(all.begin(), all.end(), "sparkBurst"), 1);
  EXPECT_NE(std::find(all.begin(), all.end(), "cardFlipHighlight"), all.end());
}

TEST_F(FxMapTest, ParticleRecipes) {
  const std::map<StageEvent, std::string> pack = {{StageEvent::move, "sparkle"},
                                                  {StageEvent::hit, "frost"}};
  struct Case {
    const char* game;
    StageEvent event;
    std::optional<std::string> recipe;
  };
  // A game's own entry wins over the pack and may be none: maze stays silent on move although the
  // pack offers sparkle. Without an entry the pack's recipe is used, as for cook on hit. An event
  // missing from both can still get a shared default, such as bloom on reveal, or nothing, as on
  // win.
  const std::vector<Case> cases = {
      {"maze", StageEvent::move, std::nullopt},  {"maze", StageEvent::milestone, "embers"},
      {"tictactoe", StageEvent::move, "ripple"}, {"nosuch", StageEvent::move, "sparkle"},
      {"nosuch", StageEvent::reveal, "bloom"},   {"nosuch", StageEvent::milestone, "embers"},
      {"nosuch", StageEvent::win, std::nullopt}, {"q36", StageEvent::win, std::nullopt},
      {"rhythm", StageEvent::hit, "ripple"},     {"cook", StageEvent::hit, "frost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GameFxMaps::recipeFor(c.game, c.event, pack), c.recipe) << c.game;
  }
}

}  // namespace
}  // namespace qv::stage
