/*
 * Paints the choreographer's charges and plates as pure functions of their age on the hero clock,
 * so nothing about a moment is stored between frames. paint() draws the charges first and the
 * plates over them; plate() works out a pose and opacity for the style, then lays down rings,
 * particles and the body with its glyph and streak label. Shapes go through small helpers that try
 * the row or cell rasterizers and fall back to Qt when those decline. Styles with their own look
 * hand parts of the work to the PackArt hooks.
 */
#include "games_ui/stage/hero/ui/hero_painter.h"

#include <QFontMetricsF>
#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/ui/paint_pool.h"
#include "base/ui/span_rows.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/hero/ui/kept_strokes.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/text/stage_type.h"

namespace qv::stage {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr Argb kPaperInk = 0xFF1C1712;
constexpr Argb kPaperDust = 0xFF8A7B66;
// The streak label is laid out at this pixel size and scaled.
constexpr int kLabelRef = 64;

// On the raster engine, smooth, the plates' shapes are drawn row by row
// (Qt's pixels within 2 levels): Qt walks a large outline again for every
// band of rows and hands long fills to its pool. Elsewhere Qt draws them.
std::optional<ui::SpanCanvas> rowsOf(const QPainter& canvas) {
  // Without antialiasing there is no row canvas, so callers take their Qt branch.
  if (!canvas.testRenderHint(QPainter::Antialiasing)) return std::nullopt;
  return ui::SpanCanvas::of(canvas);
}

void fillShape(QPainter& canvas, const QPainterPath& path, const QColor& colour) {
  if (const auto rows = rowsOf(canvas); rows && ui::SpanRows::fill(*rows, path, colour)) return;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(colour);
  canvas.drawPath(path);
}

// What changes every frame (rings, charges) is drawn directly.
enum class Steady { no, yes };

// A plate's outlines and glyph repeat from frame to frame once it is at
// rest (only their colours fade): those strokes are kept (KeptStrokes).
void strokeShape(QPainter& canvas, const QPainterPath& path, const QColor& colour, double width,
                 Qt::PenCapStyle cap = Qt::FlatCap, Steady steady = Steady::no) {
  const QPen pen(colour, width, Qt::SolidLine, cap, Qt::RoundJoin);
  // A kept stroke that is refused goes straight to Qt below; the hairline is tried only for
  // unsteady strokes, after the row stroke has refused.
  if (const auto rows = rowsOf(canvas)) {
    // Pens a pixel wide (the inner rings) are Qt's line drawing, segment
    // by segment, which the hairlines give exactly.
    if (steady == Steady::yes ? KeptStrokes::stroke(canvas, path, pen)
                              : ui::SpanRows::stroke(*rows, path, pen) ||
                                    ui::SpanRows::hairlinePath(*rows, path, pen)) {
      return;
    }
  }
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

// Streaks with Qt's very pixels (RasterFill): laid over rings and glows
// that are drawn row by row, a fill merely within 2 levels of Qt's drifted
// up to 4 from it.
void line(QPainter& canvas, QPointF from, QPointF to, const QColor& colour, double width,
          Qt::PenCapStyle cap) {
  // Only round caps are offered to RasterFill; other caps go to Qt.
  if (cap == Qt::RoundCap && RasterFill::line(canvas, QLineF(from, to), colour, width)) return;
  canvas.setPen(QPen(colour, width, Qt::SolidLine, cap, Qt::RoundJoin));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawLine(from, to);
}

// Droplets and bars are small and many: with Qt's very pixels (RasterFill),
// which sets up in a fraction of what a row fill takes. Its cells cost
// more per pixel than the row fill's runs, so discs of a radius over 8 px
// (paper's dust) still take the rows.
constexpr double kSmallDisc = 8;

void disc(QPainter& canvas, QPointF centre, double r, const QColor& colour) {
  if (r <= kSmallDisc && RasterFill::disc(canvas, centre, r, colour)) return;
  if (const auto rows = rowsOf(canvas)) {
    QPainterPath circle;
    circle.addEllipse(centre, r, r);
    if (ui::SpanRows::fill(*rows, circle, colour)) return;
  }
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(colour);
  canvas.drawEllipse(centre, r, r);
}

// A w × h rounded bar centred on `at`, turned by `angle`. A style's bars
// are all one size, so the untransformed outline is built once (its arcs
// were a fifth of a bar's cost) and only turned and moved per bar.
void bar(QPainter& canvas, QPointF at, double w, double h, double radius, double angle,
         const QColor& colour) {
  struct Kept {
    double w = -1, h = -1, radius = -1;
    QPainterPath path;
  };
  // One outline per thread, so painting threads need no lock. The sizes start at -1, which no real
  // bar has, so the first call builds the path. Bars of alternating sizes would rebuild it on each
  // call.
  thread_local Kept kept;
  if (kept.w != w || kept.h != h || kept.radius != radius) {
    kept.path = windingPath();
    kept.path.addRoundedRect(QRectF(-w / 2, -h / 2, w, h), radius, radius);
    kept.w = w, kept.h = h, kept.radius = radius;
  }
  // The outline is centred on the origin, so the turn acts first, about the bar's own centre, and
  // the move follows. Swapping the two calls would swing the bar round the canvas origin.
  const QTransform t = QTransform().translate(at.x(), at.y()).rotateRadians(angle);
  const QPainterPath shape = t.map(kept.path);
  if (!RasterFill::path(canvas, shape, colour)) fillShape(canvas, shape, colour);
}

// Multiplies the particle count; minimal leaves the switch and shares the final 0.3 with values
// outside the enum.
double qualityFactor(StageQuality q) {
  switch (q) {
    case StageQuality::full:
      return 1;
    case StageQuality::lite:
      return 0.6;
    case StageQuality::minimal:
      break;
  }
  return 0.3;
}

// Rounds to the nearest multiple of `step`, which must not be zero: 1.0 rad with a step of pi/4 is
// 1.27 steps, so it becomes one step, 0.785.
double snapAngle(double theta, double step) {
  return std::round(theta / step) * step;
}

// The offset at `distance` in direction `theta`. As y grows downward on the canvas, growing angles
// turn clockwise on screen.
QPointF along(double theta, double distance) {
  return {std::cos(theta) * distance, std::sin(theta) * distance};
}

// The cubic ease-in-out of the sunset plate.
const CubicBezier kSunsetCurve{0.645, 0.045, 0.355, 1.0};

// Pen widths in canvas pixels. glyph() maps the path before stroking it, so these do not grow with
// the plate.
double glyphWidth(LiquidStyle s) {
  switch (s) {
    case LiquidStyle::neon:
      return 3.2;
    case LiquidStyle::glass:
      return 3;
    case LiquidStyle::paper:
      return 4;
    case LiquidStyle::ink:
      return 4.6;
    case LiquidStyle::candy:
      return 5;
    case LiquidStyle::cosmic:
      return 3;
    case LiquidStyle::holo:
      return 2.6;
    case LiquidStyle::retro:
      return 4;
    case LiquidStyle::stained:
      return 4;
    case LiquidStyle::clay:
      return 5.5;
    case LiquidStyle::blueprint:
      return 2.4;
    case LiquidStyle::sunset:
    case LiquidStyle::origami:
      break;
  }
  return 3.4;
}

Qt::PenCapStyle glyphCap(LiquidStyle s) {
  if (s == LiquidStyle::paper || s == LiquidStyle::blueprint) return Qt::SquareCap;
  if (s == LiquidStyle::origami) return Qt::FlatCap;
  return Qt::RoundCap;
}

// Each contour cut to the first `g` of its length; the whole path once
// drawn on, so closed glyphs keep their closing join.
QPainterPath trimmed(const QPainterPath& path, double g) {
  if (g >= 1) return path;
  QPainterPath out = windingPath();
  if (g <= 0) return out;
  // The cut is made per contour, not over the total length, so the two strokes of a cross grow
  // side by side: at g = 0.5 both are half drawn.
  const ContourMeasure m(path);
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    m.appendPiece(i, 0, g * m.contours()[i].length(), out);
  }
  return out;
}

}  // namespace

