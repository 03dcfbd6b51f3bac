/*
 * Builds the descriptors of the event-driven celebration effects once and exposes them as a list.
 * Most entries go through a helper that sets the shared fields and takes the rarer ones in a small
 * struct of extras; the spark burst is filled in by hand because it departs from the helper's
 * pattern. As the builder finishes, its vector moves into a function-local static, and the
 * returned list refers to the elements there. That vector must not change once the list exists.
 */
#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// Settings that just some of the effects need. Calls name the ones they change, as in {.low =
// true, .weight = 0.03}, and the others keep the defaults here; designated names have to follow
// the declaration order.
struct CelebrationExtras {
  FxBlend blend = FxBlend::add;
  bool low = false;
  // Becomes the flash weight. In this table the effects of class soft give a weight above zero,
  // and those of class none leave it at 0.
  double weight = 0;
};

// One-shot event effects with two four-float groups per slot; a play lasts
// the effect's life.
FxDescriptor celebrationFx(std::string description, int cost, FxFlashClass flash, std::string name,
                           std::vector<FxParam> params, Argb primary, double life, FxRolePair roles,
                           Argb secondary, int slots, CelebrationExtras extras = {}) {
  FxDescriptor d;
  d.name = std::move(name);
  d.category = FxCategory::celebration;
  d.flashClass = flash;
  d.params = std::move(params);
  d.cost = cost;
  d.blend = extras.blend;
  d.drive = FxDrive::events;
  d.slotKind = FxSlotKind::events;
  // The number of plays the effect has room for at one time; fireworks has 3, in line with the
  // three shells its description mentions.
  d.slots = slots;
  d.life = life;
  d.flashWeight = extras.weight;
  d.motionSensitive = false;
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  d.qualityVariants = true;
  d.shaderDir = "celebration";
  // Two groups of four floats per slot means fireworks, with three slots, needs 3 * 2 * 4 = 24
  // floats of slot data.
  d.slotStride = 2;
  d.fallbackOnLow = extras.low;
  d.roles = roles;
  // Ties the length of a play to the life, so the two cannot drift apart for effects built here.
  d.playLength = life;
  return d;
}

// Written out in full because the helper has no way to set the soft name and would make the play
// length equal to the life. Fields added to the helper for all celebrations have to be added here
// too.
FxDescriptor sparkBurst() {
  FxDescriptor d;
  d.name = "sparkBurst";
  d.category = FxCategory::celebration;
  d.flashClass = FxFlashClass::soft;
  d.params = {{"speed", 1, 0.4, 2}, {"gravity", 0.5, 0, 2}, {"sparkle", 0.7, 0, 1}};
  d.cost = 2;
  d.blend = FxBlend::add;
  d.drive = FxDrive::events;
  d.slotKind = FxSlotKind::events;
  d.slots = 4;
  d.life = 1.5;
  d.flashWeight = 0.015;
  d.motionSensitive = false;
  // Refers to another effect by its name as plain text, so the compiler will not notice a
  // misspelling or a rename.
  d.soft = "touchRipple";
  d.primary = 0xFF8FE8FF;
  d.secondary = 0xFF7A6CFF;
  d.description =
      "Soft burst of sparks with short streaks, a calm core pulse and one thin ring. Particles "
      "are reconstructed from (age, seed), no CPU work.";
  d.qualityVariants = true;
  d.shaderDir = "celebration";
  d.slotStride = 2;
  d.roles = FxRolePair{FxRole::core, FxRole::glow};
  // Zero, although the life is 1.5; the helper would have copied the life here.
  d.playLength = 0;
  return d;
}

