/*
 * Describes the touch effects: touchRipple writes its descriptor out field by field, while touchFx
 * builds the others from arguments, shared constants and a flash weight looked up by name.
 * buildTouchEffects collects them with touchRipple at the front, and fxTouchEffects keeps them in
 * a static and returns pointers to them. rippleField and pushWave refer to touchRipple by name in
 * their soft field, so that name must stay the same in all three places. The list is built once,
 * on first use, and its order carries over into fxRegisteredEffects.
 */
#include <string_view>

#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// The match is on the exact name, so renaming rippleField or pushWave without changing this
// function drops its weight to 0. longPressCharge and focusPulse are of the soft class too but get
// 0; touchRipple sets its own 0.01 and does not come through here.
double touchFlashWeight(std::string_view name) {
  if (name == "rippleField" || name == "pushWave") return 0.012;
  return 0;
}

// Settings that few touch effects need: inkTrail turns atlas on, rippleField and pushWave fill
// soft. Without extras soft holds no value at all, which is not the same as an empty string.
struct TouchExtras {
  bool atlas = false;
  std::optional<std::string> soft;
};

// Touch effects are always event-driven; the slot word picks point slots
// (spawned along a path) or event slots.
FxDescriptor touchFx(std::string name, FxFlashClass flash, int cost, FxBlend blend,
                     std::string_view slotWord, int slots, double life, int stride,
                     FxRolePair roles, std::string description, std::vector<FxParam> params,
                     Argb primary, Argb secondary, TouchExtras extras = {}) {
  FxDescriptor d;
  d.category = FxCategory::touch;
  d.flashClass = flash;
  d.params = std::move(params);
  d.cost = cost;
  d.blend = blend;
  d.drive = FxDrive::events;
  // Only the exact word points gives point slots; any other word, a misspelt one included, gives
  // event slots. The four trails pass points.
  d.slotKind = slotWord == "points" ? FxSlotKind::points : FxSlotKind::events;
  d.slots = slots;
  d.life = life;
  // This reads name, so it must run before name is moved into the descriptor at the end; after the
  // move the comparison could fail and the weight would be 0.
  d.flashWeight = touchFlashWeight(name);
  d.motionSensitive = false;
  d.soft = std::move(extras.soft);
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  d.qualityVariants = true;
  d.shaderDir = "touch";
  d.slotStride = stride;
  d.atlas = extras.atlas;
  d.roles = roles;
  // Stays 0 even where life is above 0, unlike in energyFx, which copies life.
  d.playLength = 0;
  d.name = std::move(name);
  return d;
}

// touchFx cannot produce this descriptor: it turns quality variants on, does not set easeTable,
// and its lookup would give this name a flash weight of 0 instead of 0.01.
FxDescriptor touchRipple() {
  FxDescriptor d;
  d.name = "touchRipple";
  d.category = FxCategory::touch;
  d.flashClass = FxFlashClass::soft;
  d.params = {{"radius", 0.2, 0.05, 0.45},
              {"width", 1.2, 0.75, 4},
              {"wobble", 0.02, 0, 0.08},
              {"double", 1, 0, 1}};
  d.cost = 1;
  d.blend = FxBlend::add;
  d.drive = FxDrive::events;
  d.slotKind = FxSlotKind::events;
  d.slots = 4;
  d.life = 1.3;
  d.flashWeight = 0.01;
  d.motionSensitive = false;
  d.primary = 0xFF8FE8FF;
  d.secondary = 0xFF7A6CFF;
  d.description =
      "Crisp anti-aliased ring with a soft inner glow and a second delayed ring; the edge "
      "breathes slightly through the noise atlas.";
  d.qualityVariants = false;
  d.shaderDir = "touch";
  d.slotStride = 2;
  d.atlas = true;
  d.easeTable = true;
  d.roles = FxRolePair{FxRole::core, FxRole::glow};
  d.playLength = 0;
  return d;
}