LiquidStyle HeroPainter::style() const {
  // Without a chosen style everything here falls back to neon, palette and shapes included.
  return choreo_.style().value_or(LiquidStyle::neon);
}

const PackPalette& HeroPainter::palette() const {
  return PackPalette::of(style());
}

Argb HeroPainter::verdict(const HeroPlate& plate) const {
  return plate.beat.good ? palette().good : palette().bad;
}

double HeroPainter::strength(const HeroPlate& plate) {
  // Bounded so that a weak beat still shows and a strong one cannot flood the stage: intensity 1
  // with a tuning factor of 2 gives 1.6, not 2. The result drives ring count, particle count and
  // particle speed.
  return std::clamp(plate.beat.intensity * PlacementTune::k(), 0.15, 1.6);
}

QPainterPath HeroPainter::shape(QPointF centre, double w, double h, bool fold) const {
  return liquidPath(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), LiquidLang::of(style()),
                    fold);
}

void HeroPainter::paint(QPainter& canvas, const QSizeF& /*size*/) const {
  // Called once per paint, ahead of any stroke that may be kept.
  KeptStrokes::nextFrame();
  const double now = choreo_.clock.value();
  // A copy, as with the plates below, so a change to the choreographer's list while painting
  // cannot invalidate the loop.
  const std::vector<HeroCharge> charges = choreo_.charges;
  for (const HeroCharge& c : charges) charge(canvas, c, now - c.start);
  const std::vector<HeroPlate> plates = choreo_.plates;
  const bool reduced = choreo_.director.reducedMotion();
  for (const HeroPlate& p : plates) {
    const double age = now - p.start;
    // A plate whose start still lies ahead of the clock is not drawn yet.
    if (age < 0) continue;
    if (!reduced) {
      plate(canvas, p, age);
      continue;
    }
    // A still plate: in, held, out, without rings, particles or flash.
    double alpha = 1;
    // Fades in over 0.15 s, holds until 0.6 s and is gone at 0.9 s; at 0.75 s alpha is 0.5.
    if (age < 0.15) {
      alpha = age / 0.15;
    } else if (age > 0.6) {
      alpha = std::max(0.0, 1 - (age - 0.6) / 0.3);
    }
    // Scales of 1 and a full glyph progress of 1 show the plate at rest from its first frame.
    plateBody(canvas, p, p.at, 1, p.size, alpha, 1, age, 1, 0);
  }
}

