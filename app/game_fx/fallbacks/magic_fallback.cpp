/*
 * Draws the magic effects from a few shared shapes: fading glows, rings, a star, dots, a trail and
 * a pillar. frameOf first turns the request into a MagicFrame with alpha, reach, time, colours and
 * blend, or into nothing when too faint; paint then picks the shapes by effect name. The shape
 * helpers set the blend themselves, so they can be called in any combination once the canvas is
 * saved. For ring effects without a planned end, paintStill and paintRest split the same picture
 * into the unmoving glow and the rest.
 */
#include "game_fx/fallbacks/magic_fallback.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;
using paint::kPi;

// Eases 0 to 1 with a flat start and end: 0.25 gives 0.156 and 0.5 gives 0.5. The input must
// already lie within 0 to 1.
double smooth(double y) {
  return y * y * (3 - 2 * y);
}

// Holds references to the canvas and the request, so a frame must not outlive the call that made
// it.
struct MagicFrame {
  QPainter& canvas;
  const FxFallbackRequest& r;
  QSizeF layer;
  QPointF origin;
  double a;    // alpha
  double R;    // reach
  double tau;  // motion time
  Argb M;
  Argb S;
  QPainter::CompositionMode blend;
};

void glowAt(const MagicFrame& f, QPointF centre, Argb c, double radius, double alpha) {
  if (radius <= 0) return;
  f.canvas.setCompositionMode(f.blend);
  paint::fillFadingDisc(
      f.canvas, centre, radius,
      paint::stops(
          {{0, colour(c, 0.55 * alpha)}, {0.5, colour(c, 0.2 * alpha)}, {1, colour(c, 0)}}));
}

QPen magicPen(const QColor& c, double width) {
  return paint::strokePen(c, width);
}

// The colour arrives with its alpha already multiplied in, unlike glowAt, which takes the alpha
// apart.
void ringAt(const MagicFrame& f, QPointF centre, const QColor& c, double radius, double width) {
  if (radius <= 0) return;
  f.canvas.setCompositionMode(f.blend);
  // A ring keeps its centre and radius for the instance's life.
  paint::strokeStillCircle(f.canvas, centre, radius, magicPen(c, width));
}

// Visits every second corner of a pentagon and closes on the first.
void starAt(const MagicFrame& f, QPointF centre, const QColor& c, double radius, double rotation) {
  QPainterPath star;
  for (int k = 0; k <= 5; ++k) {
    // The corners come out at 0, 144, 288, 72, 216 and again 0 degrees. The remainder makes the
    // last angle exactly the first, and the quarter turn back puts the first corner at the top.
    const double angle = (4 * k % 10) * kPi / 5 + rotation - kPi / 2;
    const QPointF v = centre + radius * QPointF(std::cos(angle), std::sin(angle));
    if (k == 0) {
      star.moveTo(v);
    } else {
      star.lineTo(v);
    }
  }
  f.canvas.setCompositionMode(f.blend);
  paint::strokeInRows(f.canvas, star, magicPen(c, 1.2));
}

void discAt(const MagicFrame& f, QPointF centre, Argb inner, Argb outer, double radius,
            double alpha) {
  // The gradient runs a quarter past the given radius, so its stop at 0.8 falls on that radius,
  // where the portal's ring is drawn, and the rest fades outside it.
  const double r = 1.25 * radius;
  if (r <= 0) return;
  f.canvas.setCompositionMode(f.blend);
  paint::fillFadingDisc(f.canvas, centre, r,
                        paint::stops({{0, colour(inner, 0.9 * alpha)},
                                      {0.35, colour(outer, 0.6 * alpha)},
                                      {0.8, colour(outer, 0.25 * alpha)},
                                      {1, colour(outer, 0)}}));
}

