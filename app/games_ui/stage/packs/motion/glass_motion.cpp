/*
 * Paints a rippling band that grows across a turn strip beneath its label, and banner text that
 * wobbles into place under a passing highlight. paintGlassTransition fades band and label as one,
 * and LiquidBand::corners supplies the points for both the band's fill and its edge.
 * GlassText::build takes one of three routes by quality. At lite and full, while the highlight is
 * passing, the words go to a separate layer first, because the highlight is composited onto
 * whatever is already there.
 */
#include "games_ui/stage/packs/motion/glass_motion.h"

#include <QLineF>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using motion::TextBlock;

constexpr double kPi = std::numbers::pi;

double span(double t, double a, double b, Easing curve = Easing::linear) {
  return StageGlyphs::span(t, a, b, EaseCurve::named(curve));
}

// Points crowd towards the band's leading end.
double crowd(double u) noexcept {
  // Half the steps cover three quarters of the length: u = 0.5 gives 0.75, while 0 and 1 stay
  // where they are.
  return 1 - (1 - u) * (1 - u);
}

// The body through the span loops where they take the painter: it is most
// of the strip, and Qt works out its gradient pixel by pixel where the
// loops read one table (Qt's pixels within 2 levels). False, drawing
// nothing, elsewhere.
const QGradientStops& bandStops() {
  // Both the Qt gradient in LiquidBand::paint and the table in fillBody are built from these
  // stops, which keeps the two ways of filling in the same colours.
  static const QGradientStops stops{{0, qcolor(0x66BFE9FF)}, {1, qcolor(0x558FB8FF)}};
  return stops;
}

// The caller must set the band's brush on the canvas first, since it is read back from there, and
// must draw the polygon itself when this returns false.
bool fillBody(QPainter& canvas, const QPointF* points, int n) {
  if (!canvas.testRenderHint(QPainter::Antialiasing)) return false;
  const auto spans = ui::SpanCanvas::of(canvas);
  if (!spans || !ui::SpanCanvas::takes(canvas.brush())) return false;
  // Built once, on the first call that gets this far, and shared by later ones; the stops must
  // therefore stay constant.
  static const ui::GradientTable colours(bandStops());
  // Kept per thread so that repeated frames can reuse the path's memory; clear() drops the
  // previous frame's points.
  thread_local QPainterPath body;
  body.clear();
  body.setFillRule(Qt::OddEvenFill);  // drawPolygon's
  body.moveTo(points[0]);
  for (int i = 1; i < n; ++i) body.lineTo(points[i]);
  body.closeSubpath();
  return spans->fillPath(body, canvas.brush(), colours);
}

}  // namespace

// On a strip 400 wide the end moves from 60 to 340 for a positive direction, and from 340 to 60
// otherwise. The growth is over at t = 0.5; after that just the ripple moves.
double LiquidBand::reach(double t, double direction, double w) noexcept {
  const double grow = ease(Easing::easeOutCubic, span(t, 0, 0.5));
  const double x0 = direction > 0 ? 0 : w;
  return x0 + (direction > 0 ? 1 : -1) * (0.7 * grow + 0.15) * w;
}

// out must have room for kCorners points: 25 along the upper edge and 25 along the lower.
int LiquidBand::corners(QSizeF size, QPointF* out) const {
  const double w = size.width(), h = size.height();
  const double x0 = direction > 0 ? 0 : w;
  // Signed length: negative when the band starts from the right, so the same formulas serve both
  // directions.
  const double b = reach(progress, direction, w) - x0;
  // The phase carries the ripple along as progress runs. The lower edge is 2 radians ahead of the
  // upper, so the band's thickness varies along its length.
  const double top = 0.2 * h, bottom = 0.8 * h, phase = 9 * progress;
  int n = 0;
  for (int i = 0; i <= 24; ++i) {
    const double u = i / 24.0;
    out[n++] = QPointF(x0 + crowd(u) * b, top + amplitude * std::sin(6 * u + phase));
  }
  // Runs from the tip back to the start, so the points form one ring; running forwards would make
  // the outline cross itself.
  for (int i = 24; i >= 0; --i) {
    const double u = i / 24.0;
    out[n++] = QPointF(x0 + crowd(u) * b, bottom + amplitude * std::sin(6 * u + 2 + phase));
  }
  return n;
}

QPainterPath LiquidBand::outline(QSizeF size) const {
  QPointF points[kCorners];
  const int n = corners(size, points);
  QPainterPath path;
  path.moveTo(points[0]);
  for (int i = 1; i < n; ++i) path.lineTo(points[i]);
  path.closeSubpath();
  return path;
}

