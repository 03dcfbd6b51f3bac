/*
 * Describes the magic effects as additively blended descriptors and publishes pointers to them.
 * magicFx fills in what the category shares, each entry in buildMagicEffects supplies its text,
 * cost, parameters and roles, and MagicExtras carries the timing where the defaults do not fit.
 * The descriptors are built on the first call of fxMagicEffects and keep their addresses until the
 * process ends. The order of the entries is passed on to fxRegisteredEffects.
 */
#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// Optional timing settings. The defaults stand for an effect that runs continuously, with life and
// flash weight 0; only chargeRelease overrides them. Designated initialisers must name the members
// in the order declared here.
struct MagicExtras {
  FxDrive drive = FxDrive::continuous;
  double flashWeight = 0;
  double life = 0;
};

// Magic effects share their documentation colours; what they draw in
// follows their role pair.
FxDescriptor magicFx(std::string description, int cost, FxFlashClass flash, std::string name,
                     std::vector<FxParam> params, FxRolePair roles, MagicExtras extras = {}) {
  // The description comes first and the name fourth, unlike in energyFx. Both are strings, so
  // swapping them compiles and registers the effect under its description.
  FxDescriptor d;
  d.name = std::move(name);
  d.category = FxCategory::magic;
  d.flashClass = flash;
  d.params = std::move(params);
  d.cost = cost;
  d.blend = FxBlend::add;
  d.drive = extras.drive;
  // Continuous effects get an event slot too, one each, with a stride of 2.
  d.slotKind = FxSlotKind::events;
  d.slots = 1;
  d.life = extras.life;
  d.flashWeight = extras.flashWeight;
  d.motionSensitive = false;
  d.primary = 0xFF8FE8FF;
  d.secondary = 0xFF7A6CFF;
  d.description = std::move(description);
  d.qualityVariants = true;
  d.shaderDir = "magic";
  d.slotStride = 2;
  d.roles = roles;
  // Play length copies life, so it is 0 for the continuous effects and 2.4 for chargeRelease.
  d.playLength = extras.life;
  return d;
}

std::vector<FxDescriptor> buildMagicEffects() {
  using registry::roles;
  using F = FxFlashClass;
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  constexpr FxRole accent = FxRole::accent;
  constexpr FxRole spark = FxRole::spark;
  std::vector<FxDescriptor> list;
  list.push_back(magicFx(
      "Halo ring: hairline ring, soft asymmetric glow, noise-length corona rays, inner caustics "
      "and a slow comet.",
      2, F::none, "haloCrown",
      {{"thickness", 0.045, 0.015, 0.12},
       {"rays", 0.8, 0, 1},
       {"breathe", 0.6, 0, 1},
       {"spin", 0.5, 0, 2}},
      roles(core, glow)));
  list.push_back(magicFx(
      "Spell circle that draws itself: pen-drawn rings, star polygon edges one after another, "
      "glyph band, ticks, then slow idle rotation.",
      3, F::none, "sigilCircle",
      {{"points", 6, 3, 9}, {"detail", 0.7, 0, 1}, {"spin", 1, 0, 3}, {"line", 1.3, 0.8, 2.5}},
      roles(core, glow)));
  list.push_back(magicFx(
      "Ring of unique stroke runes between two hairline rings; a soft brightness wave travels "
      "around it.",
      2, F::none, "runeRing",
      {{"count", 14, 8, 24}, {"glow", 0.6, 0, 1}, {"speed", 1, 0, 3}, {"line", 1.2, 0.8, 2.2}},
      roles(core, glow)));
  list.push_back(magicFx(
      "Swirling gateway: log-polar spiral arms with turbulence, depth stars rushing inward, "
      "flame-edged rim, spiralling motes. Opens and closes smoothly.",
      3, F::none, "portal",
      {{"swirl", 1, 0, 2}, {"depth", 0.7, 0, 1}, {"rim", 0.02, 0.008, 0.06}, {"spin", 1, -2, 2}},
      roles(core, glow)));
  // The order within a role pair counts. This entry and stardust put spark before core,
  // enchantGlow and mandalaBloom pair core with accent, and the others use core, then glow.
  list.push_back(magicFx(
      "Drifting star points joined by crisp hairlines that fade with length; hub stars flare; "
      "second parallax layer.",
      3, F::none, "constellation",
      {{"density", 0.7, 0.3, 1},
       {"reach", 1, 0.5, 2},
       {"twinkle", 0.6, 0, 1},
       {"drift", 0.5, -1, 1}},
      roles(spark, core)));
  // The soft class does not bring a flash weight with it: without extras, stardust and lightPillar
  // keep a weight of 0.
  list.push_back(magicFx(
      "Drifting glitter in three depth layers: four point stars with halos twinkle slowly, big "
      "dim bokeh discs add depth.",
      2, F::soft, "stardust",
      {{"density", 0.45, 0, 1}, {"size", 1, 0.3, 3}, {"twinkle", 0.6, 0, 1}, {"drift", 0.3, -1, 1}},
      roles(spark, core)));
  list.push_back(magicFx(
      "Outline-hugging enchantment on a circle or rounded box: hairline, colour drift, two "
      "comets, bloom, shimmer and lifting motes.",
      2, F::none, "enchantGlow",
      {{"shape", 0, 0, 1}, {"aspect", 1, 0.4, 2.5}, {"width", 0.03, 0.01, 0.08}, {"flow", 1, 0, 2}},
      roles(core, accent)));
  list.push_back(magicFx(
      "Glowing wisps looping on curling paths: tapering ribbons with a hot head, cooling tail "
      "and shed embers.",
      3, F::none, "wispTrail",
      {{"wisps", 3, 1, 3},
       {"length", 1, 0.3, 2},
       {"curl", 0.6, 0, 1},
       {"width", 0.007, 0.002, 0.015}},
      roles(core, glow)));
  // The one entry with extras: it is driven by events, with a life of 2.4 and a flash weight of
  // 0.02. Leaving them out would make it continuous with a life of 0.
  list.push_back(magicFx(
      "One-shot anticipation, release, settle: converging motes and a tightening ring, one soft "
      "core pulse with a shock ring and rays, then embers.",
      2, F::soft, "chargeRelease",
      {{"power", 1, 0.4, 1.6}, {"rays", 0.7, 0, 1}, {"chargeShare", 0.5, 0.3, 0.7}},
      roles(core, glow), {.drive = FxDrive::events, .flashWeight = 0.02, .life = 2.4}));
  list.push_back(magicFx(
      "Layered pointed petals folded by angular repetition, opening layer by layer, "
      "counter-rotating, breathing, seed-of-life core.",
      2, F::none, "mandalaBloom",
      {{"petals", 8, 4, 16}, {"spin", 1, 0, 3}, {"breathe", 0.6, 0, 1}, {"line", 1.2, 0.8, 2.2}},
      roles(core, accent)));
  list.push_back(magicFx(
      "Summoning beam: feathered column fading to nothing at the top, upward streaks, rising "
      "motes, ground glow with a slow ring; ignites with one soft swell.",
      2, F::soft, "lightPillar",
      {{"width", 0.07, 0.02, 0.15},
       {"rise", 1, 0, 2},
       {"height", 0.4, 0.2, 0.9},
       {"glow", 0.7, 0, 1}},
      roles(core, glow)));
  return list;
}

}  // namespace

const FxDescriptorList& fxMagicEffects() {
  // list refers to the elements of storage instead of copying them. Statics are destroyed in
  // reverse order of construction, so list goes before the descriptors it points to.
  static const std::vector<FxDescriptor> storage = buildMagicEffects();
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
