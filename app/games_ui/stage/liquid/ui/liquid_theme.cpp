/*
 * Derives a stage theme from a base theme by swapping in one style's palette colours and shapes.
 * liquidTheme copies the base, makes one Looks for the style and reads every colour from its
 * palette. Looks turns a few colour choices into a LiquidLook and wraps that in a LiquidBorder.
 * Card, dialog, chip and list tile shapes are built once, while button shapes are callbacks that
 * build a border from the ControlState they are given.
 */
#include "games_ui/stage/liquid/ui/liquid_theme.h"

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_border.h"

namespace qv::stage {

namespace {

constexpr Argb kLeadLine = 0xFF07050D;

Argb rimOf(LiquidStyle style, const PackPalette& p) {
  switch (style) {
    case LiquidStyle::stained:
      return kLeadLine;
    case LiquidStyle::paper:
      return lerpArgb(p.text, p.surface, 0.35);
    case LiquidStyle::origami:
      return lerpArgb(p.text, p.surface, 0.4);
    case LiquidStyle::candy:
      return lerpArgb(p.primary, kWhite, 0.5);
    case LiquidStyle::retro:
      return p.text;
    case LiquidStyle::clay:
      return lerpArgb(p.primary, p.surface, 0.35);
    case LiquidStyle::cosmic:
      return p.secondary;
    default:
      return p.primary;
  }
}

struct LookArgs {
  // Left unset, fill becomes the palette's raised colour and rimColor the style's own rim, while
  // top is passed on empty. Designated initialisers must follow this declaration order, so moving
  // a field breaks the calls below.
  std::optional<Argb> fill, rimColor, top;
  double press = 0;
  bool disabled = false;
  double alpha = 1;
  bool elevated = true;
};

class Looks {
 public:
  Looks(LiquidStyle style)
      : style_(style), lang_(LiquidLang::of(style)), p_(PackPalette::of(style)) {
    rim_ = rimOf(style, p_);
  }

  LiquidLook look(const LookArgs& a) const {
    LiquidLook l;
    l.fill = a.fill.value_or(p_.raised);
    // The stained style's lead line rims every surface.
    l.rimColor = style_ == LiquidStyle::stained ? kLeadLine : a.rimColor.value_or(rim_);
    l.accent = p_.secondary;
    l.press = a.press;
    l.disabled = a.disabled;
    l.alpha = a.alpha;
    l.good = p_.good;
    l.bad = p_.bad;
    l.top = a.top;
    l.elevated = a.elevated;
    return l;
  }
  ShapePtr border(const LiquidLook& look, bool fill = false) const {
    return std::make_shared<LiquidBorder>(lang_, look, fill);
  }

  // Disabled is tested first, so it wins over pressed. The rim derives from primary rather than
  // the darkened base, so pressing changes only the fill and the top.
  ShapePtr solid(ControlState s) const {
    if (s.disabled) {
      return border(look({.fill = lerpArgb(p_.surface, p_.primary, 0.22),
                          .rimColor = lerpArgb(p_.primary, p_.surface, 0.6),
                          .disabled = true,
                          .alpha = 0.8}),
                    true);
    }
    const Argb base = s.pressed ? darken(p_.primary, 0.14) : p_.primary;
    return border(look({.fill = base,
                        .rimColor = lighten(p_.primary, 0.45),
                        .top = lighten(base, s.pressed ? 0.04 : 0.22)}),
                  true);
  }
  ShapePtr tinted(ControlState s) const {
    // Pressed outranks the style: 0.5 everywhere, otherwise 0.32 for stained and 0.16 for the
    // rest. Disabled plays no part here, so a control both disabled and pressed still mixes at
    // 0.5.
    const double k = s.pressed ? 0.5 : (style_ == LiquidStyle::stained ? 0.32 : 0.16);
    const Argb fill = lerpArgb(p_.surface, p_.primary, k);
    return border(look({.fill = fill,
                        .rimColor = s.disabled ? lerpArgb(p_.primary, p_.surface, 0.6) : p_.primary,
                        .top = lerpArgb(fill, p_.raised, 0.5),
                        .disabled = s.disabled,
                        .alpha = s.disabled ? 0.6 : 0.94}),
                  true);
  }

