/*
 * Paints a die face as loose pips, each built by stacking a few simple shapes in the pack's style.
 * Painting fits a centred square, turns the face's table of fractional centres into canvas
 * positions, draws each pip, then lays the badge over them. Within a pip the order of the shapes
 * is the look: halos and shadows go first, highlights and outlines last. The painter's state is
 * saved and restored around each stage, so pens, brushes and hints don't leak to the caller.
 */
#include "games_ui/stage/cards_art/die_painter.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <span>

#include "games_ui/stage/cards_art/art_common.h"
#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

using namespace cards;

namespace {

using P = QPointF;
constexpr P kFace1[] = {{0.5, 0.5}};
constexpr P kFace2[] = {{0.3, 0.3}, {0.7, 0.7}};
constexpr P kFace3[] = {{0.28, 0.28}, {0.5, 0.5}, {0.72, 0.72}};
constexpr P kFace4[] = {{0.3, 0.3}, {0.7, 0.3}, {0.3, 0.7}, {0.7, 0.7}};
constexpr P kFace5[] = {{0.28, 0.28}, {0.72, 0.28}, {0.5, 0.5}, {0.28, 0.72}, {0.72, 0.72}};
constexpr P kFace6[] = {{0.3, 0.26}, {0.7, 0.26}, {0.3, 0.5}, {0.7, 0.5}, {0.3, 0.74}, {0.7, 0.74}};
// Indexed by face - 1; spans let the rows differ in length. Centres are fractions of the square
// with y downward, so {0.3, 0.7} lies at the lower left.
constexpr std::span<const P> kFaces[] = {kFace1, kFace2, kFace3, kFace4, kFace5, kFace6};

// Sets both pen and brush, as ring() does, so the two can be mixed in any order; a caller drawing
// its own shape afterwards must set both again.
void disc(QPainter& canvas, QPointF c, double r, const QBrush& brush) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  canvas.drawEllipse(c, r, r);
}

