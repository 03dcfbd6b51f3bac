/*
 * Draws one board mark on a QPainter, a cross for "X" and a ring for other text, purely from the
 * inputs in in_. paint() chooses between the ghost, the blueprint pack's own drawing, a plain fade
 * for reduced motion and the full animation. The full animation splits the time u at kFall into a
 * fall and a settling, asks pose() for the placement and path() for the outline drawn so far, then
 * lays strokes over each other. The style's MarkSig row tunes the motion, and the layers' order
 * decides what covers what.
 */
#include "games_ui/stage/ui/pieces/mark_painter.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/ui/pieces/affine_spans.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Argb kBlue = 0xFF2196F3;
constexpr Argb kPink = 0xFFE91E63;
constexpr Argb kGreen = 0xFF4CAF50;
constexpr Argb kCyan = 0xFF00FFFF;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

EaseCurve named(Easing e) {
  return EaseCurve::named(e);
}

// An empty mark becomes a space, since front() must not be called on an empty string.
char markChar(const std::string& mark) {
  return mark.empty() ? ' ' : mark.front();
}

// Row order: retro, neon, glass, candy, blueprint, sunset, paper, stained,
// clay, origami, ink, cosmic, holo, none.
const std::array<MarkSig, 14>& sigs() {
  // Built on the first call and shared afterwards. Only its position ties a row to a style, so the
  // order must match the numbers in sigRow().
  static const std::array<MarkSig, 14> rows{{
      {2.0, retroStep(4, named(Easing::easeInCubic)), 0.06, 14, 12, 0, 2, 0},
      {2.5, named(Easing::easeInExpo), 0.12, 9, 15, 0, 5, 0.5},
      {2.1, named(Easing::easeInCubic), 0.14, 4.5, 9, 0.06, 4, 0.8},
      {2.3, named(Easing::easeInQuad), 0.24, 3.6, 18, 0.2, 3, 0.9},
      {1.6, named(Easing::easeOutQuart), 0.04, 14, 20, 0, 0, 0},
      {1.9, named(Easing::easeInOutCubic), 0.1, 4, 8, 0.03, 6, 0.9},
      {2.2, named(Easing::easeInQuart), 0.12, 10, 13, 0, 2, 0.3},
      {2.0, named(Easing::easeInCubic), 0.08, 5, 8, 0, 3, 0.25},
      {1.9, named(Easing::easeInOutSine), 0.2, 3.2, 10, 0.1, 2, 0.6},
      {1.8, named(Easing::easeOutCubic), 0.05, 14, 16, 0, 0, 0.1},
      {1.9, named(Easing::easeInCubic), 0.08, 9, 10, 0, 0, 0.12},
      {2.2, named(Easing::easeInOutCubic), 0.1, 3.4, 7.5, 0.06, 6, 1.0},
      {1.7, named(Easing::easeInOutQuad), 0.03, 13, 22, 0, 4, 0},
      {2.0, named(Easing::easeInCubic), 0.1, 9, 12, 0, 3, 0.5},
  }};
  return rows;
}

int sigRow(LiquidStyle style) {
  switch (style) {
    case LiquidStyle::retro:
      return 0;
    case LiquidStyle::neon:
      return 1;
    case LiquidStyle::glass:
      return 2;
    case LiquidStyle::candy:
      return 3;
    case LiquidStyle::blueprint:
      return 4;
    case LiquidStyle::sunset:
      return 5;
    case LiquidStyle::paper:
      return 6;
    case LiquidStyle::stained:
      return 7;
    case LiquidStyle::clay:
      return 8;
    case LiquidStyle::origami:
      return 9;
    case LiquidStyle::ink:
      return 10;
    case LiquidStyle::cosmic:
      return 11;
    case LiquidStyle::holo:
      return 12;
  }
  // A style outside the cases gets the last row, the same one MarkSig::of() picks when there is no
  // style.
  return 13;
}

