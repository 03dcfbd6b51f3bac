/*
 * Builds the catalogue rows for the thirteen stage transitions and hands them out as a list of
 * pointers. One builder calls a shared helper for each effect; the helper fills the columns common
 * to the group, puts two shared parameters ahead of the effect's own and looks up the flash weight
 * by name. The rows are built once, on the first call of the accessor, and stay in place until the
 * process ends. Their order matters, because the registry tests check entries by position.
 */
#include <string_view>

#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// Names must match exactly, and one that is not listed falls through to 0 without an error, so
// renaming an effect means changing it here too. The six names below are the same six that
// buildTransitionEffects gives the soft flash class; the transitions of class none end up with
// weight 0.
double transitionFlashWeight(std::string_view name) {
  if (name == "dissolve" || name == "sweepReveal" || name == "turnChange") return 0.03;
  if (name == "cardFlipHighlight" || name == "countdown") return 0.01;
  if (name == "winWipe") return 0.04;
  return 0;
}

// Whole-stage covers played once; every transition starts with the
// `progress` and `phase` its caller may drive.
FxDescriptor transitionFx(std::string description, int cost, FxFlashClass flash, std::string name,
                          std::vector<FxParam> params, Argb primary, double life, FxRolePair roles,
                          Argb secondary, bool fallbackOnLow = false) {
  FxDescriptor d;
  d.category = FxCategory::transition;
  d.flashClass = flash;
  // The fields run name, default, min, max, so progress starts at -1, the bottom of its range.
  // These two come first and the effect's own parameters follow from index 2: dissolve has its
  // scale at index 2, and its five own parameters make seven in all.
  d.params = {{"progress", -1, -1, 1}, {"phase", 0, 0, 2}};
  for (FxParam& p : params) d.params.push_back(std::move(p));
  d.cost = cost;
  d.blend = FxBlend::over;
  d.drive = FxDrive::events;
  d.slotKind = FxSlotKind::events;
  // With one slot an FxController keeps a single event, so a second trigger pushes out the first.
  // The catalog test ties this count to slotKind: a kind other than none needs at least one slot.
  d.slots = 1;
  d.life = life;
  // Must run before name is moved from at the end of the function, since a moved-from string could
  // match no entry and the weight would be lost.
  d.flashWeight = transitionFlashWeight(name);
  d.motionSensitive = false;
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  d.qualityVariants = true;
  d.shaderDir = "transition";
  d.slotStride = 2;
  d.fallbackOnLow = fallbackOnLow;
  d.roles = roles;
  // A transition plays for exactly its life, so winWipe with life 2 has play length 2. Other
  // categories keep the two apart: sparkBurst has life 1.5 and play length 0.
  d.playLength = life;
  d.name = std::move(name);
  return d;
}

