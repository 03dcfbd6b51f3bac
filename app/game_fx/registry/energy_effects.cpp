/*
 * Builds the descriptors of the energy effects and hands them out as a list of pointers. The first
 * call of fxEnergyEffects runs buildEnergyEffects, which passes each effect's own values through
 * energyFx and collects the results in a vector. That vector stays in a static, and pointers to
 * its elements fill a second one. Later calls return the same list, so a descriptor keeps one
 * address for the whole run. fxRegisteredEffects appends the list after the elemental one, in the
 * order of the push_back calls.
 */
#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// What the thirteen energy descriptors have in common; each is otherwise
// written out in full.
FxDescriptor energyFx(std::string name, FxFlashClass flash, int cost, int slots, double life,
                      double flashWeight, bool qualityVariants, bool fallbackOnLow,
                      std::string description, std::vector<FxParam> params) {
  // cost and slots are neighbouring ints, life and flashWeight neighbouring doubles and the two
  // flags neighbouring bools, so a swapped pair still compiles. For lightningBolt, 2, 3, 1, 0.02,
  // true, false reads as cost 2, three slots, life 1, flash weight 0.02, qualityVariants on and
  // fallbackOnLow off.
  FxDescriptor d;
  d.name = std::move(name);
  d.category = FxCategory::energy;
  d.flashClass = flash;
  d.params = std::move(params);
  d.cost = cost;
  d.blend = FxBlend::add;
  d.drive = FxDrive::events;
  d.slotKind = FxSlotKind::events;
  d.slots = slots;
  d.life = life;
  d.flashWeight = flashWeight;
  d.motionSensitive = false;
  // Both colours are fixed here for the whole category, as is the role pair below; an effect that
  // needs others must set them on the returned descriptor.
  d.primary = 0xFF8FE8FF;
  d.secondary = 0xFF7A6CFF;
  d.description = std::move(description);
  d.qualityVariants = qualityVariants;
  d.shaderDir = "energy";
  d.slotStride = 2;
  d.fallbackOnLow = fallbackOnLow;
  d.roles = FxRolePair{FxRole::core, FxRole::glow};
  // Play length follows life, so one argument changes both: beamLaser gets 1.4 for each.
  d.playLength = life;
  return d;
}

