/*
 * Maps effect names to the painters that stand in for their programs. Each category function
 * builds its table on first call and keeps it for the life of the program; the joined table calls
 * them all, and FxFallbacks answers name lookups from it. Painters are function statics declared
 * ahead of the table that points at them, so the addresses stay valid. Building the celebration
 * table also registers the cue recipes, so those exist only once that table or the joined one has
 * been read.
 */
#include "game_fx/fallbacks/fx_fallbacks.h"

#include <algorithm>
#include <deque>

#include "game_fx/fallbacks/cel_fallback.h"
#include "game_fx/fallbacks/energy_fallbacks.h"
#include "game_fx/fallbacks/magic_fallback.h"
#include "game_fx/fallbacks/material_fallback.h"
#include "game_fx/fallbacks/transition_fallback.h"
#include "game_fx/fx_cues.h"
#include "game_fx/registry/registered_effects.h"

namespace qv::fx {

namespace {

// The one optional member of the step stays unset here, and a step without parameters gets an
// empty map.
FxCueStep cueStep(std::string effect, double delay, double x, double y, double intensity, int index,
                  std::map<std::string, double> params = {}) {
  return {std::move(effect), delay, x, y, intensity, std::nullopt, index, std::move(params)};
}

// The celebration registry's cue recipes.
void registerCelebrationCues() {
  // Keeps the level within 1 to 5: a count of 0 gives 1 and a count of 9 gives 5.
  const auto level = [](int n) { return static_cast<double>(std::clamp(n, 1, 5)); };
  // The recipes outlive this function, so they capture the level helper by value; a reference
  // would dangle. The glow's strength uses the count itself, 0.8 at a count of 3.
  FxCues::registerRecipe("good", [level](int n) {
    return std::vector<FxCueStep>{
        cueStep("feedbackGood", 0, 0, 0, 1, 0, {{"level", level(n)}}),
        cueStep("edgeGlow", 0.04, 0, 0, 0.5 + 0.1 * n, 0, {{"chase", 0}})};
  });
  FxCues::registerRecipe("bad", [level](int n) {
    return std::vector<FxCueStep>{cueStep("feedbackBad", 0, 0, 0, 1, 0, {{"level", level(n)}}),
                                  cueStep("edgeGlow", 0.04, 0, 0, 0.4, 0)};
  });
  // The closeness rises by 0.08 per count and is held to 0 to 1: a count of 2 gives 0.71, and 6
  // would give 1.03 and is cut to 1.
  FxCues::registerRecipe("nearMiss", [](int n) {
    return std::vector<FxCueStep>{cueStep("feedbackNearMiss", 0, 0, 0, 1, 0,
                                          {{"closeness", std::clamp(0.55 + 0.08 * n, 0.0, 1.0)}})};
  });
  FxCues::registerRecipe("streak", [level](int n) {
    std::vector<FxCueStep> steps{cueStep("comboBurst", 0, 0, 0, 1, 0, {{"level", level(n)}})};
    // The stars join from a count of three, where their intensity is 0.8; a shorter streak is the
    // burst alone.
    if (n >= 3) steps.push_back(cueStep("starShower", 0.2, 0, 0, 0.5 + 0.1 * n, 0));
    return steps;
  });
  // The count is ignored: the three steps and their staggered delays are fixed.
  FxCues::registerRecipe("fanfare", [](int) {
    return std::vector<FxCueStep>{cueStep("confettiBurst", 0, 0, 0.3, 1, 0),
                                  cueStep("streamers", 0.2, 0, -0.5, 1, 3),
                                  cueStep("coinShower", 0.5, 0, 0, 1, 5)};
  });
  FxCues::registerRecipe("unlock", [](int) {
    return std::vector<FxCueStep>{cueStep("achievementBurst", 0, 0, 0, 1, 0),
                                  cueStep("starShower", 0.3, 0, 0, 0.7, 0)};
  });
  // The count is the outcome: 1 a win, anything else a loss.
  FxCues::registerRecipe("finish", [](int n) {
    if (n != 1) return std::vector<FxCueStep>{cueStep("defeatFinisher", 0, 0, 0, 1, 0)};
    // The two fireworks go off on opposite sides of the centre, at 0.5 and 0.9, and the confetti
    // closes at 1.2.
    return std::vector<FxCueStep>{
        cueStep("victoryFinisher", 0, 0, 0, 1, 0), cueStep("fireworks", 0.5, -0.18, -0.15, 1, 1),
        cueStep("fireworks", 0.9, 0.18, -0.2, 1, 2), cueStep("confettiBurst", 1.2, 0, 0.35, 1, 4)};
  });
}

// One shared table for the categories that have no painters. Joining it adds no names, so their
// effects end up with the generic painter.
const FxFallbackTable& emptyTable() {
  static const FxFallbackTable table;
  return table;
}

}  // namespace

const FxFallbackTable& fxAmbientFallbacks() {
  return emptyTable();
}
const FxFallbackTable& fxElementalFallbacks() {
  return emptyTable();
}
const FxFallbackTable& fxTouchFallbacks() {
  return emptyTable();
}
const FxFallbackTable& fxEnergyFallbacks() {
  return energyFallbackPainters();
}

const FxFallbackTable& fxCelebrationFallbacks() {
  static const CelFallback fireworks(CelKind::fireworks);
  static const CelFallback confetti(CelKind::confetti);
  static const CelFallback streamers(CelKind::streamers);
  static const CelFallback coins(CelKind::coins);
  static const CelFallback stars(CelKind::stars);
  static const CelFallback finale(CelKind::finale);
  static const CelFallback rings(CelKind::rings);
  static const CelFallback glow(CelKind::glow);
  // Registering inside the initialiser ties the cues to the table: the language runs it once, even
  // when several threads arrive together.
  static const FxFallbackTable table = [] {
    registerCelebrationCues();
    FxFallbackTable t;
    t.set("fireworks", &fireworks);
    t.set("confettiBurst", &confetti);
    t.set("streamers", &streamers);
    t.set("coinShower", &coins);
    t.set("starShower", &stars);
    t.set("victoryFinisher", &finale);
    for (const char* name :
         {"feedbackGood", "feedbackBad", "feedbackNearMiss", "comboBurst", "achievementBurst"}) {
      t.set(name, &rings);
    }
    for (const char* name : {"edgeGlow", "timeoutPulse", "defeatFinisher"}) t.set(name, &glow);
    return t;
  }();
  return table;
}

const FxFallbackTable& fxMagicFallbacks() {
  // One painter serves all eleven names, because MagicFallback reads the effect's name from the
  // request. A name added here without a branch in its paint gets the common glow, ring and dots.
  static const MagicFallback magic;
  static const FxFallbackTable table = [] {
    FxFallbackTable t;
    for (const char* name :
         {"haloCrown", "sigilCircle", "runeRing", "portal", "constellation", "stardust",
          "enchantGlow", "wispTrail", "chargeRelease", "mandalaBloom", "lightPillar"}) {
      t.set(name, &magic);
    }
    return t;
  }();
  return table;
}

const FxFallbackTable& fxMaterialFallbacks() {
  // One painter per material effect, each holding its effect's name.
  static const std::deque<FxMaterialFallback> painters = [] {
    // A deque does not move its elements as it grows, so a painter stays where it was built.
    std::deque<FxMaterialFallback> list;
    for (const FxDescriptor* d : fxMaterialEffects()) list.emplace_back(d->name);
    return list;
  }();
  // Takes addresses from the finished static list, not from the local one being filled, so the
  // list must stay declared above this table.
  static const FxFallbackTable table = [] {
    FxFallbackTable t;
    for (const FxMaterialFallback& p : painters) t.set(p.name(), &p);
    return t;
  }();
  return table;
}

const FxFallbackTable& fxTransitionFallbacks() {
  using L = TransitionLook;
  static const TransitionFallback radial(L::radialVeil, 0.6);
  static const TransitionFallback tiles(L::tiles, 0.6);
  static const TransitionFallback iris(L::iris, 0.6);
  // The next two share a look and differ in the second argument, so each needs its own painter.
  static const TransitionFallback page(L::linearVeil, 0.35);
  static const TransitionFallback sweep(L::linearVeil, 0.45);
  static const TransitionFallback curtain(L::curtain, 0.6);
  static const TransitionFallback card(L::card, 0.6);
  static const TransitionFallback ring(L::ring, 0.6);
  static const TransitionFallback banner(L::banner, 0.6);
  static const FxFallbackTable table = [] {
    FxFallbackTable t;
    for (const char* name : {"dissolve", "rippleWipe", "inkWipe", "winWipe"}) t.set(name, &radial);
    t.set("softDigitalDissolve", &tiles);
    t.set("shatter", &tiles);
    t.set("iris", &iris);
    t.set("pageCurl", &page);
    t.set("sweepReveal", &sweep);
    t.set("loseWipe", &curtain);
    t.set("cardFlipHighlight", &card);
    t.set("countdown", &ring);
    t.set("turnChange", &banner);
    return t;
  }();
  return table;
}

const FxFallbackTable& fxRegisteredFallbacks() {
  static const FxFallbackTable joined = [] {
    // Starts from a copy, so the ambient table itself is left unchanged. Only names and pointers
    // are copied; the painters stay in their category functions.
    FxFallbackTable t = fxAmbientFallbacks();
    for (const FxFallbackTable* part :
         {&fxCelebrationFallbacks(), &fxElementalFallbacks(), &fxEnergyFallbacks(),
          &fxMagicFallbacks(), &fxMaterialFallbacks(), &fxTouchFallbacks(),
          &fxTransitionFallbacks()}) {
      // Should two categories use one name, the later category's painter wins but the name keeps
      // its earlier position.
      for (const auto& [name, painter] : part->entries()) t.set(name, painter);
    }
    return t;
  }();
  return joined;
}

// Tells whether a name has its own painter. The generic one does not count, although forName would
// return it.
bool FxFallbacks::has(std::string_view name) {
  return fxRegisteredFallbacks().has(name);
}

const FxGenericFallback& FxFallbacks::generic() {
  static const FxGenericFallback painter;
  return painter;
}

// The reference is valid for any name, known or not, and refers to a shared static that the caller
// must not delete.
const FxFallbackPainter& FxFallbacks::forName(std::string_view name) {
  if (const FxFallbackPainter* p = fxRegisteredFallbacks().find(name)) return *p;
  return generic();
}

}  // namespace qv::fx
