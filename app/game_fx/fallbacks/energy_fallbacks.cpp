/*
 * Paints electric and energy effects on the CPU with QPainter: arcs, a beam, rings, spheres, a
 * traced outline, a level meter and sparks. A frame is worked out from the request alone, chiefly
 * its time, seed, size, strength and palette, so nothing is stepped from one frame to the next;
 * the outline's measures are the one thing this code itself keeps between calls, purely to save
 * work. A paint call takes its colours and blend mode from lookFor, scales its opacity by
 * energyEnvelope (rings and sparks fade by their own formulas instead), and opens a CanvasState
 * before it changes the painter. energyFallbackPainters ties effect names to shared painter
 * objects, so anything that differs between running instances has to come in through the request.
 */
#include "game_fx/fallbacks/energy_fallbacks.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;
using paint::kPi;

struct EnergyLook {
  Argb halo;
  Argb body;
  Argb hot;  // the core colour most of the way to white
  QPainter::CompositionMode blend;
};

// With `light` set, all three layers use one shade and ordinary source-over. Additive blending
// only brightens, so on a pale backdrop it would wash out towards white.
EnergyLook lookFor(const FxFallbackRequest& r) {
  const FxPalette& p = r.palette;
  if (r.light) return {p.shade(), p.shade(), p.shade(), QPainter::CompositionMode_SourceOver};
  return {p.glow(), p.core(), paint::mix(p.core(), 0xFFFFFFFF, 0.7),
          QPainter::CompositionMode_Plus};
}

void softDisc(QPainter& canvas, QPointF centre, Argb c, QPainter::CompositionMode blend,
              double radius, double alpha) {
  // The radius test also stops negative radii, which EnergyRingFallback can pass when its origin
  // lies close to the layer's edge.
  if (radius < 1 || alpha <= 0.003) return;
  canvas.setCompositionMode(blend);
  // The opacity falls to 30 % halfway out and to zero at the rim, so the disc shows no edge: an
  // alpha of 0.5 gives 0.5, 0.15 and 0.
  paint::fillFadingDisc(
      canvas, centre, radius,
      paint::stops({{0, colour(c, alpha)}, {0.5, colour(c, 0.3 * alpha)}, {1, colour(c, 0)}}));
}

// Round caps and joins at every width: a thin stroke cut square ends short
// of its points, and a spark's first frame (a segment of no length) would
// draw nothing at all.
QPen energyPen(Argb c, double width, double alpha) {
  QPen pen(colour(c, alpha), width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Whether a stroke's path stays the same from one frame to the next.
enum class Still : bool { no, yes };

// Every blurred halo here follows a path that holds for many frames (a
// beam, an outline, an arc between re-jaggings): its blurred image is kept.
void stroke(QPainter& canvas, QSizeF layer, const QPainterPath& path, Argb c,
            QPainter::CompositionMode blend, double width, double alpha, double blur = 0,
            Still still = Still::no) {
  // A blurred stroke takes the still route whatever `still` says, and hands its blend mode over as
  // an argument instead of setting it on the canvas here.
  if (blur > 0) {
    paint::strokeBlurredStill(canvas, QRectF(QPointF(0, 0), layer), path,
                              energyPen(c, width, alpha), blur, blend);
    return;
  }
  canvas.setCompositionMode(blend);
  if (still == Still::yes) {
    paint::strokeStillPath(canvas, path, energyPen(c, width, alpha));
  } else {
    paint::strokePath(canvas, path, energyPen(c, width, alpha));
  }
}

// A lightning polyline from a to b: fixed ends, jitter largest in the middle.
QPainterPath jagged(QPointF a, QPointF b, paint::Random& random, double amp) {
  // Eight inner points sit at ninths of the way, each pushed sideways along the normal by up to
  // amp · sin(πs). For draws in 0..1 and an amp of 10, the first point moves at most 3.4 and the
  // fourth 9.8.
  QPainterPath path(a);
  const QPointF d = b - a;
  const double length = std::hypot(d.x(), d.y());
  // Returns before the division by length, and before any random draw; a longer line takes eight
  // draws.
  if (length < 1) return path;
  const QPointF normal(-d.y() / length, d.x() / length);
  for (int i = 1; i <= 8; ++i) {
    const double s = i / 9.0;
    const double j = (random.next() - 0.5) * 2 * amp * std::sin(kPi * s);
    path.lineTo(a + s * d + j * normal);
  }
  path.lineTo(b);
  return path;
}

// Opens the canvas for the family and puts it back when done.
struct CanvasState {
  explicit CanvasState(QPainter& c) : canvas(c) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
  }
  // Restoring in the destructor also covers early returns, such as the one for an outline of no
  // length, so pen, brush and blend mode don't leak to the caller.
  ~CanvasState() { canvas.restore(); }
  QPainter& canvas;
};

// `size` is a fraction of the layer's height, which callers multiply in; zero or less selects the
// effect's own default.
double reachOr(const FxFallbackRequest& r, double fallback) {
  return r.size > 0 ? r.size : fallback;
}

}  // namespace

