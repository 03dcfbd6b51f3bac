/*
 * Defines the elemental effects and a lookup table that adds a label, tags and a role pair to
 * each. One static vector owns the descriptors, and both the plain list and the table point into
 * it, so an effect is the same object whichever way it is reached. The table picks descriptors by
 * position, which makes the order of the vector part of the contract between the two. Lookups by
 * name walk the table and return nothing for an unknown name.
 */
#include "game_fx/registry/elemental_fx.h"
#include "game_fx/registry/registered_effects.h"
#include "game_fx/registry/registry_support.h"

namespace qv::fx {

namespace {

// The elemental programs sit in the shader root with one file for every
// quality; their colours come from the table's role pairs.
FxDescriptor elementalFx(std::string name, FxFlashClass flash, int cost, FxBlend blend,
                         Argb primary, Argb secondary, std::string description,
                         std::vector<FxParam> params) {
  // Slot count, life, flash weight, roles and play length are not set here and keep the
  // descriptor's defaults. Role pairs are found through ElementalFx::table instead.
  FxDescriptor d;
  d.name = std::move(name);
  d.category = FxCategory::ambient;
  d.flashClass = flash;
  d.params = std::move(params);
  d.cost = cost;
  d.blend = blend;
  d.drive = FxDrive::continuous;
  d.slotKind = FxSlotKind::none;
  // Primary and secondary are neighbouring arguments of one type, so an accidental swap compiles
  // and merely exchanges the two colours.
  d.primary = primary;
  d.secondary = secondary;
  d.description = std::move(description);
  // One path serves the three qualities, so asking for another quality of a loaded effect meets
  // the same program.
  d.qualityVariants = false;
  d.shaderDir = "";
  d.slotStride = 1;
  return d;
}

// The single owner of the elemental descriptors. It hands out a reference, never a copy, because
// the list and the table keep addresses of its elements.
const std::vector<FxDescriptor>& elementalStorage() {
  // The lambda runs once, on the first call, and lets the vector be filled step by step while the
  // static itself stays const.
  static const std::vector<FxDescriptor> storage = [] {
    using F = FxFlashClass;
    using B = FxBlend;
    std::vector<FxDescriptor> list;
    // Position 0, which the table labels Flame. Its eight parameters fill two groups of four
    // floats with no padding.
    list.push_back(elementalFx(
        "el_flame", F::soft, 3, B::over, 0xFFFFB347, 0xFFFF4F3A,
        "Fire bed or single flame: warped fbm tongues, four-stop heat ramp, gaussian halo.",
        {{"height", 0.5, 0.1, 1},
         {"width", 0.26, 0.05, 1.2},
         {"speed", 1, 0, 3},
         {"scale", 1, 0.5, 2.5},
         {"flicker", 0.6, 0, 1},
         {"x", 0.5, 0, 1},
         {"y", 0.92, 0, 1},
         {"glow", 1, 0, 1.5}}));
    list.push_back(elementalFx("el_cinders", F::none, 2, B::over, 0xFFFFB347, 0xFFFF4F3A,
                               "Rising embers in three parallax layers that cool as they climb.",
                               {{"density", 0.8, 0, 1},
                                {"speed", 1, 0, 3},
                                {"size", 1.3, 0.4, 3},
                                {"sway", 1, 0, 2},
                                {"wind", 0.5, -2, 2},
                                {"glow", 1, 0, 1.5}}));
    // Blends additively, as el_steam does, since both only add light; the other elementals cover
    // what is behind them.
    list.push_back(
        elementalFx("el_ripplepond", F::none, 2, B::add, 0xFF8FE8FF, 0xFF7A6CFF,
                    "Drops on still water: crisp elliptical rings, lens glow, landing splash.",
                    {{"drops", 3, 1, 4},
                     {"speed", 1, 0.2, 3},
                     {"period", 3.2, 1, 8},
                     {"tilt", 0.62, 0.3, 1},
                     {"line", 1.6, 0.8, 4},
                     {"glow", 1, 0, 1.5},
                     {"size", 1, 0.4, 2}}));
    // Along with el_flame the only elemental of flash class soft; the others are none.
    list.push_back(elementalFx("el_frost", F::soft, 2, B::over, 0xFF8FE8FF, 0xFF7A6CFF,
                               "Frost growing in from the frame: ferns, crystal facets with crisp "
                               "lines, slow glints. Auto loop or manual growth.",
                               {{"growth", 0.8, 0, 1},
                                {"auto", 1, 0, 1},
                                {"duration", 6, 2, 20},
                                {"reach", 0.22, 0.05, 0.5},
                                {"scale", 1, 0.5, 2.5},
                                {"glint", 0.8, 0, 1},
                                {"line", 1.2, 0.8, 3}}));
    // Eight parameters again, so one more would grow the padded block from eight floats to twelve.
    list.push_back(elementalFx("el_smokeplume", F::none, 3, B::over, 0xFFFF6F91, 0xFFC2305F,
                               "Billowing smoke column with side-lit rims.",
                               {{"x", 0.5, 0, 1},
                                {"y", 0.95, 0, 1},
                                {"height", 0.8, 0.2, 1.2},
                                {"width", 0.22, 0.05, 0.6},
                                {"speed", 1, 0, 3},
                                {"scale", 1, 0.5, 2.5},
                                {"density", 1, 0, 1.5},
                                {"light", 1, 0, 1.5}}));
    // Mode selects leaves at 0 and petals at 1, but it is stored as a number with bounds like any
    // other parameter.
    list.push_back(
        elementalFx("el_leaves", F::none, 2, B::over, 0xFF6BFFAE, 0xFFFFE45C,
                    "Wind-blown leaves (mode 0) or petals (mode 1), tumbling, three depth layers.",
                    {{"mode", 0, 0, 1},
                     {"density", 0.8, 0, 1},
                     {"wind", 1, -2, 2},
                     {"size", 1, 0.4, 2},
                     {"flutter", 1, 0, 2},
                     {"speed", 1, 0, 3},
                     {"fall", 1, 0, 3}}));
    list.push_back(elementalFx("el_sandstorm", F::none, 2, B::over, 0xFFFFC94A, 0xFFFF6F91,
                               "Wind-driven dust haze with gusts and fine grains.",
                               {{"haze", 0.8, 0, 1.5},
                                {"grain", 1, 0, 1.5},
                                {"wind", 1, -2, 2},
                                {"speed", 1, 0, 3},
                                {"scale", 1, 0.5, 2.5},
                                {"gust", 1, 0, 2}}));
    list.push_back(elementalFx("el_lava", F::none, 3, B::over, 0xFFFFB347, 0xFFFF4F3A,
                               "Molten pool: drifting crust plates, glowing seams, wavy rim glow.",
                               {{"level", 0.35, 0.1, 0.9},
                                {"speed", 1, 0, 3},
                                {"scale", 1, 0.5, 2.5},
                                {"glow", 1, 0, 1.5},
                                {"crust", 0.6, 0, 1},
                                {"pulse", 1, 0, 1}}));
    // The last position, 8. A new effect added after this one leaves the positions used by the
    // table as they are.
    list.push_back(elementalFx("el_steam", F::none, 2, B::add, 0xFFF2F0FF, 0xFF8FE8FF,
                               "Thin curling steam wisps rising from a vent.",
                               {{"x", 0.5, 0, 1},
                                {"y", 0.95, 0, 1},
                                {"height", 0.7, 0.2, 1.2},
                                {"width", 0.2, 0.05, 0.6},
                                {"speed", 1, 0, 3},
                                {"scale", 1, 0.5, 2.5},
                                {"density", 1, 0, 1.5},
                                {"curl", 0.8, 0, 1.5}}));
    return list;
  }();
  return storage;
}

}  // namespace

const FxDescriptorList& fxElementalEffects() {
  // Needs no vector of its own: the elements belong to elementalStorage, which this call builds
  // first if it does not exist yet.
  static const FxDescriptorList list = registry::pointersTo(elementalStorage());
  return list;
}

// Built once, on first use, with one entry for each of the nine descriptors.
const std::vector<ElementalFxEntry>& ElementalFx::table() {
  static const std::vector<ElementalFxEntry> entries = [] {
    using registry::roles;
    constexpr FxRole core = FxRole::core;
    constexpr FxRole glow = FxRole::glow;
    // This has to be a reference. With a copy, the addresses taken below would point into a vector
    // that is gone when the lambda returns.
    const std::vector<FxDescriptor>& d = elementalStorage();
    // Each entry is matched to its descriptor by index alone. Inserting an effect ahead of
    // el_frost, for example, would put the new one at index 3 under the label Frost Growth, and
    // each later entry would be off by one. Indexing is not range checked, so removing an effect
    // would leave the last entry reading past the end.
    return std::vector<ElementalFxEntry>{
        {&d[0],
         "Flame",
         {"fire", "danger", "forge", "campfire", "torch", "dragon"},
         roles(core, glow),
         0.27},
        {&d[1],
         "Cinders",
         {"fire", "ambient", "aftermath", "forge", "ash"},
         roles(core, glow),
         0.21},
        {&d[2],
         "Pond Ripples",
         {"water", "calm", "zen", "rain", "puzzle"},
         roles(core, glow),
         0.13},
        {&d[3],
         "Frost Growth",
         {"ice", "winter", "freeze", "cold", "status"},
         roles(core, glow),
         0.23},
        {&d[4],
         "Smoke Plume",
         {"smoke", "defeat", "danger", "explosion", "aftermath"},
         roles(glow, FxRole::shade),
         0.29},
        {&d[5],
         "Leaves and Petals",
         {"wind", "nature", "spring", "autumn", "calm"},
         roles(core, FxRole::accent),
         0.28},
        {&d[6], "Sandstorm", {"sand", "desert", "wind", "danger", "dust"}, roles(core, glow), 0.22},
        {&d[7],
         "Lava Pool",
         {"lava", "fire", "danger", "volcano", "hazard"},
         roles(core, glow),
         0.46},
        {&d[8],
         "Steam",
         {"steam", "machine", "kitchen", "spa", "calm"},
         roles(FxRole::spark, core),
         0.18},
    };
  }();
  return entries;
}

// Returns a pointer into the static table, valid for the rest of the program, or null when no name
// matches. A linear walk is enough for nine entries.
const ElementalFxEntry* ElementalFx::entry(std::string_view name) {
  for (const ElementalFxEntry& e : table()) {
    // Compares with the descriptor's name, exactly and with case, not with the label: "el_lava" is
    // found, while "Lava Pool" gives null.
    if (e.descriptor->name == name) return &e;
  }
  return nullptr;
}

// Returns a copy of the pair, and an empty optional for an unknown name, so a caller can tell that
// apart from a real pair. "el_steam" gives spark and core; "steam" is just a tag and gives
// nothing.
std::optional<FxRolePair> ElementalFx::pairFor(std::string_view name) {
  if (const ElementalFxEntry* e = entry(name)) return e->roles;
  return std::nullopt;
}

}  // namespace qv::fx