// The vector may reallocate while it grows, which does no harm because no pointer to an element is
// taken before the finished vector sits in its static.
std::vector<FxDescriptor> buildEnergyEffects() {
  using F = FxFlashClass;
  // In each entry the soft flash class goes with a flash weight above zero, and none goes with
  // exactly 0. Parameters read as name, default, lowest and highest value, with the default inside
  // the range.
  std::vector<FxDescriptor> list;
  list.push_back(
      energyFx("lightningBolt", F::soft, 2, 3, 1, 0.02, true, false,
               "Branching lightning strike from a start point down to the origin: grows in 0.14 s, "
               "flares twice (soft, under 3 per second), then lingers as a thin afterglow, with an "
               "impact flare and ground ring.",
               {{"fromX", 0.4, 0, 1},
                {"fromY", 0.08, 0, 1},
                {"width", 1.1, 0.75, 3},
                {"jag", 0.9, 0, 1.5},
                {"forks", 0.8, 0, 1},
                {"glow", 0.8, 0, 1}}));
  list.push_back(energyFx(
      "arcTether", F::none, 2, 2, 3, 0, true, false,
      "Living electric tether from the origin to (endX, endY): a main discharge, two weaving "
      "strands, energy packets running along it and breathing end nodes.",
      {{"endX", 0.78, 0, 1},
       {"endY", 0.6, 0, 1},
       {"width", 1, 0.75, 3},
       {"jag", 0.8, 0, 1.5},
       {"speed", 1, 0, 2},
       {"strands", 0.8, 0, 1},
       {"glow", 0.8, 0, 1}}));
  // The only energy effect that sets fallbackOnLow; the others pass false.
  list.push_back(energyFx(
      "plasmaBall", F::none, 2, 2, 3, 0, true, true,
      "Glass sphere of plasma: filaments bundle at a hot core and wander to the rim, haze, "
      "fresnel rim, crisp glass outline and highlight; a touch point on the rim pulls the "
      "filaments.",
      {{"radius", 0.17, 0.05, 0.4},
       {"filaments", 1, 0, 1.5},
       {"touch", 0, 0, 1},
       {"touchAngle", 0.8, -3.14, 3.14},
       {"haze", 0.7, 0, 1},
       {"speed", 1, 0, 2}}));
  list.push_back(energyFx("beamLaser", F::soft, 2, 2, 1.4, 0.015, false, false,
                          "Charged beam: charge ring, then a white-hot core in a coloured body "
                          "with a halo, muzzle flare and an impact flare with ring and sparks.",
                          {{"angle", 0.35, -3.14, 3.14},
                           {"length", 0.38, 0.1, 1.5},
                           {"width", 5, 2, 14},
                           {"glow", 0.8, 0, 1},
                           {"shimmer", 0.6, 0, 1}}));
  list.push_back(energyFx("shockwave", F::soft, 1, 4, 0.9, 0.02, false, false,
                          "Blast ring: crisp thinning leading edge, graded wake, two echo rings, "
                          "brief soft core bloom and fine dust riding the front.",
                          {{"radius", 0.38, 0.1, 0.6},
                           {"edge", 1.1, 0.75, 4},
                           {"wobble", 0.02, 0, 0.08},
                           {"echoes", 1, 0, 1}}));
  // The life of 3.6 spans exactly two periods at the default of 1.8.
  list.push_back(energyFx("pulseRing", F::none, 1, 3, 3.6, 0, false, false,
                          "Sonar rings around a breathing node: up to three constant-weight "
                          "anti-aliased rings, staggered, each fading to nothing.",
                          {{"radius", 0.2, 0.05, 0.45},
                           {"period", 1.8, 0.8, 4},
                           {"rings", 3, 1, 3},
                           {"edge", 1.1, 0.75, 3}}));
  list.push_back(energyFx(
      "forceField", F::none, 2, 2, 4, 0, true, false,
      "Energy dome with a foreshortened hex skin that drifts around the sphere; a slow sweep "
      "lights whole cells, a few twinkle, fresnel rim, crisp outline and calm halo.",
      {{"radius", 0.2, 0.06, 0.45},
       {"cells", 6, 3, 12},
       {"energy", 0.9, 0, 1.5},
       {"sweep", 0.6, 0, 2}}));
  // radius and cells repeat the defaults and ranges of forceField, 0.2 and 6, so a hit with
  // default parameters has the size and cell count of a default dome. Change them in both entries
  // together.
  list.push_back(energyFx(
      "shieldHit", F::soft, 2, 3, 0.9, 0.02, true, false,
      "Impact on an energy dome: a ring wave lights the hex cells it crosses, the rim flares "
      "near the hit and sparks fly away from the dome. Dome centre and radius come from params.",
      {{"cx", 0.5, 0, 1}, {"cy", 0.52, 0, 1}, {"radius", 0.2, 0.06, 0.45}, {"cells", 6, 3, 12}}));
  list.push_back(energyFx(
      "edgeCrawl", F::none, 2, 2, 4, 0, true, false,
      "Electricity crawling around the outline of a rounded rectangle: hum line, kinked crawl, "
      "three runners with tails and outward spurs; constant line weight.",
      {{"width", 0.34, 0.05, 1},
       {"height", 0.2, 0.04, 0.8},
       {"corner", 0.04, 0, 0.3},
       {"speed", 1, 0, 2},
       {"lineWidth", 1, 0.75, 3},
       {"spurs", 0.8, 0, 1},
       {"runners", 1, 0, 1},
       {"glow", 0.8, 0, 1}}));
  list.push_back(energyFx(
      "powerSurge", F::soft, 2, 2, 2.6, 0.02, true, false,
      "Column of ten charge cells that fills to a level and surges: warm-up colour ramp, slow "
      "climbing wave, hot top cell, rising motes and a halo hugging the lit part.",
      {{"width", 0.07, 0.02, 0.3},
       {"height", 0.34, 0.1, 0.8},
       {"level", 0.8, 0, 1},
       {"surge", 0.8, 0, 1},
       {"glow", 0.8, 0, 1}}));
  // The 80 % mark in the description lies at 1.28 for a life of 1.6.
  list.push_back(energyFx(
      "overload", F::soft, 2, 2, 1.6, 0.02, true, false,
      "Power core going critical: swelling core with a quickening pulse, heat ring, dashed "
      "outer ring, leaping arcs and a soft release ring at 80 % of the life.",
      {{"radius", 0.09, 0.03, 0.25},
       {"arcs", 1, 0, 1},
       {"buildup", 1, 0, 1},
       {"glow", 0.8, 0, 1}}));
  list.push_back(energyFx(
      "sparkShower", F::soft, 2, 4, 1.5, 0.01, true, false,
      "Fountain of hot sparks on parabolic arcs, GPU-reconstructed from age and seed: "
      "constant-weight streaks, head glow, colour cooling with age and a short launch bloom.",
      {{"speed", 1, 0.3, 2},
       {"gravity", 0.9, 0, 2},
       {"spread", 0.8, 0.1, 1.6},
       {"streak", 0.045, 0.01, 0.12}}));
  list.push_back(energyFx(
      "teslaArcs", F::soft, 2, 2, 4, 0.01, true, false,
      "Bright electrode throwing wandering arcs in every direction; each arc lives on its own "
      "smooth cycle, picks direction while invisible and ends in a contact glow.",
      {{"reach", 0.22, 0.06, 0.5},
       {"width", 1, 0.75, 3},
       {"jag", 0.9, 0, 1.5},
       {"speed", 1, 0, 2},
       {"electrode", 0.012, 0.005, 0.04},
       {"glow", 0.8, 0, 1}}));
  return list;
}

}  // namespace

const FxDescriptorList& fxEnergyEffects() {
  // storage has to come before list, which takes the addresses of its elements. It is const
  // because a resize could move the elements and leave those pointers dangling. C++ runs each of
  // these initialisers once, even when several threads race to the first call.
  static const std::vector<FxDescriptor> storage = buildEnergyEffects();
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