// With a life, opacity rises over the first 12 %, holds, then falls quadratically from 75 %: u =
// 0.06 gives 0.5, u = 0.875 gives 1 - 0.5² = 0.75, each times strength. Past u = 1 the product
// turns negative and the clamp makes it 0. Without a life it rises over 0.3 s and stays.
double energyEnvelope(const FxFallbackRequest& r) noexcept {
  double e;
  if (r.life > 0) {
    const double u = r.u();
    const double c = std::max((u - 0.75) / 0.25, 0.0);
    e = std::min(u / 0.12, 1.0) * (1 - c * c);
  } else {
    e = std::min(r.t / 0.3, 1.0);
  }
  return std::clamp(e * r.strength, 0.0, 1.0);
}

// The generator is rebuilt every frame from the seed and the step number floor(0.9 t), so frames
// within one step repeat the same draws and hence the same arcs. Adding, removing or reordering a
// draw reshapes every arc after it.
void EnergyArcFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = energyEnvelope(r);
  if (a <= 0.01) return;
  const EnergyLook look = lookFor(r);
  const double W = layer.width();
  const double H = layer.height();
  const QPointF origin(r.origin.x, r.origin.y);
  const double room = edgeRoom(origin, layer);
  // Re-jagged about every 1.1 s, still in between.
  paint::Random random(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(r.seed) * 31u +
      static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(0.9 * r.t)))));
  CanvasState state(canvas);
  for (int i = 0; i < count_; ++i) {
    QPointF start = origin;
    QPointF end = origin;
    if (fromSky_) {
      // The sky bolt starts at a fixed point of the layer and ends on the origin, so it takes no
      // draws for its ends and is not limited by `room`.
      start = QPointF(0.4 * W, 0.08 * H);
    } else {
      const double q1 = random.next();
      const double q2 = random.next();
      // Each arc keeps to its own sector and strays over at most 0.6 of it. Five arcs have sectors
      // of 72°, so neighbours stay at least 28.8° apart.
      const double angle = 2 * kPi * (i + 0.6 * q1) / count_;
      // Near an edge `room - 6` can be negative; the floor of zero then collapses the arc onto the
      // origin rather than flipping it to the opposite side.
      const double reach = std::max(0.0, std::min(reachOr(r, 0.2) * H, room - 6));
      end = origin + reach * (0.6 + 0.4 * q2) * QPointF(std::cos(angle), std::sin(angle));
    }
    const QPointF d = end - start;
    const QPainterPath path = jagged(start, end, random, 0.1 * std::hypot(d.x(), d.y()));
    // Each arc holds its shape for its ~1.1 s between re-jaggings.
    stroke(canvas, layer, path, look.halo, look.blend, 9, 0.22 * a, 5);
    stroke(canvas, layer, path, look.body, look.blend, 2.6, 0.55 * a, 0, Still::yes);
    stroke(canvas, layer, path, look.hot, look.blend, 1.2, 0.95 * a, 0, Still::yes);
  }
  softDisc(canvas, origin, look.body, look.blend, 26, 0.45 * a);
}

// The beam points 0.35 rad below the horizontal, to the right, since y grows downwards. On a layer
// 500 high it is 190 long and ends about 178 right of and 65 below the origin. Only its opacity
// changes with time.
void EnergyBeamFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = energyEnvelope(r);
  if (a <= 0.01) return;
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  // A fixed length: the beam's size does not follow `size`.
  const QPointF end = origin + 0.38 * layer.height() * QPointF(std::cos(0.35), std::sin(0.35));
  QPainterPath path(origin);
  path.lineTo(end);
  CanvasState state(canvas);
  stroke(canvas, layer, path, look.halo, look.blend, 14, 0.25 * a, 6);
  stroke(canvas, layer, path, look.body, look.blend, 5, 0.7 * a);
  stroke(canvas, layer, path, look.hot, look.blend, 1.8, 0.95 * a);
  softDisc(canvas, origin, look.body, look.blend, 22, 0.5 * a);
  softDisc(canvas, end, look.body, look.blend, 28, 0.5 * a);
}

