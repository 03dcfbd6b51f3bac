/*
 * Builds the descriptors of the ambient layer effects once and hands out a list that refers to
 * them. A shared helper fills in what these effects have in common, so each entry in the builder
 * states just its own text, cost, parameters, colours and roles. The finished vector is kept in a
 * function-local static, and the returned list is derived from it on the first call. The storage
 * must stay unchanged afterwards, because the list refers to its elements.
 */
#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// Every ambient effect is a continuous full-layer program with one file per
// quality, and ends with the two parameters the stage's moods drive.
FxDescriptor ambientFx(std::string name, std::string description, int cost,
                       std::vector<FxParam> params, Argb primary, FxRolePair roles,
                       Argb secondary) {
  FxDescriptor d;
  // Name and description are neighbouring strings, so swapping them at a call still compiles. The
  // name also forms the file path, so the load would then look for a file called after the
  // description.
  d.name = std::move(name);
  d.category = FxCategory::ambient;
  d.flashClass = FxFlashClass::soft;
  d.params = std::move(params);
  // Appended after the effect's own parameters, so their index depends on the count before them:
  // auroraVeil has five, which puts mood at 5 and pulse at 6. Values are packed by position, so an
  // insertion ahead of them moves both.
  d.params.push_back({"mood", 0.3, 0, 1});
  d.params.push_back({"pulse", 0, 0, 1});
  d.cost = cost;
  // Additive blending only brightens what lies beneath, and black output leaves it unchanged.
  d.blend = FxBlend::add;
  d.drive = FxDrive::continuous;
  // A continuous effect is not made of separate plays, so slots, life, flash weight and play
  // length are all zero.
  d.slotKind = FxSlotKind::none;
  d.slots = 0;
  d.life = 0;
  d.flashWeight = 0;
  d.motionSensitive = false;
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  // Together with the directory this gives paths such as ambient/auroraVeil_q0.frag for low and
  // ambient/auroraVeil_q1.frag for medium.
  d.qualityVariants = true;
  d.shaderDir = "ambient";
  d.slotStride = 1;
  // The roles follow the order of the colours: the first goes with primary, the second with
  // secondary.
  d.roles = roles;
  d.playLength = 0;
  return d;
}