// `x` is the plate's age in seconds. The style's pose comes first, because the bloom, rings,
// particles and body share the displaced centre; only the body also takes the scales and the fade.
void HeroPainter::plate(QPainter& canvas, const HeroPlate& plate, double x) const {
  const LiquidStyle s = style();
  const PackArt& art = artFor(s);
  const double k = strength(plate);
  const Argb colour = verdict(plate);
  const bool bad = !plate.beat.good;

  // Scales are relative to the resting plate; dx and dy are offsets in canvas pixels, with
  // positive dy sinking the plate.
  double sx = 1, sy = 1, dx = 0, dy = 0;
  auto both = [&](double scale) { sx = sy = scale; };
  switch (s) {
    case LiquidStyle::neon:
      // The back easing overshoots 1 before settling. The clamp bounds that overshoot and keeps
      // the scale from going negative, which would give an inverted rectangle.
      both(x < 0.16 ? std::clamp(outBack(x / 0.16, 2.2), 0.0, 1.3) : 1);
      // The amplitude falls linearly to zero at 0.35 s, exactly where the condition ends, so the
      // shake stops without a jump. The paper and origami shakes end the same way at 0.3 s.
      if (bad && x < 0.35) dx = 5 * std::sin(90 * x) * (1 - x / 0.35);
      break;
    case LiquidStyle::glass:
      // The sine starts at zero at 0.36 s, so the slow breathing takes over from the settled scale
      // without a step.
      both(x < 0.36 ? std::clamp(outBack(x / 0.36, 1.1), 0.0, 1.2)
                    : 1 + 0.012 * std::sin(4 * (x - 0.36)));
      if (bad) dy = 6 * outCubic(x / 0.6);
      break;
    case LiquidStyle::paper:
      // A slam from 2.2 down to 1.
      both(x < 0.16 ? 1 + 1.2 * (1 - outQuart(x / 0.16)) : 1);
      if (bad && x < 0.3) dx = 4 * std::sin(70 * x) * (1 - x / 0.3);
      break;
    case LiquidStyle::ink:
    case LiquidStyle::cosmic:
    case LiquidStyle::holo: {
      const LgPose pose = art.pose(plate.beat.good, x);
      sx = pose.sx, sy = pose.sy, dx = pose.dx, dy = pose.dy;
      break;
    }
    case LiquidStyle::candy: {
      const double m = std::clamp(outBack(x / 0.22, 1.8), 0.0, 1.25);
      // A damped wobble with opposite signs on the two axes, so the plate is squashed one way
      // while it stretches the other. For a good beat at x = 0.196, cos is about -1 and w about
      // -0.08: the plate is some 8 % wider and 8 % shorter than `m`. A bad beat wobbles half as
      // much.
      const double w = 0.24 * (bad ? 0.5 : 1) * std::exp(-5.5 * x) * std::cos(16 * x);
      sx = m * (1 - w);
      sy = m * (1 + w);
      if (bad) dx = 6 * std::sin(40 * x) * std::exp(-7 * x);
      break;
    }
    case LiquidStyle::retro: {
      // Holds each size for 1/15 s instead of easing: x = 0.1 gives step 1 and scale 1.25, and
      // from 0.2 s on the scale is 1.
      const int step = static_cast<int>(std::floor(15 * x));
      both(step <= 0 ? 1.6 : step == 1 ? 1.25 : step == 2 ? 1.08 : 1);
      if (bad) dx = art.retroShake(x);
      break;
    }
    case LiquidStyle::stained:
      both(x < 0.7 ? std::clamp(outBack(x / 0.7, 0.7), 0.0, 1.08) : 1);
      if (bad) dy = 5 * outCubic(x / 0.9);
      break;
    case LiquidStyle::clay: {
      const LgPose pose = art.clayPlatePose(plate.beat.good, x);
      sx = pose.sx, sy = pose.sy, dx = pose.dx, dy = pose.dy;
      break;
    }
    case LiquidStyle::blueprint: {
      const BlueprintPose pose = art.blueprintPose(plate.beat.good, x);
      both(pose.scale);
      dx = pose.dx;
      break;
    }
    case LiquidStyle::sunset: {
      const double e = kSunsetCurve.transform(std::clamp(x / 0.55, 0.0, 1.0));
      // Grows from 0.86 to 1 by 0.55 s; the sine added after that starts at zero, so the two
      // phases join smoothly.
      both(0.86 + 0.14 * e + (x >= 0.55 ? 0.01 * std::sin(3 * (x - 0.55)) : 0));
      if (bad) dy = 7 * kSunsetCurve.transform(std::clamp(x / 0.9, 0.0, 1.0));
      break;
    }
    case LiquidStyle::origami:
      // Only the height changes; sx stays 1, so the plate opens at its full width.
      sy = art.origamiPlateOpen(x);
      if (bad && x < 0.3) dx = 3 * std::sin(70 * x) * (1 - x / 0.3);
      break;
  }

  double alpha = 1;
  // Fades in over 0.06 s, holds until 0.8 s and is gone at 1.2 s; at 1.0 s alpha is 0.5. Rings and
  // particles do not receive this value and fade by their own age.
  if (x < 0.06) {
    alpha = x / 0.06;
  } else if (x > 0.8) {
    alpha = std::max(0.0, 1 - (x - 0.8) / 0.4);
  }
  const QPointF centre = plate.at + QPointF(dx, dy);
  // Stained has this bloom in place of the fill flash, which is why it is excluded from the flash
  // below.
  if (s == LiquidStyle::stained && plate.flash) {
    art.paintStainedBloom(canvas, centre, colour, !choreo_.director.fullEffects(), plate.size, x,
                          k);
  }
  // Rings and particles come before the body, so the plate covers their inner parts. They are also
  // drawn for beats that show no plate, hence the return only after them.
  rings(canvas, plate, centre, colour, x, k);
  particles(canvas, plate, centre, colour, x, k);
  if (!plate.beat.plate) return;
  // The glyph starts to draw on at 0.08 s and is complete at 0.42 s; glyph() clamps values outside
  // 0..1.
  const double progress = outCubic((x - 0.08) / 0.34);
  double flash = 0;
  if (x < 0.24 && plate.flash && s != LiquidStyle::stained) {
    // A squared sine rises from zero, peaks at 0.12 s and returns to zero at 0.24 s, so the flash
    // has no hard edge in time.
    const double w = std::sin(kPi * x / 0.24);
    flash = w * w;
  }
  plateBody(canvas, plate, centre, sx, plate.size, alpha, progress, x, sy, flash);
}

