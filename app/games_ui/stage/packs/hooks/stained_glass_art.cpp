/*
 * Draws panes, shards and light from a few outlines (lancet, arched window, lens) that are filled
 * and then edged, with radial gradients for glow. The free functions take age, seed and strength
 * as arguments, so equal arguments give the same picture and an animation is a run of calls with a
 * growing age. StainedGlassArt checks the pointers in the stage's structs and passes their values
 * on. Only the glow's per-thread clip layer lasts between calls. The painter is not restored:
 * hint, pen and brush stay as the last fill or stroke left them.
 */
#include "games_ui/stage/packs/hooks/stained_glass_art.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/fx/stage_hash.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/screen_arcs.h"
#include "games_ui/stage/paint/aa_clip.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

QPen pen(const QColor& colour, double width, Qt::PenJoinStyle join = Qt::MiterJoin) {
  return QPen(colour, width, Qt::SolidLine, Qt::FlatCap, join);
}

// Every fill and stroke of the glass is anti-aliased.
void fill(QPainter& canvas, const QPainterPath& path, const QBrush& brush) {
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  canvas.drawPath(path);
}

void stroke(QPainter& canvas, const QPainterPath& path, const QPen& p) {
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(p);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

QPainterPath circle(const QPointF& c, double r) {
  QPainterPath p = windingPath();
  p.addEllipse(c, r, r);
  return p;
}

QRectF squareAbout(const QPointF& c, double side) {
  return {c.x() - side / 2, c.y() - side / 2, side, side};
}

}  // namespace

double stainedHash(std::int64_t a, std::int64_t b) noexcept {
  return stageHash(a, b);
}

// Each window shifts the sequence by two and the hash adds 0 to 2, or 3 if it is exactly 1. With
// window 1, key 3 and a hash of 0.5, n is 3 + 2 + 1 = 6, which wraps to the first jewel. The
// double remainder keeps negative sums in range: -1 gives 5.
Argb stainedJewel(int window, int key) noexcept {
  const int n = key + 2 * window + static_cast<int>(std::floor(3 * stainedHash(window, key)));
  return kStainedJewels[static_cast<std::size_t>(((n % 6) + 6) % 6)];
}

Argb stainedLift(Argb colour, double t) noexcept {
  return lerpArgb(colour, kWhite, t);
}

// The shoulders sit p below the top edge and the apex touches that edge at the middle. A 100 × 100
// rect with r = 8 gives c = 8, p = 10.8 and f = 5.88.
QPainterPath stainedLancetPath(const QRectF& rect, double r) {
  const double w = rect.width(), h = rect.height();
  const double left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
  const double cx = rect.center().x();
  // At most 0.3125 of the shorter side, so two notches on one side never meet, even after the
  // shoulder drop p is taken off the height.
  const double c = std::min(r, std::min(w, h) / 3.2);
  const double p = std::min({1.35 * r, 0.16 * w, 0.22 * h});
  const double d = top + p;
  // The control points sit only f to either side of the apex, so the two curves meet there in a
  // point and not in a smooth crown.
  const double f = 0.14 * (cx - left - c);
  // The outline runs clockwise; each corner arc turns the other way about
  // the corner point itself, which cuts a notch rather than rounding it.
  QPainterPath path = windingPath();
  path.moveTo(left, d + c);
  // Each arc starts exactly where the path stands, so the line arcTo adds has no length; a change
  // to a start angle or to d must keep that match.
  arcTo(path, {left, d}, c, kPi / 2, -kPi / 2);
  path.cubicTo(left + c, d - 0.5 * p, cx - f, top + 0.4 * p, cx, top);
  path.cubicTo(cx + f, top + 0.4 * p, right - c, d - 0.5 * p, right - c, d);
  arcTo(path, {right, d}, c, kPi, -kPi / 2);
  path.lineTo(right, bottom - c);
  arcTo(path, {right, bottom}, c, -kPi / 2, -kPi / 2);
  path.lineTo(left + c, bottom);
  arcTo(path, {left, bottom}, c, 0, -kPi / 2);
  path.closeSubpath();
  return path;
}

