/*
 * Keeps the process-wide registry of style packs and their art, and supplies the default answers
 * packs inherit. Lookups fall back instead of failing: a pack that is unlisted or not installed
 * resolves to flat, and a liquid style without art gets the default art. Catalogue packs answer
 * from one traits table keyed by their id, and flat gets its background from a builder function
 * registered at run time.
 */
#include "games_ui/stage/style/style_packs.h"

#include <algorithm>
#include <map>
#include <string>

namespace qv::stage {

namespace {

// Owns the installed packs and art. The transparent comparator lets resolve search by string_view
// without building a string.
struct Registry {
  FlatStylePack flat;
  std::map<std::string, std::unique_ptr<StylePack>, std::less<>> packs;
  std::map<LiquidStyle, std::unique_ptr<PackArt>> art;
};

// Built on first use, so code that installs packs during static initialisation finds it ready.
Registry& registry() {
  static Registry r;
  return r;
}

FlatStylePack::BackgroundBuilder& flatBuilder() {
  static FlatStylePack::BackgroundBuilder builder = nullptr;
  return builder;
}

const PackArt& defaultArt() {
  static const PackArt art;
  return art;
}

// The member defaults equal StylePack's own answers, so a table row names only what differs.
// Change them together, or a catalogue pack without a row value drifts from the base class.
struct PackTraits {
  std::string_view id;
  Brightness brightness = Brightness::dark;
  std::string_view pointerFx = "ripple";
  std::string_view trail;  // empty: none
  TurnVariant turn = TurnVariant::classic;
  std::set<TurnExtra> extras;
  StageWinStyle win = StageWinStyle::youWin;
  int transitionMs = 750;
};

// Returns a reference into static storage. An id without a row gets the plain defaults, not an
// error.
const PackTraits& traitsOf(std::string_view id) {
  using X = TurnExtra;
  static const std::vector<PackTraits> kTraits = {
      {.id = "neon", .trail = "trail", .win = StageWinStyle::ko},
      {.id = "glass", .extras = {X::intro, X::finisher}},
      {.id = "paper", .transitionMs = 800},
      {.id = "ink"},
      {.id = "candy", .pointerFx = "bubbles"},
      {.id = "cosmic"},
      {.id = "holo"},
      {.id = "retro_handheld", .brightness = Brightness::light, .pointerFx = "sprinkles"},
      {.id = "stained_glass", .extras = {X::intro, X::pulse, X::finisher}},
      {.id = "clay_felt", .extras = {X::pulse, X::finisher}, .transitionMs = 850},
      {.id = "blueprint"},
      {.id = "sunset_synthwave",
       .trail = "sparkle",
       .turn = TurnVariant::duel,
       .extras = {X::intro, X::pulse, X::finisher},
       .win = StageWinStyle::victory,
       .transitionMs = 1100},
      {.id = "origami", .transitionMs = 760},
  };
  static const PackTraits kNone{};
  for (const auto& t : kTraits) {
    if (t.id == id) return t;
  }
  return kNone;
}

}  // namespace

// Replaces only the colour scheme; the rest of the given theme carries over. The scheme is
// generated for the pack's own brightness.
GameTheme StylePack::themeFor(const GameTheme& theme) const {
  const auto s = seed();
  if (!s) return theme;
  return theme.withScheme(GameTheme::fromSeed(*s, brightness()).scheme);
}

QWidget* StylePack::buildBackground(QWidget*, const StageBuildCtx&) const {
  return nullptr;
}

const std::map<StageEvent, std::string>& StylePack::fx() const {
  static const std::map<StageEvent, std::string> kEmpty;
  return kEmpty;
}

std::optional<FxRecipe> StylePack::fxRecipe(std::string_view, const StageFxCtx&) const {
  return std::nullopt;
}

QWidget* StylePack::turnTransition(QWidget*, const StageTurnSpec&, double) const {
  return nullptr;
}

// Gives null, meaning no background, until the view layer has registered a builder.
QWidget* FlatStylePack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  const auto builder = flatBuilder();
  return builder ? builder(parent, ctx) : nullptr;
}

void FlatStylePack::setBackgroundBuilder(BackgroundBuilder builder) noexcept {
  flatBuilder() = builder;
}

Brightness CatalogPack::brightness() const {
  return traitsOf(id_).brightness;
}
std::string_view CatalogPack::pointerFx() const {
  return traitsOf(id_).pointerFx;
}
// The table marks a missing trail with empty text, which is turned into nullopt here so that
// callers never see an empty effect name.
std::optional<std::string_view> CatalogPack::pointerTrailFx() const {
  const auto t = traitsOf(id_).trail;
  if (t.empty()) return std::nullopt;
  return t;
}
TurnVariant CatalogPack::turnDefault() const {
  return traitsOf(id_).turn;
}
std::set<TurnExtra> CatalogPack::extrasDefault() const {
  return traitsOf(id_).extras;
}
StageWinStyle CatalogPack::winStyle() const {
  return traitsOf(id_).win;
}
int CatalogPack::turnTransitionDurationMs() const {
  return traitsOf(id_).transitionMs;
}

bool StylePacks::isPackId(std::string_view id) noexcept {
  return std::find(kIds.begin(), kIds.end(), id) != kIds.end();
}

const StylePack& StylePacks::flat() {
  return registry().flat;
}

// A listed id whose pack is not installed yet also ends at flat. The reference stays valid until
// the same id is installed again or the registry is reset, since both destroy the old pack.
const StylePack& StylePacks::resolve(std::string_view id) {
  if (id == "flat" || !isPackId(id)) return flat();
  auto& packs = registry().packs;
  const auto it = packs.find(id);
  return it == packs.end() ? flat() : *it->second;
}

const StylePack& StylePacks::resolve(const std::string* id) {
  return id == nullptr ? flat() : resolve(std::string_view(*id));
}

// Every check runs before the registry is touched, so a refusal leaves it as it was. Art is filed
// by liquid style, not by pack id: a later pack with the same style and its own art replaces the
// earlier art, and one without art leaves it in place.
bool StylePacks::install(std::unique_ptr<StylePack> pack, std::unique_ptr<PackArt> art) {
  if (!pack) return false;
  const std::string id(pack->id());
  if (id == "flat" || !isPackId(id)) return false;
  const auto liquid = pack->liquid();
  if (art && !liquid) return false;
  auto& r = registry();
  if (art) r.art[liquid->style] = std::move(art);
  r.packs[id] = std::move(pack);
  return true;
}

// The registered flat background builder stays, as it lives outside the registry.
void StylePacks::resetForTest() {
  registry().packs.clear();
  registry().art.clear();
}

const PackArt& packArtFor(LiquidStyle style) {
  const auto& art = registry().art;
  const auto it = art.find(style);
  return it == art.end() ? defaultArt() : *it->second;
}

// Unlike packArtFor, tells the caller with null that nothing is installed for the style.
const PackArt* installedArtFor(LiquidStyle style) {
  const auto& art = registry().art;
  const auto it = art.find(style);
  return it == art.end() ? nullptr : it->second.get();
}

const PackArt& packArtFor(const LiquidStyle* style) {
  return style == nullptr ? defaultArt() : packArtFor(*style);
}

}  // namespace qv::stage
