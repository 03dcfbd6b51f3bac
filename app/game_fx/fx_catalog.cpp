/*
 * Holds the table of built-in effects and answers lookups by name over these and the separately
 * registered ones. Each step is built once, on first use, from the one before: the table becomes a
 * vector of descriptors, builtIns() lists pointers into it, registered() appends the further
 * effects, and byName() indexes the result. Since callers receive pointers and the index views the
 * names, the descriptors must stay in place and unchanged for the rest of the process.
 */
#include "game_fx/fx_catalog.h"

#include <string>
#include <unordered_map>

#include "game_fx/registry/registered_effects.h"

namespace qv::fx {

namespace {

// One table row. Rows are filled by position, so the order of the fields is the order of the
// values. Swapping neighbours of the same type, such as life and flashWeight or primary and
// secondary, would still compile and quietly change the effects.
struct BuiltIn {
  const char* name;
  FxCategory category;
  FxFlashClass flash;
  int cost;
  FxBlend blend;
  FxDrive drive;
  FxSlotKind slotKind;
  // Slots and life are non-zero just for the rows driven by events: ripple 4 and 1.4, confetti 2
  // and 2.4, trail 8 and 0.7, nova 1 and 0.9. The continuous rows have no slot kind and leave both
  // at 0.
  int slots;
  // In the four event rows this equals the first number of the row's "life" parameter, for example
  // 1.4 in ripple. Change the two together.
  double life;
  // Zero in every row of flash class none, but not only there: sparkle is soft and still has 0.
  // The largest is nova's 0.05.
  double flashWeight;
  bool motionSensitive;
  bool qualityVariants;
  // Written as 0xAARRGGBB. Every row uses alpha FF, so both colours are opaque.
  Argb primary;
  Argb secondary;
  // Each entry is a name and three numbers, the first of which lies within the range given by the
  // other two: {"slant", 0.3, -1, 1} starts at 0.3 between -1 and 1. Keep that true when editing a
  // row.
  std::vector<FxParam> params;
  const char* description;
};

// Turns the rows into descriptors in table order, which is also the order in which builtIns()
// lists them. Names must be unique, because byName() keeps one entry for each.
std::vector<FxDescriptor> buildBuiltIns() {
  using C = FxCategory;
  using F = FxFlashClass;
  using B = FxBlend;
  using D = FxDrive;
  using S = FxSlotKind;
  // A plain local array: it is needed only while the descriptors are filled, and the parameter
  // lists are copied out of it.
  const BuiltIn table[] = {
      {"sparkle",
       C::ambient,
       F::soft,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       true,
       0xFFFFF1B8,
       0xFFBFA8FF,
       {{"density", 0.6, 0, 1},
        {"size", 1.0, 0.3, 3},
        {"twinkle", 2.0, 0, 3},
        {"rise", 0.4, -2, 2}},
       "Twinkling four-point glitter, two cell layers; each star fades softly and slowly on its "
       "own (at most about 0.6 Hz)."},
      {"aura",
       C::magic,
       F::none,
       2,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFF7CE0FF,
       0xFFB07CFF,
       {{"shape", 0, 0, 1},
        {"radius", 0.3, 0, 1},
        {"rim", 0.03, 0.005, 0.2},
        {"flow", 0.6, 0, 3},
        {"noiseScale", 4.0, 0.5, 12},
        {"wobble", 0.08, 0, 0.4},
        {"fill", 0.3, 0, 1}},
       "Living glow rim: radial around the centre or hugging the edge."},
      {"ripple",
       C::interaction,
       F::soft,
       1,
       B::add,
       D::events,
       S::events,
       4,
       1.4,
       0.012,
       true,
       false,
       0xFFBFE9FF,
       0xFF6AA8FF,
       {{"speed", 0.7, 0.1, 2},
        {"width", 0.03, 0.005, 0.12},
        {"life", 1.4, 0.3, 3},
        {"double", 1.0, 0, 1}},
       "Shock rings from tap points (4 slots)."},
      {"bolt",
       C::magic,
       F::soft,
       2,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0.01,
       true,
       false,
       0xFF9CC8FF,
       0xFFFFFFFF,
       {{"x0", 0.15, 0, 1},
        {"y0", 0.5, 0, 1},
        {"x1", 0.85, 0, 1},
        {"y1", 0.5, 0, 1},
        {"width", 0.006, 0.001, 0.05},
        {"jag", 0.12, 0, 0.5},
        {"branch", 0.5, 0, 1},
        {"rate", 0.8, 0, 1}},
       "Electric arc between two points; re-rolls at most once a second, cross-faded; brightness "
       "swells at most 0.8 Hz by 7%."},
      {"vortex",
       C::magic,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFF8A5CFF,
       0xFFFFB0F0,
       {{"arms", 4, 1, 8},
        {"twist", 1.2, -4, 4},
        {"spin", 1.2, -4, 4},
        {"eye", 0.06, 0.01, 0.3},
        {"radius", 0.45, 0.1, 1},
        {"softness", 0.5, 0.05, 1}},
       "Portal / whirlpool of spiral arms with a bright eye."},
      {"motes",
       C::ambient,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFFFA040,
       0xFFFF4020,
       {{"mode", 0, 0, 2},
        {"density", 0.9, 0, 1},
        {"speed", 1.0, 0, 3},
        {"size", 1.5, 0.3, 3},
        {"sway", 1.0, 0, 2},
        {"flicker", 0.6, 0, 1}},
       "Embers (mode 0), snow (1) or fireflies (2); three depth layers."},
      {"smoke",
       C::ambient,
       F::none,
       3,
       B::over,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       true,
       0xFFE8E4F0,
       0xFF3A3450,
       {{"scale", 2.5, 0.5, 8}, {"flow", 0.3, 0, 2}, {"coverage", 0.5, 0, 1}, {"rise", 0.5, 0, 1}},
       "Domain-warped drifting wisps."},
      {"aurora",
       C::ambient,
       F::none,
       2,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFF40FFA0,
       0xFF8060FF,
       {{"height", 0.3, 0, 0.8},
        {"amplitude", 0.08, 0, 0.3},
        {"speed", 0.5, 0, 2},
        {"rays", 0.7, 0, 1}},
       "Three undulating curtains with ray striation."},
      {"confetti",
       C::celebration,
       F::soft,
       2,
       B::over,
       D::events,
       S::events,
       2,
       2.4,
       0.02,
       false,
       false,
       0xFFFFD04A,
       0xFFFF5A8A,
       {{"speed", 0.9, 0.2, 2},
        {"gravity", 0.7, 0, 2},
        {"size", 0.012, 0.004, 0.04},
        {"life", 2.4, 0.5, 4}},
       "Burst of 72 flutter pieces on exact rays; angular-sector lookup."},
      {"runes",
       C::magic,
       F::none,
       2,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFFFC857,
       0xFFFF7A3C,
       {{"radius", 0.4, 0.1, 0.9},
        {"spin", 0.4, -0.8, 0.8},
        {"reveal", 1.0, 0, 1},
        {"line", 0.004, 0.001, 0.02},
        {"points", 5, 3, 9},
        {"glyphs", 14, 4, 40},
        {"glow", 0.5, 0, 1}},
       "Animated magic circle: rings, ticks, glyph dashes, counter-rotating star."},
      {"foil",
       C::ui,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFFFFFFF,
       0xFFFFFFFF,
       {{"px", 0.5, 0, 1},
        {"py", 0.5, 0, 1},
        {"strength", 0.6, 0, 1},
        {"auto", 1.0, 0, 1},
        {"band", 0.15, 0.03, 0.5},
        {"rainbow", 1.2, 0.2, 4},
        {"grain", 0.06, 0, 0.2}},
       "Holographic sheen that follows a pointer or drifts by itself."},
      {"warp",
       C::ambient,
       F::none,
       2,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFBFD8FF,
       0xFFFFFFFF,
       {{"speed", 1.0, 0, 4},
        {"streak", 1.0, 0, 3},
        {"density", 0.7, 0, 1},
        {"clear", 0.05, 0, 0.3}},
       "Hyperspace starfield with speed streaks."},
      {"trail",
       C::interaction,
       F::none,
       2,
       B::add,
       D::events,
       S::points,
       8,
       0.7,
       0,
       false,
       false,
       0xFFFFE08A,
       0xFFFF8AD0,
       {{"life", 0.7, 0.2, 2}, {"width", 0.03, 0.005, 0.08}, {"glow", 0.8, 0, 1}},
       "Glow ribbon through the last 8 pointer points."},
      {"charge",
       C::magic,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFF7CE0FF,
       0xFFFFFFFF,
       {{"charge", 0.5, 0, 1}, {"radius", 0.4, 0.1, 0.9}, {"speed", 1.0, 0, 3}},
       "Converging particles into a core that grows with charge 0..1."},
      {"nova",
       C::celebration,
       F::strong,
       1,
       B::add,
       D::events,
       S::events,
       1,
       0.9,
       0.05,
       true,
       false,
       0xFFFFE9B0,
       0xFFFFA860,
       {{"radius", 0.3, 0.1, 0.32}, {"life", 0.9, 0.5, 2}, {"ring", 0.03, 0.005, 0.1}},
       "One-shot radial burst; the only strong flash. Capped, governed, falls back to ripple on "
       "reduce motion."},
      {"rain",
       C::ambient,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFBFD8FF,
       0xFF8AB0E0,
       {{"density", 0.6, 0, 1},
        {"speed", 1.4, 0.2, 4},
        {"slant", 0.3, -1, 1},
        {"length", 1.0, 0.3, 3}},
       "Slanted falling streaks, three depth layers."},
      {"shine",
       C::ui,
       F::none,
       1,
       B::add,
       D::continuous,
       S::none,
       0,
       0,
       0,
       false,
       false,
       0xFFFFFFFF,
       0xFFFFF0C0,
       {{"progress", -1, -1, 1},
        {"band", 0.08, 0.02, 0.4},
        {"angle", 0.6, -3.14, 3.14},
        {"period", 4, 3, 12}},
       "Diagonal gloss sweep for buttons and cards; auto loop or manual progress."},
  };
  std::vector<FxDescriptor> list;
  for (const BuiltIn& b : table) {
    FxDescriptor d;
    d.name = b.name;
    d.category = b.category;
    d.flashClass = b.flash;
    d.params = b.params;
    d.cost = b.cost;
    d.blend = b.blend;
    d.drive = b.drive;
    d.slotKind = b.slotKind;
    d.slots = b.slots;
    d.life = b.life;
    d.flashWeight = b.flashWeight;
    d.motionSensitive = b.motionSensitive;
    // The one value that has no column in the table. It refers to another effect by name, so
    // renaming either nova or ripple means changing this line as well; nothing checks it at
    // compile time.
    if (d.name == "nova") d.soft = "ripple";
    d.primary = b.primary;
    d.secondary = b.secondary;
    d.description = b.description;
    d.qualityVariants = b.qualityVariants;
    list.push_back(std::move(d));
  }
  return list;
}

}  // namespace

// The vector is complete before the first address is taken. Collecting pointers while it was still
// growing would leave them dangling, since push_back may move the elements. Both objects are
// static, so the pointers stay valid between calls, and the language makes sure that only one
// thread runs the initialisers.
const FxDescriptorList& FxCatalog::builtIns() {
  static const std::vector<FxDescriptor> storage = buildBuiltIns();
  static const FxDescriptorList list = [] {
    FxDescriptorList l;
    for (const FxDescriptor& d : storage) l.push_back(&d);
    return l;
  }();
  return list;
}

// Copies the built-in pointers, not the descriptors, so an effect has the same address in both
// lists. Built-ins come first and the further effects follow in their own order. The list is fixed
// at the first call: anything added to the source list later is not picked up.
// fxRegisteredEffects() must not call back into this function, as re-entering a static's
// initialiser is undefined.
const FxDescriptorList& FxCatalog::registered() {
  static const FxDescriptorList list = [] {
    FxDescriptorList l = builtIns();
    const FxDescriptorList& more = fxRegisteredEffects();
    l.insert(l.end(), more.begin(), more.end());
    return l;
  }();
  return list;
}

// Matches the exact name, case included: "nova" finds its descriptor, "Nova" gives null, and
// callers must handle that null.
const FxDescriptor* FxCatalog::byName(std::string_view name) {
  static const std::unordered_map<std::string_view, const FxDescriptor*> byName = [] {
    std::unordered_map<std::string_view, const FxDescriptor*> map;
    // Assignment lets a later entry win, so a registered effect with a built-in's name replaces it
    // in lookups, while registered() still lists both. The keys are views of the names held in the
    // descriptors, so no text is copied.
    for (const FxDescriptor* d : registered()) map[d->name] = d;
    return map;
  }();
  if (auto it = byName.find(name); it != byName.end()) return it->second;
  return nullptr;
}

}  // namespace qv::fx