void dots(const MagicFrame& f, Argb c, double alpha, bool lines, double around = 0) {
  // The sum is made in 64 unsigned bits and cut to 32, so a large seed wraps instead of
  // overflowing. Reseeding on each call keeps the dots in place from frame to frame.
  paint::Random random(static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.r.seed) + 11u));
  const double W = f.layer.width();
  const double H = f.layer.height();
  QPointF at[16];
  for (int i = 0; i < 16; ++i) {
    if (around > 0) {
      // Separate statements fix which draw is the angle and which the distance; as arguments of
      // one call their order would be open. The dots circle slowly, 0.5 to 1.2 times the given
      // radius out.
      const double q1 = random.next();
      const double q2 = random.next();
      const double phi = 2 * kPi * q1 + 0.2 * f.tau;
      const double d = (0.7 * q2 + 0.5) * around;
      at[i] = f.origin + d * QPointF(std::cos(phi), std::sin(phi));
    } else {
      const double qx = random.next();
      const double qy = random.next();
      // Spread over the middle 76% of the layer, with a vertical sway of 1% of its height that
      // differs from dot to dot.
      at[i] = QPointF((0.76 * qx + 0.12) * W,
                      (0.76 * qy + 0.12 + 0.01 * std::sin(i + 0.5 * f.tau)) * H);
    }
  }
  f.canvas.setCompositionMode(f.blend);
  if (lines) {
    const QPen pen = magicPen(colour(c, 0.35 * alpha), 1);
    // Joins the dots in pairs, 0 with 1, 2 with 3 and so on, and leaves out long gaps: on a 600
    // pixel layer a pair must be under 180 pixels apart.
    for (int i = 0; i < 16; i += 2) {
      const QPointF d = at[i + 1] - at[i];
      if (std::hypot(d.x(), d.y()) < 0.3 * H) paint::strokeLine(f.canvas, at[i], at[i + 1], pen);
    }
  }
  QPainterPath dot;
  for (int i = 0; i < 16; ++i) {
    const double radius = 1.4 + 0.5 * (i % 3);
    dot.clear();
    dot.addEllipse(at[i], radius, radius);
    // Each dot twinkles between 0.6 and 1 times the alpha, with its own phase.
    paint::fillPath(f.canvas, dot,
                    colour(c, (0.8 + 0.2 * std::sin(1.7 * i + 1.4 * f.tau)) * alpha));
  }
}

void wisp(const MagicFrame& f) {
  QPolygonF trail(15);
  for (int k = 0; k < 15; ++k) {
    // The tail is not remembered but computed: point k is where the head was 0.06 k of phase
    // earlier, up to 0.84 for the last.
    const double phi = 0.9 * f.tau - 0.06 * k;
    trail[k] =
        f.origin + QPointF(0.8 * f.R * std::sin(1.3 * phi), 0.55 * f.R * std::sin(1.9 * phi + 1));
  }
  f.canvas.setCompositionMode(f.blend);
  QPainterPath line;
  line.addPolygon(trail);
  paint::strokePath(f.canvas, line, magicPen(colour(f.S, 0.5 * f.a), 3));
  glowAt(f, trail[0], f.M, 0.22 * f.R, f.a);
}

void pillar(const MagicFrame& f) {
  const double W = f.layer.width();
  const double H = f.layer.height();
  // The size is a half-width as a share of the layer's height here, so the pillar does not use the
  // frame's reach.
  const double w = f.r.size > 0 ? f.r.size : 0.1;
  const double margin = std::max(0.1 * H, 12.0);
  const double side = std::min(f.origin.x(), W - f.origin.x());
  for (int k = 0; k < 12; ++k) {
    const double e = k / 11.0;
    // With a width of 0.1 on a 600 pixel layer the glows narrow from 90 pixels at the foot to 60
    // at the top, or less where a side edge is near.
    const double radius = std::min((1.5 - 0.5 * e) * w * H, side - 1);
    if (radius < 2) continue;
    const QPointF centre(f.origin.x(), f.origin.y() - (f.origin.y() - margin) * e);
    // The alpha falls to zero at the twelfth glow, so the top has no visible end. The colour
    // changes after the sixth.
    glowAt(f, centre, e < 0.5 ? f.M : f.S, radius, 0.5 * f.a * (1 - e * e));
  }
  glowAt(f, f.origin, f.S, 1.8 * w * H, f.a);
}

}  // namespace

// Takes the share of life passed: rises over the first 10%, holds 1, and falls over the last 28%.
// At 0.05 and at 0.86 it is 0.5.
double MagicFallback::envelope(double x) noexcept {
  return smooth(std::clamp(x / 0.1, 0.0, 1.0)) * smooth(std::clamp((1 - x) / 0.28, 0.0, 1.0));
}