// Builds the plate from back to front: glow or shadow, body gradient, style finish, flash, rim,
// gloss, glyph and label. `s` is the plate size, `a` the opacity, `g` the glyph's progress and `x`
// the age, which only the streak label uses.
void HeroPainter::plateBody(QPainter& canvas, const HeroPlate& plate, QPointF c, double sx,
                            double s, double a, double g, double x, double sy, double flash) const {
  // Repeated from plate() because paint() calls this directly under reduced motion.
  if (!plate.beat.plate) return;
  const LiquidStyle st = style();
  const PackArt& art = artFor(st);
  const PackPalette& pal = palette();
  const LiquidLang& lang = LiquidLang::of(st);
  const Argb colour = verdict(plate);
  // The retro hook takes over the whole body; none of the layers below, glyph() and streakLabel()
  // included, run for it.
  if (st == LiquidStyle::retro) {
    art.retroPlateBody(canvas, plate, c, colour, s, sx, sy, a, g, flash);
    return;
  }
  // The resting plate is a quarter larger than its nominal size: size 80 gives 100 by 100 pixels,
  // before the pose scales.
  const double w = 1.25 * s * sx, h = 1.25 * s * sy;
  const QPainterPath path = shape(c, w, h, st == LiquidStyle::paper);
  const QRectF rect(c.x() - w / 2, c.y() - h / 2, w, h);
  const double rim = lang.strokeWidth * lang.emphasisFactor;

  switch (st) {
    case LiquidStyle::neon:
    case LiquidStyle::holo:
    case LiquidStyle::cosmic:
      // Two wide, faint strokes centred on the outline make a soft glow. They lie beneath the
      // body, which covers most of their inner half, so the glow reads as light outside the edge.
      strokeShape(canvas, path, qcolor(colour, 0.1 * a), 5 * rim, Qt::FlatCap, Steady::yes);
      strokeShape(canvas, path, qcolor(colour, 0.18 * a), 2.6 * rim, Qt::FlatCap, Steady::yes);
      break;
    case LiquidStyle::paper:
      fillShape(canvas, path.translated(3, 4.5), qcolor(kBlack, 0.22 * a));
      break;
    default:
      fillShape(canvas, path.translated(1.5, 3), qcolor(kBlack, 0.09 * a));
      break;
  }
  // An opacity of 0.88 lets a little of the glow or shadow, and of the stage, show through the
  // body.
  const QGradientStops bodyStops{{0.0, qcolor(lighten(pal.raised, 0.06), 0.88 * a)},
                                 {1.0, qcolor(pal.surface, 0.88 * a)}};
  const auto rows = rowsOf(canvas);
  if (!(rows && ui::SpanRows::fillDown(*rows, path, ui::GradientTable(bodyStops), rect.top(),
                                       rect.bottom()))) {
    // The same stops over the same vertical span as the row fill, so the body keeps its look when
    // the rows are unavailable or decline.
    QLinearGradient body(rect.topLeft(), rect.bottomLeft());
    body.setStops(bodyStops);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(body);
    canvas.drawPath(path);
  }
  // The stained glow and the sunset finish are wide strokes and clipped
  // fills over the whole plate: from a pool thread the raster engine keeps
  // each on the thread that paints rather than handing it to its pool and
  // waiting (one hand-off for the hook, the same pixels).
  if (st == LiquidStyle::stained) {
    ui::drawUnsplit(canvas,
                    [&](QPainter& p) { art.paintStainedGlow(p, path, rect, colour, true, a); });
  }
  if (st == LiquidStyle::sunset) {
    ui::drawUnsplit(canvas,
                    [&](QPainter& p) { art.paintSunsetPlateFinish(p, path, c, colour, w, h, a); });
  }
  // The flash tints the finished body but stays under the rim; even at its peak it adds only 0.2
  // of the verdict colour.
  if (flash > 0) fillShape(canvas, path, qcolor(colour, 0.2 * flash * a));
  if (st == LiquidStyle::origami) art.origamiPlateFacets(canvas, path, colour, a);
  const Argb rimColour = st == LiquidStyle::paper ? lerpArgb(colour, kPaperInk, 0.55) : colour;
  strokeShape(canvas, path, qcolor(rimColour, a), rim, Qt::FlatCap, Steady::yes);
  // The inner ring sits 4.5 pixels inside the outline on each side. The size test keeps its
  // rectangle positive while the plate is still popping up from nothing.
  if (lang.innerRing && w > 9 && h > 9) {
    strokeShape(canvas, shape(c, w - 9, h - 9), qcolor(colour, 0.28 * a), 1);
  }
  if (st == LiquidStyle::clay) {
    // A dashed stroke round the whole plate, drawn from the pool as above.
    ui::drawUnsplit(canvas, [&](QPainter& p) { art.clayPlateSeam(p, c, colour, lang, w, h, a); });
  }
  if (st == LiquidStyle::glass || st == LiquidStyle::candy) {
    QPainterPath gloss = windingPath();
    // A highlight in the upper left: its top lies 0.08 h below the plate's top edge, and a corner
    // radius of half its height aims at pill-shaped ends.
    gloss.addRoundedRect(QRectF(c.x() - 0.38 * w, c.y() - 0.42 * h, 0.46 * w, 0.16 * h), 0.08 * h,
                         0.08 * h);
    fillShape(canvas, gloss, qcolor(kWhite, (st == LiquidStyle::candy ? 0.5 : 0.28) * a));
  }
  if (st == LiquidStyle::blueprint) art.paintBlueprintPlateDetail(canvas, c, colour, w, h, a, g);
  // Takes the smaller scale for both axes, so the sign keeps its proportions on a squashed plate.
  // At size 80 and rest one glyph unit is 40 pixels, which makes the check about 51 pixels wide.
  glyph(canvas, plate, c, colour, 0.5 * s * std::min(sx, sy), a, g);
  streakLabel(canvas, plate, c, colour, s, h, a, x);
}