// List order follows the calls below, with the hand-built spark burst first. The short aliases
// keep the role pairs readable, and a role without an alias is spelled out.
std::vector<FxDescriptor> buildCelebrationEffects() {
  using registry::roles;
  using F = FxFlashClass;
  constexpr FxRole core = FxRole::core;
  constexpr FxRole glow = FxRole::glow;
  constexpr FxRole accent = FxRole::accent;
  constexpr FxRole spark = FxRole::spark;
  std::vector<FxDescriptor> list;
  list.push_back(sparkBurst());
  // Reaches for the helper's extras because it is heavy: cost 3, and marked for the fallback on
  // low quality.
  list.push_back(celebrationFx(
      "Rocket then burst: peony, ring or willow shells (by seed) of cooling sparks with trails; "
      "up to 3 shells at once. Moods: victory, festive, night.",
      3, F::soft, "fireworks",
      {{"reach", 1, 0.5, 1.6},
       {"gravity", 0.6, 0, 2},
       {"sparkle", 0.7, 0, 1},
       {"trail", 0.6, 0, 1}},
      0xFFFFC94A, 2.8, roles(core, glow), 0xFFFF6F91, 3, {.low = true, .weight = 0.03}));
  // Paper has to hide what is behind it, so this blends over instead of adding, which would only
  // brighten the background. The weight is left out because the flash class is none.
  list.push_back(celebrationFx(
      "Cannon of flipping paper pieces on drag rays with gravity; cone aimed by angle and "
      "spread. Moods: victory, party, kids.",
      2, F::none, "confettiBurst",
      {{"speed", 0.9, 0.3, 1.6},
       {"gravity", 1, 0, 2},
       {"spread", 0.5, 0.05, 1},
       {"angle", -1.5708, -6.3, 6.3},
       {"size", 1, 0.5, 2}},
      0xFFFFC94A, 3.2, roles(core, accent), 0xFF5FE3C4, 2, {.blend = FxBlend::over, .low = true}));
  // Seven parameters, which pad to eight floats; an eighth would fit without enlarging the block,
  // a ninth would take it to twelve.
  list.push_back(celebrationFx(
      "Party-popper ribbons fly out on drag rays in wavy twirls (width follows the twist, "
      "two-tone faces); cone by angle and spread. Moods: party, victory.",
      2, F::none, "streamers",
      {{"speed", 1, 0.3, 2},
       {"sway", 1, 0, 2},
       {"spread", 1, 0.05, 1},
       {"width", 1, 0.4, 2.5},
       {"angle", -1.5708, -6.3, 6.3},
       {"gravity", 1, 0, 2},
       {"length", 1, 0.4, 2}},
      0xFFFFC94A, 3.4, roles(core, accent), 0xFF5FE3C4, 2, {.blend = FxBlend::over, .low = true}));
  list.push_back(celebrationFx(
      "Spinning coins rain down in staggered columns with embossed face, rim and sweeping "
      "highlight. Moods: reward, loot, economy.",
      2, F::none, "coinShower",
      {{"size", 1, 0.5, 2}, {"speed", 1, 0.5, 2}, {"sway", 1, 0, 2}, {"glint", 0.8, 0, 1}},
      0xFFFFC94A, 3.2, roles(core, spark), 0xFFFFF6DC, 2, {.blend = FxBlend::over, .low = true}));
  // Additive and soft, so unlike the coins and the paper it carries a flash weight, the smallest
  // in this table at 0.01.
  list.push_back(celebrationFx(
      "Five-point stars fall on a slant with tapered comet tails and glints. Moods: magic, "
      "night, achievement.",
      2, F::soft, "starShower",
      {{"size", 1, 0.5, 2}, {"speed", 1, 0.5, 2}, {"slant", 0.3, -0.8, 0.8}, {"tail", 1, 0, 2}},
      0xFFFFF6DC, 3, roles(spark, glow), 0xFFFF6F91, 2, {.low = true, .weight = 0.01}));
  // Level is an ordinary numeric parameter with bounds 1 and 5, not an enum, so nothing in the
  // table itself restricts it to whole steps.
  list.push_back(celebrationFx(
      "Correct answer: self-drawing check mark, expanding rings, motes; level 1-5 escalates "
      "richness. Moods: puzzle, quiz, any.",
      2, F::soft, "feedbackGood",
      {{"level", 1, 1, 5}, {"mark", 1, 0, 1}, {"size", 1, 0.5, 2}, {"spark", 1, 0, 1}}, 0xFF6BFFAE,
      1.5, roles(core, glow), 0xFF2FC4D6, 3, {.weight = 0.015}));
  // Keeps the life, slot count, cost and weight of feedbackGood, so the two answers last equally
  // long; the colours, roles and the last parameter differ.
  list.push_back(celebrationFx(
      "Wrong answer without any glitch: cross draws itself with one soft sway, ring contracts, "
      "dust sinks; level 1-5. Moods: puzzle, quiz.",
      2, F::soft, "feedbackBad",
      {{"level", 1, 1, 5}, {"mark", 1, 0, 1}, {"size", 1, 0.5, 2}, {"dust", 1, 0, 1}}, 0xFFFF8AD8,
      1.5, roles(accent, glow), 0xFF7A6CFF, 3, {.weight = 0.015}));
  list.push_back(celebrationFx(
      "So close: a ring sweeps nearly round, stops short, sparks slip out of the gap. closeness "
      "0..1 sets the gap. Moods: arcade, skill, aiming.",
      2, F::soft, "feedbackNearMiss",
      {{"closeness", 0.8, 0, 1}, {"size", 1, 0.5, 2}, {"spark", 1, 0, 1}}, 0xFF7A6CFF, 1.6,
      roles(glow, spark), 0xFFF2F0FF, 3, {.weight = 0.012}));
  // By the level + 4 rule in the description, level 1 gives a five-pointed star and level 5 a
  // nine-pointed one.
  list.push_back(celebrationFx(
      "Streak/combo emblem: star with level+4 points, slow rays, shock ring and orbiting "
      "glints; level 1-5 shifts colour and richness. Moods: arcade, streak.",
      2, F::soft, "comboBurst",
      {{"level", 1, 1, 5}, {"size", 1, 0.5, 2}, {"spin", 1, 0, 2}, {"glints", 1, 0, 1}}, 0xFFFFC94A,
      1.7, roles(core, glow), 0xFFFF6F91, 2, {.weight = 0.02}));
  // Has the shortest life in this table, 1.2, and as the play length is copied from it, a one-shot
  // swell also ends after 1.2.
  list.push_back(celebrationFx(
      "Soft glow along the stage edge: one-shot swell or persistent breathing (show); flow "
      "noise and an optional comet. Moods: any (good/bad hit, focus).",
      2, F::soft, "edgeGlow",
      {{"thickness", 0.035, 0.01, 0.08},
       {"reach", 0.2, 0.03, 0.4},
       {"flow", 0.6, 0, 2},
       {"chase", 0, 0, 1},
       {"corner", 0.14, 0, 0.25},
       {"breath", 1, 0.3, 2},
       {"mix", 0.6, 0, 1}},
      0xFFFFC94A, 1.2, roles(core, glow), 0xFFFF6F91, 2, {.weight = 0.03}));
  // The only celebration with a single slot, so it has room for one play at a time where the
  // others have two to four.
  list.push_back(celebrationFx(
      "Time running out: edge vignette breathing at 0.8-2 Hz by urgency (shallow swing, never a "
      "flip) and an optional countdown arc. Use show() for persistent. Moods: timed, race.",
      2, F::soft, "timeoutPulse",
      {{"urgency", 0.3, 0, 1},
       {"depth", 1, 0.2, 1.5},
       {"remaining", -1, -1, 1},
       {"radius", 0.14, 0.05, 0.4}},
      0xFFFF8AD8, 3, roles(accent, glow), 0xFF7A6CFF, 1, {.weight = 0.02}));
  // Carries the highest flash weight in the table, 0.04, along with cost 3 and the fallback on low
  // quality.
  list.push_back(celebrationFx(
      "Grand finish: turning god rays, core swell, three shock rings and rising glints. Moods: "
      "victory, level clear.",
      3, F::soft, "victoryFinisher",
      {{"rays", 1, 0, 1}, {"glints", 1, 0, 1}, {"size", 1, 0.5, 2}, {"spin", 1, 0, 3}}, 0xFFFFC94A,
      3.4, roles(core, accent), 0xFF5FE3C4, 2, {.low = true, .weight = 0.04}));
  // Blends over because a closing vignette has to darken the picture, and additive output cannot
  // do that. Shade has no local alias, so it is named in full.
  list.push_back(celebrationFx(
      "Gentle loss finish: tinted vignette closes in, a ring sinks, ash drifts down. No flash. "
      "Moods: defeat, game over.",
      2, F::soft, "defeatFinisher", {{"depth", 1, 0.2, 1.5}, {"ash", 1, 0, 1}, {"size", 1, 0.5, 2}},
      0xFFC2305F, 3.4, roles(FxRole::shade, accent), 0xFFFF3D9A, 2,
      {.blend = FxBlend::over, .weight = 0.02}));
  // No low flag is given, so fallbackOnLow stays false and the effect keeps its own program on low
  // quality.
  list.push_back(celebrationFx(
      "Medal unlock: double ring with ticks revealed by a sweep, travelling shine, star emblem, "
      "light streak and glints. Moods: achievement, unlock.",
      2, F::soft, "achievementBurst",
      {{"size", 1, 0.5, 2}, {"ticks", 1, 0, 1}, {"streak", 1, 0, 1}, {"glints", 1, 0, 1}},
      0xFFFFC94A, 2.2, roles(core, glow), 0xFFFF6F91, 2, {.weight = 0.03}));
  return list;
}

}  // namespace

const FxDescriptorList& fxCelebrationEffects() {
  // Filled on the first call, after which the elements stay at their addresses for the rest of the
  // program.
  static const std::vector<FxDescriptor> storage = buildCelebrationEffects();
  // Follows the storage because it refers to that vector's elements; a list made from a temporary
  // would be left dangling.
  static const FxDescriptorList list = registry::pointersTo(storage);
  return list;
}

}  // namespace qv::fx
