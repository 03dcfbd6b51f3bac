/*
 * Describes the material effects: continuous surfaces, blended over what lies beneath, that use no
 * slots and share one set of shape and light parameters. materialFx puts the shared parameters
 * first, adjusts their defaults where an entry asks for it, then appends the entry's own. The
 * shared set is a static that is copied into each descriptor, so an override in one effect leaves
 * the others alone. fxMaterialEffects builds everything on its first call and returns the same
 * list of pointers from then on.
 */
#include <map>

#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// The panel shape and light every material program reads first.
const std::vector<FxParam>& materialShapeParams() {
  // Twelve parameters, each written as name, default, lowest and highest value. materialFx keeps
  // this order, so adding, removing or moving one shifts positions in all the material
  // descriptors; the first own parameter now has index 12.
  static const std::vector<FxParam> params = {
      {"shape", 0, 0, 3},    {"cx", 0.5, 0, 1},        {"cy", 0.5, 0, 1},
      {"round", 0.22, 0, 1}, {"sw", 0.72, 0.05, 0.96}, {"sh", 0.6, 0.05, 0.96},
      {"bevel", 16, 2, 80},  {"px", 1, 0.2, 2},        {"maskRange", 24, 4, 128},
      {"size", 1, 0.4, 3},   {"speed", 1, 0, 3},       {"light", 3.9, 0, 6.283},
  };
  return params;
}

// `shape` overrides defaults of the shared parameters (their ranges stay);
// names that are not shared parameters change nothing.
FxDescriptor materialFx(std::string name, std::string description, int cost,
                        std::vector<FxParam> own, Argb primary, FxRolePair roles, Argb secondary,
                        const std::map<std::string, double>& shape = {}) {
  // life, playLength, flashWeight and motionSensitive are not set here and keep the values
  // FxDescriptor gives them.
  FxDescriptor d;
  d.name = std::move(name);
  d.category = FxCategory::material;
  d.flashClass = FxFlashClass::none;
  // Each parameter is copied and only the copy takes the override. For gel, round keeps its range
  // of 0 to 1 while its default goes from 0.22 to 0.5. The override is not clamped, so it must
  // already lie inside the range.
  for (const FxParam& p : materialShapeParams()) {
    FxParam param = p;
    if (auto it = shape.find(p.name); it != shape.end()) param.defaultValue = it->second;
    d.params.push_back(std::move(param));
  }
  // own arrived by value, so its elements can be moved out. Nothing looks for duplicates: a
  // parameter named like a shared one would become a second entry, so own names must differ from
  // the twelve shared ones.
  for (FxParam& p : own) d.params.push_back(std::move(p));
  d.cost = cost;
  d.blend = FxBlend::over;
  d.drive = FxDrive::continuous;
  d.slotKind = FxSlotKind::none;
  d.slots = 0;
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  d.qualityVariants = true;
  d.shaderDir = "material";
  d.slotStride = 1;
  d.atlas = true;
  d.roles = roles;
  return d;
}