// A straight stroke from `a` towards `b`, `f` of the way (may overshoot).
void line(QPainterPath& p, QPointF a, QPointF b, double f) {
  // Each stroke opens its own contour; paint() relies on this to find the moving tip at the end of
  // the last contour.
  p.moveTo(a);
  p.lineTo(a + (b - a) * f);
}

// An empty optional equals none of these, so a mark without a style gets round caps and joins.
bool squareCaps(std::optional<LiquidStyle> style) {
  return style == LiquidStyle::retro || style == LiquidStyle::blueprint ||
         style == LiquidStyle::origami;
}

QPen markPen(std::optional<LiquidStyle> style, const QColor& colour, double width) {
  // The cap is in the painter's coordinates, before any scaling: a mark in a square of 100 asks
  // for 10.5 and is drawn at 3.
  if (style == LiquidStyle::blueprint) width = std::min(width, 3.0);
  return squareCaps(style) ? QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                           : QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Scales the canvas by (sx, sy) about `c`.
void scaleAbout(QPainter& canvas, QPointF c, double sx, double sy) {
  // The painter applies these to a point last to first: `c` goes to the origin, is scaled there
  // and goes back, so it stays put.
  canvas.translate(c);
  canvas.scale(sx, sy);
  canvas.translate(-c);
}

}  // namespace

const MarkSig& MarkSig::of(std::optional<LiquidStyle> style) {
  return sigs()[style ? sigRow(*style) : 13];
}

// Compares just these seven inputs. A change in u, pulse, clock, palette or reduced alone gives
// false.
bool MarkPainter::shouldRepaint(const MarkInputs& a, const MarkInputs& b) {
  return a.mark != b.mark || a.ghost != b.ghost || a.win != b.win || a.style != b.style ||
         a.opponent != b.opponent || a.angle != b.angle || a.k != b.k;
}

Argb MarkPainter::colour() const {
  const Argb primary = in_.palette != nullptr ? in_.palette->primary : kBlue;
  const Argb secondary = in_.palette != nullptr ? in_.palette->secondary : kPink;
  const Argb accent = in_.palette != nullptr ? in_.palette->good : kGreen;
  // Without a mark the ghost takes the primary colour, and a win outranks the colour of either
  // side.
  if (!in_.mark) return primary;
  if (in_.win) return accent;
  return *in_.mark == "X" ? primary : secondary;
}

double MarkPainter::strokeWidth(double s) const {
  if (is(LiquidStyle::retro)) {
    const double w = artFor(LiquidStyle::retro).markWidth(s);
    // A width of zero or less from the art hook means the common 0.105 of the side is used.
    if (w > 0) return w;
  }
  return 0.105 * s;
}

// Offset from the resting place at fall time `t`. The reach along the angle shrinks to nothing at
// landing, while the sine lifts the middle of the way upwards, y growing downwards. With s = 100,
// k = 1 and f = 0.5, the reach is 70 and the lift 30 times the arc.
QPointF MarkPainter::approach(double t, double s) const {
  const MarkSig& sig = MarkSig::of(in_.style);
  const double f = sig.fall.transform(clamp01(t));
  const double reach = 1.4 * s * (1 - f);
  return in_.k * QPointF(std::cos(in_.angle) * reach,
                         std::sin(in_.angle) * reach - std::sin(kPi * f) * 0.3 * s * sig.arc);
}