// One-shot rings run once over the effect's life; repeating ones run on the clock with a period of
// 1.8 s. Either way the fade comes from the ring's own phase, not from energyEnvelope.
void EnergyRingFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  const double room = edgeRoom(origin, layer);
  const double reach = std::min(reachOr(r, repeat_ ? 0.2 : 0.38) * layer.height(), room - 2);
  const double u = r.u();
  CanvasState state(canvas);
  for (int i = 0; i < count_; ++i) {
    double phase = u;
    if (repeat_) {
      // Rings are spaced evenly through the period. With three at t = 0.9 s the phases are 0.5,
      // 0.167 and -0.167; fmod keeps the sign, so the last is lifted to 0.833. At t = 0 the later
      // rings are therefore already on their way out.
      phase = std::fmod(r.t / 1.8 - static_cast<double>(i) / count_, 1.0);
      if (phase < 0) phase += 1;
    }
    // Growth is an ease-out cubic: at phase 0.5 the ring has covered 87.5 % of its reach.
    const double radius = std::min((1 - std::pow(1 - phase, 3)) * reach, room - 2);
    const double alpha = std::pow(1 - phase, 1.3) * r.strength * (repeat_ ? 1 : 0.9);
    // Also drops the negative radii that arise when the origin has less than 2 px of room.
    if (radius < 2 || alpha <= 0.01) continue;
    canvas.setCompositionMode(look.blend);
    // Strength enters alpha directly and may push it above 1, hence the clamp here.
    paint::strokeCircle(canvas, origin, radius,
                        energyPen(look.body, 1.6, std::clamp(alpha, 0.0, 1.0)));
  }
  if (!repeat_) {
    // The central flash fades much faster than the ring: a quarter of the strength at the start,
    // about 0.03 of it halfway through.
    softDisc(canvas, origin, look.body, look.blend, std::min(0.4 * reach, room - 2),
             std::pow(1 - u, 3) * 0.25 * r.strength);
  }
}

void EnergySphereFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = energyEnvelope(r);
  if (a <= 0.01) return;
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  // The shell stays within 0.7 of the room because the halo is drawn at 1.5 R. That reaches 1.05
  // of the room, where its gradient has almost faded out.
  const double R = std::min(reachOr(r, 0.17) * layer.height(), 0.7 * edgeRoom(origin, layer));
  CanvasState state(canvas);
  softDisc(canvas, origin, look.halo, look.blend, 1.5 * R, 0.18 * a);
  softDisc(canvas, origin, look.body, look.blend, 0.45 * R, 0.6 * a);
  canvas.setCompositionMode(look.blend);
  paint::strokeStillCircle(canvas, origin, R, energyPen(look.body, 1.5, 0.6 * a));
  for (int i = 0; i < tendrils_; ++i) {
    // Tendrils are spread evenly and sway by up to 0.4 rad; the 1.7 · i term keeps them from
    // swaying in unison. With no tendrils only the shell and its glow remain.
    const double theta = 2 * kPi * i / tendrils_ + 0.4 * std::sin(1.7 * i + 0.5 * r.t);
    const double bend = std::sin(i + 0.65 * r.t);
    QPainterPath tendril(origin);
    // The control point sits at half the radius, turned by up to 0.5 rad, which curls the tendril
    // while its tip stays on the shell.
    tendril.quadTo(
        origin + 0.5 * R * QPointF(std::cos(theta + 0.5 * bend), std::sin(theta + 0.5 * bend)),
        origin + R * QPointF(std::cos(theta), std::sin(theta)));
    paint::strokePath(canvas, tendril, energyPen(look.hot, 1.2, 0.7 * a));
  }
}