void LiquidBand::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const double top = 0.2 * h;
  QPointF points[kCorners];
  const int n = corners(size, points);
  // The gradient spans the strip and not the band, so the colour at a given x stays the same while
  // the band grows.
  QLinearGradient fill(QPointF(0, top), QPointF(w, top));
  fill.setStops(bandStops());
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(fill);
  // The body is most of the strip: Qt fetches its gradient pixel by pixel,
  // the span loops from one table (Qt's pixels within 2 levels).
  if (!fillBody(canvas, points, n)) canvas.drawPolygon(points, n);
  // The outline piece by piece: Qt rasterises one long 1.5 px outline
  // several times slower than its segments, which meet at these gentle
  // angles without a seam.
  QLineF edges[kCorners];
  // The modulo joins the last point to the first and closes the ring.
  for (int i = 0; i < n; ++i) edges[i] = QLineF(points[i], points[(i + 1) % n]);
  // Flat caps end at the shared points. Longer caps would overlap there and show as brighter dots,
  // as the pen is translucent.
  canvas.setPen(QPen(qcolor(0xAAFFFFFF), 1.5, Qt::SolidLine, Qt::FlatCap));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawLines(edges, n);
  const double x0 = direction > 0 ? 0 : w;
  const double b = reach(progress, direction, w) - x0;
  canvas.setPen(QPen(qcolor(0x88FFFFFF), 2, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < streaks; ++i) {
    // Each streak sits 9 px lower and a tenth of the band further along: the third runs from 0.4
    // to 0.75 of its length, 26 px below the upper edge's mean line.
    const double y = top + 8 + 9 * i;
    canvas.drawLine(QPointF(x0 + (0.2 + 0.1 * i) * b, y), QPointF(x0 + (0.55 + 0.1 * i) * b, y));
  }
}

double glassTransitionOpacity(double t) noexcept {
  return StageGlyphs::envelope(t, 0.25, 0.3);
}

void paintGlassTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t) {
  const double opacity = glassTransitionOpacity(t);
  if (opacity <= 0) return;
  canvas.save();
  // Multiplied into the canvas's own opacity, so a fade set by the caller still counts.
  canvas.setOpacity(canvas.opacity() * opacity);
  const int streaks = spec.quality == StageQuality::full   ? 3
                      : spec.quality == StageQuality::lite ? 2
                                                           : 1;
  LiquidBand{.progress = t,
             .direction = spec.myTurn ? 1.0 : -1.0,
             .amplitude = spec.fullEffects ? 7.0 : 4.0,
             .streaks = streaks}
      .paint(canvas, size);
  // Drawn after the band to lie on top of it. The text's entry has its own shorter window: t =
  // 0.375 is halfway through it.
  spec.label(canvas, QRectF(QPointF(0, 0), size), GlassText::instance(), span(t, 0.15, 0.6),
             kWhite);
  canvas.restore();
}

QWidget* glassTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new motion::TransitionView(parent, spec, t, &paintGlassTransition);
}

std::optional<FxRecipe> glassFx(std::string_view name, const StageFxCtx& ctx) {
  return ctx.tune(name, {.drag = 1.1, .life = 1.35, .size = 1.25, .speed = 0.8});
}

const GlassText& GlassText::instance() {
  static const GlassText style;
  return style;
}

base::Millis GlassText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(900);
  if (motion::isTurn(spec.kind)) return base::Millis(700);
  return base::Millis(560);
}

double GlassText::sweep(double t) noexcept {
  return span(t, 0.35, 1);
}

std::optional<double> GlassText::glossAt(double g) noexcept {
  if (g <= 0 || g >= 1) return std::nullopt;
  // The centre travels from -0.2 to 1.2 of the width. With 0.15 of glow on either side, the streak
  // starts and ends wholly outside the box.
  return 1.4 * g - 0.2;
}

void GlassText::gloss(QPainter& layer, const QRectF& box, double g) {
  const auto m = glossAt(g);
  if (!m || box.width() <= 0) return;
  QLinearGradient streak(box.topLeft(), box.topRight());
  // Qt takes gradient stops between 0 and 1 only, hence the clamps. At g = 0.5 the three stops are
  // 0.35, 0.5 and 0.65.
  streak.setColorAt(std::clamp(*m - 0.15, 0.0, 1.0), qcolor(0x00FFFFFF));
  streak.setColorAt(std::clamp(*m, 0.0, 1.0), qcolor(0xCCFFFFFF));
  streak.setColorAt(std::clamp(*m + 0.15, 0.0, 1.0), qcolor(0x00FFFFFF));
  layer.save();
  // Source-atop keeps the alpha already there, so the streak shows on the letters and not between
  // them. Painted straight onto an opaque canvas it would tint the background too.
  layer.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  layer.fillRect(box, streak);
  layer.restore();
}

