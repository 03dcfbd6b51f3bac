/*
 * Holds the table of look and effect settings for the packs, and the base-class hooks that answer
 * from it. The table is built at the first call of packRows() and then stays unchanged, so
 * pointers and references into it remain valid while the program runs. Each CataloguePack method
 * goes through row(), which a pack supplies, for example by looking up its id; that id has to be
 * in the table, because a lookup that finds nothing returns null.
 */
#include "games_ui/stage/packs/catalogue_pack.h"

#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

namespace {

using E = StageEvent;
using X = TurnExtra;
using L = LiquidStyle;

// Keeps the rows short by taking the fields in order. The colour list is optional, and of the rows
// below only blueprint passes one.
LiquidSpec spec(L style, Argb primary, Argb secondary, Argb accent, int blobs, double radius,
                double flow, std::optional<std::vector<Argb>> colours = std::nullopt) {
  return {style, primary, secondary, accent, blobs, radius, flow, std::move(colours)};
}

// Events in the order of the catalogue's table; an empty name is no entry.
std::map<StageEvent, std::string> events(std::initializer_list<std::string_view> names) {
  // Position alone ties a name to its event, so this order and the lists in the rows must change
  // together. A list may hold at most fifteen names, the length of this array; a shorter one
  // leaves the last events without an entry.
  static constexpr StageEvent kOrder[] = {E::move,      E::hit,     E::match,         E::miss,
                                          E::nearMiss,  E::combo,   E::reveal,        E::milestone,
                                          E::win,       E::lose,    E::draw,          E::roundStart,
                                          E::turnStart, E::timeout, E::timeoutWarning};
  std::map<StageEvent, std::string> out;
  int i = 0;
  for (const auto name : names) {
    if (!name.empty()) out.emplace(kOrder[i], std::string(name));
    // Advances for empty names too, otherwise later names would slide to the wrong event. In the
    // glass row the twelfth name is empty, so roundStart gets no entry and the thirteenth, ripple,
    // still lands on turnStart.
    ++i;
  }
  return out;
}

// Initialised at program start and copied by buildRows(), so packRows() must not be called first
// from a static initialiser in another source file, which could run before this one.
const std::set<TurnExtra> kAll = {X::intro, X::pulse, X::finisher};

// The designated initialisers have to follow the order in which PackRow declares its fields, and a
// field left out keeps its default there. A new row can therefore state just what differs.
std::vector<PackRow> buildRows() {
  std::vector<PackRow> r;
  // The empty thirteenth name means that the start of a turn has no effect here. No seed,
  // brightness or transition time is given, so those stay at their defaults.
  r.push_back({.id = "neon",
               .liquid = spec(L::neon, 0xFFFF2E93, 0xFF1B0B3A, 0xFF00E5FF, 6, 0.15, 1.1),
               .fxColors = {0xFF19E3FF, 0xFFFF3DA6, 0xFF38E8C6},
               .extras = kAll,
               .win = StageWinStyle::ko,
               .trail = "trail",
               .fx = events({"needle", "lineburst", "chromatic", "ripple", "ripple", "ribbon",
                             "sparkle", "ringburst", "fireworks", "shatter", "vapor", "lineburst",
                             "", "shatter", "ringburst"})});
  r.push_back({.id = "glass",
               .liquid = spec(L::glass, 0xFF9EC5FF, 0xFFD7A8FF, 0xFF8CF0E0, 7, 0.13, 0.8),
               .fxColors = {0xFF8FB4FF, 0xFFC9A2FF, 0xFF6BE8D0, kWhite},
               .seed = 0xFF6C7BFF,
               .extras = {X::intro, X::finisher},
               .trail = "sparkle",
               .fx = events({"ripple", "bloom", "bubbles", "vapor", "frost", "ribbon", "sparkle",
                             "ringburst", "bloom", "frost", "vapor", "", "ripple", "", "ripple"})});
  // The four empty names at the end leave roundStart, turnStart, timeout and timeoutWarning
  // without effects. They could be dropped with the same result, but keep the list at the full
  // fifteen places.
  r.push_back(
      {.id = "paper",
       .liquid = spec(L::paper, 0xFFE8704A, 0xFFF2C14E, 0xFF4AA3A2, 6, 0.17, 0.6),
       .fxColors = {0xFFC44A22, 0xFFE9A83C, 0xFF2B8C8F, 0xFF7A55B8},
       .brightness = Brightness::light,
       .seed = 0xFFE8704A,
       .extras = kAll,
       .pointerFx = "sprinkles",
       .fx = events({"sprinkles", "confetti", "sparkle", "ripple", "ripple", "ringburst", "sparkle",
                     "confetti", "confetti", "petals", "petals", "", "", "", ""})});
  // Names no event effects, trail or pointer effect, so these fields keep their defaults; cosmic
  // and holo do the same.
  r.push_back({.id = "ink",
               .liquid = spec(L::ink, 0xFF2B3A67, 0xFFA8283C, 0xFF0E7C86, 5, 0.18, 0.5),
               .fxColors = {0xFF2B3A67, 0xFFA8283C, 0xFF0E7C86},
               .brightness = Brightness::light,
               .seed = 0xFF2B3A67,
               .transitionMs = 750,
               .extras = kAll});
  r.push_back({.id = "candy",
               .liquid = spec(L::candy, 0xFFFF5FA2, 0xFF6CD4FF, 0xFFFFD93D, 7, 0.15, 0.9),
               .fxColors = {0xFFFF7EB6, 0xFF7CD3FF, 0xFFFFD93D, 0xFF7DE8B8, 0xFFB79CFF},
               .brightness = Brightness::light,
               .seed = 0xFFFF5FA2,
               .extras = {X::pulse, X::finisher},
               .pointerFx = "bubbles",
               .fx = events({"bubbles", "ringburst", "sprinkles", "ripple", "sparkle", "confetti",
                             "sparkle", "sprinkles", "confetti", "petals", "sparkle", "", "",
                             "bubbles", "ripple"})});
  r.push_back({.id = "cosmic",
               .liquid = spec(L::cosmic, 0xFF7A5CFF, 0xFF2FD0FF, 0xFFFFB6D9, 5, 0.2, 0.7),
               .fxColors = {0xFFB7A2FF, 0xFF7FE9FF, 0xFF6FF0C4, kWhite},
               .seed = 0xFF7A5CFF,
               .transitionMs = 750,
               .extras = kAll,
               .win = StageWinStyle::victory});
  r.push_back({.id = "holo",
               .liquid = spec(L::holo, 0xFF20E6FF, 0xFF3A1B6E, 0xFFFF35D8, 5, 0.17, 0.8),
               .fxColors = {0xFF20E6FF, 0xFFFF35D8, 0xFF7CF5D0},
               .seed = 0xFF00D5FF,
               .transitionMs = 750,
               .extras = kAll});
  // A blob count of 0 is given here and in the blueprint row; the other rows ask for four to
  // seven.
  r.push_back(
      {.id = "retro_handheld",
       .liquid = spec(L::retro, 0xFFD9E9B0, 0xFFBFD68E, 0xFF9E2B57, 0, 0.1, 0.5),
       .fxColors = {0xFF9E2B57, 0xFF1F5FA8, 0xFF0B6B4A, 0xFFB8330A},
       .brightness = Brightness::light,
       .seed = 0xFF9E2B57,
       .transitionMs = 750,
       .extras = kAll,
       .pointerFx = "sprinkles",
       .fx = events({"sprinkles", "confetti", "sparkle", "ripple", "ripple", "ringburst", "sparkle",
                     "confetti", "confetti", "ripple", "ripple", "", "", "", ""})});
  r.push_back({.id = "stained_glass",
               .liquid = spec(L::stained, 0xFFF2B33D, 0xFF74A9FF, 0xFFC9304F, 4, 0.15, 0.4),
               .fxColors = {0xFFC9304F, 0xFF2D63D6, 0xFF1F9E73, 0xFFE0A526, 0xFF7B3FC4},
               .transitionMs = 750,
               .extras = kAll,
               .fx = events({"ripple", "bloom", "bloom", "vapor", "ripple", "ringburst", "sparkle",
                             "ringburst", "bloom", "vapor", "vapor", "", "ripple", "", "ripple"})});
  r.push_back(
      {.id = "clay_felt",
       .liquid = spec(L::clay, 0xFF9C3A6B, 0xFF2F5F9E, 0xFFD9962B, 4, 0.14, 0.6),
       .fxColors = {0xFF9C3A6B, 0xFF2F5F9E, 0xFF0B6A66, 0xFFD9962B, 0xFFC73E22},
       .brightness = Brightness::light,
       .seed = 0xFF9C3A6B,
       .transitionMs = 850,
       .extras = {X::pulse, X::finisher},
       .fx = events({"ripple", "ringburst", "sprinkles", "ripple", "petals", "confetti", "petals",
                     "sprinkles", "confetti", "petals", "petals", "", "", "bubbles", "ripple"})});
  // The id must stay equal to BlueprintPack::kId, whose row() dereferences the lookup without a
  // null check. This is also the one row with a flow of 0.
  r.push_back({.id = "blueprint",
               .liquid = spec(L::blueprint, 0xFF8FE3FF, 0xFF0E3166, 0xFFFFD166, 0, 0.1, 0.0,
                              std::vector<Argb>{0xFF8FE3FF, 0xFFFFD166}),
               .fxColors = {0xFF8FE3FF, 0xFFFFD166, 0xFF6EF3A5, 0xFFEAF6FF},
               .extras = kAll,
               .win = StageWinStyle::victory,
               .fx = events({"ripple", "lineburst", "ringburst", "ripple", "ripple", "ringburst",
                             "ringburst", "lineburst", "fireworks", "drift", "ringburst", "ripple",
                             "", "needle", "ringburst"})});
  // The only row that names an effect for all fifteen events, and the one with the longest
  // transition written in this table.
  r.push_back(
      {.id = "sunset_synthwave",
       .liquid = spec(L::sunset, 0xFFFFB04D, 0xFF4B1659, 0xFFFF5FB0, 4, 0.14, 0.6),
       .fxColors = {0xFFFFB04D, 0xFFFF5FB0, 0xFFB98CFF, 0xFF46EBD2},
       .transitionMs = 1100,
       .extras = kAll,
       .win = StageWinStyle::victory,
       .trail = "sparkle",
       .fx = events({"ripple", "bloom", "bloom", "vapor", "drift", "ribbon", "sparkle", "ringburst",
                     "confetti", "drift", "vapor", "ripple", "ripple", "vapor", "ripple"})});
  r.push_back(
      {.id = "origami",
       .liquid = spec(L::origami, 0xFFC23B16, 0xFF3B3F9E, 0xFF0E7490, 4, 0.14, 0.5),
       .fxColors = {0xFFC23B16, 0xFF3B3F9E, 0xFF0E7490, 0xFFB7791F},
       .brightness = Brightness::light,
       .transitionMs = 760,
       .extras = kAll,
       .pointerFx = "sparkle",
       .fx = events({"sparkle", "confetti", "sparkle", "ripple", "ripple", "ringburst", "sparkle",
                     "confetti", "confetti", "drift", "drift", "", "", "", ""})});
  return r;
}

}  // namespace

