/*
 * Checks what the installed style packs answer against tables of literal values, so a change to a
 * pack's colours, timings, effect names or theme has to be made here as well. Each test holds an
 * Installed, asks StylePacks for packs by id and compares the answers. The packs live in shared
 * state, so the install comes before the first lookup and the reset after the last. Plain values
 * are checked first, then event maps and themes, then shapes and widgets. Backgrounds are built
 * under an unshown parent and told apart by dynamic_cast; outlines are probed with single points.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainterPath>
#include <QWidget>

#include <memory>

#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/catalogue_packs.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/packs/pack_shapes.h"
#include "games_ui/stage/style/fx_map.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {
namespace {

// Ties the shared pack registry to one test's scope. It has to be the first local of a test, so
// that it is destroyed last and the packs outlast the references and widgets taken from them.
struct Installed {
  // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
  // used in a constructor. After a failed install the test therefore runs on, and later failures
  // may only be its echo.
  Installed() { EXPECT_TRUE(installStylePacks()); }
  // Runs on an early exit too: a failed ASSERT returns from the test body, which still destroys
  // this local, so the next test does not start with packs left over.
  ~Installed() { StylePacks::resetForTest(); }
};

TEST(PackCatalogue, ResolvesEveryIdToOneObjectAndTheRestToFlat) {
  Installed packs;
  // Starts at 1, so nothing in the loop is demanded of the first id, the need for a liquid spec
  // included.
  for (std::size_t i = 1; i < StylePacks::kIds.size(); ++i) {
    const auto id = StylePacks::kIds[i];
    const StylePack& pack = StylePacks::resolve(id);
    EXPECT_EQ(pack.id(), id);
    // Compares addresses, not contents: looking the id up again through a std::string must lead to
    // the very same object, not to an equal copy.
    EXPECT_EQ(&pack, &StylePacks::resolve(std::string(id)));
    ASSERT_TRUE(pack.liquid()) << id;
  }
  EXPECT_EQ(StylePacks::resolve("plaid").id(), "flat");
  EXPECT_EQ(StylePacks::resolve("").id(), "flat");
  // The cast selects the overload that takes a pointer. A null id is a permitted question there
  // and gets the flat pack.
  EXPECT_EQ(StylePacks::resolve(static_cast<const std::string*>(nullptr)).id(), "flat");
  // Each pack is installed with the art of its own style.
  EXPECT_NE(installedArtFor(LiquidStyle::origami), nullptr);
}

// One pack's expected liquid settings. Colours are written alpha first, so a leading 0xFF is fully
// opaque.
struct SpecRow {
  const char* id;
  LiquidStyle style;
  Argb a, b, c;
  // May be 0, as for retro_handheld and blueprint. That does not mean an empty picture; the
  // zero-blob test below shows what the controller makes of it.
  int n;
  // These are held against the spec's x and y, in that order. The names differ between the two
  // sides, so a swap would not be noticed by reading the spec alone.
  double radius, flow;
};

TEST(PackCatalogue, LiquidSpecs) {
  Installed packs;
  const SpecRow rows[] = {
      {"neon", LiquidStyle::neon, 0xFFFF2E93, 0xFF1B0B3A, 0xFF00E5FF, 6, 0.15, 1.1},
      {"glass", LiquidStyle::glass, 0xFF9EC5FF, 0xFFD7A8FF, 0xFF8CF0E0, 7, 0.13, 0.8},
      {"paper", LiquidStyle::paper, 0xFFE8704A, 0xFFF2C14E, 0xFF4AA3A2, 6, 0.17, 0.6},
      {"ink", LiquidStyle::ink, 0xFF2B3A67, 0xFFA8283C, 0xFF0E7C86, 5, 0.18, 0.5},
      {"candy", LiquidStyle::candy, 0xFFFF5FA2, 0xFF6CD4FF, 0xFFFFD93D, 7, 0.15, 0.9},
      {"cosmic", LiquidStyle::cosmic, 0xFF7A5CFF, 0xFF2FD0FF, 0xFFFFB6D9, 5, 0.2, 0.7},
      {"holo", LiquidStyle::holo, 0xFF20E6FF, 0xFF3A1B6E, 0xFFFF35D8, 5, 0.17, 0.8},
      {"retro_handheld", LiquidStyle::retro, 0xFFD9E9B0, 0xFFBFD68E, 0xFF9E2B57, 0, 0.1, 0.5},
      {"stained_glass", LiquidStyle::stained, 0xFFF2B33D, 0xFF74A9FF, 0xFFC9304F, 4, 0.15, 0.4},
      {"clay_felt", LiquidStyle::clay, 0xFF9C3A6B, 0xFF2F5F9E, 0xFFD9962B, 4, 0.14, 0.6},
      {"blueprint", LiquidStyle::blueprint, 0xFF8FE3FF, 0xFF0E3166, 0xFFFFD166, 0, 0.1, 0.0},
      {"sunset_synthwave", LiquidStyle::sunset, 0xFFFFB04D, 0xFF4B1659, 0xFFFF5FB0, 4, 0.14, 0.6},
      {"origami", LiquidStyle::origami, 0xFFC23B16, 0xFF3B3F9E, 0xFF0E7490, 4, 0.14, 0.5},
  };
  for (const auto& r : rows) {
    // All rows share the same check lines, so the trace is what tells a failure message which pack
    // it came from.
    SCOPED_TRACE(r.id);
    const auto spec = StylePacks::resolve(r.id).liquid();
    // Fatal, since the lines below dereference the spec.
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->style, r.style);
    EXPECT_EQ(spec->a, r.a);
    EXPECT_EQ(spec->b, r.b);
    EXPECT_EQ(spec->c, r.c);
    EXPECT_EQ(spec->n, r.n);
    EXPECT_DOUBLE_EQ(spec->x, r.radius);
    EXPECT_DOUBLE_EQ(spec->y, r.flow);
    // Blueprint is the one row with an explicit colour list. It holds the row's a and c,
    // 0xFF8FE3FF and 0xFFFFD166, and leaves out the dark b, 0xFF0E3166.
    if (r.style == LiquidStyle::blueprint) {
      EXPECT_EQ(spec->colours, (std::vector<Argb>{0xFF8FE3FF, 0xFFFFD166}));
    } else {
      // Unset, which is different from a list that is present but empty.
      EXPECT_FALSE(spec->colours);
    }
  }
}

TEST(PackCatalogue, ZeroBlobsStillGiveTheControllersTwo) {
  Installed packs;
  // These are the two rows of LiquidSpecs with n = 0.
  for (const char* id : {"retro_handheld", "blueprint"}) {
    const auto spec = StylePacks::resolve(id).liquid();
    LiquidController c;
    // The spec's 0 is passed on unchanged, so the lower bound of two is the controller's doing and
    // not the pack's. Code that reads n directly must not take it for the number of blobs on the
    // stage.
    c.configure(spec->n, 7, spec->x, spec->y);
    c.step(0.05);
    EXPECT_EQ(c.blobs.size(), 2u) << id;
  }
}

// Whole vectors are compared, so the order and the number of colours count as well as their
// values. Lengths differ by pack: neon has three, candy five.
TEST(PackCatalogue, EffectColours) {
  Installed packs;
  const std::pair<const char*, std::vector<Argb>> rows[] = {
      {"neon", {0xFF19E3FF, 0xFFFF3DA6, 0xFF38E8C6}},
      {"glass", {0xFF8FB4FF, 0xFFC9A2FF, 0xFF6BE8D0, 0xFFFFFFFF}},
      {"paper", {0xFFC44A22, 0xFFE9A83C, 0xFF2B8C8F, 0xFF7A55B8}},
      {"ink", {0xFF2B3A67, 0xFFA8283C, 0xFF0E7C86}},
      {"candy", {0xFFFF7EB6, 0xFF7CD3FF, 0xFFFFD93D, 0xFF7DE8B8, 0xFFB79CFF}},
      {"cosmic", {0xFFB7A2FF, 0xFF7FE9FF, 0xFF6FF0C4, 0xFFFFFFFF}},
      {"holo", {0xFF20E6FF, 0xFFFF35D8, 0xFF7CF5D0}},
      {"retro_handheld", {0xFF9E2B57, 0xFF1F5FA8, 0xFF0B6B4A, 0xFFB8330A}},
      {"stained_glass", {0xFFC9304F, 0xFF2D63D6, 0xFF1F9E73, 0xFFE0A526, 0xFF7B3FC4}},
      {"clay_felt", {0xFF9C3A6B, 0xFF2F5F9E, 0xFF0B6A66, 0xFFD9962B, 0xFFC73E22}},
      {"blueprint", {0xFF8FE3FF, 0xFFFFD166, 0xFF6EF3A5, 0xFFEAF6FF}},
      {"sunset_synthwave", {0xFFFFB04D, 0xFFFF5FB0, 0xFFB98CFF, 0xFF46EBD2}},
      {"origami", {0xFFC23B16, 0xFF3B3F9E, 0xFF0E7490, 0xFFB7791F}},
  };
  for (const auto& [id, colours] : rows)
    EXPECT_EQ(StylePacks::resolve(id).fxColors(), colours) << id;
}

struct SettingsRow {
  const char* id;
  Brightness brightness;
  // Empty when the pack states no seed of its own. The theme can still be built from one: neon is
  // empty here, yet ThemeRules finds its outline in the scheme seeded with 0xFF00E5FF.
  std::optional<Argb> seed;
  int transitionMs;
  // A set, so the order in which a row lists its extras does not matter.
  std::set<TurnExtra> extras;
  StageWinStyle win;
  const char* pointer;
  const char* trail;  // null: none
};

TEST(PackCatalogue, Settings) {
  Installed packs;
  using B = Brightness;
  using W = StageWinStyle;
  using X = TurnExtra;
  const std::set<TurnExtra> all = {X::intro, X::pulse, X::finisher};
  const SettingsRow rows[] = {
      {"neon", B::dark, std::nullopt, 800, all, W::ko, "ripple", "trail"},
      {"glass", B::dark, 0xFF6C7BFF, 800, {X::intro, X::finisher}, W::youWin, "ripple", "sparkle"},
      {"paper", B::light, 0xFFE8704A, 800, all, W::youWin, "sprinkles", nullptr},
      {"ink", B::light, 0xFF2B3A67, 750, all, W::youWin, "ripple", nullptr},
      {"candy", B::light, 0xFFFF5FA2, 800, {X::pulse, X::finisher}, W::youWin, "bubbles", nullptr},
      {"cosmic", B::dark, 0xFF7A5CFF, 750, all, W::victory, "ripple", nullptr},
      {"holo", B::dark, 0xFF00D5FF, 750, all, W::youWin, "ripple", nullptr},
      {"retro_handheld", B::light, 0xFF9E2B57, 750, all, W::youWin, "sprinkles", nullptr},
      {"stained_glass", B::dark, std::nullopt, 750, all, W::youWin, "ripple", nullptr},
      {"clay_felt",
       B::light,
       0xFF9C3A6B,
       850,
       {X::pulse, X::finisher},
       W::youWin,
       "ripple",
       nullptr},
      {"blueprint", B::dark, std::nullopt, 800, all, W::victory, "ripple", nullptr},
      {"sunset_synthwave", B::dark, std::nullopt, 1100, all, W::victory, "ripple", "sparkle"},
      {"origami", B::light, std::nullopt, 760, all, W::youWin, "sparkle", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const StylePack& p = StylePacks::resolve(r.id);
    EXPECT_EQ(p.brightness(), r.brightness);
    EXPECT_EQ(p.seed(), r.seed);
    // Has no column in the table because the same variant is expected of all the rows.
    EXPECT_EQ(p.turnDefault(), TurnVariant::duel);
    EXPECT_EQ(p.turnTransitionDurationMs(), r.transitionMs);
    EXPECT_EQ(p.extrasDefault(), r.extras);
    EXPECT_EQ(p.winStyle(), r.win);
    EXPECT_EQ(p.pointerFx(), r.pointer);
    // A null trail is turned into nullopt before a string_view is made, since building a
    // string_view from a null char pointer is undefined behaviour.
    EXPECT_EQ(p.pointerTrailFx(),
              r.trail ? std::optional<std::string_view>(r.trail) : std::nullopt);
    // The scheme a pack's theme rule picks agrees with its brightness.
    EXPECT_EQ(p.themeFor(GameTheme{}).scheme.brightness, r.brightness);
  }
  // A caller's change to the extras it was given stays its own.
  auto extras = StylePacks::resolve("neon").extrasDefault();
  extras.clear();
  // Neon's row lists all three extras, so a count of 3 on a fresh lookup means the full set is
  // still there.
  EXPECT_EQ(StylePacks::resolve("neon").extrasDefault().size(), 3u);
}

// The event maps, one column per pack in the order of `kMapped`, an event
// per row; "-" is no entry.
constexpr const char* kMapped[] = {"neon",      "glass",          "paper",
                                   "candy",     "retro_handheld", "stained_glass",
                                   "clay_felt", "blueprint",      "sunset_synthwave",
                                   "origami"};
struct MapRow {
  StageEvent event;
  // Entry n belongs to kMapped[n]. A row with fewer than ten strings would still compile, with
  // null pointers at its end, and the test builds a std::string from each entry, so a row needs
  // all ten.
  const char* names[10];
};
// To read a pack's map, go down its column: neon, column 0, has 14 entries, being empty for
// turnStart, turnEnd and invite, while paper, column 2, has 11. The rows for turnEnd and invite
// hold no names at all, and stay because the test checks absence as well as presence.
const MapRow kMaps[] = {
    {StageEvent::move,
     {"needle", "ripple", "sprinkles", "bubbles", "sprinkles", "ripple", "ripple", "ripple",
      "ripple", "sparkle"}},
    {StageEvent::hit,
     {"lineburst", "bloom", "confetti", "ringburst", "confetti", "bloom", "ringburst", "lineburst",
      "bloom", "confetti"}},
    {StageEvent::match,
     {"chromatic", "bubbles", "sparkle", "sprinkles", "sparkle", "bloom", "sprinkles", "ringburst",
      "bloom", "sparkle"}},
    {StageEvent::miss,
     {"ripple", "vapor", "ripple", "ripple", "ripple", "vapor", "ripple", "ripple", "vapor",
      "ripple"}},
    {StageEvent::nearMiss,
     {"ripple", "frost", "ripple", "sparkle", "ripple", "ripple", "petals", "ripple", "drift",
      "ripple"}},
    {StageEvent::combo,
     {"ribbon", "ribbon", "ringburst", "confetti", "ringburst", "ringburst", "confetti",
      "ringburst", "ribbon", "ringburst"}},
    {StageEvent::reveal,
     {"sparkle", "sparkle", "sparkle", "sparkle", "sparkle", "sparkle", "petals", "ringburst",
      "sparkle", "sparkle"}},
    {StageEvent::milestone,
     {"ringburst", "ringburst", "confetti", "sprinkles", "confetti", "ringburst", "sprinkles",
      "lineburst", "ringburst", "confetti"}},
    {StageEvent::win,
     {"fireworks", "bloom", "confetti", "confetti", "confetti", "bloom", "confetti", "fireworks",
      "confetti", "confetti"}},
    {StageEvent::lose,
     {"shatter", "frost", "petals", "petals", "ripple", "vapor", "petals", "drift", "drift",
      "drift"}},
    {StageEvent::draw,
     {"vapor", "vapor", "petals", "sparkle", "ripple", "vapor", "petals", "ringburst", "vapor",
      "drift"}},
    {StageEvent::roundStart, {"lineburst", "-", "-", "-", "-", "-", "-", "ripple", "ripple", "-"}},
    {StageEvent::turnStart, {"-", "ripple", "-", "-", "-", "ripple", "-", "-", "ripple", "-"}},
    {StageEvent::timeout,
     {"shatter", "-", "-", "bubbles", "-", "-", "bubbles", "needle", "vapor", "-"}},
    {StageEvent::timeoutWarning,
     {"ringburst", "ripple", "-", "ripple", "-", "ripple", "ripple", "ringburst", "ripple", "-"}},
    {StageEvent::turnEnd, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {StageEvent::invite, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
};

TEST(PackCatalogue, EventMapsNameStockRecipes) {
  Installed packs;
  // The bound repeats the size of kMapped and of MapRow's names. Adding a pack means changing all
  // three and putting a new last entry in each row.
  for (int col = 0; col < 10; ++col) {
    const auto& fx = StylePacks::resolve(kMapped[col]).fx();
    std::size_t entries = 0;
    for (const auto& row : kMaps) {
      SCOPED_TRACE(std::string(kMapped[col]) + " " + std::string(nameOf(row.event)));
      const std::string want = row.names[col];
      const auto it = fx.find(row.event);
      // The dash exists in this table alone. In the pack's map the key itself has to be missing;
      // an entry holding a dash would fail.
      if (want == "-") {
        EXPECT_EQ(it, fx.end());
        continue;
      }
      ++entries;
      // Fatal, because the next line reads through the iterator, which must not be the end one.
      ASSERT_NE(it, fx.end());
      EXPECT_EQ(it->second, want);
      // The same misspelling in the pack and in this table would pass the comparison above, so the
      // name must also belong to a known recipe.
      EXPECT_NE(FxRecipes::byName(want), nullptr);
    }
    // Closes the gap left by the loop, which looks at listed events alone: an entry for an event
    // without a row would make the map larger than the count. For neon the two must meet at 14.
    EXPECT_EQ(fx.size(), entries) << kMapped[col];
  }
}

TEST(PackCatalogue, UnmappedEventsFallBackToTheStageDefaults) {
  Installed packs;
  for (const char* id : {"ink", "cosmic", "holo"}) {
    const auto& fx = StylePacks::resolve(id).fx();
    EXPECT_TRUE(fx.empty()) << id;
    // Reaches the events by casting 0 up to the count, which relies on the enum's values running
    // without gaps from 0.
    for (int e = 0; e < kStageEventCount; ++e) {
      const auto event = static_cast<StageEvent>(e);
      // The game name is one without a map of its own and the pack's map is empty, so whatever
      // name comes back is a stage default.
      const auto name = GameFxMaps::recipeFor("no_such_game", event, fx);
      // Folds a missing name into a string, so that the branches below can compare in the same
      // way.
      const std::string got = name.value_or("");
      if (event == StageEvent::reveal) {
        EXPECT_EQ(got, "bloom");
      } else if (event == StageEvent::milestone) {
        EXPECT_EQ(got, "embers");
      } else {
        EXPECT_EQ(got, "") << id << " " << nameOf(event);
      }
    }
  }
  // Widens the check to the packs that do have maps. No column of kMaps names a recipe for these
  // two events, and the stage has no default for them either, so they stay without an effect
  // whichever of these packs is on.
  for (std::size_t i = 1; i < StylePacks::kIds.size(); ++i) {
    const auto& fx = StylePacks::resolve(StylePacks::kIds[i]).fx();
    for (const auto e : {StageEvent::turnEnd, StageEvent::invite}) {
      EXPECT_EQ(GameFxMaps::recipeFor("no_such_game", e, fx).value_or(""), "");
    }
  }
}

TEST(PackCatalogue, ThemeRules) {
  Installed packs;
  const GameTheme base;
  // Builds the theme anew on each call and returns a copy of its scheme, so nothing refers to the
  // temporary theme afterwards.
  const auto scheme = [&](const char* id) { return StylePacks::resolve(id).themeFor(base).scheme; };
  // The default rule: the pack's own seed and brightness.
  EXPECT_EQ(scheme("ink"), GameTheme::fromSeed(0xFF2B3A67, Brightness::light).scheme);
  EXPECT_EQ(scheme("cosmic"), GameTheme::fromSeed(0xFF7A5CFF, Brightness::dark).scheme);
  EXPECT_EQ(scheme("holo"), GameTheme::fromSeed(0xFF00D5FF, Brightness::dark).scheme);

  // Neon's rule is mixed: a scheme seeded with 0xFF00E5FF, then some roles replaced by fixed
  // colours. The primary is the seed itself, and the outline stands as the sample of a role left
  // as seeded.
  const auto neon = scheme("neon");
  const auto seededNeon = GameTheme::fromSeed(0xFF00E5FF, Brightness::dark).scheme;
  EXPECT_EQ(neon.surface, 0xFF0A0F24u);
  EXPECT_EQ(neon.primary, 0xFF00E5FFu);
  EXPECT_EQ(neon.onPrimary, 0xFF00212Au);
  EXPECT_EQ(neon.secondary, 0xFFFF2BD6u);
  EXPECT_EQ(neon.outline, seededNeon.outline);  // the rest is the seeded scheme

  // For these packs the surface is pinned as a literal, as it is not what the default rule is
  // expected to explain.
  const std::pair<const char*, Argb> surfaces[] = {
      {"glass", 0xFF111430},          {"paper", 0xFFFBF3E4},         {"candy", 0xFFFFF4FA},
      {"retro_handheld", 0xFFF4EBCF}, {"stained_glass", 0xFF1A1233}, {"clay_felt", 0xFFFFF8EC},
      {"origami", 0xFFFFFCF6}};
  for (const auto& [id, surface] : surfaces) EXPECT_EQ(scheme(id).surface, surface) << id;

  // Here the expected value is computed, not written out: blueprint and sunset_synthwave take
  // their scheme from the palette of their liquid style. Changing that palette moves the theme
  // with it and leaves these lines passing.
  EXPECT_EQ(scheme("blueprint"), schemeOf(PackPalette::of(LiquidStyle::blueprint)));
  EXPECT_EQ(scheme("sunset_synthwave"), schemeOf(PackPalette::of(LiquidStyle::sunset)));
  EXPECT_EQ(scheme("blueprint").brightness, Brightness::dark);

  const auto origami = scheme("origami");
  EXPECT_EQ(origami.onSurface, 0xFF2B2430u);
  EXPECT_EQ(origami.onPrimary, 0xFFFFFFFFu);
  // The same value as the b colour of origami's liquid spec and the second of its effect colours.
  EXPECT_EQ(origami.secondary, 0xFF3B3F9Eu);
  EXPECT_EQ(origami.onSecondary, 0xFFFFFFFFu);

  // Text weights travel in the theme next to the scheme, so a pack can change them without
  // touching a colour.
  const auto clay = StylePacks::resolve("clay_felt").themeFor(base).text.weights;
  EXPECT_EQ(clay, (GameTextWeights{700, 700, 700, 600, 600}));
  // Packs without control rules leave the base's controls alone.
  EXPECT_EQ(StylePacks::resolve("paper").themeFor(base).controls, nullptr);
}

TEST(PackCatalogue, CandyShapesItsControls) {
  Installed packs;
  const GameTheme t = StylePacks::resolve("candy").themeFor(GameTheme{});
  EXPECT_EQ(t.text.weights, (GameTextWeights{800, 800, 700, 700, 700}));
  // Controls and their parts may be absent, so each level is asserted before the next one is read
  // through it.
  ASSERT_TRUE(t.controls);
  ASSERT_TRUE(t.controls->card);
  // Alpha 0xC8 is 200 of 255, so the white card lets about a fifth of what lies beneath it show.
  EXPECT_EQ(t.controls->card->colour, 0xC8FFFFFFu);
  EXPECT_EQ(t.controls->card->elevation, 0.0);
  // The theme holds the shape through a more general type; the cast gets at the radius and fails
  // if the card has another kind of shape.
  const auto* card = dynamic_cast<const RoundedShape*>(t.controls->card->shape.get());
  ASSERT_NE(card, nullptr);
  EXPECT_DOUBLE_EQ(card->radius(), 26);
  ASSERT_TRUE(t.controls->dialog);
  // Compares the pointers: dialog and card share one shape object, so a change of the card's
  // corner reaches the dialog too.
  EXPECT_EQ(t.controls->dialog->shape, t.controls->card->shape);

  // At 40 high, a full rounding has a radius of 20, with the left end's centre at (20, 20). The
  // corner point (1, 1) is about 26.9 from there and so outside, while (20, 1.5) is 18.5 away and
  // inside.
  const QRectF box(0, 0, 120, 40);
  for (const auto& button :
       {t.controls->filledButton, t.controls->elevatedButton, t.controls->outlinedButton}) {
    ASSERT_TRUE(button);
    QPainterPath path;
    // The shape is a function of the control's state, and it is the pressed one that is asked for
    // here.
    button->shape({.pressed = true})->outerPath(path, box);
    // Fully rounded: the ends are half circles, so the corners lie outside.
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(20, 1.5)));
    EXPECT_TRUE(path.contains(QPointF(60, 20)));
  }
  // The text button has no entry, in contrast to the three above.
  EXPECT_FALSE(t.controls->textButton);
}

// The packs whose background is a view of their own.
bool drawsOwnBackground(std::string_view id) {
  // This list serves the next test's loop. The loop skips further packs by style and by id, so a
  // new pack with its own view has to join one of these exceptions or the calm check will fail for
  // it.
  return id == "stained_glass" || id == "origami" || id == "sunset_synthwave";
}

// Works by elimination: of the thirteen ids in the tables above, neon, glass, paper and candy get
// as far as the calm check.
TEST(PackCatalogue, BackgroundIsTheCalmBackdropOfTheStyleUntilThePackDrawsItsOwn) {
  Installed packs;
  QWidget parent;
  for (std::size_t i = 1; i < StylePacks::kIds.size(); ++i) {
    if (drawsOwnBackground(StylePacks::kIds[i])) continue;
    const StylePack& pack = StylePacks::resolve(StylePacks::kIds[i]);
    // The cosmic, holo and ink packs lay their own sky over it.
    const LiquidStyle style = pack.liquid()->style;
    if (style == LiquidStyle::cosmic || style == LiquidStyle::holo || style == LiquidStyle::ink)
      continue;
    if (pack.id() == "retro_handheld" || pack.id() == "clay_felt") continue;  // their own
    // The background has two owners in name, its parent and this pointer. The pointer goes first,
    // at the end of the pass, and a deleted child takes itself off its parent's list, so it is not
    // deleted twice.
    std::unique_ptr<QWidget> bg(pack.buildBackground(&parent, StageBuildCtx{}));
    // Packs that draw their own sheet.
    if (pack.id() == BlueprintPack::kId) {
      EXPECT_NE(dynamic_cast<const BlueprintBackground*>(bg.get()), nullptr);
      continue;
    }
    const auto* calm = dynamic_cast<const CalmBackdrop*>(bg.get());
    ASSERT_NE(calm, nullptr) << pack.id();
    EXPECT_EQ(calm->style(), pack.liquid()->style);
    EXPECT_EQ(calm->parent(), &parent);
  }
}

TEST(PackCatalogue, StainedOrigamiAndSunsetBuildTheirOwnBackgroundsAndArt) {
  Installed packs;
  // Declared before the three backgrounds, so that they are destroyed first and the parent has no
  // children left to delete.
  QWidget parent;
  const auto own = [&](std::string_view id) {
    return std::unique_ptr<QWidget>(StylePacks::resolve(id).buildBackground(&parent, {}));
  };
  const auto nave = own("stained_glass");
  const auto paper = own("origami");
  const auto sky = own("sunset_synthwave");
  EXPECT_NE(dynamic_cast<StainedNave*>(nave.get()), nullptr);
  EXPECT_NE(dynamic_cast<OrigamiBackdrop*>(paper.get()), nullptr);
  EXPECT_NE(dynamic_cast<SunsetBackdrop*>(sky.get()), nullptr);
  for (const QWidget* w : {nave.get(), paper.get(), sky.get()}) EXPECT_EQ(w->parent(), &parent);
  // Their art is installed for their styles: the lancet has its pointed
  // top, the facet outline its cut corner.
  QPainterPath lancet, facet;
  // The returned true is checked as well, because a path left empty would also not contain the
  // corner.
  EXPECT_TRUE(artFor(LiquidStyle::stained).stainedLancetPath(lancet, QRectF(0, 0, 40, 40), 9));
  EXPECT_FALSE(lancet.contains(QPointF(1, 1)));
  EXPECT_TRUE(artFor(LiquidStyle::origami).origamiPath(facet, QRectF(0, 0, 40, 40), 6));
  EXPECT_FALSE(facet.contains(QPointF(1, 1)));
  // Together with the line above this fixes which upper corner is cut: the left one. A mirrored
  // outline would fail both.
  EXPECT_TRUE(facet.contains(QPointF(39, 1)));
  // Stained glass has no turn transition of its own; the other two do.
  const StageTurnSpec spec;
  // Null is a valid answer here and means that the pack builds no band.
  EXPECT_EQ(StylePacks::resolve("stained_glass").turnTransition(&parent, spec, 0.5), nullptr);
  for (const char* id : {"origami", "sunset_synthwave"}) {
    std::unique_ptr<QWidget> band(StylePacks::resolve(id).turnTransition(&parent, spec, 0.5));
    EXPECT_NE(band, nullptr) << id;
    EXPECT_NE(StylePacks::resolve(id).bannerStyle(), nullptr) << id;
  }
}

}  // namespace
}  // namespace qv::stage