MarkPose MarkPainter::pose(double s) const {
  const MarkSig& sig = MarkSig::of(in_.style);
  const double u = in_.u, k = in_.k;
  // v runs from 0 to 1 over the fall and e over the rest, so e stays 0 until v is 1.
  const double v = clamp01(u / kFall);
  double e = clamp01((u - kFall) / (1 - kFall));
  // Retro settles in eight steps: 0.3 becomes 0.25. The small addend keeps a product that rounding
  // left just under a whole number from losing a step.
  if (is(LiquidStyle::retro)) e = std::floor(8 * e + 0.000001) / 8;
  const double fv = sig.fall.transform(v);
  MarkPose out;
  out.offset = approach(v, s);
  // The outline is complete at 0.82 of the fall, before the mark lands.
  out.progress = ease(Easing::easeOutCubic, clamp01(v / 0.82));
  double m = 0;
  if (v >= 1) {
    // A damped swing that starts at 1 on landing. With k = 1 and a squash of 0.1 the mark is first
    // 1.16 wide and 0.84 high, then swings about its true shape as the factor changes sign.
    const double o = std::exp(-sig.damping * e) * std::cos(sig.wobble * e);
    out.hx = 1 + sig.squash * k * 1.6 * o;
    out.hy = 1 - sig.squash * k * 1.6 * o;
    m = 0.2 * k * o;
  } else {
    out.hy = 1 + sig.stretch * k * (1 - v);
    out.hx = 1 - sig.stretch * k * 0.5 * (1 - v);
  }
  if (is(LiquidStyle::origami)) out.hx *= artFor(LiquidStyle::origami).foldX(v, e);
  // Shrinks or grows from fromScale to 1 as the fall ends; k weakens it, so fromScale 2 with k =
  // 0.5 starts at 1.5. The bounce m multiplies the result.
  out.scale = (k * (sig.fromScale - 1) * (1 - fv) + 1) * (1 + m);
  // The sine is zero at both ends of the pulse, so the scale starts and ends without a jump; its
  // peak is 1.16.
  if (in_.pulse > 0 && in_.pulse < 1) out.scale *= 1 + 0.16 * std::sin(kPi * in_.pulse);
  out.tilt = is(LiquidStyle::retro) ? 0 : (in_.opponent ? -0.25 : -0.35) * k * (1 - fv);
  out.alpha = clamp01(v / 0.12);
  const Argb p = colour();
  const Argb start = lerpArgb(p, kWhite, 0.9);
  // The body stays pale throughout the fall and reaches its full colour at e = 1.
  out.body = lerpArgb(start, p, v < 1 ? 0.3 : 0.3 + 0.7 * ease(Easing::easeOut, e));
  // Four echoes in the row stay 4 at k = 1 (4.4 rounded) and drop to 2 at k = 0 (2.4 rounded).
  out.echoes = v < 1 ? static_cast<int>(std::lround(sig.echoes * (0.5 * k + 0.6))) : 0;
  return out;
}

QPainterPath MarkPainter::path(std::optional<LiquidStyle> style, const std::string& mark, QPointF c,
                               double r, double t) {
  QPainterPath out;
  const char m = markChar(mark);
  if (style == LiquidStyle::retro || style == LiquidStyle::blueprint ||
      (style == LiquidStyle::origami && mark != "X")) {
    // When the hook returns false, the common cross or ring below is built instead. Origami's
    // cross never asks the hook.
    if (artFor(*style).markPath(out, m, c, r, t)) return out;
  }
  if (mark == "X") {
    const double f1 = ease(Easing::easeOutCubic, clamp01(t / 0.55));
    line(out, {c.x() - r, c.y() - r}, {c.x() + r, c.y() + r}, f1);
    // The second stroke starts at t = 0.45, before the first ends at 0.55, and is done at 0.85.
    // The back easing runs past its end, and the clamp limits that to a twentieth of the stroke.
    const double f2 = std::clamp(ease(Easing::easeOutBack, clamp01((t - 0.45) / 0.4)), 0.0, 1.05);
    if (f2 > 0) line(out, {c.x() + r, c.y() - r}, {c.x() - r, c.y() + r}, f2);
    return out;
  }
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  // Qt counts degrees anticlockwise on screen: the top is 90, clockwise
  // is negative.
  const double sweep = ease(Easing::easeOutCubic, t) * kORing * 180 / kPi;
  // arcTo stops at one turn: the overlap is a second arc.
  out.arcMoveTo(box, 90);
  out.arcTo(box, 90, -std::min(sweep, 360.0));
  if (sweep > 360) out.arcTo(box, 90, -(sweep - 360));
  return out;
}