// The order of the push_back calls is the order of the resulting list. Entries here bring four to
// six parameters of their own; with the two added ones that is six to eight, so each block pads to
// eight floats. A seventh own parameter would make nine and pad to twelve.
std::vector<FxDescriptor> buildAmbientEffects() {
  using registry::roles;
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  std::vector<FxDescriptor> list;
  // A parameter is written as its name, a starting value, then the low and high bounds, and the
  // starting value lies within the bounds.
  list.push_back(ambientFx(
      "auroraVeil",
      "Layered aurora curtains with a bright lower edge, ray striation and slow lateral flow.", 2,
      {{"height", 0.3, 0, 0.8},
       {"amplitude", 0.09, 0, 0.3},
       {"speed", 0.5, 0, 2},
       {"rays", 0.7, 0, 1},
       {"size", 1, 0.4, 2}},
      0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  // Uses auroraVeil's two colours in swapped places, and the roles are swapped with them, so each
  // colour keeps its role. This is also the one ambient effect with a cost of 3; the others have
  // 2.
  list.push_back(
      ambientFx("nebulaDrift",
                "Domain-warped gas clouds with dust lanes, bright cores and embedded stars.", 3,
                {{"scale", 4.2, 1.5, 10},
                 {"speed", 0.3, 0, 1.5},
                 {"coverage", 0.6, 0, 1},
                 {"stars", 0.7, 0, 1},
                 {"dust", 0.5, 0, 1}},
                0xFF7A6CFF, roles(glow, core), 0xFF8FE8FF));
  list.push_back(
      ambientFx("causticLight",
                "Drifting underwater light network with a soft wash and bright crossing nodes.", 2,
                {{"scale", 6.5, 2, 14},
                 {"speed", 0.35, 0, 1.5},
                 {"depth", 0.6, 0, 1},
                 {"softness", 0.5, 0, 1}},
                0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  list.push_back(ambientFx("fireflyMeadow",
                           "Wandering fireflies in three depth layers, tiny crisp cores, soft "
                           "halos and slow breathing.",
                           2,
                           {{"density", 0.6, 0, 1},
                            {"size", 1, 0.4, 2.5},
                            {"speed", 0.5, 0, 2},
                            {"breathe", 0.6, 0, 1},
                            {"sway", 0.6, 0, 2}},
                           0xFFFFC94A, roles(core, glow), 0xFF5FE3C4));
  // Six own parameters plus mood and pulse fill eight floats exactly, with no padding. Speed has a
  // low bound of 0.2, where the other ambient effects with a speed allow 0.
  list.push_back(ambientFx("rainfall",
                           "Slanted rain in depth layers: crisp capsule streaks, ground splashes "
                           "and a low mist band.",
                           2,
                           {{"density", 0.75, 0, 1},
                            {"speed", 1, 0.2, 3},
                            {"slant", 0.25, -1, 1},
                            {"length", 1, 0.3, 3},
                            {"splash", 0.6, 0, 1},
                            {"ground", 0.9, 0.5, 1}},
                           0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  // Wind runs from -1 to 1, so its sign carries the direction and 0 is the neutral middle.
  list.push_back(ambientFx(
      "snowfall",
      "Parallax snow: soft out-of-focus near flakes, crisp far flakes, "
      "per-flake sway and a wind lean.",
      2,
      {{"density", 0.6, 0, 1}, {"speed", 0.5, 0, 2}, {"size", 1, 0.4, 2.5}, {"wind", 0.3, -1, 1}},
      0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  list.push_back(ambientFx("starfield",
                           "Parallax stars with colour temperature, slow twinkle, diffraction "
                           "spikes and a faint milky band.",
                           2,
                           {{"density", 0.6, 0, 1},
                            {"drift", 0.25, 0, 2},
                            {"parallax", 1, 0, 2},
                            {"twinkle", 0.5, 0, 1}},
                           0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  list.push_back(ambientFx(
      "sporeDrift",
      "Luminous spores rising on swirling currents: glowing orbs, hollow "
      "rings and soft out-of-focus giants.",
      2,
      {{"density", 0.55, 0, 1}, {"speed", 0.4, 0, 2}, {"size", 1, 0.4, 2.5}, {"swirl", 0.6, 0, 2}},
      0xFF6BFFAE, roles(core, glow), 0xFF2FC4D6));
  // Glow comes first here because the pink is the primary colour; bokehDrift uses the same two
  // colours the other way round, with core first.
  list.push_back(ambientFx("heatHaze",
                           "Warm rising veils over a ground glow with slow shimmering ribbons; "
                           "reads as hot air on a light layer.",
                           2,
                           {{"height", 0.55, 0.15, 1},
                            {"speed", 0.6, 0, 2},
                            {"scale", 1, 0.4, 3},
                            {"shimmer", 0.5, 0, 1}},
                           0xFFFF6F91, roles(glow, core), 0xFFFFC94A));
  list.push_back(ambientFx("bokehDrift",
                           "Out-of-focus lights in depth layers with lens rims and six-sided "
                           "apertures, drifting and breathing.",
                           2,
                           {{"density", 0.7, 0, 1},
                            {"size", 1, 0.5, 1.6},
                            {"speed", 0.3, 0, 2},
                            {"softness", 0.5, 0, 1}},
                           0xFFFFC94A, roles(core, glow), 0xFFFF6F91));
  // The lean range is symmetric around 0, but the starting value of 0.2 tilts the shafts to one
  // side.
  list.push_back(ambientFx("lightShafts",
                           "Volumetric god rays from above the frame with haze along the beam "
                           "and dust motes in the light.",
                           2,
                           {{"lean", 0.2, -0.5, 0.5},
                            {"spread", 0.9, 0.4, 1.4},
                            {"speed", 0.3, 0, 2},
                            {"dust", 0.6, 0, 1}},
                           0xFFFFC94A, roles(core, glow), 0xFFFF6F91));
  // Another swapped pair: violet leads as glow and the pale blue follows as core.
  list.push_back(ambientFx("mistBanks",
                           "Low fog banks drifting in opposite directions at different speeds, "
                           "wandering up and down.",
                           2,
                           {{"height", 0.45, 0.2, 0.7},
                            {"speed", 0.25, 0, 1.5},
                            {"density", 0.7, 0, 1},
                            {"scale", 1, 0.5, 2.5}},
                           0xFF7A6CFF, roles(glow, core), 0xFF8FE8FF));
  return list;
}

}  // namespace

const FxDescriptorList& fxAmbientEffects() {
  // Built on the first call and never changed after it. Adding elements later could reallocate the
  // vector and leave the list below pointing at freed memory.
  static const std::vector<FxDescriptor> storage = buildAmbientEffects();
  // Must come after the storage: it is made from the finished vector, once its elements have their
  // final addresses.
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
