/*
 * Checks how a pack palette becomes a game theme. themeOf runs liquidTheme on a default theme for
 * one style, borderOf gets the LiquidBorder out of a control's shape, and the tests compare its
 * look with colours worked out from the same palette. Buttons give a shape for a control state,
 * while card, chip, dialog and list tile hold a single one. The last test leaves the theme aside
 * and paints a border directly to check its inset and its copy.
 */
#include <gtest/gtest.h>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_border.h"
#include "games_ui/stage/liquid/ui/liquid_theme.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using S = LiquidStyle;

// The theme hands out shapes by their base type, so the concrete border is recovered with a
// dynamic_cast; a shape of another kind gives null and a recorded failure.
const LiquidBorder& borderOf(const ShapePtr& shape) {
  const auto* b = dynamic_cast<const LiquidBorder*>(shape.get());
  EXPECT_NE(b, nullptr);
  return *b;
}

GameTheme themeOf(S style) {
  return liquidTheme(GameTheme{}, LiquidSpec{.style = style});
}

// Collects four fixed looks and four buttons in three states, 4 + 4 × 3 = 16. Looks are copied
// into the vector, so they do not depend on the shapes they came from.
std::vector<LiquidLook> allLooks(const GameTheme& t) {
  const GameControlTheme& c = *t.controls;
  std::vector<LiquidLook> looks = {borderOf(c.card->shape).look(), borderOf(c.chip->shape).look(),
                                   borderOf(c.dialog->shape).look(),
                                   borderOf(c.listTile->shape).look()};
  for (const auto* b : {&c.filledButton, &c.elevatedButton, &c.outlinedButton, &c.textButton})
    for (ControlState s :
         {ControlState{}, ControlState{.pressed = true}, ControlState{.disabled = true}})
      looks.push_back(borderOf((*b)->shape(s)).look());
  return looks;
}

TEST(LiquidTheme, StainedLeadLineRimsEverything) {
  const GameTheme t = themeOf(S::stained);
  // This covers pressed and disabled buttons too, states in which glass, checked below, changes
  // its rim colour.
  for (const LiquidLook& look : allLooks(t)) EXPECT_EQ(look.rimColor, 0xFF07050Du);
  const PackPalette& p = PackPalette::of(S::stained);
  // At rest the fill lies 32 % of the way from surface to primary, twice the share of neon below;
  // pressing takes it to half.
  EXPECT_EQ(borderOf(t.controls->outlinedButton->shape({})).look().fill,
            lerpArgb(p.surface, p.primary, 0.32));
  EXPECT_EQ(borderOf(t.controls->textButton->shape({.pressed = true})).look().fill,
            lerpArgb(p.surface, p.primary, 0.5));
  // Elsewhere the tint is 0.16.
  const PackPalette& n = PackPalette::of(S::neon);
  const GameTheme neon = themeOf(S::neon);
  EXPECT_EQ(borderOf(neon.controls->outlinedButton->shape({})).look().fill,
            lerpArgb(n.surface, n.primary, 0.16));
}

TEST(LiquidTheme, ButtonShapesPerState) {
  const PackPalette& p = PackPalette::of(S::glass);
  const GameTheme theme = themeOf(S::glass);
  // c refers into theme, which is therefore kept as a local for the whole test.
  const GameControlTheme& c = *theme.controls;
  const LiquidBorder& pressed = borderOf(c.filledButton->shape({.pressed = true}));
  // The primary is darkened first and the top colour is then lightened from that darker base, so a
  // pressed button is nearly flat: 0.04 against 0.22 at rest.
  const Argb base = darken(p.primary, 0.14);
  EXPECT_EQ(pressed.look().fill, base);
  EXPECT_EQ(pressed.look().top, lighten(base, 0.04));
  EXPECT_EQ(pressed.look().rimColor, lighten(p.primary, 0.45));
  EXPECT_TRUE(pressed.fill());
  const LiquidLook rest = borderOf(c.elevatedButton->shape({})).look();
  EXPECT_EQ(rest.top, lighten(p.primary, 0.22));
  // A disabled button loses its top colour and fades towards the surface, keeping 22 % of the
  // primary.
  const LiquidLook off = borderOf(c.filledButton->shape({.disabled = true})).look();
  EXPECT_TRUE(off.disabled);
  EXPECT_DOUBLE_EQ(off.alpha, 0.8);
  EXPECT_FALSE(off.top.has_value());
  EXPECT_EQ(off.fill, lerpArgb(p.surface, p.primary, 0.22));
  // The tinted buttons fade further: alpha drops from 0.94 to 0.6, and the rim goes 60 % of the
  // way to the surface colour.
  const LiquidLook tintedOff = borderOf(c.textButton->shape({.disabled = true})).look();
  EXPECT_DOUBLE_EQ(tintedOff.alpha, 0.6);
  EXPECT_EQ(tintedOff.rimColor, lerpArgb(p.primary, p.surface, 0.6));
  EXPECT_DOUBLE_EQ(borderOf(c.textButton->shape({})).look().alpha, 0.94);
  // These values are the same for the four kinds. The background stays transparent because the
  // fill colour is carried by the border's look.
  for (const auto* b : {&c.filledButton, &c.elevatedButton, &c.outlinedButton, &c.textButton}) {
    EXPECT_EQ((*b)->minWidth, 44);
    EXPECT_EQ((*b)->overlay, withAlpha(p.primary, 0.1));
    EXPECT_EQ((*b)->background, kTransparent);
    EXPECT_EQ((*b)->disabledForeground, withAlpha(p.text, 0.5));
  }
  EXPECT_EQ(c.filledButton->foreground, p.onPrimary);
  EXPECT_EQ(c.outlinedButton->foreground, p.text);
}