void HeroPainter::streakLabel(QPainter& canvas, const HeroPlate& plate, QPointF c, Argb colour,
                              double s, double h, double a, double x) const {
  // Shown from the second hit in a row on, and only for good, counted beats that are not remote.
  if (plate.streak < 2 || !plate.beat.good || !plate.beat.counted || plate.remote) return;
  const double pop = x < 0.3 ? outBack(x / 0.3, 2.4) : 1;
  // The pop starts from zero; leaving here avoids drawing through a transform that has collapsed
  // to a point.
  if (pop <= 0 || a <= 0) return;
  // The text grows with the plate but never below 16 pixels, which is the size used up to a plate
  // size of about 61.
  const StageTypeStyle type =
      StageType::display(style(), withAlpha(colour, a), std::max(0.26 * s, 16.0));
  const QString text = QStringLiteral("x") + QString::number(plate.streak);
  const QFont font = type.font(kLabelRef);
  const QFontMetricsF fm(font);
  // Metrics are taken at the fixed reference size and scaled afterwards: a 16-pixel label has
  // scale 16 / 64 = 0.25. `lineRef` is the line height in those reference units, because the text
  // is positioned inside the scaled painter.
  const double scale = type.size / kLabelRef;
  const double lineRef = type.lineHeight() / scale;
  const double textW = fm.horizontalAdvance(text), textH = type.lineHeight();
  // The line box shares its height out between ascent and descent.
  const double ascent = fm.ascent() * lineRef / std::max(1e-6, fm.ascent() + fm.descent());
  // The centre of the label, about which the pop scales. At 0.65 of a line below the plate's edge
  // it leaves a gap of 0.15 of a line at full size.
  const QPointF anchor(c.x(), c.y() + h / 2 + 0.65 * textH);
  canvas.save();
  canvas.translate(anchor);
  canvas.scale(pop * scale, pop * scale);
  canvas.setFont(font);
  canvas.setPen(QColor::fromRgba(type.colour));
  canvas.setLayoutDirection(Qt::LeftToRight);
  canvas.drawText(QPointF(-textW / 2, -lineRef / 2 + ascent), text);
  canvas.restore();
}

// Draws up to three outlines that spread from the plate and fade; `x` is the plate's age and `k`
// its strength.
void HeroPainter::rings(QPainter& canvas, const HeroPlate& plate, QPointF c, Argb colour, double x,
                        double k) const {
  const LiquidStyle st = style();
  const double s = plate.size;
  if (st == LiquidStyle::retro) {
    artFor(st).retroRings(canvas, c, plate.streak, plate.beat.good, plate.flash ? 1 : 0, plate.big,
                          s, x, k, colour);
    return;
  }
  const LiquidLang& lang = LiquidLang::of(st);
  // A good beat of strength 1 gives 1 + lround(1.6) = 3 rings, one of strength 0.3 gives 1, and a
  // bad beat starts from 1. A streak above 2 adds one, and the clamp keeps the total within 1 to
  // 3.
  int count = plate.beat.good ? 1 + static_cast<int>(std::lround(1.6 * k)) : 1;
  if (plate.streak > 2) ++count;
  count = std::clamp(count, 1, 3);
  const double big = plate.big ? 2.8 : 1.9;
  for (int i = 0; i < count; ++i) {
    // Ring i starts 0.12 s after the one before and lasts 0.8 s, so a third ring runs from 0.24 to
    // 1.04 s.
    const double u = (x - 0.12 * i) / 0.8;
    // Also keeps the base of the fractional power below positive.
    if (!(u > 0 && u < 1)) continue;
    // At size 80 the first ring grows from 100 to 290 pixels, or to 380 for a big plate. Later
    // rings start further out, which keeps them apart.
    const double d = 1.25 * s * (big * outCubic(u) + 1 + 0.25 * i);
    const QRectF square(c.x() - d / 2, c.y() - d / 2, d, d);
    QPainterPath outline = windingPath();
    if (st == LiquidStyle::paper) {
      outline.addRect(square);
    } else {
      outline = liquidPath(square, lang, false);
    }
    const double opacity =
        std::pow(1 - u, 1.5) * (plate.beat.good ? 0.7 : 0.45) * (plate.flash ? 1 : 0.65);
    // The stroke thins from 2.5 times the style's width to 1 times as the ring spreads.
    strokeShape(canvas, outline, qcolor(colour, opacity), lang.strokeWidth * (1 + 1.5 * (1 - u)));
  }
}