namespace {

std::string_view nameOf(const FxFallbackRequest& r) {
  return r.descriptor ? std::string_view(r.descriptor->name) : "";
}

// Both paint and hasStill ask this, so the split drawing covers the same effects as the ring
// branch.
bool ringRecipe(std::string_view name) {
  return name == "sigilCircle" || name == "runeRing" || name == "mandalaBloom";
}

// The request's frame, or nothing when it is too faint to draw.
std::optional<MagicFrame> frameOf(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) {
  // Without a planned end there is no envelope and the strength applies as it is.
  const double a = r.life > 0 ? r.strength * MagicFallback::envelope(r.u()) : r.strength;
  if (a <= 0.004) return std::nullopt;
  const QPointF origin(r.origin.x, r.origin.y);
  // On a 600 pixel layer the default gives 168 pixels, but an origin 100 pixels from an edge
  // limits it to 92.
  const double R = std::min((r.size > 0 ? r.size : 0.28) * layer.height(),
                            0.92 * FxFallbackPainter::edgeRoom(origin, layer));
  const Argb M = r.light ? r.palette.shade() : r.palette.core();
  const Argb S = r.light ? r.palette.shade() : r.palette.glow();
  // Reduced motion pins the time to 0, which freezes turning, drifting and twinkling while the
  // shapes are still drawn.
  return MagicFrame{
      canvas, r, layer, origin, a, R, r.reduceMotion ? 0 : r.t, M, S, paint::blendFor(r.light)};
}

// Must not read the motion time: paintStill draws this alone and the host may keep the result.
void ringGlow(const MagicFrame& f) {
  glowAt(f, f.origin, f.S, 1.1 * f.R, 0.5 * f.a);
}

void ringRest(const MagicFrame& f) {
  ringAt(f, f.origin, colour(f.M, 0.9 * f.a), f.R, 1.5);
  ringAt(f, f.origin, colour(f.S, 0.8 * f.a), 0.82 * f.R, 1);
  // The star turns just inside the inner ring, and is the one part here that moves with time.
  starAt(f, f.origin, colour(f.M, 0.8 * f.a), 0.78 * f.R, 0.3 * f.tau);
}

}  // namespace

void MagicFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const std::string_view name = nameOf(r);
  const std::optional<MagicFrame> frame = frameOf(canvas, layer, r);
  if (!frame) return;
  const MagicFrame& f = *frame;
  const double a = f.a, R = f.R;
  const QPointF origin = f.origin;
  const Argb M = f.M, S = f.S;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  if (name == "lightPillar") {
    pillar(f);
  } else if (name == "stardust") {
    dots(f, M, a, false);
  } else if (name == "constellation") {
    dots(f, M, a, true);
  } else if (name == "portal") {
    discAt(f, origin, M, S, R, a);
    ringAt(f, origin, colour(M, 0.95 * a), R, 2);
  } else if (ringRecipe(name)) {
    // The glow goes under the lines, the same order the host gets from paintStill followed by
    // paintRest.
    ringGlow(f);
    ringRest(f);
  } else if (name == "wispTrail") {
    wisp(f);
  } else {
    // The look of the names without a branch above, such as haloCrown: here the dots circle the
    // ring instead of filling the layer.
    glowAt(f, origin, S, 1.25 * R, 0.55 * a);
    ringAt(f, origin, colour(M, 0.9 * a), R, 1.5);
    dots(f, r.palette.spark(), 0.7 * a, false, R);
  }
  canvas.restore();
}

bool MagicFallback::hasStill(const FxFallbackRequest& r) const {
  // With a planned end the envelope changes the glow's alpha with age, so no part would stay the
  // same.
  return r.life <= 0 && ringRecipe(nameOf(r));
}

void MagicFallback::paintStill(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  if (!hasStill(r)) return;
  if (const std::optional<MagicFrame> f = frameOf(canvas, layer, r)) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    ringGlow(*f);
    canvas.restore();
  }
}

void MagicFallback::paintRest(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  // Nothing was drawn ahead in this case, so the whole picture is due here.
  if (!hasStill(r)) {
    paint(canvas, layer, r);
    return;
  }
  if (const std::optional<MagicFrame> f = frameOf(canvas, layer, r)) {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    ringRest(*f);
    canvas.restore();
  }
}

}  // namespace qv::fx