void ring(QPainter& canvas, QPointF c, double r, const QColor& colour, double width) {
  canvas.setPen(QPen(QBrush(colour), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawEllipse(c, r, r);
}

// Vertex j sits at angle angle0 + j * step, at the distance the callback returns for it, so one
// loop makes both regular polygons and stars. The callback is a plain function pointer: lambdas
// passed here can't capture, which is why r is handed through.
QPainterPath polygon(QPointF c, int count, double angle0, double step,
                     double (*distance)(int, double), double r) {
  QPainterPath p = windingPath();
  for (int j = 0; j < count; ++j) {
    const double a = angle0 + j * step, d = distance(j, r);
    const QPointF pt(c.x() + d * std::cos(a), c.y() + d * std::sin(a));
    if (j == 0)
      p.moveTo(pt);
    else
      p.lineTo(pt);
  }
  p.closeSubpath();
  return p;
}

}  // namespace

void DiePainter::paint(QPainter& canvas, QSizeF size) const {
  const double s = std::min(size.width(), size.height());
  const QRectF r = QRectF((size.width() - s) / 2, (size.height() - s) / 2, s, s)
                       .adjusted(2.75, 2.75, -2.75, -2.75);
  const double w = r.width();
  // A 100 by 60 canvas gives s = 60 and w = 54.5. Sides of 5.5 or less leave no width, and the
  // negated test also stops NaN.
  if (!(w > 0)) return;
  const int f = std::clamp(face, 1, 6);
  const Argb ink = pack.ink(cue);
  // A lone pip is larger: with w = 54.5 it has radius 8.2, against 5.7 on the other faces.
  const double radius = (f == 1 ? 0.15 : 0.105) * w;
  canvas.save();
  for (const P& c : kFaces[f - 1])
    pip(canvas, {r.left() + c.x() * w, r.top() + c.y() * w}, ink, radius);
  // Drawn after the pips because the badge's disc reaches to about 0.305 of the width and overlaps
  // an upper-left pip.
  if (marked)
    check(canvas, {r.left() + 0.17 * w, r.top() + 0.17 * w}, pack.palette->good, 0.09 * w);
  canvas.restore();
}

void DiePainter::pip(QPainter& canvas, QPointF c, Argb ink, double r) const {
  const PackPalette& pal = *pack.palette;
  const QColor i = qcolor(ink);
  const double x = c.x(), y = c.y();
  canvas.save();
  switch (pack.style) {
    case LiquidStyle::neon:
      // The wide faint ring lies under the narrow bright one and shows on both sides of it as a
      // glow. Ring widths here are fixed and don't scale with r.
      ring(canvas, c, r, qcolor(ink, 0.18), 4);
      ring(canvas, c, r, i, 1.7);
      break;
    case LiquidStyle::glass: {
      // The gradient's centre is up and to the left, so its far edge at 1.2 r falls inside the
      // disc on the lower right; beyond it the last colour simply continues.
      QRadialGradient body(QPointF(x - 0.3 * r, y - 0.35 * r), 1.2 * r);
      body.setColorAt(0, qcolor(kWhite, 0.9));
      body.setColorAt(1, qcolor(ink, 0.85));
      disc(canvas, c, r, body);
      ring(canvas, c, r, qcolor(kWhite, 0.6), 1);
      break;
    }
    case LiquidStyle::paper:
      disc(canvas, {x + 1, y + 1.6}, r, qcolor(kBlack, 0.22));
      disc(canvas, c, r, i);
      ring(canvas, c, r, qcolor(pal.text, 0.85), 1.2);
      break;
    case LiquidStyle::ink:
      disc(canvas, c, 1.25 * r, qcolor(ink, 0.3));
      disc(canvas, c, r, i);
      break;
    case LiquidStyle::candy: {
      disc(canvas, c, r + 1.5, qcolor(kWhite));
      QLinearGradient body(QPointF(x - r, y - r), QPointF(x + r, y + r));
      body.setColorAt(0, qcolor(lighten(ink, 0.4)));
      body.setColorAt(1, i);
      disc(canvas, c, r, body);
      disc(canvas, {x - 0.3 * r, y - 0.35 * r}, 0.28 * r, qcolor(kWhite, 0.75));
      break;
    }
    case LiquidStyle::cosmic:
      disc(canvas, c, 1.5 * r, qcolor(ink, 0.18));
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(i);
      // Eight vertices alternating between 1.35 r and 0.45 r make a four-pointed star, the first
      // point straight up. The halo at 1.5 r encloses the tips.
      canvas.drawPath(polygon(
          c, 8, -kPi / 2, kPi / 4, [](int j, double rr) { return (j % 2 == 0 ? 1.35 : 0.45) * rr; },
          r));
      break;
    case LiquidStyle::holo:
      canvas.setPen(QPen(QBrush(i), 1.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawPath(polygon(
          c, 6, 0, kPi / 3, [](int, double rr) { return 1.15 * rr; }, r));
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(i);
      canvas.drawRect(QRectF(x - 1.2, y - 1.2, 2.4, 2.4));
      break;
    case LiquidStyle::retro: {
      // std::round takes halves away from zero.
      const double e = std::max(std::round(1.7 * r), 2.0);
      // Whole-number edges and no antialiasing keep the square hard-edged. With r = 5.72, e is 10,
      // and x = 46.2 gives l = 41. The final restore() brings antialiasing back.
      const double l = std::round(x - e / 2), t = std::round(y - e / 2);
      canvas.setRenderHint(QPainter::Antialiasing, false);
      canvas.fillRect(QRectF(l + 1, t + 1, e, e), qcolor(pal.text, 0.5));
      canvas.fillRect(QRectF(l, t, e, e), i);
      break;
    }
    case LiquidStyle::stained:
      disc(canvas, c, r, i);
      disc(canvas, {x - 0.3 * r, y - 0.3 * r}, 0.3 * r, qcolor(kWhite, 0.4));
      ring(canvas, c, r, qcolor(kLead), 1.8);
      break;
    case LiquidStyle::clay:
      disc(canvas, c, r, qcolor(kClayDark, 0.55));
      canvas.setPen(
          QPen(QBrush(qcolor(kWhite, 0.45)), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      canvas.setBrush(Qt::NoBrush);
      // The arc runs from 18 to 162 degrees, along the lower rim. The smaller disc that follows is
      // shifted up and ends 0.63 r below the centre, leaving that rim in view.
      canvas.drawPath(glyphs::arc(x, y, 2 * r, 2 * r, 0.1 * kPi, 0.8 * kPi));
      disc(canvas, {x, y - 0.12 * r}, 0.75 * r, qcolor(ink, 0.9));
      break;
    case LiquidStyle::blueprint:
      ring(canvas, c, r, i, 1.2);
      canvas.setPen(QPen(QBrush(qcolor(ink, 0.7)), 0.8, Qt::SolidLine, Qt::FlatCap));
      canvas.drawLine(QPointF(x - 1.5 * r, y), QPointF(x + 1.5 * r, y));
      canvas.drawLine(QPointF(x, y - 1.5 * r), QPointF(x, y + 1.5 * r));
      break;
    case LiquidStyle::sunset: {
      // The disc cut at 0.55 r below its centre: the clip rectangle's other
      // sides lie outside the disc.
      const double a = std::asin(0.55);
      QPainterPath cut = windingPath();
      const QRectF box(x - r, y - r, 2 * r, 2 * r);
      // With a at about 33.4 degrees, the arc starts at the lower left, passes over the top and
      // ends at the lower right, 246.7 degrees in all. Closing it draws the flat edge, and the bar
      // from 0.8 r to r leaves a gap beneath.
      cut.arcMoveTo(box, -(180 - a * 180 / kPi));
      cut.arcTo(box, -(180 - a * 180 / kPi), -(180 + 2 * a * 180 / kPi));
      cut.closeSubpath();
      QLinearGradient body(QPointF(x, y - r), QPointF(x, y + r));
      body.setColorAt(0, qcolor(lighten(ink, 0.3)));
      body.setColorAt(1, i);
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(body);
      canvas.drawPath(cut);
      canvas.setBrush(i);
      canvas.drawRect(QRectF(QPointF(x - r, y + 0.8 * r), QPointF(x + r, y + r)));
      break;
    }
    case LiquidStyle::origami: {
      const double d = 1.25 * r;
      QPainterPath rhombus = glyphs::poly({{x, y - d}, {x + d, y}, {x, y + d}, {x - d, y}});
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(i);
      canvas.drawPath(rhombus);
      canvas.setBrush(qcolor(kBlack, 0.2));
      // Shades the lower half as a fold; the outline is stroked afterwards so the shade doesn't
      // tint it.
      canvas.drawPath(glyphs::poly({{x + d, y}, {x, y + d}, {x - d, y}}));
      canvas.setPen(
          QPen(QBrush(qcolor(pal.text, 0.8)), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawPath(rhombus);
      break;
    }
  }
  canvas.restore();
}

void DiePainter::check(QPainter& canvas, QPointF c, Argb colour, double k) const {
  const PackPalette& pal = *pack.palette;
  const Argb tick = pal.dark() ? lighten(colour, 0.12) : darken(colour, 0.20);
  canvas.save();
  disc(canvas, c, 1.5 * k, qcolor(pal.raised, 0.92));
  QPainterPath mark;
  mark.moveTo(c.x() - k, c.y());
  mark.lineTo(c.x() - 0.25 * k, c.y() + 0.75 * k);
  mark.lineTo(c.x() + k, c.y() - 0.7 * k);
  // The tick's far end is about 1.22 k from the centre; with half the stroke it reaches 1.47 k,
  // just inside the 1.5 k disc. Below k = 4 the width stays at 2 to remain visible.
  canvas.setPen(QPen(QBrush(qcolor(tick)), std::max(0.5 * k, 2.0), Qt::SolidLine, Qt::RoundCap,
                     Qt::MiterJoin));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(mark);
  canvas.restore();
}

}  // namespace qv::stage