// Recomputes the burst from the plate's serial and age instead of moving stored particles. Here
// `a` is the age in seconds, not an opacity.
void HeroPainter::particles(QPainter& canvas, const HeroPlate& plate, QPointF c, Argb colour,
                            double a, double k) const {
  // Lives reach at most 1.15 s for draws between 0 and 1, and paper's dust ends at 0.76 s, so
  // nothing is cut off here.
  if (a > 1.3) return;
  const LiquidStyle st = style();
  const PackArt& art = artFor(st);
  const PackPalette& pal = palette();
  const StyleDirector& director = choreo_.director;
  const double s = plate.size;
  const bool good = plate.beat.good;
  // A good beat of strength 1 gives 32. At lite quality without full effects that becomes 32 * 0.6
  // * 0.75 = 14.4, so 14 particles. Bad beats and beats without a plate are then held to 8.
  const double base = std::round((good ? 10 : 4) + 22 * k);
  int n = static_cast<int>(
      std::lround(base * qualityFactor(director.quality()) * (director.fullEffects() ? 1 : 0.75)));
  if (!good || !plate.beat.plate) n = std::min(n, 8);
  // The hooks and the switch pick from these by index: c4 uses all four, c3 leaves out the
  // whitened one.
  const Argb colours[4] = {colour, pal.primary, pal.secondary, lerpArgb(colour, kWhite, 0.7)};

  // Seeding by serial gives the same directions, speeds and lives in every frame of one plate;
  // serial 1 seeds with 7932. Widening before the multiplication keeps a large serial from
  // overflowing int.
  StageRandom random(
      static_cast<std::uint64_t>(static_cast<std::int64_t>(plate.serial) * 7919 + 13));
  for (int i = 0; i < n; ++i) {
    // Three draws per particle, also for those already gone.
    const double theta = 2 * kPi * random.nextDouble();
    const double v = (150 + 260 * random.nextDouble()) * (0.6 + 0.5 * k);
    const double life = 0.55 + 0.6 * random.nextDouble();
    const double e = a / life;
    // Must stay below the three draws: skipping them for a finished particle would shift the
    // sequence and make the later ones jump.
    if (e >= 1) continue;
    const double f = std::clamp(1 - e, 0.0, 1.0);
    const Argb c4 = colours[i % 4], c3 = colours[i % 3];
    // Refers to the local centre and colour array, so a hook may use it only during the call.
    const HeroParticle particle{.centre = &c,
                                .colours = colours,
                                .index = i,
                                .direction = theta,
                                .fade = f,
                                .plateSize = s,
                                .speed = v,
                                .age = a,
                                .life = life,
                                .lifeFraction = e};
    switch (st) {
      case LiquidStyle::neon: {
        // Snaps to 16 directions. The streak shortens from at most 46 to 8 pixels as it ages, and
        // its tail stays at least 0.6 s from the centre. At size 80 and age 0 it runs from 48 to
        // 60 pixels.
        const double dir = snapAngle(theta, kPi / 8);
        const double head = 0.55 * v * outCubic(e) + 0.75 * s;
        const double tail = std::max(0.6 * s, head - 38 * (1 - e) - 8);
        line(canvas, c + along(dir, tail), c + along(dir, head), qcolor(c4, f), 2, Qt::RoundCap);
        break;
      }
      case LiquidStyle::glass: {
        // The -0.6 tilts the burst upward and the squared term pulls it down, by 52.5 pixels at
        // 0.5 s. Paper, candy and clay follow the same kind of arc with their own numbers.
        const double d = 0.8 * v * a;
        const QPointF at =
            c + QPointF(std::cos(theta) * d, (std::sin(theta) - 0.6) * d + 210 * a * a);
        const double r = 2.2 + 0.9 * (i % 4);
        disc(canvas, at, r, qcolor(c3, 0.65 * f));
        disc(canvas, at + QPointF(-0.3 * r, -0.3 * r), 0.35 * r, qcolor(kWhite, 0.7 * f));
        break;
      }
      case LiquidStyle::paper: {
        const double d = 0.7 * v * a;
        // The index sets the phase of the sideways sway, so the scraps do not flutter in step.
        const QPointF at = c + QPointF(std::cos(theta) * d + 8 * std::sin(6 * a + i),
                                       (std::sin(theta) - 0.7) * d + 130 * a * a);
        bar(canvas, at, 7, 5, 0, (2 + (i % 4)) * a + i, qcolor(c3, f));
        break;
      }
      case LiquidStyle::ink:
      case LiquidStyle::cosmic:
      case LiquidStyle::holo:
        art.particle(canvas, particle);
        break;
      case LiquidStyle::candy: {
        const double d = 0.75 * v * a;
        const QPointF at =
            c + QPointF(std::cos(theta) * d, (std::sin(theta) - 0.9) * d + 260 * a * a);
        // Neighbouring bars spin in opposite directions, at 3 to 7 rad/s by index.
        const double sigma = i % 2 == 0 ? 1 : -1;
        bar(canvas, at, 10, 3.8, 2, theta + sigma * (3 + (i % 5)) * a, qcolor(c4, f));
        break;
      }
      case LiquidStyle::retro: {
        // Moves in steps of 1/12 s and fades in quarters.
        const double dir = snapAngle(theta, kPi / 4);
        // The small addition keeps a product that should be whole from rounding down to the step
        // before. At 0.2 s, floor(2.4) / 12 holds the distance at the 0.167 s step; likewise a
        // fade of 0.6 shows as 0.5.
        const double d = 0.45 * v * (std::floor(12 * a + 1e-6) / 12) + 0.6 * s;
        const double fade = std::floor(4 * f + 1e-6) / 4;
        art.retroBit(canvas, c + along(dir, d), c4, fade, i % 2 == 1 ? 6 : 4);
        break;
      }
      case LiquidStyle::stained:
        art.paintStainedShard(canvas, particle, c4);
        break;
      case LiquidStyle::clay: {
        const double d = 0.55 * v * a;
        const QPointF at =
            c + QPointF(std::cos(theta) * d, (std::sin(theta) - 0.6) * d + 110 * a * a);
        art.clayBit(canvas, i, at, c4, 0.9 * f, theta + 2 * a);
        break;
      }
      case LiquidStyle::blueprint:
        art.paintBlueprintParticle(canvas, particle, c3);
        break;
      case LiquidStyle::sunset:
        art.paintSunsetSpark(canvas, particle, c4);
        break;
      case LiquidStyle::origami:
        art.origamiHeroShard(canvas, particle, c4);
        break;
    }
  }
  if (st == LiquidStyle::paper && good) {
    // Three dust puffs run from 0.06 to 0.76 s. At size 80 they start 40 pixels left, at the
    // centre and 40 right, near the plate's lower edge; the outer two drift 24 pixels outward
    // while the radius grows from 11 to 29.
    const double p = std::clamp((a - 0.06) / 0.7, 0.0, 1.0);
    if (p > 0 && p < 1) {
      for (int j = 0; j < 3; ++j) {
        const QPointF at =
            c + QPointF((j - 1) * 0.5 * s + (24.0 * j - 24) * outCubic(p), 0.62 * s - 6 * p);
        disc(canvas, at, (0.14 + 0.22 * p) * s, qcolor(kPaperDust, 0.28 * (1 - p)));
      }
    }
  }
}