const std::vector<PackRow>& packRows() {
  // A function-local static is built once, at the first call, even when several threads arrive
  // together. Being const, the vector never reallocates, which is what lets packRow() hand out
  // addresses of its elements.
  static const std::vector<PackRow> rows = buildRows();
  return rows;
}

// Compares ids exactly, case included, and returns the first match. The plain scan is enough for a
// table of thirteen rows. An unknown id gives null, so a caller with an id from outside must check
// the result.
const PackRow* packRow(std::string_view id) {
  for (const auto& r : packRows()) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// The default background, chosen by the row's liquid style alone; a pack with its own view
// overrides this, as the blueprint pack does. The parent, if there is one, owns the new widget.
QWidget* CataloguePack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new CalmBackdrop(ctx, row().liquid.style, parent);
}

const std::map<StageEvent, std::string>& CataloguePack::fx() const {
  // A reference into the shared table, not a copy. Events without an effect are absent from the
  // map, so look them up with find() or at() handled for a missing key.
  return row().fx;
}

std::optional<std::string_view> CataloguePack::pointerTrailFx() const {
  // An empty trail name means the pack has none, and callers get nullopt rather than an empty name
  // to look up. Otherwise the view refers to text that lives as long as the table.
  if (row().trail.empty()) return std::nullopt;
  return row().trail;
}

}  // namespace qv::stage