// A 100 × 200 rect at 0.62 starts its arch 62 below the top, a 100 × 100 one at 50. The first
// control point is straight above the wall, so wall and curve join without a kink.
QPainterPath stainedWindowPath(const QRectF& rect, double springFrac) {
  const double w = rect.width(), h = rect.height();
  const double left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
  const double cx = rect.center().x();
  const double a = std::min(0.5 * h, springFrac * w);
  QPainterPath path = windingPath();
  path.moveTo(left, bottom);
  path.lineTo(left, top + a);
  path.cubicTo(left, top + 0.45 * a, cx - 0.08 * w, top + 0.42 * a, cx, top);
  path.cubicTo(cx + 0.08 * w, top + 0.42 * a, right, top + 0.45 * a, right, top + a);
  path.lineTo(right, bottom);
  path.closeSubpath();
  return path;
}

// A quadratic curve reaches only half way to its control point, so controls at ±width bulge width
// / 2 to each side.
QPainterPath stainedShard(const QPointF& centre, double length, double width, double angle) {
  QPainterPath lens = windingPath();
  lens.moveTo(-length / 2, 0);
  lens.quadTo(0, -width, length / 2, 0);
  lens.quadTo(0, width, -length / 2, 0);
  lens.closeSubpath();
  // Qt applies the last added transform first: the lens turns about its own middle at the origin
  // and is then moved to the centre. Swapped, it would swing around the origin.
  QTransform t;
  t.translate(centre.x(), centre.y());
  t.rotateRadians(angle);
  QPainterPath out = t.map(lens);
  out.setFillRule(Qt::WindingFill);
  return out;
}

void paintStainedGlow(QPainter& canvas, const QPainterPath& path, const QRectF& rect, Argb colour,
                      bool emphasised, double alpha) {
  // One layer per thread, as for the liquid gloss.
  thread_local AaClip clip;
  const double w = rect.width(), h = rect.height();
  clip.paint(canvas, path, [&](QPainter& p) {
    // The light sits above the middle and fades to nothing at its radius. In a 100 × 160 pane it
    // is 60.8 px below the top with a radius of 120 px, just past the lower corners.
    QRadialGradient light(QPointF(rect.center().x(), rect.top() + 0.38 * h), 0.75 * std::max(w, h));
    light.setColorAt(
        0, qcolor(stainedLift(colour, emphasised ? 0.26 : 0.14), (emphasised ? 0.7 : 0.5) * alpha));
    light.setColorAt(1, qcolor(stainedLift(colour, 0.05), 0));
    p.fillRect(rect, light);
    // The clip keeps the inner half: a 2.5 px bright edge.
    stroke(p, path, pen(qcolor(stainedLift(colour, 0.6), (emphasised ? 0.22 : 0.12) * alpha), 5));
  });
}

// Position follows from progress alone: for size 100 and dist 200 the shard starts 70 px from the
// centre and ends 140 px out and 22 px lower. Past its life it stays at that end, so the caller's
// alpha has to fade it. A life of zero or less counts as finished.
void paintStainedShard(QPainter& canvas, const QPointF& centre, int i, Argb colour, double size,
                       double t, double life, double angle, double dist, double alpha) {
  const double p = life > 0 ? std::clamp(t / life, 0.0, 1.0) : 1.0;
  const double e = ease(Easing::easeOutCubic, p);
  const double reach = 0.7 * size + 0.35 * dist * e;
  const QPointF at =
      centre + QPointF(std::cos(angle) * reach, std::sin(angle) * reach) + QPointF(0, 22 * p * p);
  const double l = (((i % 4) + 4) % 4) * 2.4 + 7;
  const double spin = i % 2 != 0 ? -0.9 : 0.9;
  const QPainterPath shard = stainedShard(at, l, 0.32 * l, angle + p * spin);
  fill(canvas, shard, qcolor(colour, 0.85 * alpha));
  stroke(canvas, shard, pen(qcolor(kStainedLead, 0.7 * alpha), 1));
}