// The catalog test limits what an entry may hold: cost from 1 to 3, each default within its min
// and max, and no parameter name used twice, progress and phase included. Adding an entry also
// changes the list sizes that test expects.
std::vector<FxDescriptor> buildTransitionEffects() {
  using registry::roles;
  using F = FxFlashClass;
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  constexpr FxRole accent = FxRole::accent;
  // Colours follow the roles: c8F goes with core, c7A with glow and 0xFFFF8AD8 with accent. Only
  // winWipe departs from this, using two colours of its own for core and glow.
  constexpr Argb c8F = 0xFF8FE8FF;
  constexpr Argb c7A = 0xFF7A6CFF;
  std::vector<FxDescriptor> list;
  list.push_back(transitionFx(
      "Noise-threshold dissolve from the origin: deep veil, glowing soft front, embers.", 2,
      F::soft, "dissolve",
      {{"scale", 1, 0.4, 3},
       {"softness", 0.14, 0.05, 0.6},
       {"embers", 1, 0, 1},
       {"dots", 1, 0, 1},
       {"glow", 1, 0, 1.5}},
      c8F, 1.7, roles(core, glow), c7A));
  list.push_back(transitionFx(
      "Mosaic of rounded tiles that grow in and fade one by one; gaps close at the hold. No "
      "tearing.",
      2, F::none, "softDigitalDissolve",
      {{"scale", 1, 0.5, 2},
       {"softness", 0.2, 0.06, 0.6},
       {"rows", 14, 6, 30},
       {"rim", 1, 0, 1},
       {"roundness", 0.5, 0, 1},
       {"sheen", 1, 0, 1}},
      c8F, 1.8, roles(core, glow), c7A));
  list.push_back(transitionFx(
      "Camera aperture closes and reopens: polygon blades or circle, crisp contour lines, blade "
      "seams, rim glow.",
      1, F::none, "iris",
      {{"scale", 1, 0.5, 1.5},
       {"feather", 1.5, 1, 12},
       {"blades", 6, 3, 8},
       {"roundness", 0, 0, 1},
       {"spin", 0.8, -2, 2},
       {"glow", 1, 0, 1.5}},
      c8F, 1.5, roles(core, glow), c7A));
  list.push_back(transitionFx(
      "Water-ring wipe from the origin: wavy front, fading ripples, three crisp trailing rings.", 2,
      F::none, "rippleWipe",
      {{"scale", 1, 0.5, 2},
       {"softness", 0.12, 0.05, 0.5},
       {"rings", 1, 0, 1},
       {"wobble", 1, 0, 2},
       {"ripples", 1, 0, 1.5},
       {"glow", 1, 0, 1.5}},
      c8F, 1.8, roles(core, glow), c7A));
  list.push_back(transitionFx(
      "Glossy blinds sweeping across at an angle with staggered starts and a bright leading "
      "edge.",
      2, F::soft, "sweepReveal",
      {{"scale", 1, 0.5, 2},
       {"softness", 0.1, 0.05, 0.5},
       {"angle", 0.45, -3.14, 3.14},
       {"stagger", 0.3, 0, 0.6},
       {"gloss", 1, 0, 1.5},
       {"glow", 1, 0, 1.5}},
      c8F, 1.5, roles(core, accent), 0xFFFF8AD8));
  list.push_back(transitionFx(
      "Paper sheet drawn across with a rolled, shaded leading edge and a cast shadow; peels "
      "away the same way.",
      2, F::none, "pageCurl",
      {{"scale", 1, 0.5, 2},
       {"shadowReach", 0.11, 0.02, 0.3},
       {"angle", 0.35, -3.14, 3.14},
       {"radius", 0.11, 0.03, 0.2},
       {"shadow", 1, 0, 1.5},
       {"gloss", 1, 0, 1.5}},
      c8F, 1.8, roles(core, glow), c7A));
  // The accent role leads here, so the accent colour is the primary one and glow moves to second
  // place.
  list.push_back(transitionFx(
      "Ink bleeding from the origin along a warped field with tendrils, oil-slick bands, accent "
      "rim and droplets.",
      2, F::none, "inkWipe",
      {{"scale", 1, 0.5, 2.5},
       {"softness", 0.09, 0.04, 0.5},
       {"tendrils", 1, 0, 1.5},
       {"droplets", 1, 0, 1},
       {"oil", 1, 0, 1.5},
       {"rim", 1, 0, 1.5}},
      0xFFFF8AD8, 1.9, roles(accent, glow), c7A));
  // The only transition that sets fallbackOnLow, and the only one at cost 3. The catalog test
  // fails if another transition sets the flag.
  list.push_back(transitionFx(
      "Voronoi glass shards form around the impact point and break apart; crisp cracks, facet "
      "light.",
      3, F::none, "shatter",
      {{"scale", 1, 0.5, 2},
       {"softness", 0.12, 0.05, 0.5},
       {"shards", 7, 3, 14},
       {"gap", 1, 0, 1.5},
       {"crack", 1, 0, 1.5},
       {"facet", 1, 0, 1.5}},
      c8F, 2, roles(core, glow), c7A, /*fallbackOnLow=*/true));
  list.push_back(transitionFx(
      "Slow dark tide sinking from the top with three wave layers, cool crest light and hanging "
      "drips.",
      2, F::none, "loseWipe",
      {{"scale", 1, 0.3, 3},
       {"softness", 0.14, 0.04, 0.4},
       {"waves", 1, 0, 2},
       {"drips", 1, 0, 1},
       {"streaks", 1, 0, 1.5},
       {"crest", 1, 0, 1.5}},
      c7A, 2.4, roles(glow, FxRole::shade), 0xFF3A36A8));
  list.push_back(transitionFx(
      "Light that rides on a flipping card: rim line, sheen per face, inner glow, corner glints. "
      "Follows the game card via origin and progress.",
      1, F::soft, "cardFlipHighlight",
      {{"scale", 1, 0.5, 1.6},
       {"sheen", 0.12, 0.04, 0.4},
       {"cardW", 0.42, 0.1, 1.2},
       {"cardH", 0.58, 0.1, 1.2},
       {"radius", 0.035, 0, 0.12},
       {"glints", 1, 0, 1.5}},
      c8F, 1.2, roles(core, glow), c7A));
  // One play is a single tick, so a full run down to GO takes four triggers, with count at 3, 2, 1
  // and 0.
  list.push_back(transitionFx(
      "One round-start tick: capsule numeral 3-2-1 (0 = GO chevrons) in a running timer ring "
      "with a soft shock ring.",
      1, F::soft, "countdown",
      {{"scale", 1, 0.5, 2},
       {"vignette", 0.8, 0, 1},
       {"count", 3, 0, 9},
       {"ring", 1, 0, 1},
       {"pulse", 1, 0, 1},
       {"glow", 1, 0, 1.5}},
      c8F, 1, roles(core, glow), c7A));
  list.push_back(transitionFx(
      "Fighting-game turn banner: slanted band slams in from a side, holds, leaves through the "
      "far side; parallax chevrons, slash, speed lines.",
      2, F::soft, "turnChange",
      {{"scale", 1, 0.5, 1.8},
       {"skew", 0.22, -0.6, 0.6},
       {"side", 0, 0, 1},
       {"stripes", 1, 0, 1.5},
       {"speedLines", 1, 0, 1.5},
       {"glow", 1, 0, 1.5}},
      c8F, 1.4, roles(core, accent), 0xFFFF8AD8));
  // Has to stay last: the catalog test expects winWipe at the back of the whole registered list,
  // which ends with the transitions.
  list.push_back(transitionFx(
      "Win scene wipe: a warm disc of light with counter-rotating sunburst rays, crisp front "
      "ring and twinkling stars; opens from the centre to reveal.",
      2, F::soft, "winWipe",
      {{"scale", 1, 0.5, 1.5},
       {"softness", 0.12, 0.05, 0.5},
       {"rays", 14, 4, 32},
       {"spin", 1, -3, 3},
       {"stars", 1, 0, 1.5},
       {"glow", 1, 0, 1.5}},
      0xFFFFC94A, 2, roles(core, glow), 0xFFFF6F91));
  return list;
}

}  // namespace

const FxDescriptorList& fxTransitionEffects() {
  // Both statics are initialised once, on the first call, in this order. The list holds pointers
  // into storage, so storage must be complete before the list is made and must not grow
  // afterwards, or the pointers would dangle.
  static const std::vector<FxDescriptor> storage = buildTransitionEffects();
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