void MarkPainter::stroke(QPainter& canvas, std::optional<LiquidStyle> style,
                         const QPainterPath& path, const QColor& colour, double width) {
  canvas.save();
  // Without anti-aliasing strokeInSpans() refuses a path that is not empty, so retro marks go
  // through the painter's own drawPath.
  canvas.setRenderHint(QPainter::Antialiasing, style != LiquidStyle::retro);
  strokeFast(canvas, path, markPen(style, colour, width));
  canvas.restore();
}

void MarkPainter::sheen(QPainter& canvas, const QPainterPath& path, QPointF c, double size,
                        double width, double position, double strength) const {
  // The white stroke masked by the band is the stroke filled with the band,
  // within the square.
  const QRectF square(c.x() - size / 2, c.y() - size / 2, size, size);
  // The band is 0.6 of the size wide and crosses from just outside the left edge to just outside
  // the right. For a square from 0 to 100 it covers -60 to 0 at position 0, 20 to 80 at 0.5 and
  // 100 to 160 at 1.
  const double left = square.left() - 0.6 * size + 1.6 * size * position;
  QLinearGradient band(left, 0, left + 0.6 * size, 0);
  band.setColorAt(0, QColor(255, 255, 255, 0));
  band.setColorAt(0.5, qcolor(kWhite, clamp01(strength)));
  band.setColorAt(1, QColor(255, 255, 255, 0));
  QPen pen = markPen(in_.style, Qt::white, width);
  pen.setBrush(band);
  canvas.save();
  canvas.setClipRect(square, Qt::IntersectClip);
  canvas.setRenderHint(QPainter::Antialiasing, !is(LiquidStyle::retro));
  strokeFast(canvas, path, pen);
  canvas.restore();
}

void MarkPainter::paintGhost(QPainter& canvas, QPointF c, double r, double w) const {
  if (!in_.ghost) return;
  // The ghost breathes by 3.5 percent either way; without a clock the sine is zero and it stands
  // still.
  const double b = is(LiquidStyle::retro) ? 1 : 1 + 0.035 * std::sin(5 * in_.clock.value_or(0.0));
  canvas.save();
  scaleAbout(canvas, c, 0.9 * b, 0.9 * b);
  stroke(canvas, in_.style, path(in_.style, in_.ghostMark, c, r, 1), qcolor(colour(), 0.3), w);
  canvas.restore();
}

