/*
 * Checks how effect names resolve to fallback painters. The category tables are joined into one
 * registry, which FxFallbacks searches by name, handing out the generic painter when a name has no
 * entry. The tests compare painter addresses to tell sharing from separate instances, and cast to
 * the concrete class to read the settings each effect was registered with. The last test covers
 * the decisions file bundled with the assets.
 */
#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

#include "base/qt_asset_bundle.h"
#include "game_fx/fallbacks/cel_fallback.h"
#include "game_fx/fallbacks/energy_fallbacks.h"
#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/fallbacks/magic_fallback.h"
#include "game_fx/fallbacks/material_fallback.h"
#include "game_fx/fallbacks/transition_fallback.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/fx_decisions.h"
#include "game_fx/registry/registered_effects.h"

namespace qv::fx {
namespace {

// The registered painter for the name as a T, or null when it is of another class. Callers that
// loop over a table assert on the result before reading through it, so a wrong class is reported
// under the effect's name.
template <class T>
const T* as(std::string_view name) {
  return dynamic_cast<const T*>(fxRegisteredFallbacks().find(name));
}

// Entry positions follow from the table sizes. Celebrations fill 0 to 13 and the elemental table
// is empty, so index 14 is the first energy effect; 14 + 13 + 11 + 11 + 13 gives the 62 in total.
// Adding an effect means updating the total and its category's size, and possibly the index.
TEST(FxFallbacks, JoinsTheCategoryTablesInOrder) {
  const FxFallbackTable& all = fxRegisteredFallbacks();
  ASSERT_EQ(all.size(), 62u);
  EXPECT_EQ(all.entries().front().first, "fireworks");
  EXPECT_EQ(all.entries()[14].first, "lightningBolt");
  EXPECT_EQ(all.entries().back().first, "turnChange");
  const std::size_t sizes[] = {fxAmbientFallbacks().size(),   fxCelebrationFallbacks().size(),
                               fxElementalFallbacks().size(), fxEnergyFallbacks().size(),
                               fxMagicFallbacks().size(),     fxMaterialFallbacks().size(),
                               fxTouchFallbacks().size(),     fxTransitionFallbacks().size()};
  EXPECT_EQ(std::vector<std::size_t>(std::begin(sizes), std::end(sizes)),
            (std::vector<std::size_t>{0, 14, 0, 13, 11, 11, 0, 13}));
  // Compares addresses: both functions must return the same table, not equal copies.
  EXPECT_EQ(&fxEnergyFallbacks(), &energyFallbackPainters());
  for (const auto& [name, painter] : all.entries()) {
    // A registered name must also exist in the catalogue, and the public lookup must return the
    // very painter the joined table holds.
    EXPECT_TRUE(FxCatalog::byName(name)) << name;
    EXPECT_EQ(&FxFallbacks::forName(name), painter) << name;
  }
}

// A name that is in no table, such as "nope", still gets a usable painter, so forName can return a
// reference.
TEST(FxFallbacks, EffectsWithoutAPainterGetTheGenericOne) {
  for (const char* name : {"sparkBurst", "auroraVeil", "touchRipple", "el_lava", "nova", "nope"}) {
    EXPECT_FALSE(FxFallbacks::has(name)) << name;
    EXPECT_EQ(&FxFallbacks::forName(name), &FxFallbacks::generic()) << name;
  }
  // Every celebration effect but the spark burst has a painter.
  for (const FxDescriptor* d : fxCelebrationEffects()) {
    EXPECT_EQ(FxFallbacks::has(d->name), d->name != "sparkBurst") << d->name;
  }
}

TEST(FxFallbacks, EachEffectGetsThePainterOfItsKind) {
  const struct {
    const char* effect;
    CelKind kind;
  } celebrations[] = {{"fireworks", CelKind::fireworks}, {"confettiBurst", CelKind::confetti},
                      {"streamers", CelKind::streamers}, {"coinShower", CelKind::coins},
                      {"starShower", CelKind::stars},    {"victoryFinisher", CelKind::finale},
                      {"feedbackGood", CelKind::rings},  {"achievementBurst", CelKind::rings},
                      {"defeatFinisher", CelKind::glow}, {"timeoutPulse", CelKind::glow}};
  for (const auto& c : celebrations) {
    ASSERT_TRUE(as<CelFallback>(c.effect)) << c.effect;
    EXPECT_EQ(as<CelFallback>(c.effect)->kind(), c.kind) << c.effect;
  }
  // Effects of one kind may share a single painter instance; these two must.
  EXPECT_EQ(as<CelFallback>("feedbackGood"), as<CelFallback>("achievementBurst"));

  EXPECT_TRUE(as<EnergyArcFallback>("lightningBolt")->fromSky());
  EXPECT_EQ(as<EnergyArcFallback>("teslaArcs")->count(), 5);
  EXPECT_FALSE(as<EnergyArcFallback>("arcTether")->fromSky());
  EXPECT_TRUE(as<EnergyRingFallback>("pulseRing")->repeat());
  EXPECT_EQ(as<EnergyRingFallback>("shockwave")->count(), 1);
  EXPECT_EQ(as<EnergySphereFallback>("plasmaBall")->tendrils(), 6);
  EXPECT_EQ(as<EnergySphereFallback>("overload")->tendrils(), 8);
  EXPECT_EQ(as<EnergySphereFallback>("shieldHit")->tendrils(), 0);
  // For these four only the class is checked, not any setting.
  EXPECT_TRUE(as<EnergyOutlineFallback>("edgeCrawl"));
  EXPECT_TRUE(as<EnergyBarsFallback>("powerSurge"));
  EXPECT_TRUE(as<EnergySparksFallback>("sparkShower"));
  EXPECT_TRUE(as<EnergyBeamFallback>("beamLaser"));

  // Only the two linear veils carry an angle of their own; every other row expects 0.6.
  const struct {
    const char* effect;
    TransitionLook look;
    double angle;
  } transitions[] = {{"dissolve", TransitionLook::radialVeil, 0.6},
                     {"winWipe", TransitionLook::radialVeil, 0.6},
                     {"shatter", TransitionLook::tiles, 0.6},
                     {"iris", TransitionLook::iris, 0.6},
                     {"pageCurl", TransitionLook::linearVeil, 0.35},
                     {"sweepReveal", TransitionLook::linearVeil, 0.45},
                     {"loseWipe", TransitionLook::curtain, 0.6},
                     {"cardFlipHighlight", TransitionLook::card, 0.6},
                     {"countdown", TransitionLook::ring, 0.6},
                     {"turnChange", TransitionLook::banner, 0.6}};
  for (const auto& t : transitions) {
    const TransitionFallback* p = as<TransitionFallback>(t.effect);
    ASSERT_TRUE(p) << t.effect;
    EXPECT_EQ(p->look(), t.look) << t.effect;
    EXPECT_EQ(p->angle(), t.angle) << t.effect;
  }
}

// Sets of pointers count distinct instances. If two materials shared a painter, the set would hold
// fewer than 11; if any magic effect had its own, that set would grow past one.
TEST(FxFallbacks, MaterialsHaveAPainterEachAndMagicSharesOne) {
  std::set<const FxFallbackPainter*> materials;
  for (const FxDescriptor* d : fxMaterialEffects()) {
    const FxMaterialFallback* p = as<FxMaterialFallback>(d->name);
    ASSERT_TRUE(p) << d->name;
    EXPECT_EQ(p->name(), d->name);
    materials.insert(p);
  }
  EXPECT_EQ(materials.size(), 11u);
  std::set<const FxFallbackPainter*> magic;
  for (const FxDescriptor* d : fxMagicEffects()) {
    ASSERT_TRUE(as<MagicFallback>(d->name)) << d->name;
    magic.insert(as<MagicFallback>(d->name));
  }
  EXPECT_EQ(magic.size(), 1u);
}

// The text is compared exactly, final newline included, and must load as no decisions at all.
TEST(FxDecisions, TheShippedFileIsAnEmptyObjectUnderTheAssetPrefix) {
  base::QtResourceAssetBundle bundle;
  const std::vector<std::string> manifest = bundle.manifest();
  EXPECT_NE(std::find(manifest.begin(), manifest.end(), FxDecisions::kAssetPath), manifest.end());
  EXPECT_EQ(bundle.loadString(FxDecisions::kAssetPath), "{}\n");
  EXPECT_TRUE(FxDecisions::load(bundle).empty());
}

}  // namespace
}  // namespace qv::fx