void EnergyOutlineFallback::paint(QPainter& canvas, QSizeF layer,
                                  const FxFallbackRequest& r) const {
  const double a = energyEnvelope(r);
  if (a <= 0.01) return;
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  const double s = reachOr(r, 0.2) * layer.height();
  QPainterPath outline;
  outline.addRoundedRect(QRectF(origin.x() - 0.85 * s, origin.y() - 0.5 * s, 1.7 * s, s), 0.2 * s,
                         0.2 * s);
  CanvasState state(canvas);
  stroke(canvas, layer, outline, look.halo, look.blend, 7, 0.2 * a, 4);
  stroke(canvas, layer, outline, look.body, look.blend, 1.4, 0.55 * a, 0, Still::yes);
  // An instance's outline stays put from frame to frame: its measure is
  // kept (a few, for several instances at once).
  thread_local std::array<std::optional<paint::OutlineMeasure>, 4> measures;
  thread_local std::size_t next = 0;
  const paint::OutlineMeasure* measure = nullptr;
  // Entries are found by comparing whole paths, so a moved or resized outline gets a new measure,
  // replacing the slots in turn. Being thread-local they need no lock, and `measure` points into
  // the array, so it is good only until its slot is refilled.
  for (const auto& m : measures) {
    if (m && m->path() == outline) measure = &*m;
  }
  if (!measure) {
    measures[next].emplace(outline);
    measure = &*measures[next];
    next = (next + 1) % measures.size();
  }
  const double length = measure->length();
  if (length <= 0) return;
  // The runners' ends are cut by length; in between they follow the
  // flattened contour (asking the path for every point costs a length
  // walk over its curves each time).
  const QPolygonF contour = outline.toSubpathPolygons().value(0);
  // along[k] is the distance travelled along the flattened contour up to its point k, starting
  // from 0.
  std::vector<double> along(static_cast<std::size_t>(contour.size()), 0.0);
  for (qsizetype k = 1; k < contour.size(); ++k) {
    const QPointF d = contour[k] - contour[k - 1];
    along[static_cast<std::size_t>(k)] =
        along[static_cast<std::size_t>(k - 1)] + std::hypot(d.x(), d.y());
  }
  // The flattened contour's chords run slightly shorter than the curves, so lengths are scaled
  // before comparing. With a path of 1000 and a contour of 998, a cut at 250 is looked up at
  // 249.5. A factor of 0 lets no contour point through, leaving a straight line between the
  // runner's ends.
  const double toContour = along.empty() || along.back() <= 0 ? 0 : along.back() / length;
  for (int i = 0; i < 3; ++i) {
    // Three runners a third of the outline apart cover 9 % of it a second, about 11 s a lap.
    const double from = std::fmod(0.09 * r.t + i / 3.0, 1.0) * length;
    // A runner starting at 95 % is drawn over the last 5 % only; it regains its full tenth once
    // its start passes back to 0.
    const double to = std::min(from + 0.1 * length, length);  // shortened, never wrapped
    QPainterPath runner(measure->pointAtLength(from));
    for (qsizetype k = 0; k < contour.size(); ++k) {
      const double at = along[static_cast<std::size_t>(k)];
      if (at > from * toContour && at < to * toContour) runner.lineTo(contour[k]);
    }
    runner.lineTo(measure->pointAtLength(to));
    stroke(canvas, layer, runner, look.hot, look.blend, 2, 0.9 * a);
  }
}

void EnergyBarsFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = energyEnvelope(r);
  if (a <= 0.01) return;
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  const double M = reachOr(r, 0.34) * layer.height();
  // The level eases out to 0.8 over the first 55 % of the life, or stands there at once without
  // one. At u = 0.11 it is 0.8 · (1 - 0.8³) = 0.39.
  const double fill = r.life > 0 ? 0.8 * (1 - std::pow(1 - std::min(r.u() / 0.55, 1.0), 3)) : 0.8;
  const double g = M / 10;
  CanvasState state(canvas);
  canvas.setCompositionMode(look.blend);
  for (int i = 0; i < 10; ++i) {
    // Cells count from the bottom, and each leaves 0.08 g free above and below. With M = 100 the
    // first spans 40.8 to 49.2 below the origin.
    const QRectF cell(origin.x() - 0.1 * M, origin.y() + M / 2 - (i + 1) * g + 0.08 * g, 0.2 * M,
                      0.84 * g);
    // The cell at the level's edge is lit in part: a fill of 0.39 lights cells 0 to 2 fully and
    // cell 3 at 0.9.
    const double lit = std::clamp(10 * fill - i, 0.0, 1.0);
    if (lit > 0) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(colour(paint::mix(look.halo, look.hot, i / 9.0), 0.7 * lit * a));
      canvas.drawRoundedRect(cell, 0.3 * g, 0.3 * g);
    }
    // Unlit cells keep a faint outline at 0.15, so the whole scale stays visible.
    paint::strokeRoundedRect(canvas, cell, 0.3 * g, 0.3 * g,
                             energyPen(look.body, 1, (0.5 * lit + 0.15) * a));
  }
}

void EnergySparksFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const EnergyLook look = lookFor(r);
  const QPointF origin(r.origin.x, r.origin.y);
  const double H = layer.height();
  const double gravity = 0.25 * H;
  paint::Random random(static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.seed) + 5u));
  CanvasState state(canvas);
  canvas.setCompositionMode(look.blend);
  for (int i = 0; i < 16; ++i) {
    // All three draws come before the age check, so a spark that has burnt out still uses up its
    // numbers and the others keep their paths from frame to frame.
    const double q1 = random.next();
    const double q2 = random.next();
    const double q3 = random.next();
    const double theta = (q1 - 0.5) * 1.6 - kPi / 2;
    const double v = (0.5 * q2 + 0.18) * 0.62 * H;
    const double life = 0.6 * q3 + 0.55;
    const double age = r.t / life;
    if (age >= 1) continue;
    // The position is computed directly from the time since launch. The fall is gravity · x² with
    // no half: on a layer 400 high, 0.5 s brings it down 25.
    const auto at = [&](double x) {
      return origin + QPointF(v * x * std::cos(theta), v * x * std::sin(theta) + gravity * x * x);
    };
    // The streak covers the last 0.045 s of flight; the floor at zero keeps its tail from reaching
    // back before the launch.
    paint::strokeLine(canvas, at(std::max(r.t - 0.045, 0.0)), at(r.t),
                      energyPen(paint::mix(look.hot, look.halo, age), 1.5, (1 - age) * r.strength));
  }
}

std::optional<QRectF> EnergySparksFallback::reach(QSizeF layer, const FxFallbackRequest& r) const {
  // A spark leaves within 0.8 rad of straight up at most 0.68 · 0.62 of the
  // layer's height a second and falls under gravity; its streak ends at
  // its age, and the longest lives 1.15 s. The pen and its smoothing: 3 px.
  const double H = layer.height();
  // These constants repeat those in paint() and must change with them, or sparks will leave the
  // box. The box is generous, adding the full rise and the full fall: for H = 400 and t = 0.5 it
  // spans 63.5 to each side, 87.3 above the origin and 28 below.
  const double t = std::clamp(r.t, 0.0, 1.15);
  const double v = 0.68 * 0.62 * H, side = v * t * std::sin(0.8) + 3;
  return QRectF(r.origin.x - side, r.origin.y - v * t - 3, 2 * side, v * t + 0.25 * H * t * t + 6);
}

// The table is given pointers to the painters, so these are function-local statics, built once on
// the first call. One object may serve several names, as the dome does, and several instances at
// once.
const FxFallbackTable& energyFallbackPainters() {
  static const EnergyArcFallback lightning(true, 1);
  static const EnergyArcFallback tether(false, 1);
  static const EnergyArcFallback tesla(false, 5);
  static const EnergyBeamFallback beam;
  static const EnergyRingFallback shock(1, false);
  static const EnergyRingFallback pulse(3, true);
  static const EnergySphereFallback plasma(6);
  static const EnergySphereFallback dome(0);
  static const EnergySphereFallback overload(8);
  static const EnergyOutlineFallback outline;
  static const EnergyBarsFallback bars;
  static const EnergySparksFallback sparks;
  static const FxFallbackTable table = [] {
    FxFallbackTable t;
    t.set("lightningBolt", &lightning);
    t.set("arcTether", &tether);
    t.set("teslaArcs", &tesla);
    t.set("beamLaser", &beam);
    t.set("shockwave", &shock);
    t.set("pulseRing", &pulse);
    t.set("plasmaBall", &plasma);
    t.set("forceField", &dome);
    t.set("shieldHit", &dome);
    t.set("overload", &overload);
    t.set("edgeCrawl", &outline);
    t.set("powerSurge", &bars);
    t.set("sparkShower", &sparks);
    return t;
  }();
  return table;
}

}  // namespace qv::fx