  Argb rim() const { return rim_; }
  const PackPalette& palette() const { return p_; }

 private:
  LiquidStyle style_;
  // Both are references, so the objects behind them must outlive this one, which the button
  // callbacks keep alive.
  const LiquidLang& lang_;
  const PackPalette& p_;
  Argb rim_;
};

ButtonTheme button(const std::optional<ButtonTheme>& from, StateShape shape, Argb foreground,
                   Argb disabledForeground, Argb primary) {
  // Fields not assigned below keep the base button's values, or the defaults when there was none.
  ButtonTheme b = from.value_or(ButtonTheme{});
  b.shape = std::move(shape);
  b.foreground = foreground;
  b.disabledForeground = disabledForeground;
  b.background = kTransparent;
  b.surfaceTint = kTransparent;
  b.shadow = kTransparent;
  b.elevation = 0;
  b.overlay = withAlpha(primary, 0.1);
  b.minWidth = 44;
  b.minHeight = 44;
  return b;
}

}  // namespace

GameTheme liquidTheme(const GameTheme& base, const LiquidSpec& spec) {
  const auto looks = std::make_shared<const Looks>(spec.style);
  const PackPalette& p = looks->palette();
  const GameColorScheme scheme = schemeOf(p);

  GameTheme out = base;
  out.scheme = scheme;
  out.text.colour = p.text;

  // A new object, because out still shares the base's controls after the copy and writing through
  // that pointer would change the base theme too.
  auto c = base.controls ? std::make_shared<GameControlTheme>(*base.controls)
                         : std::make_shared<GameControlTheme>();
  c->pageBackground = kTransparent;
  c->canvas = p.surface;
  c->divider = *scheme.outlineVariant;
  c->icon = p.text;
  c->displayText = p.text;

  const Argb chipFill = lerpArgb(p.surface, p.raised, 0.6);
  const ShapePtr chipBorder =
      looks->border(looks->look({.fill = chipFill, .rimColor = looks->rim(), .top = p.raised}));
  c->card = CardTheme{
      p.raised, looks->border(looks->look({.fill = p.raised, .top = lighten(p.raised, 0.18)}))};
  c->dialog = DialogTheme{looks->border(looks->look({.fill = p.raised})), p.raised, kTransparent};
  // Filled by position: swapping two of these colours would still compile.
  c->chip = ChipTheme{chipFill,
                      lerpArgb(p.surface, p.primary, 0.28),
                      lerpArgb(p.surface, p.background, 0.3),
                      p.primary,
                      p.text,
                      p.text,
                      chipBorder};
  // Shares the chip's shape object, so a change to chipBorder alters both.
  c->listTile = ListTileTheme{chipBorder, p.text, p.text, lerpArgb(p.surface, p.raised, 0.5)};

  // Captures the shared pointer by value, since the theme calls this after liquidTheme has
  // returned.
  const StateShape solid = [looks](ControlState s) { return looks->solid(s); };
  const StateShape tinted = [looks](ControlState s) { return looks->tinted(s); };
  const Argb faded = withAlpha(p.text, 0.5);
  const auto* from = base.controls.get();
  c->filledButton =
      button(from ? from->filledButton : std::nullopt, solid, p.onPrimary, faded, p.primary);
  c->elevatedButton =
      button(from ? from->elevatedButton : std::nullopt, solid, p.onPrimary, faded, p.primary);
  c->outlinedButton =
      button(from ? from->outlinedButton : std::nullopt, tinted, p.text, faded, p.primary);
  c->textButton = button(from ? from->textButton : std::nullopt, tinted, p.text, faded, p.primary);
  out.controls = std::move(c);
  return out;
}

}  // namespace qv::stage