std::vector<FxDescriptor> buildTouchEffects() {
  using registry::roles;
  using F = FxFlashClass;
  using B = FxBlend;
  // Each role goes with one documentation colour in this list: core 0xFF8FE8FF, glow 0xFF7A6CFF,
  // accent 0xFFFF8AD8, spark 0xFFF2F0FF and ink 0xFF0E0C24. Reversing a pair therefore means
  // reversing its two colours as well, as inkTrail does with glow and core.
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  constexpr FxRole accent = FxRole::accent;
  constexpr FxRole spark = FxRole::spark;
  constexpr FxRole ink = FxRole::ink;
  std::vector<FxDescriptor> list;
  list.push_back(touchRipple());
  // The values after the flash class read as cost 2, additive blending, four event slots, life 1.8
  // and stride 2. The colours at the end are primary, then secondary.
  list.push_back(touchFx(
      "rippleField", F::soft, 2, B::add, "events", 4, 1.8, 2, roles(core, glow),
      "Multi-touch water ripples: each touch sends a wave train, trains from different fingers "
      "interfere into bright diamonds; crisp AA lead ring, pooled glow.",
      {{"radius", 0.3, 0.08, 0.6},
       {"wavelength", 0.034, 0.015, 0.08},
       {"crest", 1.1, 0.75, 3},
       {"interference", 0.7, 0, 1}},
      0xFF8FE8FF, 0xFF7A6CFF, {.soft = "touchRipple"}));
  // The trails use 16 point slots with a stride of 1. The life parameter reaches up to 1.2,
  // exactly the descriptor's life; the other trails keep the same match, so change both numbers
  // together.
  list.push_back(touchFx(
      "cometTrail", F::none, 2, B::add, "points", 16, 1.2, 1, roles(core, glow),
      "Glowing head with a tapering, cooling tail, a thin hot core, drifting sparks and a "
      "four-point head flare.",
      {{"life", 0.9, 0.2, 1.2}, {"width", 10, 2, 24}, {"glow", 0.8, 0, 1.5}, {"sparks", 0.7, 0, 1}},
      0xFF8FE8FF, 0xFF7A6CFF));
  list.push_back(touchFx(
      "ribbonTrail", F::none, 2, B::add, "points", 16, 1.2, 1, roles(core, accent),
      "Silk ribbon that twists as it follows the pointer: two faces swap through a bright "
      "edge-on line, crisp edges, gloss band.",
      {{"life", 1, 0.2, 1.2}, {"width", 14, 4, 36}, {"twist", 2.2, 0, 6}, {"gloss", 0.7, 0, 1.5}},
      0xFF8FE8FF, 0xFFFF8AD8));
  // This entry and squishField blend over what lies beneath; the rest add light. atlas is on
  // because the irregular edge comes from the noise atlas.
  list.push_back(touchFx(
      "inkTrail", F::none, 2, B::over, "points", 16, 1.4, 1, roles(glow, core),
      "Wet ink: pressure width from speed, irregular edge from the noise atlas, darker rim, wet "
      "highlight, bleed feather and dry-brush grain as it ages.",
      {{"life", 1.1, 0.3, 1.4}, {"width", 16, 5, 40}, {"bleed", 0.5, 0, 1}, {"dry", 0.5, 0, 1}},
      0xFF7A6CFF, 0xFF8FE8FF, {.atlas = true}));
  list.push_back(touchFx(
      "flickTrail", F::none, 2, B::add, "points", 16, 1, 1, roles(core, glow),
      "Speed streaks after a swipe: hot centre streak, two shorter side streaks and a head flare "
      "along the motion; slow drags stay dim.",
      {{"life", 0.8, 0.2, 1},
       {"width", 3.5, 1.5, 10},
       {"boost", 1, 0.3, 1.6},
       {"spread", 6, 2, 18}},
      0xFF8FE8FF, 0xFF7A6CFF));
  // From here to the end of the list life is 0, except for pushWave with 0.9. Several of these
  // descriptions call the effect persistent, so read 0 as no fixed end, not as an instant one.
  list.push_back(touchFx(
      "gravityWell", F::none, 2, B::add, "events", 2, 0, 2, roles(glow, core),
      "A visible pull: photon ring with a drifting bright side, log-spiral accretion arms and "
      "streaks that fall in along the spirals. Persistent.",
      {{"radius", 0.24, 0.08, 0.5},
       {"strength", 0.85, 0, 1.5},
       {"spin", 0.6, -2, 2},
       {"arms", 3, 1, 6}},
      0xFF7A6CFF, 0xFF8FE8FF));
  list.push_back(touchFx(
      "magnetField", F::none, 2, B::add, "events", 2, 0, 2, roles(core, glow),
      "Dipole field lines (log-spaced flux contours) with pulses travelling toward or away from "
      "the magnet. Persistent.",
      {{"radius", 0.28, 0.1, 0.5},
       {"attract", 1, -1, 1},
       {"lines", 5, 3, 9},
       {"axis", 0, -3.1416, 3.1416}},
      0xFF8FE8FF, 0xFF7A6CFF));
  list.push_back(touchFx(
      "squishField", F::none, 2, B::over, "events", 3, 0, 2, roles(spark, ink),
      "A pressed-in dent drawn as shading (lit and dark crescent, raised lip, contact ring) with "
      "a spring settle. Painted look, not a real displacement.",
      {{"radius", 0.16, 0.05, 0.35},
       {"depth", 0.8, 0, 1},
       {"light", 2.3, -3.1416, 3.1416},
       {"elastic", 0.7, 0, 1}},
      0xFFF2F0FF, 0xFF0E0C24));
  list.push_back(
      touchFx("pushWave", F::soft, 2, B::add, "events", 3, 0.9, 2, roles(core, glow),
              "Directional shove: nested arcs with compression bands leave the touch point in one "
              "direction, strongest straight ahead.",
              {{"radius", 0.3, 0.1, 0.6},
               {"angle", 0, -3.1416, 3.1416},
               {"lobe", 1.4, 0.2, 4},
               {"spacing", 0.5, 0, 1}},
              0xFF8FE8FF, 0xFF7A6CFF, {.soft = "touchRipple"}));
  list.push_back(touchFx(
      "fingerGlow", F::none, 1, B::add, "events", 4, 0, 2, roles(core, glow),
      "Light under a fingertip: hot core, pressure-swelling halo, breathing ring, drifting arc "
      "gaps and three orbiting specks. Persistent.",
      {{"radius", 0.095, 0.03, 0.2}, {"ring", 1, 0, 1}, {"orbit", 1, 0, 1}, {"glow", 1, 0, 1.5}},
      0xFF8FE8FF, 0xFF7A6CFF));
  // The one event-slot entry with a stride of 1; the others use 2.
  list.push_back(touchFx(
      "proximityGrid", F::none, 2, B::add, "events", 4, 0, 1, roles(core, glow),
      "Grid of rounded targets that wake up as a finger nears: lit outline, inner glow, swell "
      "and centre dot; halos stay inside their cell.",
      {{"cell", 0.16, 0.06, 0.4},
       {"reach", 0.3, 0.1, 0.8},
       {"base", 0.14, 0, 0.5},
       {"corner", 0.28, 0, 0.5}},
      0xFF8FE8FF, 0xFF7A6CFF));
  list.push_back(touchFx(
      "longPressCharge", F::soft, 1, B::add, "events", 2, 0, 2, roles(core, glow),
      "Hold to charge: faint track, progress arc with round caps and a hot head bead, growing "
      "fill, gathering motes, slow breathing completion ring.",
      {{"radius", 0.09, 0.04, 0.25},
       {"progress", 0.5, 0, 1},
       {"thickness", 3.5, 1.5, 9},
       {"motes", 1, 0, 1}},
      0xFF8FE8FF, 0xFF7A6CFF));
  list.push_back(touchFx(
      "focusPulse", F::soft, 1, B::add, "events", 2, 0, 2, roles(core, glow),
      "Keyboard-focus and hover halo for a rounded target: crisp ring, slow breathing glow, "
      "travelling arc; static under reduce motion. Persistent.",
      {{"aspect", 3, 0.3, 10}, {"corner", 0.3, 0, 0.5}, {"gap", 4, 1, 12}, {"spread", 16, 6, 40}},
      0xFF8FE8FF, 0xFF7A6CFF));
  list.push_back(
      touchFx("ghostTouch", F::none, 1, B::add, "events", 2, 0, 2, roles(accent, glow),
              "The opponent's finger: hollow, dim, dashed ring that turns slowly, faint disc, tiny "
              "hollow centre and slow echo rings. No sparks or hot core.",
              {{"radius", 0.06, 0.03, 0.2},
               {"dashes", 12, 6, 20},
               {"echo", 1, 0, 1},
               {"opacity", 0.6, 0, 1}},
              0xFFFF8AD8, 0xFF7A6CFF));
  return list;
}

}  // namespace

const FxDescriptorList& fxTouchEffects() {
  // The static vector owns the descriptors, so callers must not delete what the pointers refer to.
  // It is complete before list is built, and nothing changes it afterwards.
  static const std::vector<FxDescriptor> storage = buildTouchEffects();
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
