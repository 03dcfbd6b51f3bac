/*
 * Tests the stored style preferences from JSON text through to the pack picked for a game, then
 * the registry that turns a pack id into a pack and its art. Settings cases write fields directly
 * or load text, then compare the whole serialised form. Pick cases replace the random source so
 * results can be repeated. Registry cases share process-wide state and reset it around their work.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"

namespace qv::stage {
namespace {

// The turn and q members are absent while unset. Comparisons are on exact text, so member order is
// part of the expectation.
constexpr const char* kDefaults =
    R"({"v":1,"mode":"shuffle","pin":"neon","per":{},"full":false,"rm":false,"pause":true,"hap":true})";

TEST(StyleSettingsJson, DefaultsAndOptionalMembers) {
  StyleSettings s;
  EXPECT_EQ(s.toJsonString(), kDefaults);
  s.turn = TurnVariant::duel;
  s.quality = StageQuality::lite;
  s.mode = StyleMode::perGame;
  s.per["memory"] = "ink";
  EXPECT_EQ(s.toJsonString(),
            R"({"v":1,"mode":"perGame","pin":"neon","per":{"memory":"ink"},"turn":"duel",)"
            R"("q":"lite","full":false,"rm":false,"pause":true,"hap":true})");
  StyleSettings back;
  ASSERT_TRUE(back.applyJsonString(s.toJsonString()));
  EXPECT_EQ(back.toJsonString(), s.toJsonString());
}

TEST(StyleSettingsJson, ApplyTable) {
  struct Case {
    std::string text;
    bool applied;
    std::string after;  // toJsonString afterwards
  };
  // Every member except v differs from its default here, so each row shows which members an apply
  // resets and which it keeps.
  const std::string changed =
      R"({"v":1,"mode":"pin","pin":"ink","per":{"a":"glass"},"turn":"ring","q":"minimal","full":true,"rm":true,"pause":false,"hap":false})";
  // Well-formed JSON, but nested 100 arrays deep; it is refused for its depth and must leave the
  // settings untouched.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Text that is not an object, or does not parse, changes nothing. An object resets missing or
  // mistyped members to their defaults, except pin, which keeps its old value: ink survives both
  // an empty object and the number 7. Names match by exact case, so the mode Pin falls back to
  // shuffle, and a bad entry in per is dropped without losing the good ones.
  const std::vector<Case> cases = {
      {"[]", false, changed},
      {"42", false, changed},
      {"not json", false, changed},
      {"{\"mode\":", false, changed},
      {"{\"x\":" + deep + "}", false, changed},
      {"{}", true,
       R"({"v":1,"mode":"shuffle","pin":"ink","per":{},"full":false,"rm":false,"pause":true,"hap":true})"},
      {R"({"mode":"Pin","pin":7,"per":{"a":"neon","b":3},"turn":"nope","q":"ultra","full":1,"pause":null})",
       true,
       R"({"v":1,"mode":"shuffle","pin":"ink","per":{"a":"neon"},"full":false,"rm":false,"pause":true,"hap":true})"},
      {R"({"per":[1],"hap":false,"rm":true})", true,
       R"({"v":1,"mode":"shuffle","pin":"ink","per":{},"full":false,"rm":true,"pause":true,"hap":false})"},
  };
  for (const auto& c : cases) {
    StyleSettings s;
    ASSERT_TRUE(s.applyJsonString(changed));
    int heard = 0;
    // Listening starts after the baseline load, so only the apply under test is counted: one
    // notification if accepted, none if refused.
    auto sub = s.listen([&] { ++heard; });
    EXPECT_EQ(s.applyJsonString(c.text), c.applied) << c.text.substr(0, 40);
    EXPECT_EQ(heard, c.applied ? 1 : 0);
    EXPECT_EQ(s.toJsonString(), c.after) << c.text.substr(0, 40);
  }
}

// Draws from the stage generator, seeded, so the counts are reproducible.
StyleSettings::RandomInt seeded(std::uint64_t seed) {
  // Held by shared pointer so that copies of the returned function advance one generator instead
  // of repeating its draws.
  auto rng = std::make_shared<StageRandom>(seed);
  return [rng](int bound) { return rng->nextInt(bound); };
}

TEST(StyleSettingsPick, ShuffleNeverRepeatsAndWeighsRecentPacksOneToThree) {
  StyleSettings s;
  s.setRandomForTest(seeded(11));
  std::string last;
  for (int i = 0; i < 10000; ++i) {
    const std::string p = s.pick("memory");
    ASSERT_NE(p, last);
    ASSERT_NE(p, "flat");
    ASSERT_LE(s.recent.size(), 4u);
    last = p;
  }

  // With four recent packs, each fresh pack is three times as likely as each
  // of the three recent ones that stay in the pool.
  const std::deque<std::string> recent = {"neon", "glass", "paper", "ink"};
  std::map<std::string, int> counts;
  const int draws = 60000;
  for (int i = 0; i < draws; ++i) {
    // Each pick changes the recent list, so it is put back before every draw to keep the odds
    // constant.
    s.recent = recent;
    ++counts[s.pick("memory")];
  }
  // The last pack, ink, is out of the pool. That leaves three recent packs at weight 1 and nine
  // fresh ones at weight 3, 30 in total, so about 2000 draws for each recent pack and 6000 for
  // each fresh one.
  EXPECT_EQ(counts.count("ink"), 0u);
  const double recentShare = (counts["neon"] + counts["glass"] + counts["paper"]) / 3.0;
  double freshShare = 0;
  for (const auto& [id, n] : counts) {
    if (id != "neon" && id != "glass" && id != "paper") freshShare += n;
  }
  freshShare /= 9.0;
  EXPECT_NEAR(freshShare / recentShare, 3.0, 0.15);
}

TEST(StyleSettingsPick, PinAndPerGame) {
  struct Case {
    StyleMode mode;
    std::string pin;
    std::map<std::string, std::string> per;
    std::string game;
    std::string picked;  // empty: a shuffle pick
    bool pins;
  };
  // A pin that is flat or unknown falls back to neon and still counts as pinning. Per game, a flat
  // entry counts as pinning yet the pick shuffles, while an unknown entry does neither. An entry
  // under the empty game id is picked but not reported as a pin.
  const std::vector<Case> cases = {
      {StyleMode::pin, "ink", {}, "memory", "ink", true},
      {StyleMode::pin, "flat", {}, "memory", "neon", true},
      {StyleMode::pin, "Neon", {}, "memory", "neon", true},
      {StyleMode::perGame, "neon", {{"memory", "cosmic"}}, "memory", "cosmic", true},
      {StyleMode::perGame, "neon", {{"memory", "flat"}}, "memory", "", true},
      {StyleMode::perGame, "neon", {{"memory", "gone"}}, "memory", "", false},
      {StyleMode::perGame, "neon", {{"memory", "ink"}}, "maze", "", false},
      {StyleMode::perGame, "neon", {{"", "ink"}}, "", "ink", false},
      {StyleMode::shuffle, "ink", {}, "memory", "", false},
  };
  for (const auto& c : cases) {
    StyleSettings s;
    s.setRandomForTest([](int) { return 0; });
    s.mode = c.mode;
    s.pin = c.pin;
    s.per = c.per;
    s.recent = {"neon"};
    EXPECT_EQ(s.pinsPack(c.game), c.pins) << c.pin << " " << c.game;
    // A shuffle pick with r = 0 and "neon" last takes the next candidate.
    EXPECT_EQ(s.pick(c.game), c.picked.empty() ? "glass" : c.picked) << c.pin;
    // Whatever is picked goes to the end of the recent list, pinned packs included.
    EXPECT_EQ(s.recent.back(), c.picked.empty() ? "glass" : c.picked);
  }
}

// Reports the neon style for any id unless told otherwise; passing nullopt makes a pack with no
// liquid spec.
class TestPack final : public CatalogPack {
 public:
  explicit TestPack(std::string id, std::optional<LiquidStyle> style = LiquidStyle::neon)
      : CatalogPack(std::move(id)), style_(style) {}
  std::optional<LiquidSpec> liquid() const override {
    if (!style_) return std::nullopt;
    return LiquidSpec{.style = *style_};
  }
  std::vector<Argb> fxColors() const override { return {0xFF00FFFF}; }

 private:
  std::optional<LiquidStyle> style_;
};

// Returns a shake of 4 so that installed art can be told from the default art, which returns 0.
class TestArt final : public PackArt {
 public:
  double shake(double) const override { return 4; }
};

TEST(StylePacks, ResolveAndInstall) {
  // Start from an empty registry, so that even known ids such as neon resolve to flat until
  // installed.
  StylePacks::resetForTest();
  for (const char* id : {"neon", "Neon", "", "flat", "unknown", "origami"}) {
    EXPECT_EQ(StylePacks::resolve(id).id(), "flat") << id;
  }
  EXPECT_EQ(StylePacks::resolve(nullptr).id(), "flat");
  EXPECT_EQ(packArtFor(LiquidStyle::neon).shake(0.1), 0);

  // Install refuses the built-in flat id, an id outside the catalogue and a pack without a liquid
  // spec, even when art comes with it.
  EXPECT_FALSE(StylePacks::install(std::make_unique<TestPack>("flat")));
  EXPECT_FALSE(StylePacks::install(std::make_unique<TestPack>("plaid")));
  EXPECT_FALSE(StylePacks::install(std::make_unique<TestPack>("ink", std::nullopt),
                                   std::make_unique<TestArt>()));
  ASSERT_TRUE(StylePacks::install(std::make_unique<TestPack>("neon"), std::make_unique<TestArt>()));
  EXPECT_EQ(StylePacks::resolve("neon").id(), "neon");
  EXPECT_EQ(StylePacks::resolve("Neon").id(), "flat");
  // Art is looked up by style, so installing it for neon leaves ink on the default.
  EXPECT_EQ(packArtFor(LiquidStyle::neon).shake(0.1), 4);
  EXPECT_EQ(packArtFor(LiquidStyle::ink).shake(0.1), 0);
  EXPECT_EQ(packArtFor(nullptr).shake(0.1), 0);
  StylePacks::resetForTest();
}

TEST(StylePacks, FlatAndCatalogDefaults) {
  const StylePack& flat = StylePacks::flat();
  EXPECT_FALSE(flat.liquid());
  EXPECT_EQ(flat.fxColors(), std::vector<Argb>{0xB3FFFFFF});
  EXPECT_EQ(flat.pointerFx(), "ripple");
  EXPECT_EQ(flat.turnDefault(), TurnVariant::classic);
  EXPECT_TRUE(flat.extrasDefault().empty());
  EXPECT_EQ(flat.turnTransitionDurationMs(), 750);
  GameTheme theme = GameTheme::fromSeed(0xFF3366CC, Brightness::dark);
  EXPECT_EQ(flat.themeFor(theme), theme);

  struct Case {
    const char* id;
    Brightness brightness;
    const char* pointer;
    std::optional<std::string_view> trail;
    TurnVariant turn;
    std::set<TurnExtra> extras;
    StageWinStyle win;
    int ms;
  };
  using X = TurnExtra;
  const std::vector<Case> cases = {
      {"neon",
       Brightness::dark,
       "ripple",
       "trail",
       TurnVariant::classic,
       {},
       StageWinStyle::ko,
       750},
      {"candy",
       Brightness::dark,
       "bubbles",
       std::nullopt,
       TurnVariant::classic,
       {},
       StageWinStyle::youWin,
       750},
      {"retro_handheld",
       Brightness::light,
       "sprinkles",
       std::nullopt,
       TurnVariant::classic,
       {},
       StageWinStyle::youWin,
       750},
      {"clay_felt",
       Brightness::dark,
       "ripple",
       std::nullopt,
       TurnVariant::classic,
       {X::pulse, X::finisher},
       StageWinStyle::youWin,
       850},
      {"sunset_synthwave",
       Brightness::dark,
       "ripple",
       "sparkle",
       TurnVariant::duel,
       {X::intro, X::pulse, X::finisher},
       StageWinStyle::victory,
       1100},
      {"origami",
       Brightness::dark,
       "ripple",
       std::nullopt,
       TurnVariant::classic,
       {},
       StageWinStyle::youWin,
       760},
  };
  // Packs are built directly, without installing them. All share the neon style, so the
  // differences between rows come from the id alone.
  for (const auto& c : cases) {
    TestPack p(c.id);
    EXPECT_EQ(p.brightness(), c.brightness) << c.id;
    EXPECT_EQ(p.pointerFx(), c.pointer) << c.id;
    EXPECT_EQ(p.pointerTrailFx(), c.trail) << c.id;
    EXPECT_EQ(p.turnDefault(), c.turn) << c.id;
    EXPECT_EQ(p.extrasDefault(), c.extras) << c.id;
    EXPECT_EQ(p.winStyle(), c.win) << c.id;
    EXPECT_EQ(p.turnTransitionDurationMs(), c.ms) << c.id;
  }
}

TEST(GameTheme, SeedSchemesFollowBrightness) {
  const GameTheme dark = GameTheme::fromSeed(0xFF7C4DFF, Brightness::dark);
  const GameTheme light = GameTheme::fromSeed(0xFF7C4DFF, Brightness::light);
  // Weighted brightness on a 0 to 255 scale, ignoring alpha; the bounds below are on that scale.
  auto luma = [](Argb c) {
    return 0.299 * ((c >> 16) & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * (c & 0xFF);
  };
  EXPECT_LT(luma(dark.scheme.surface), 40);
  EXPECT_GT(luma(dark.scheme.onSurface), 200);
  EXPECT_GT(luma(light.scheme.surface), 230);
  EXPECT_LT(luma(light.scheme.onSurface), 50);
  EXPECT_EQ(dark.text.colour, dark.scheme.onSurface);
  // Swapping the scheme must recolour the text too, not leave it with the old scheme's colour.
  EXPECT_EQ(dark.withScheme(light.scheme).text.colour, light.scheme.onSurface);
}

}  // namespace
}  // namespace qv::stage
