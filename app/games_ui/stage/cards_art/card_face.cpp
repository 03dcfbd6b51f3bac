/*
 * Paints a card's face as a centred square tile with an icon in the middle and a small cue mark at
 * the upper left. The pack supplies the shape, palette and style, and the cue picks the tint, the
 * ink and the mark. FacePainter works out the geometry and draws from back to front, handing the
 * mark to paintCueMark, which takes just a centre and a half-size k and so needs nothing from the
 * tile.
 */
#include "games_ui/stage/cards_art/card_face.h"

#include <QPainterPath>
#include <algorithm>

#include "games_ui/stage/cards_art/art_common.h"
#include "games_ui/stage/cards_art/pack_icon.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

using namespace cards;

namespace {

// Decides both the square form of the mine mark and the flat stroke ends of the plus and the
// cross.
bool squareMarks(LiquidStyle s) {
  return s == LiquidStyle::retro || s == LiquidStyle::paper || s == LiquidStyle::neon ||
         s == LiquidStyle::holo || s == LiquidStyle::blueprint;
}

// Three styles keep a fixed rim whatever the cue; for the others the rim carries the cue's colour.
Argb rimOf(const Pack& pack, Argb cue) {
  switch (pack.style) {
    case LiquidStyle::stained:
      return kLead;
    case LiquidStyle::paper:
    case LiquidStyle::retro:
      return pack.palette->text;
    default:
      return cue;
  }
}

}  // namespace

void FacePainter::paint(QPainter& canvas, QSizeF size) const {
  const double s = std::min(size.width(), size.height());
  const QRectF r = QRectF((size.width() - s) / 2, (size.height() - s) / 2, s, s)
                       .adjusted(3.75, 3.75, -3.75, -3.75);
  // The inset takes 7.5 off the side, so a face under 19.5 draws nothing. Written as a negated >=,
  // the test also turns away a NaN size.
  if (!(std::min(r.width(), r.height()) >= 12)) return;
  const PackPalette& pal = *pack.palette;
  const bool dark = pal.dark();
  const Argb c = pack.cueColour(cue);
  const Argb fill = lerpArgb(pal.raised, c, dark ? 0.20 : 0.16);
  const LiquidLook look{.fill = fill,
                        .rimColor = rimOf(pack, c),
                        .accent = c,
                        .press = 0,
                        .alpha = 1,
                        .detail = false,
                        .good = pal.good,
                        .bad = pal.bad,
                        .top = lighten(fill, dark ? 0.06 : 0.35),
                        .elevated = false};
  paintLiquid(canvas, liquidPath(r, *pack.lang), r, *pack.lang, look);

  const Argb ink = pack.ink(cue);
  // The icon sits slightly low: on a tile 100 wide its box is 66 square, from 17 to 83 across but
  // from 19 to 85 down.
  const QPointF mid(r.center().x(), r.center().y() + 0.02 * r.height());
  const QRectF art(mid.x() - 0.33 * r.width(), mid.y() - 0.33 * r.height(), 0.66 * r.width(),
                   0.66 * r.height());
  paintPackIcon(canvas, pack.style, name, art, lighten(ink, 0.3), ink, pal, 1);
  // On a tile of 100 the centre is 17 in from both edges and k is 8.5. The widest mark, the round
  // halo of 1.2 k, reaches 10.2 and so stays within the tile's bounds.
  paintCueMark(canvas, pack, cue, {r.left() + 0.17 * r.width(), r.top() + 0.17 * r.height()},
               0.085 * std::min(r.width(), r.height()));
}

void paintCueMark(QPainter& canvas, const Pack& pack, PackCue cue, QPointF centre, double k) {
  if (cue == PackCue::neutral) return;
  const QColor m = qcolor(pack.ink(cue));
  const QColor halo = qcolor(pack.palette->raised, 0.9);
  const bool square = squareMarks(pack.style);
  const bool aliased = pack.style == LiquidStyle::retro;
  // Read before any change, since both lambdas derive their setting from the caller's.
  // Anti-aliasing the caller has switched off is therefore not switched on here.
  const bool antialiased = canvas.testRenderHint(QPainter::Antialiasing);
  const double x = centre.x(), y = centre.y();
  canvas.save();
  // The halo keeps the canvas's anti-aliasing; the mark itself is aliased
  // on retro.
  const auto inMark = [&] {
    canvas.setRenderHint(QPainter::Antialiasing, antialiased && !aliased);
  };
  const auto inHalo = [&] { canvas.setRenderHint(QPainter::Antialiasing, antialiased); };
  // The 1.6 floor keeps strokes visible on small cards: k = 8.5 gives 3.83, but k = 3 would give
  // 1.35 and is raised.
  const QPen stroke(QBrush(m), std::max(0.45 * k, 1.6), Qt::SolidLine,
                    square ? Qt::FlatCap : Qt::RoundCap);
  switch (cue) {
    case PackCue::mine:
      canvas.setPen(Qt::NoPen);
      // The halo goes down first and the smaller mark covers its middle, leaving a ring of 0.25 k
      // around a square or 0.4 k around a circle.
      inHalo();
      canvas.setBrush(halo);
      if (square)
        canvas.drawRect(QRectF(x - 0.85 * k, y - 0.85 * k, 1.7 * k, 1.7 * k));
      else
        canvas.drawEllipse(centre, 1.2 * k, 1.2 * k);
      inMark();
      canvas.setBrush(m);
      if (square)
        canvas.drawRect(QRectF(x - 0.6 * k, y - 0.6 * k, 1.2 * k, 1.2 * k));
      else
        canvas.drawEllipse(centre, 0.8 * k, 0.8 * k);
      break;
    case PackCue::opp: {
      QPainterPath diamond = windingPath();
      diamond.moveTo(x, y - 1.1 * k);
      diamond.lineTo(x + 1.1 * k, y);
      diamond.lineTo(x, y + 1.1 * k);
      diamond.lineTo(x - 1.1 * k, y);
      diamond.closeSubpath();
      inMark();
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(m);
      canvas.drawPath(diamond);
      // Here the halo comes after the mark, as a one-unit outline centred on the diamond's edge,
      // so half of it lies over the fill. Drawn first, that inner half would be hidden.
      inHalo();
      canvas.setPen(QPen(QBrush(halo), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawPath(diamond);
      break;
    }
    case PackCue::good:
      inMark();
      canvas.setPen(stroke);
      canvas.drawLine(QPointF(x - k, y), QPointF(x + k, y));
      canvas.drawLine(QPointF(x, y - k), QPointF(x, y + k));
      break;
    case PackCue::bad:
      inMark();
      canvas.setPen(stroke);
      // The diagonal arms reach 0.8 k along each axis, about 1.13 k in length, which keeps the
      // cross close in size to the plus with its arms of k.
      canvas.drawLine(QPointF(x - 0.8 * k, y - 0.8 * k), QPointF(x + 0.8 * k, y + 0.8 * k));
      canvas.drawLine(QPointF(x + 0.8 * k, y - 0.8 * k), QPointF(x - 0.8 * k, y + 0.8 * k));
      break;
    case PackCue::neutral:
      break;
  }
  // Gives the caller back its pen, brush and anti-aliasing hint, so the switch's cases must break
  // rather than return.
  canvas.restore();
}

}  // namespace qv::stage