std::pair<double, double> GlassText::liteSquash(StageBannerKind kind, double t) noexcept {
  const double k = motion::isTurn(kind) ? 0.05 : 0.12;
  // A sine of one and a half cycles, damped to nothing at t = 1. At t = 1/6 a banner that is not a
  // turn gets s = 0.1, hence 0.95 wide and 1.1 high.
  const double s = std::sin(3 * kPi * t) * (1 - t) * k;
  return {1 - 0.5 * s, 1 + s};
}

void GlassText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                      double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const double fs = motion::fontSizeOf(spec.style);
  const double g = sweep(t);
  const Argb colour = spec.style.colour;

  if (spec.quality == StageQuality::minimal) {
    const double e = ease(Easing::easeOutCubic, t);
    if (e <= 0) return;
    const TextBlock words = TextBlock::of(text, spec.style);
    canvas.save();
    canvas.setOpacity(canvas.opacity() * std::clamp(e, 0.0, 1.0));
    motion::scaleAbout(canvas, box.center(), 0.85 + 0.15 * e, 0.85 + 0.15 * e);
    words.draw(canvas, words.centredIn(box).topLeft(), colour);
    canvas.restore();
    return;
  }

  if (spec.quality == StageQuality::lite) {
    const double opacity = span(t, 0, 0.3);
    if (opacity <= 0) return;
    const TextBlock words = TextBlock::of(text, spec.style);
    const QRectF at = words.centredIn(box);
    const auto [sx, sy] = liteSquash(spec.kind, t);
    canvas.save();
    canvas.setOpacity(canvas.opacity() * opacity);
    // The layer is needed for the gloss alone, so the words are drawn directly while no gloss is
    // showing.
    const bool glossed = glossAt(g).has_value();
    if (!glossed) {
      // Scaling about the middle of the bottom edge keeps the words standing on their line as they
      // stretch.
      motion::scaleAbout(canvas, QPointF(at.center().x(), at.bottom()), sx, sy);
      words.draw(canvas, at.topLeft(), colour);
    } else {
      motion::Layer layer(canvas, at.adjusted(-0.1 * at.width(), -fs, 0.1 * at.width(), fs));
      motion::scaleAbout(layer.painter(), QPointF(at.center().x(), at.bottom()), sx, sy);
      words.draw(layer.painter(), at.topLeft(), colour);
      // The gloss must cross the unsquashed box, so the squash is dropped and only the shift to
      // the layer's corner is put back.
      layer.painter().resetTransform();
      layer.painter().translate(-layer.box().topLeft());
      gloss(layer.painter(), at, g);
      layer.drawOn(canvas);
    }
    canvas.restore();
    return;
  }

  // Full: letter by letter.
  const double boost = spec.fullEffects ? 1.3 : 1;
  const StageTypeStyle style = spec.style;
  const motion::GlyphLine line =
      motion::GlyphLine::of(text, fs, [&](int i, int n, const QString& ch) {
        const TextBlock letter = TextBlock::of(ch, style);
        // Each letter runs on its own progress d, taken from its place in the line; opacity, rise
        // and wobble below all follow d and not t.
        const double d = StageGlyphs::stagger(i, n, t, 0.55);
        // Captured by value, because the line calls this while painting, after the locals of the
        // enclosing lambda are gone.
        return Glyph{letter.size, [letter, d, boost, fs, colour](QPainter& p) {
                       const double opacity = span(d, 0, 0.3);
                       if (opacity <= 0) return;
                       // At d = 1/6 with the 1.3 boost this is about 1.08, which makes the letter
                       // 0.85 wide and 1.33 high. At d = 1 it is 0 and the letter rests in its
                       // place.
                       const double wob = std::sin(3 * kPi * d) * (1 - d) * boost;
                       // Rises from 0.7 × size below its place, then bobs.
                       const double dy = (1 - ease(Easing::easeOut, d)) * fs * 0.7 + fs * wob * 0.1;
                       p.save();
                       p.setOpacity(p.opacity() * opacity);
                       p.translate(0, dy);
                       motion::scaleAbout(p, QPointF(letter.size.width() / 2, letter.size.height()),
                                          1 - 0.14 * wob, 1 + 0.3 * wob);
                       letter.draw(p, QPointF(0, 0), colour);
                       p.restore();
                     }};
      });
  if (!glossAt(g)) {
    line.paint(canvas, box);
    return;
  }
  // Room for the letters rising from below.
  const QRectF row = line.rectIn(box);
  motion::Layer layer(canvas, row.adjusted(-0.2 * fs, -fs, 0.2 * fs, fs));
  // Laid out in the same box as the direct route above, so the letters do not shift when the gloss
  // starts or ends.
  line.paint(layer.painter(), box);
  gloss(layer.painter(), row, g);
  layer.drawOn(canvas);
}

}  // namespace qv::stage