void paintStainedBloom(QPainter& canvas, const QPointF& centre, Argb colour, bool dimmed,
                       double size, double t, double intensity) {
  if (t <= 0 || t >= 1.6) return;
  const double u = t / 1.6;
  // Sine squared starts and ends at zero with no slope, so the light neither pops in nor cuts off:
  // half strength at 0.4 s, full at 0.8 s.
  const double s = std::sin(kPi * u);
  const double d = s * s;
  const double k = (dimmed ? 0.7 : 1.0) * std::min(intensity, 1.2);
  const double radius = (1.2 * u + 1.4) * size;
  QRadialGradient light(centre, radius);
  light.setColorAt(0, qcolor(stainedLift(colour, 0.55), 0.2 * d * k));
  light.setColorAt(0.5, qcolor(colour, 0.08 * d * k));
  light.setColorAt(1, qcolor(colour, 0));
  fill(canvas, circle(centre, radius), light);
  const double e = ease(Easing::easeOut, u);
  const double length = (e + 0.9) * size;
  const QColor ray = qcolor(lerpArgb(colour, kWhite, 0.4), 0.11 * d * k);
  for (int j = 0; j < 8; ++j) {
    const double a = j * kPi / 4 + kPi / 8;
    // Half the length plus a fixed gap keeps each ray's inner tip 0.55 × size from the centre
    // while it grows outward; at size 100 the outer tip moves from 145 to 245 px.
    const double off = 0.5 * length + 0.55 * size;
    const QPointF at = centre + QPointF(std::cos(a) * off, std::sin(a) * off);
    fill(canvas, stainedShard(at, length, 0.07 * size, a), ray);
  }
}

void paintStainedCharge(QPainter& canvas, const QPointF& centre, Argb colour, double size,
                        double strokeWidth, double alpha) {
  const QPainterPath lancet = stainedLancetPath(squareAbout(centre, size), 8);
  fill(canvas, lancet, qcolor(colour, 0.06 * alpha));
  stroke(canvas, lancet, pen(qcolor(colour, alpha), strokeWidth, Qt::RoundJoin));
}

void paintStainedCardBack(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                          const PackPalette& palette, double size) {
  const auto lead = [](double width) { return pen(qcolor(kStainedLead), width, Qt::RoundJoin); };
  const double r = 0.27 * size;
  const Argb roundels[] = {palette.secondary, palette.primary, palette.good, palette.bad};
  // Clockwise from the lower right. Neighbouring discs overlap, so later ones lie over earlier
  // ones; their outer edges reach 0.92 r, inside the ring. They stop 0.08 r short of the centre, a
  // gap the jewel covers afterwards.
  for (int j = 0; j < 4; ++j) {
    const double a = j * kPi / 2 + kPi / 4;
    const QPainterPath disc =
        circle(centre + QPointF(std::cos(a) * 0.5 * r, std::sin(a) * 0.5 * r), 0.42 * r);
    fill(canvas, disc, qcolor(roundels[j], 0.75));
    stroke(canvas, disc, lead(1.6));
  }
  stroke(canvas, circle(centre, r), lead(2.2));
  const QPainterPath jewel = circle(centre, 0.2 * r);
  fill(canvas, jewel, qcolor(palette.primary));
  stroke(canvas, jewel, lead(1.4));
  const QRectF box(centre.x() - 0.05 * size, rect.top() + 0.2 * size - 0.08 * size, 0.1 * size,
                   0.16 * size);
  const QPainterPath window = stainedWindowPath(box, 0.8);
  fill(canvas, window, qcolor(palette.secondary, 0.8));
  stroke(canvas, window, lead(1.4));
}

void paintStainedCardFace(QPainter& canvas, const QPointF& centre, Argb colour, double size) {
  QRadialGradient glow(centre, 0.36 * size);
  glow.setColorAt(0, qcolor(stainedLift(colour, 0.35), 0.3));
  glow.setColorAt(1, qcolor(colour, 0));
  fill(canvas, circle(centre, 0.36 * size), glow);
  stroke(canvas, circle(centre, 0.31 * size), pen(qcolor(kStainedLead, 0.9), 1.6));
}

