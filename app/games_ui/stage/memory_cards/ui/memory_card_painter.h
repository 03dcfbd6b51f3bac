// One side of a memory card, back or face, in the look of a liquid style:
// the body in the style's shape, then the face glyph with its decoration,
// the match or mismatch badge and the match pop, or the back's motif. The
// neon, glass, paper and candy looks are drawn here; the others through
// their pack art's card hooks.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include <string>
#include <vector>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct MemoryCardPainter {
  static constexpr double kInset = 5.5;
  static constexpr double kMinSide = 8;
  static constexpr int kPopMs = 700;

  LiquidStyle style = LiquidStyle::glass;
  const PackPalette* palette = &PackPalette::of(LiquidStyle::glass);
  const LiquidLang* lang = &LiquidLang::of(LiquidStyle::glass);
  bool front = false;
  std::string face = "heart";
  int faceIndex = 0;
  MemoryCardState state = MemoryCardState::down;
  double pop = 0;  // the pop's progress; drawn while strictly inside 0..1
  bool full = false;
  double motionScale = 1;  // the placement intensity's, held to 0.45..1.2

  static MemoryCardPainter of(LiquidStyle style, bool front, std::string face,
                              MemoryCardState state, double pop, bool full, double motionScale);

  // The base is everything but the pop, which a card draws over its kept
  // picture on each of the pop's ticks.
  enum class Layers { all, base, pop };
  void paint(QPainter& canvas, QSizeF size, Layers layers = Layers::all) const;
  bool popping() const noexcept {
    return front && state == MemoryCardState::matched && pop > 0 && pop < 1;
  }
  // Against the painter drawn before; the pop's progress repaints on its
  // own ticks.
  bool shouldRepaint(const MemoryCardPainter& old) const noexcept;

  // The two colours of the face.
  std::pair<Argb, Argb> pair() const;
  // Particles of the pop for this look and intensity.
  static int popCount(LiquidStyle style, double motionScale) noexcept;
  // Centres of the pop's particles at progress v inside a card of side s
  // centred at the origin; the same for the same face every time.
  std::vector<QPointF> popPoints(double s, double v) const;
};

}  // namespace qv::stage