// In each call the role pair sits between the two colours: primary, roles, secondary. The colours
// have the same type, so exchanging them compiles unnoticed.
std::vector<FxDescriptor> buildMaterialEffects() {
  using registry::roles;
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  constexpr FxRole spark = FxRole::spark;
  constexpr FxRole shade = FxRole::shade;
  std::vector<FxDescriptor> list;
  list.push_back(materialFx(
      "glass",
      "Glass refraction: a bevelled pane that reflects and refracts a softbox studio with colour "
      "dispersion, an inner caustic, frost and a slow sheen.",
      2,
      {{"strength", 1.6, 0.4, 3},
       {"dispersion", 0.4, 0, 1},
       {"frost", 0.4, 0, 1},
       {"gloss", 0.85, 0, 1.2},
       {"tint", 0.7, 0, 1.5}},
      0xFFF2F0FF, roles(spark, glow), 0xFF7A6CFF));
  list.push_back(materialFx(
      "gel",
      "Jelly / candy gel: translucent body deeper in the middle, subsurface rim glow, curved "
      "gloss line, warm bounce light, breathing outline.",
      2,
      {{"wobble", 1.8, 0, 8},
       {"gloss", 1, 0, 1.4},
       {"depth", 0.65, 0, 1},
       {"clarity", 0.16, 0, 0.6},
       {"dome", 0.3, 0, 1.5}},
      0xFF7A6CFF, roles(glow, core), 0xFF8FE8FF, {{"round", 0.5}}));
  list.push_back(materialFx(
      "brushedMetal",
      "Brushed metal: anisotropic streaks (linear or turned), a gliding light lobe, chamfered "
      "edge that catches the key light.",
      2,
      {{"angle", 0, 0, 6.283},
       {"streak", 1, 0, 1.5},
       {"radial", 0, 0, 1},
       {"sheen", 1, 0, 1.5},
       {"chamfer", 0.8, 0, 1.5}},
      0xFFFFC94A, roles(core, glow), 0xFFFF6F91));
  // Cost is 3 here, in membrane and in wireDisplace; the other entries cost 2.
  list.push_back(materialFx(
      "liquidMetal",
      "Liquid metal: a flowing relief reflects a banded studio from the palette; the outline is "
      "a soft meniscus.",
      3,
      {{"flow", 0.5, 0, 3},
       {"warp", 0.8, 0, 2},
       {"bands", 2.2, 0.8, 5},
       {"shine", 0.7, 0, 1},
       {"relief", 1.3, 0.3, 4}},
      0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  list.push_back(materialFx(
      "holoFoil",
      "Holographic foil: thin-film hue swing from the palette, diffraction lines, slow glitter, "
      "travelling sheen; tilt shifts the film.",
      2,
      {{"spread", 0.25, 0, 1},
       {"tilt", 0.5, 0, 1},
       {"glitter", 0.6, 0, 1},
       {"lines", 0.7, 0, 1},
       {"sheen", 0.8, 0, 1.5}},
      0xFF8FE8FF, roles(core, glow), 0xFFFF8AD8));
  list.push_back(materialFx(
      "neonTube",
      "Neon tube: a glass tube follows the outline with a hot core, saturated glow, wide halo, "
      "optional gap and a dark panel behind.",
      2,
      {{"width", 4, 1.5, 14},
       {"glow", 22, 6, 44},
       {"gap", 0, 0, 0.45},
       {"gapAt", 0.62, 0, 1},
       {"panel", 0.5, 0, 1},
       {"breathe", 1, 0, 1}},
      0xFFFF8AD8, roles(core, glow), 0xFF7A6CFF));
  // This entry and inkBleed are the two that take shade as their second role.
  list.push_back(materialFx(
      "paperGrain",
      "Paper grain: tooth + crossing fibres lit as emboss, deckle edge, contact shadow and a "
      "soft fold.",
      2,
      {{"grain", 1, 0, 2},
       {"fibers", 0.8, 0, 1.5},
       {"deckle", 1.4, 0, 4},
       {"shadow", 0.8, 0, 1.5},
       {"fold", 0.5, 0, 1},
       {"tone", 0.8, 0, 1}},
      0xFFFFF6DC, roles(spark, shade), 0xFFC2305F));
  list.push_back(materialFx(
      "inkBleed",
      "Ink bleed: the outline soaks into paper with a pooled rim, feathered fibres, drifting "
      "watercolour density and granulation.",
      2,
      {{"bleed", 9, 0, 24},
       {"feather", 14, 2, 40},
       {"density", 0.8, 0, 1.5},
       {"rimPool", 0.8, 0, 1.5},
       {"granulation", 0.8, 0, 1.5}},
      0xFF8FE8FF, roles(core, shade), 0xFF3A36A8));
  list.push_back(materialFx(
      "bubble",
      "Soap bubble: swirling thin-film iridescence (thicker toward the bottom), clear middle, "
      "fresnel rim, window reflections.",
      2,
      {{"film", 0.45, 0, 1},
       {"swirl", 1, 0, 2},
       {"clarity", 0.35, 0, 0.8},
       {"reflect", 1, 0, 1.5},
       {"gravity", 1, 0, 2}},
      0xFF8FE8FF, roles(core, glow), 0xFFFF8AD8));
  // Three shared defaults change: shape from 0 to 1, sw from 0.72 to 0.7 and sh from 0.6 to 0.58.
  // Only gel and membrane pass overrides; the other entries take the shared defaults as they are.
  list.push_back(materialFx(
      "membrane",
      "Plasma membrane: a wobbling living cell wall, flowing cytoplasm with veins, drifting "
      "organelles, luminous rim and halo.",
      3,
      {{"wobble", 4, 0, 16},
       {"flow", 1, 0, 3},
       {"veins", 0.8, 0, 1.5},
       {"organelles", 1, 0, 2},
       {"glow", 1, 0, 1.5}},
      0xFF6BFFAE, roles(core, glow), 0xFF2FC4D6, {{"shape", 1}, {"sw", 0.7}, {"sh", 0.58}}));
  list.push_back(materialFx(
      "wireDisplace",
      "Wireframe displaced surface: grid lines ride a rolling height field, coloured by height, "
      "crest glow, dark panel; flat grid on Low.",
      3,
      {{"amp", 18, 0, 40},
       {"spacing", 14, 7, 40},
       {"line", 2, 0.8, 4},
       {"cross", 0.6, 0, 1},
       {"glow", 0.8, 0, 1.5},
       {"fill", 0.55, 0, 1}},
      0xFF8FE8FF, roles(core, glow), 0xFF7A6CFF));
  return list;
}

}  // namespace

const FxDescriptorList& fxMaterialEffects() {
  // The descriptors need static lifetime: with a local vector, list would be left pointing at
  // destroyed objects once the first call returned.
  static const std::vector<FxDescriptor> storage = buildMaterialEffects();
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