// Ring and shards share one 1.1 s clock and the fade f, which is down to a quarter at 0.55 s. The
// ring's square grows from 0.7 to 1.8 times size.
void paintStainedImpact(QPainter& canvas, const QPointF& centre, const std::array<Argb, 3>& colours,
                        int seed, double size, double age, double alpha) {
  const double p = std::clamp(age / 1.1, 0.0, 1.0);
  if (p >= 1) return;
  const double f = (1 - p) * (1 - p);
  const double side = (1.1 * ease(Easing::easeOutCubic, p) + 0.7) * size;
  stroke(canvas, stainedLancetPath(squareAbout(centre, side), 6),
         pen(qcolor(colours[0], 0.55 * f * alpha), 2.2, Qt::RoundJoin));
  // Direction and distance come from hashing the seed with j and j + 20, so each shard keeps its
  // course from frame to frame without stored state.
  for (int j = 0; j < 7; ++j) {
    paintStainedShard(canvas, centre, j, colours[static_cast<std::size_t>(j % 3)], 0.3 * size, age,
                      1.1, 2 * kPi * stainedHash(seed, j), (stainedHash(seed, j + 20) + 0.8) * size,
                      f * alpha);
  }
}

// The member hides the free function of the same name, so the call has to name the namespace, here
// and in the three methods below.
bool StainedGlassArt::stainedLancetPath(QPainterPath& out, const QRectF& rect,
                                        double corner) const {
  out = qv::stage::stainedLancetPath(rect, corner);
  return true;
}

void StainedGlassArt::paintStainedGlow(QPainter& canvas, const QPainterPath& outline,
                                       const QRectF& rect, Argb colour, bool emphasised,
                                       double dim) const {
  qv::stage::paintStainedGlow(canvas, outline, rect, colour, emphasised, dim);
}

void StainedGlassArt::paintStainedBloom(QPainter& canvas, const QPointF& centre, Argb colour,
                                        bool calm, double plateSize, double age,
                                        double strength) const {
  qv::stage::paintStainedBloom(canvas, centre, colour, calm, plateSize, age,
                               std::clamp(strength, 0.15, 1.6));
}

void StainedGlassArt::paintStainedShard(QPainter& canvas, const HeroParticle& particle,
                                        Argb colour) const {
  if (particle.centre == nullptr) return;
  // The particle's speed is its travel: the shard covers 0.35 of it.
  qv::stage::paintStainedShard(canvas, *particle.centre, particle.index, colour, particle.plateSize,
                               particle.age, particle.life, particle.direction, particle.speed,
                               particle.fade);
}

void StainedGlassArt::charge(QPainter& canvas, const HeroChargeArt& charge) const {
  if (charge.spot == nullptr) return;
  paintStainedCharge(canvas, *charge.spot, charge.colour, charge.side, charge.strokeWidth,
                     std::clamp(charge.opacity, 0.0, 1.0));
}

bool StainedGlassArt::impact(QPainter& canvas, const ArtWave& wave) const {
  // Checked before drawing: the three colours below are read by index, and false means nothing was
  // painted.
  if (wave.palette.size() < 3) return false;
  paintStainedImpact(canvas, {wave.cx, wave.cy},
                     {wave.palette[0], wave.palette[1], wave.palette[2]}, wave.seed, wave.size,
                     wave.ageSeconds, wave.alphaScale);
  return true;
}

bool StainedGlassArt::cardFace(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.iconRect == nullptr) return false;
  paintStainedCardFace(*card.canvas, card.iconRect->center(), card.main, card.side);
  return true;
}

void StainedGlassArt::cardBack(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.rect == nullptr || card.centre == nullptr ||
      card.palette == nullptr) {
    return;
  }
  paintStainedCardBack(*card.canvas, *card.rect, *card.centre, *card.palette, card.side);
}

// A lens of 8 × 2.4 px on an 80 px card, turned by v on top of its angle; the two unnamed
// arguments play no part.
void StainedGlassArt::cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour,
                                 double alpha, double v, double angle, double, int) const {
  if (card.canvas == nullptr) return;
  fill(*card.canvas, stainedShard(at, 0.1 * card.side, 0.03 * card.side, angle + v),
       qcolor(colour, alpha));
}

}  // namespace qv::stage