// Draws the outline that closes in on the spot before the impact; `x` is the age of the charge.
void HeroPainter::charge(QPainter& canvas, const HeroCharge& ch, double x) const {
  const LiquidStyle st = style();
  const PackArt& art = artFor(st);
  const PackPalette& pal = palette();
  const LiquidLang& lang = LiquidLang::of(st);
  const double s = ch.size;
  // A time before the start counts as 0 and one past the end as 1. A charge without a duration is
  // at 1 from the outset, where the opacity is zero.
  const double p = ch.duration > 0 ? std::clamp(x / ch.duration, 0.0, 1.0) : 1.0;
  const Argb colour = ch.good ? pal.good : pal.bad;
  const double e = outCubic(p);
  // Brightens toward the impact and fades over the last 8 %.
  const double a = (0.15 + 0.6 * p) * (p > 0.92 ? (1 - p) / 0.08 : 1);
  // Shrinks from 3.125 to 1.25 times the size, ending at the width of the resting plate: 250 to
  // 100 pixels at size 80.
  const double side = 1.25 * s * (2.5 - 1.5 * e);
  const double w = lang.strokeWidth * (1 + p);
  const QColor pen = qcolor(colour, std::clamp(a, 0.0, 1.0));
  const QPointF spot = ch.at;
  // Holds pointers to locals, so it is valid only while the hook runs. The outline stays null
  // except for the styles that set it below.
  HeroChargeArt hook{.spot = &spot,
                     .colour = colour,
                     .side = side,
                     .progress = p,
                     .opacity = a,
                     .strokeWidth = w,
                     .outline = nullptr};
  switch (st) {
    case LiquidStyle::neon: {
      const double arm = 0.22 * side;
      constexpr int kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : kCorners) {
        const double ox = corner[0], oy = corner[1];
        // The corner signs point outward, so subtracting them leads both arms back along the
        // sides. With a side of 100 the top-left bracket starts at x = -28, turns at (-50, -50)
        // and ends at y = -28.
        const QPointF k = spot + QPointF(ox, oy) * (side / 2);
        QPainterPath bracket;
        bracket.moveTo(k - QPointF(ox * arm, 0));
        bracket.lineTo(k);
        bracket.lineTo(k - QPointF(0, oy * arm));
        strokeShape(canvas, bracket, pen, w);
      }
      break;
    }
    case LiquidStyle::glass: {
      const QPainterPath outline = shape(spot, side, side);
      strokeShape(canvas, outline, qcolor(colour, std::clamp(0.12 * a, 0.0, 1.0)), 4 * w);
      strokeShape(canvas, outline, pen, w);
      break;
    }
    case LiquidStyle::paper: {
      // Closes in by jumps: at size 80 the side is 220, 190, 160 and 130 pixels for the four
      // quarters. The fifth value, 100, falls at p = 1, where the opacity is already zero.
      const double k = std::floor(4 * p);
      const double stepped = 1.25 * s * (2.2 - 0.3 * k);
      strokeShape(canvas, shape(spot, stepped, stepped), pen, w);
      break;
    }
    case LiquidStyle::candy: {
      // Width and height wobble in opposite directions. The sine is zero at the start and the
      // factor 1 - p is zero at the end, so the outline lands undistorted.
      const double o = 0.06 * std::sin(5 * kPi * p) * (1 - p);
      strokeShape(canvas, shape(spot, (1 + o) * side, (1 - o) * side), pen, 1.6 * w);
      break;
    }
    case LiquidStyle::clay: {
      const double o = 0.05 * std::sin(3 * kPi * p) * (1 - p);
      // strokeShape() only makes solid pens, so the dashes are cut into the path itself.
      const QPainterPath dashed =
          art::clayDashed(shape(spot, (1 + o) * side, (1 - o) * side), 6, 4);
      strokeShape(canvas, dashed, pen, 1.4 * w, Qt::RoundCap);
      break;
    }
    case LiquidStyle::holo:
    case LiquidStyle::sunset: {
      const QPainterPath outline = shape(spot, side, side);
      // Points to a path that lives in this case block, so the hook must be called before the
      // block ends.
      hook.outline = &outline;
      art.charge(canvas, hook);
      break;
    }
    case LiquidStyle::stained:
    case LiquidStyle::blueprint:
      hook.opacity = std::clamp(a, 0.0, 1.0);
      art.charge(canvas, hook);
      break;
    case LiquidStyle::ink:
    case LiquidStyle::cosmic:
    case LiquidStyle::retro:
    case LiquidStyle::origami:
      art.charge(canvas, hook);
      break;
  }
}