void MarkPainter::paint(QPainter& canvas, const QSizeF& size) const {
  const double s = std::min(size.width(), size.height());
  // Written as a negation so that a NaN side stops here as well as zero or a negative one.
  if (!(s > 0)) return;
  const QPointF c(size.width() / 2, size.height() / 2);
  const double r = 0.3 * s;
  const double w = strokeWidth(s);
  const Argb p = colour();
  if (!in_.mark) {
    paintGhost(canvas, c, r, w);
    return;
  }
  const std::string& mark = *in_.mark;
  const double u = in_.u, k = in_.k;
  // The same split of u as in pose(). The two must stay alike, or the layers chosen here would not
  // fit the pose.
  const double v = clamp01(u / kFall);
  double e = clamp01((u - kFall) / (1 - kFall));
  if (is(LiquidStyle::retro)) e = std::floor(8 * e + 0.000001) / 8;

  if (is(LiquidStyle::blueprint) && !in_.reduced) {
    // The pack draws in a square of the shorter side; centred in the box.
    canvas.save();
    canvas.translate((size.width() - s) / 2, (size.height() - s) / 2);
    const bool drawn =
        artFor(LiquidStyle::blueprint).paintMark(canvas, s, p, markChar(mark), e, v, k, in_.angle);
    canvas.restore();
    if (drawn) return;
  }
  if (in_.reduced) {
    // Reduced motion has no fall: the whole mark fades in over all of u while growing from 0.9 to
    // full size.
    const double f = ease(Easing::easeOut, u);
    canvas.save();
    scaleAbout(canvas, c, 0.9 + 0.1 * f, 0.9 + 0.1 * f);
    stroke(canvas, in_.style, path(in_.style, mark, c, r, 1), qcolor(p, f), w);
    canvas.restore();
    return;
  }

  const MarkSig& sig = MarkSig::of(in_.style);
  const MarkPose pose = this->pose(s);
  const QPainterPath P = path(in_.style, mark, c, r, pose.progress);
  const bool retro = is(LiquidStyle::retro);
  const bool origami = is(LiquidStyle::origami);
  const bool settled = v >= 1 && e >= 1;

  // Echoes of the fall, farthest first.
  for (int j = pose.echoes; j >= 1; --j) {
    // Each echo shows the mark 0.035 of the fall earlier than the one before. At v = 0.1 the third
    // would lie before the start and is skipped, while the second is drawn at 0.03.
    const double t = clamp01(v - 0.035 * j);
    if (!(t > 0)) continue;
    const double sc = k * (sig.fromScale - 1) * (1 - sig.fall.transform(t)) + 1;
    canvas.save();
    canvas.translate(c + approach(t, s));
    canvas.rotate(pose.tilt * 180 / kPi);
    canvas.scale(sc, sc);
    canvas.translate(-c);
    stroke(canvas, in_.style, P, qcolor(p, 0.2 / j * pose.alpha * std::min(k + 0.3, 1.0)),
           w * (1 - 0.06 * j));
    canvas.restore();
  }

  canvas.save();
  // Squash acts along the mark's own axes, then tilt, then the offset. Everything up to the
  // matching restore is drawn in box coordinates and moves with the mark.
  canvas.translate(c + pose.offset);
  canvas.rotate(pose.tilt * 180 / kPi);
  canvas.scale(pose.hx * pose.scale, pose.scale * pose.hy);
  canvas.translate(-c);
  const Qt::PenCapStyle cap = origami ? Qt::FlatCap : Qt::RoundCap;
  if (!is(LiquidStyle::neon) && !retro && !is(LiquidStyle::holo)) {
    // The shadow closes in as the mark comes down: its drop goes from 11.5 to 2.5, its width from
    // 1.3 w to w and its alpha from 0.06 to 0.2. It comes first so that it lies beneath.
    const double h = ease(Easing::easeIn, v);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    strokeFast(canvas, P.translated(1.5, (1 - h) * 9 + 2.5),
               QPen(qcolor(kBlack, 0.06 + 0.14 * h), w * (1.3 - 0.3 * h), Qt::SolidLine, cap,
                    Qt::RoundJoin));
    canvas.restore();
  }
  if (is(LiquidStyle::neon) || is(LiquidStyle::cosmic) || is(LiquidStyle::holo)) {
    // The halo is faint in the fall, flares on landing and fades to nothing at e = 1.
    const double a = v >= 1 ? (1 - e) * 0.5 * std::min(k, 1.0) : 0.15;
    stroke(canvas, in_.style, P, qcolor(p, a), w + 7);
  }
  stroke(canvas, in_.style, P, qcolor(pose.body, pose.alpha), w);

  if (v < 1 && pose.progress < 1 && !retro) {
    const ContourMeasure measure(P);
    // With no contours, size() - 1 would wrap round to a huge index.
    if (!measure.contours().empty()) {
      const std::size_t last = measure.contours().size() - 1;
      const double L = measure.contours()[last].length();
      struct Tail {
        double f, alpha, g;
      };
      canvas.save();
      canvas.setRenderHint(QPainter::Antialiasing, true);
      canvas.setBrush(Qt::NoBrush);
      for (const Tail& tail :
           {Tail{0.34, 0.22, 1.0}, Tail{0.2, 0.45, 1.1}, Tail{0.09, 0.85, 1.2}}) {
        QPainterPath piece;
        // Three pieces end at the tip, longest and faintest first, so the light builds up towards
        // it. For s = 100 they are 34, 20 and 9 long, or the whole contour while that is shorter.
        measure.appendPiece(last, std::max(L - s * tail.f, 0.0), L, piece);
        strokeFast(canvas, piece,
                   QPen(qcolor(kWhite, tail.alpha), w * tail.g, Qt::SolidLine, cap, Qt::RoundJoin));
      }
      const QPointF end = measure.pointAt(last, L);
      QRadialGradient dot(end, 1.9 * w);
      dot.setColorAt(0, qcolor(kWhite, 0.95));
      dot.setColorAt(0.35, qcolor(p, 0.5));
      dot.setColorAt(1, qcolor(p, 0));
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(dot);
      canvas.drawEllipse(end, 1.9 * w, 1.9 * w);
      canvas.restore();
    }
  }
  if (mark != "X" && !retro && v >= 0.8) {
    // The ring widens from r to 1.5 r while its line thins and fades to nothing, so it ends
    // unseen.
    const double i = clamp01((u - 0.368) / 0.3);
    if (i > 0 && i < 1) {
      const double rr = r * (1 + 0.5 * ease(Easing::easeOutCubic, i));
      canvas.save();
      canvas.setRenderHint(QPainter::Antialiasing, true);
      QPainterPath ring;
      ring.addEllipse(c, rr, rr);
      strokeFast(canvas, ring, QPen(qcolor(kWhite, (1 - i) * 0.6), 0.3 * w * (1 - i)));
      canvas.restore();
    }
  }
  if (!retro && v >= 1) {
    if (e < 1) {
      // The sweep leaves the square at e = 0.7, so the strength still left then is not cut off
      // visibly.
      sheen(canvas, P, c, s, w, ease(Easing::easeInOut, clamp01(e / 0.7)), (1 - e) * 0.85);
    } else if (in_.clock) {
      // At rest a gleam crosses during the first 22 percent of every 3.5 units of the clock. The
      // 1.7 keeps rings and crosses from gleaming together, and a negative remainder draws none.
      const double phi = std::fmod(*in_.clock + (mark == "X" ? 0 : 1.7), 3.5);
      if (phi >= 0 && phi / 3.5 < 0.22) {
        const double x = phi / 3.5 / 0.22;
        sheen(canvas, P, c, s, w, x, 0.4 * std::sin(kPi * x));
      }
    }
  }
  canvas.restore();

  if (settled && in_.clock && k >= 0.95 && !retro) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
      // Each mote restarts every 2 units of the clock. Its alpha is zero at both ends of the rise,
      // which hides the jump back down.
      const double m = std::fmod(0.5 * *in_.clock + 0.33 * i + (mark == "X" ? 0 : 0.17), 1.0);
      const QPointF at(c.x() + (i - 1) * 0.8 * r + 3 * std::sin(6 * m + i),
                       c.y() + 0.6 * r - 0.8 * s * m);
      canvas.setBrush(qcolor(p, std::max(0.0, 0.6 * std::sin(kPi * m))));
      canvas.drawEllipse(at, 1.4, 1.4);
    }
    canvas.restore();
  }
  if ((is(LiquidStyle::neon) || is(LiquidStyle::holo)) && k >= 0.5 && v >= 1 && e < 0.4) {
    const double x = e / 0.4;
    // The line runs from top to bottom of the square while e goes from 0 to 0.4; at e = 0.2 it
    // crosses the centre at alpha 0.4.
    const double y = c.y() - s / 2 + s * x;
    const Argb line = in_.palette != nullptr ? in_.palette->primary : kCyan;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(QPen(qcolor(line, (1 - x) * 0.8), 2));
    canvas.drawLine(QPointF(c.x() - 0.46 * s, y), QPointF(c.x() + 0.46 * s, y));
    canvas.restore();
  }
}

}  // namespace qv::stage
