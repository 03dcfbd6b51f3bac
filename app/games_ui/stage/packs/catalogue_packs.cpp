/*
 * Builds pack themes by replacing the colour scheme of a base theme, so what a rule leaves alone
 * comes from that base. Some rules grow a scheme from a seed colour and then overwrite single
 * roles, some convert a fixed palette, and some hand the base on to StylePack::themeFor. Candy
 * goes further and also changes text weights and control shapes. No rule keeps state or changes
 * the base it is given.
 */
#include "games_ui/stage/packs/catalogue_packs.h"

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/pack_shapes.h"

namespace qv::stage {

namespace {

GameColorScheme seeded(Brightness b, Argb seed) {
  return GameTheme::fromSeed(seed, b).scheme;
}

GameTheme candyTheme(const GameTheme& base) {
  GameColorScheme s = seeded(Brightness::light, 0xFFFF5FA2);
  // Role overrides have to follow the seeding, which fills the whole scheme and would wipe them
  // out.
  s.surface = 0xFFFFF4FA;
  GameTheme t = base.withScheme(s);
  t.text.weights = {.headlineLarge = 800,
                    .headlineMedium = 800,
                    .titleLarge = 700,
                    .titleMedium = 700,
                    .labelLarge = 700};
  // Controls sit behind a shared pointer, so the changes go into a copy; writing through the
  // pointer would alter the base theme as well. A base without controls gets a new set.
  auto c = base.controls ? std::make_shared<GameControlTheme>(*base.controls)
                         : std::make_shared<GameControlTheme>();
  const auto rounded = std::make_shared<const RoundedShape>(26.0);
  c->card = CardTheme{0xC8FFFFFF, rounded, 0.0};
  // Dialog settings of the base survive except for the shape, while the card theme above is
  // replaced whole.
  DialogTheme dialog = c->dialog.value_or(DialogTheme{});
  dialog.shape = rounded;
  c->dialog = dialog;
  const ShapePtr stadium = std::make_shared<const RoundedShape>(-1.0);
  // The lambda captures the pointer by value, which keeps the shape alive for as long as a button
  // theme holds the function. It ignores the control state.
  const StateShape shape = [stadium](ControlState) { return stadium; };
  for (auto* b : {&c->filledButton, &c->elevatedButton, &c->outlinedButton}) {
    ButtonTheme button = b->value_or(ButtonTheme{});
    button.shape = shape;
    *b = std::move(button);
  }
  t.controls = std::move(c);
  return t;
}

}  // namespace

// The static constant lives as long as the program, so callers may keep the reference.
const PackPalette& blueprintThemePalette() {
  static constexpr PackPalette p{0xFF0A2347, 0xFF0E3166, 0xFF123A74, 0xFF18478A,
                                 0xFF8FE3FF, 0xFF03203F, 0xFFFFD166, 0xFF2A1D00,
                                 0xFF6EF3A5, 0xFFFFA088, 0xFFEAF6FF};
  return p;
}

const PackPalette& sunsetThemePalette() {
  static constexpr PackPalette p{0xFF1A0B3D, 0xFF4B1659, 0xFF2B1458, 0xFF3B1D6E,
                                 0xFFFFB04D, 0xFF2A0E1F, 0xFFFF5FB0, 0xFF2A0720,
                                 0xFF46EBD2, 0xFFFF7A66, 0xFFFFF0F8};
  return p;
}

GameTheme NeonFighterPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = seeded(Brightness::dark, 0xFF00E5FF);
  s.surface = 0xFF0A0F24;
  s.primary = 0xFF00E5FF;
  s.onPrimary = 0xFF00212A;
  s.secondary = 0xFFFF2BD6;
  return base.withScheme(s);
}

GameTheme LiquidGlassPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = seeded(Brightness::dark, 0xFF6C7BFF);
  s.surface = 0xFF111430;
  return base.withScheme(s);
}

GameTheme PaperCraftPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = seeded(Brightness::light, 0xFFE8704A);
  s.surface = 0xFFFBF3E4;
  return base.withScheme(s);
}

GameTheme InkBrushPack::themeFor(const GameTheme& base) const {
  return StylePack::themeFor(base);
}

GameTheme CandyJellyPack::themeFor(const GameTheme& base) const {
  return candyTheme(base);
}

GameTheme CosmicStormPack::themeFor(const GameTheme& base) const {
  return StylePack::themeFor(base);
}

GameTheme HoloWireframePack::themeFor(const GameTheme& base) const {
  return StylePack::themeFor(base);
}

GameTheme StainedGlassPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = seeded(Brightness::dark, 0xFFF2B33D);
  s.surface = 0xFF1A1233;
  return base.withScheme(s);
}

GameTheme BlueprintPack::themeFor(const GameTheme& base) const {
  return base.withScheme(schemeOf(blueprintThemePalette()));
}

GameTheme SunsetSynthwavePack::themeFor(const GameTheme& base) const {
  return base.withScheme(schemeOf(sunsetThemePalette()));
}

GameTheme OrigamiPack::themeFor(const GameTheme& base) const {
  GameColorScheme s = seeded(Brightness::light, 0xFFC23B16);
  s.surface = 0xFFFFFCF6;
  s.onSurface = 0xFF2B2430;
  s.primary = 0xFFC23B16;
  s.onPrimary = kWhite;
  s.secondary = 0xFF3B3F9E;
  s.onSecondary = kWhite;
  return base.withScheme(s);
}

}  // namespace qv::stage