// Glyphs in unit coordinates round the origin, with y downward; glyph() scales them. The order of
// the points matters, because trimmed() reveals a contour from its first point. At half progress
// the check shows its whole short arm and about a quarter of the long one.
QPainterPath HeroPainter::ownGlyphPath(HeroGlyph glyph) {
  QPainterPath p = windingPath();
  switch (glyph) {
    case HeroGlyph::check:
      p.moveTo(-0.62, 0.02);
      p.lineTo(-0.2, 0.46);
      p.lineTo(0.66, -0.44);
      break;
    case HeroGlyph::cross:
      p.moveTo(-0.5, -0.5);
      p.lineTo(0.5, 0.5);
      p.moveTo(0.5, -0.5);
      p.lineTo(-0.5, 0.5);
      break;
    case HeroGlyph::spark:
      // Eight points alternate between radius 0.72 and 0.2, 45 degrees apart, which makes a
      // four-pointed star that begins at the top.
      for (int i = 0; i < 8; ++i) {
        const double angle = (i * 45.0 - 90.0) * kPi / 180;
        const double r = i % 2 == 0 ? 0.72 : 0.2;
        const QPointF pt(r * std::cos(angle), r * std::sin(angle));
        if (i == 0) {
          p.moveTo(pt);
        } else {
          p.lineTo(pt);
        }
      }
      p.closeSubpath();
      break;
    case HeroGlyph::heart:
      p.moveTo(0, 0.62);
      p.cubicTo(-0.95, -0.05, -0.55, -0.7, 0, -0.2);
      p.cubicTo(0.55, -0.7, 0.95, -0.05, 0, 0.62);
      break;
    case HeroGlyph::bubble:
      p.addRoundedRect(QRectF(-0.7, -0.5, 1.4, 0.8), 0.22, 0.22);
      // The tail is a contour of its own on the bubble's lower edge at y = 0.3, so it draws on
      // together with the body.
      p.moveTo(-0.3, 0.3);
      p.lineTo(-0.4, 0.66);
      p.lineTo(0.05, 0.3);
      break;
    case HeroGlyph::quill:
      p.moveTo(-0.6, 0.62);
      p.lineTo(0.2, -0.2);
      p.moveTo(0.2, -0.2);
      p.cubicTo(0.35, -0.75, 0.75, -0.7, 0.72, -0.62);
      p.cubicTo(0.7, -0.2, 0.5, -0.05, 0.2, -0.2);
      p.moveTo(-0.2, 0.22);
      p.lineTo(0.35, -0.3);
      break;
    case HeroGlyph::pad:
      p.addEllipse(QPointF(0, 0), 0.5, 0.5);
      p.addEllipse(QPointF(0, 0), 0.12, 0.12);
      break;
    case HeroGlyph::crown:
      p.moveTo(-0.65, 0.4);
      p.lineTo(-0.7, -0.35);
      p.lineTo(-0.25, 0.05);
      p.lineTo(0, -0.55);
      p.lineTo(0.25, 0.05);
      p.lineTo(0.7, -0.35);
      p.lineTo(0.65, 0.4);
      p.closeSubpath();
      break;
    case HeroGlyph::brush:
      p.moveTo(-0.65, 0.4);
      p.cubicTo(-0.3, -0.5, 0.1, 0.6, 0.55, -0.35);
      // A very short second stroke that shows as a dab beside the brush line.
      p.moveTo(0.62, -0.55);
      p.lineTo(0.64, -0.5);
      break;
  }
  return p;
}

QPainterPath HeroPainter::glyphPath(HeroGlyph glyph) const {
  if (style() == LiquidStyle::blueprint) {
    // The hook gets a path of its own; when it returns false, whatever it may have added is
    // dropped and the common glyph is used.
    QPainterPath out = windingPath();
    if (artFor(LiquidStyle::blueprint).blueprintGlyphPath(out, glyph)) return out;
  }
  return ownGlyphPath(glyph);
}

void HeroPainter::glyph(QPainter& canvas, const HeroPlate& plate, QPointF c, Argb colour,
                        double scale, double a, double g) const {
  const LiquidStyle st = style();
  // Mapped into stage pixels rather than drawn through a scale, so curves
  // flatten at the size they are seen.
  const QTransform place = QTransform().translate(c.x(), c.y()).scale(scale, scale);
  // The path may be empty at progress 0, and then none of the strokes are attempted.
  const QPainterPath path =
      trimmed(place.map(glyphPath(plate.beat.glyph)), std::clamp(g, 0.0, 1.0));
  if (path.isEmpty()) return;
  const double t = glyphWidth(st);
  const Qt::PenCapStyle cap = glyphCap(st);
  // Neon is stacked from wide to narrow: a faint halo of 9.6 pixels, the coloured stroke of 3.2
  // and a white core of about 1.15.
  if (st == LiquidStyle::neon) {
    strokeShape(canvas, path, qcolor(colour, 0.18 * a), 3 * t, cap, Steady::yes);
  }
  const Argb ink = st == LiquidStyle::paper ? lerpArgb(colour, kPaperInk, 0.45) : colour;
  strokeShape(canvas, path, qcolor(ink, a), t, cap, Steady::yes);
  if (st == LiquidStyle::neon || st == LiquidStyle::candy) {
    strokeShape(canvas, path, qcolor(kWhite, 0.8 * a), 0.36 * t, cap, Steady::yes);
  }
  const HeroGlyph gl = plate.beat.glyph;
  // A fill closes open contours with a straight line, so it waits until the outline is nearly
  // complete; earlier it would tint a shape cut off by a chord.
  if ((gl == HeroGlyph::heart || gl == HeroGlyph::spark || gl == HeroGlyph::crown) && g > 0.95) {
    fillShape(canvas, path, qcolor(colour, 0.22 * a));
  }
}

}  // namespace qv::stage