TEST(LiquidTheme, RimsColoursAndFixedLooks) {
  struct Case {
    S style;
    Argb rim;
  } cases[] = {
      {S::cosmic, 0xFF7FE9FF},
      {S::neon, PackPalette::of(S::neon).primary},
      {S::retro, PackPalette::of(S::retro).text},
      {S::candy, lerpArgb(PackPalette::of(S::candy).primary, kWhite, 0.5)},
      {S::paper, lerpArgb(PackPalette::of(S::paper).text, PackPalette::of(S::paper).surface, 0.35)},
  };
  // The card's rim stands for the style's rule: a fixed colour for cosmic, a palette entry for
  // neon and retro, and a mixture for candy, halfway to white, and paper, 35 % from text towards
  // surface.
  for (const auto& c : cases) {
    const GameTheme t = themeOf(c.style);
    EXPECT_EQ(borderOf(t.controls->card->shape).look().rimColor, c.rim) << int(c.style);
  }

  const PackPalette& p = PackPalette::of(S::ink);
  const GameTheme t = themeOf(S::ink);
  EXPECT_EQ(t.scheme, schemeOf(p));
  EXPECT_EQ(t.text.colour, p.text);
  const GameControlTheme& c = *t.controls;
  EXPECT_EQ(c.pageBackground, kTransparent);
  EXPECT_EQ(c.canvas, p.surface);
  EXPECT_EQ(c.divider, schemeOf(p).outlineVariant);
  const LiquidBorder& card = borderOf(c.card->shape);
  EXPECT_EQ(card.look().top, lighten(p.raised, 0.18));
  // The card's border draws no body of its own, unlike that of the filled button.
  EXPECT_FALSE(card.fill());
  // Compared by address, since the border refers to the style's shared LiquidLang and not to a
  // copy.
  EXPECT_EQ(&card.lang(), &LiquidLang::of(S::ink));
  EXPECT_FALSE(borderOf(c.dialog->shape).look().top.has_value());
  EXPECT_EQ(borderOf(c.chip->shape).look().fill, lerpArgb(p.surface, p.raised, 0.6));
  EXPECT_EQ(c.chip->selected, lerpArgb(p.surface, p.primary, 0.28));
  EXPECT_EQ(c.chip->disabled, lerpArgb(p.surface, p.background, 0.3));
  EXPECT_EQ(c.listTile->tile, lerpArgb(p.surface, p.raised, 0.5));
}

TEST(LiquidBorder, PaintsInsideTheInsetAndCopiesWhole) {
  LiquidLook look{.fill = 0xFF202020, .rimColor = 0xFFFF0000};
  const LiquidBorder border(LiquidLang::of(S::neon), look, true);
  EXPECT_EQ(border.inset(), 5.5);
  QPainterPath outer;
  border.outerPath(outer, QRectF(0, 0, 100, 50));
  // 5.5 comes off each side: 100 - 11 = 89 and 50 - 11 = 39.
  EXPECT_EQ(outer.boundingRect(), QRectF(5.5, 5.5, 89, 39));
  testing::RecordingDevice device;
  {
    QPainter p(&device);
    border.paint(p, QRectF(0, 0, 100, 50));
    border.paint(p, QRectF(0, 0, 0, 0));
    border.paint(p, QRectF(0, 0, 10, 30));  // no room inside
  }
  ASSERT_FALSE(device.ops().empty());
  // A shadow is moved right and down, so it can leave the inset rect at the bottom. The second
  // condition admits it by its left edge, for instance 5.5 + 1.5 = 7.
  for (const auto& op : device.ops())
    EXPECT_TRUE(QRectF(5.5, 5.5, 89, 39).contains(op.path.boundingRect()) ||
                op.path.boundingRect().left() > 5.5);
  // copy() hands back the base type, so the cast and the checks show that the border kept its
  // kind, look, fill flag and language.
  const auto copy = border.copy();
  const auto& c = dynamic_cast<const LiquidBorder&>(*copy);
  EXPECT_EQ(c.look(), look);
  EXPECT_TRUE(c.fill());
  EXPECT_EQ(&c.lang(), &LiquidLang::of(S::neon));
}

}  // namespace
}  // namespace qv::stage
