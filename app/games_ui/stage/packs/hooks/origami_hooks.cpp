/*
 * Draws the origami pack's hero, card, placement and reaction pieces and computes their fold,
 * scale and swing values. The free functions hold the geometry and timing; OrigamiArt's overrides
 * unpack the caller's structs, return early on the null pointers they check for, and forward the
 * fields. Nothing is kept between calls, so a frame follows from the arguments alone. Functions
 * that set pens and brushes here do so between save() and restore(), while loose shards and facets
 * are handed straight to the drawing code of origami_art.h.
 */
#include "games_ui/stage/packs/hooks/origami_hooks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/stage_hash.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/origami_art.h"
#include "games_ui/stage/packs/hooks/wave_palette.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
// 1/√2, which gives the (±1, ±1) directions of the wave's ticks unit length.
constexpr double kDiagonal = 0.70710678;

double outCubic(double x) {
  return ease(Easing::easeOutCubic, x);
}

QPen line(const QColor& colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

// Leaves its pen and brush on the painter, as strokePath does, so call both between save() and
// restore().
void fillPath(QPainter& canvas, const QPainterPath& path, const QColor& colour) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(colour);
  canvas.drawPath(path);
}

void strokePath(QPainter& canvas, const QPainterPath& path, const QPen& pen) {
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

// The half of the square of half-size r below its rising diagonal. Intersected with a diamond
// about the same centre, it leaves the side that lies in the fold's shade.
QPainterPath lowerRight(const QPointF& c, double r) {
  QPainterPath t = windingPath();
  t.moveTo(c.x() + r, c.y() - r);
  t.lineTo(c.x() - r, c.y() + r);
  t.lineTo(c.x() + r, c.y() + r);
  t.closeSubpath();
  return t;
}

}  // namespace

void origamiHeroShard(QPainter& canvas, const QPointF& o, int i, Argb colour, double angle,
                      double v, double t, double u) {
  // The shard flies out at 0.7 of its speed, with a lift of 0.6 d against a fall of 150 t². At v =
  // 100, angle 0 and t = 0.2, d is 14 and y is -8.4 + 6 = -2.4, still above the start; at t = 0.5
  // it is -21 + 37.5 = 16.5 below.
  const double d = 0.7 * v * t;
  const QPointF at = o + QPointF(std::cos(angle) * d, (std::sin(angle) - 0.6) * d + 150 * t * t);
  // Keeps the remainder in 0 to 2 for negative indices too: -1 gives 2. The spin is then 2, 3 or 4
  // radians a second.
  const int m = ((i % 3) + 3) % 3;
  paintOrigamiShard(canvas, at, colour, 4.5, angle + (2 + m) * t, kPi * t * (i % 2 != 0 ? 4 : 3),
                    std::clamp(1 - u, 0.0, 1.0));
}

double origamiPlateOpen(double t) noexcept {
  // The clamp holds ages outside 0 to 0.18 s at the curve's ends. The result is left unclamped so
  // that the fold's overshoot survives.
  return kOrigamiFold.transform(std::clamp(t / 0.18, 0.0, 1.0));
}

void origamiPlateFacets(QPainter& canvas, const QPainterPath& path, Argb colour, double opacity) {
  LiquidLook look;
  look.rimColor = colour;
  paintOrigamiFacets(canvas, path, look, opacity);
}

void origamiCharge(QPainter& canvas, const QPointF& c, Argb colour, double size, double p,
                   double width, double alpha) {
  // The floor turns smooth progress into jumps. At p = 0.6, n = 2 and e = 0.5, so the side is 1.3
  // × size; at p = 1, e is 0 and the side is exactly size.
  const double n = std::floor(4 * std::clamp(p, 0.0, 1.0));
  const double e = 1 - n / 4;
  const double s = size * (1 + 0.6 * e);
  const QRectF square(c.x() - s / 2, c.y() - s / 2, s, s);
  const double a = std::clamp(alpha, 0.0, 1.0);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  strokePath(canvas, origamiPath(square, 6), line(qcolor(colour, a), width));
  canvas.setPen(line(qcolor(colour, 0.6 * a), 1));
  // Runs from the top-right corner towards the centre, which it reaches at e = 1, and shrinks to
  // nothing as e falls to 0.
  canvas.drawLine(square.topRight(),
                  QPointF(square.right() - 0.5 * s * e, square.top() + 0.5 * s * e));
  canvas.restore();
}

void paintOrigamiBack(QPainter& canvas, const QPointF& c, const PackPalette& palette, double s) {
  const double a = 0.26 * s;
  const QPainterPath diamond = art::holoDiamond(c, a);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  fillPath(canvas, diamond, qcolor(palette.primary));
  fillPath(canvas, diamond.intersected(lowerRight(c, a)), QColor::fromRgba(0x33000000));
  QPainterPath lines = diamond;
  lines.moveTo(c.x() - a, c.y() + a);
  lines.lineTo(c.x() + a, c.y() - a);
  // Ticks on the four diagonals, pointing inward: for s = 100 each runs from 36 px off the centre
  // on both axes to 30 px.
  for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    const QPointF from = c + 0.36 * s * QPointF(dx, dy);
    lines.moveTo(from);
    lines.lineTo(from - 0.06 * s * QPointF(dx, dy));
  }
  strokePath(canvas, lines, line(qcolor(palette.text, 0.55), 1.2));
  canvas.restore();
}

void paintOrigamiPop(QPainter& canvas, const QPointF& c, Argb colour, double s, double e, double p,
                     double alpha, double angle) {
  // The bit travels from 0.12 s to 0.46 s as e goes from 0 to 1, while p drives its turning and
  // flipping separately from that eased distance.
  const double d = (0.34 * e + 0.12) * s;
  paintOrigamiShard(canvas, c + QPointF(std::cos(angle) * d, std::sin(angle) * d), colour, 0.03 * s,
                    angle + 4 * p, 2.5 * kPi * p, alpha);
}

void paintOrigamiPlate(QPainter& canvas, const QPointF& c, Argb colour, double r) {
  const QPainterPath diamond = art::holoDiamond(c, r);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  fillPath(canvas, diamond, qcolor(colour, 0.1));
  // A second 10 % layer over the first, so the lower-right half ends up near 19 % (1 - 0.9 × 0.9)
  // and reads as folded.
  fillPath(canvas, diamond.intersected(lowerRight(c, r)), qcolor(colour, 0.1));
  canvas.setPen(line(qcolor(colour, 0.4), 1));
  canvas.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
  canvas.restore();
}

double origamiFoldX(double f, double s) noexcept {
  // Starts at cos(1.15), about 0.41, and reaches 1 as f reaches 1. The settling branch also starts
  // at 1 for s = 0, so the two join without a jump; its wobble stays above cos(0.12), about 0.993.
  if (f < 1) return std::clamp(std::cos((1 - outCubic(f)) * 1.15), 0.3, 1.0);
  return std::cos(0.12 * std::exp(-14 * s) * std::sin(18 * s));
}

QPainterPath origamiMarkO(const QPointF& c, double r, double progress) {
  QPainterPath out;
  const double p = std::clamp(progress, 0.0, 1.0);
  const ContourMeasure m(art::holoDiamond(c, 1.2 * r));
  // Without a contour or any progress the path stays empty; this also protects the contours()[0]
  // below.
  if (m.contours().empty() || p <= 0) return out;
  m.appendPiece(0, 0, p * m.contours()[0].length(), out);
  return out;
}

void origamiWave(QPainter& canvas, const QPointF& c, int n, const PackPalette& palette, bool lite,
                 double b, double t, double alphaFactor, double intensity) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < 2; ++i) {
    // The second ring starts 0.09 s after the first: at t = 0.3 they stand at f = 0.6 and 0.42.
    // The strict test below skips rings that have not begun or are over.
    const double f = std::clamp((t - 0.09 * i) / 0.5, 0.0, 1.0);
    if (!(f > 0 && f < 1)) continue;
    const QPainterPath ring = art::holoDiamond(c, (1.7 * outCubic(f) + 0.45) * b);
    strokePath(canvas, ring,
               line(qcolor(palette.primary, 0.7 * (1 - f) * alphaFactor), 0.8 + 2.4 * (1 - f)));
  }
  const double v = std::clamp(t / 0.4, 0.0, 1.0);
  if (v < 1) {
    const double r = (0.4 * outCubic(v) + 0.5) * b;
    canvas.setPen(line(qcolor(palette.text, 0.5 * (1 - v) * alphaFactor), 1.6));
    for (const auto& [dx, dy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) {
      const QPointF d(kDiagonal * dx, kDiagonal * dy);
      // The inner end moves out while the tick shortens: at t = 0.2, v is 0.5 and the tick runs
      // from 0.85 b to 1.05 b.
      canvas.drawLine(c + d * r, c + d * (r + 0.4 * b * (1 - v)));
    }
  }
  // At intensity 1 this gives 13 shards (13.2 rounded), or 9 in lite mode (8.8).
  const int count = static_cast<int>(std::lround((lite ? 8 : 12) * (0.6 * intensity + 0.5)));
  for (int i = 0; i < count; ++i) {
    // Life, angle, reach and size come from stageHash at the offsets 0, 3, 9 and 17, not from
    // stored particles. Changing an offset reshuffles that trait.
    const double life = 0.7 + 0.3 * stageHash(n, i);
    const double r = std::clamp(t / life, 0.0, 1.0);
    if (r >= 1) continue;
    const double theta = 2 * kPi * stageHash(n, i + 3);
    const double d = (0.7 + 1.1 * stageHash(n, i + 9)) * b * outCubic(r);
    const QPointF at = c + QPointF(std::cos(theta) * d, std::sin(theta) * d + 40 * r * r);
    paintOrigamiShard(canvas, at, kOrigamiPaperSet[static_cast<std::size_t>(i % 4)],
                      3 + 3 * stageHash(n, i + 17), theta + (2 + i % 3) * r,
                      kPi * r * (i % 2 != 0 ? 3 : 2), 0.9 * (1 - r) * alphaFactor);
  }
  canvas.restore();
}

PiecePose origamiJolt(double t, double decay, double strength) noexcept {
  PiecePose pose;
  // The swing reverses every third of a second; its first peak, at t = 1/6, is 0.3 × decay ×
  // strength.
  pose.rotY = std::sin(3 * kPi * t) * 0.3 * decay * strength;
  pose.perspective = kOrigamiJoltPerspective;
  return pose;
}

bool OrigamiArt::origamiPath(QPainterPath& out, const QRectF& rect, double corner) const {
  // The qualification is needed here and in the overrides like it: the member hides the free
  // function of the same name, so a bare call would look up the member.
  out = qv::stage::origamiPath(rect, corner);
  return true;
}

void OrigamiArt::paintOrigamiFacets(QPainter& canvas, const QPainterPath& path,
                                    const LiquidLook& look, double dim) const {
  qv::stage::paintOrigamiFacets(canvas, path, look, dim);
}

double OrigamiArt::origamiPlateOpen(double age) const {
  return qv::stage::origamiPlateOpen(age);
}

void OrigamiArt::origamiPlateFacets(QPainter& canvas, const QPainterPath& outline, Argb colour,
                                    double opacity) const {
  qv::stage::origamiPlateFacets(canvas, outline, colour, opacity);
}

void OrigamiArt::origamiHeroShard(QPainter& canvas, const HeroParticle& p, Argb colour) const {
  if (p.centre == nullptr) return;
  qv::stage::origamiHeroShard(canvas, *p.centre, p.index, colour, p.direction, p.speed, p.age,
                              p.lifeFraction);
}

void OrigamiArt::charge(QPainter& canvas, const HeroChargeArt& charge) const {
  if (charge.spot == nullptr) return;
  origamiCharge(canvas, *charge.spot, charge.colour, charge.side, charge.progress,
                charge.strokeWidth, charge.opacity);
}

bool OrigamiArt::wave(QPainter& canvas, const ArtWave& w) const {
  origamiWave(canvas, {w.cx, w.cy}, w.seed, paletteOfWave(w.palette, LiquidStyle::origami), w.lite,
              w.size, w.ageSeconds, w.alphaScale, w.k);
  return true;
}

double OrigamiArt::foldX(double fall, double settle) const {
  return origamiFoldX(fall, settle);
}

bool OrigamiArt::markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                          double progress) const {
  // Other marks return false with `out` untouched. An O at zero progress still returns true, with
  // an empty path.
  if (mark != 'O') return false;
  out = origamiMarkO(centre, radius, progress);
  return true;
}

PiecePose OrigamiArt::jolt(double v, double k, double g) const {
  return origamiJolt(v, k, g);
}

bool OrigamiArt::cardFace(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.iconRect == nullptr) return false;
  paintOrigamiPlate(*card.canvas, card.iconRect->center(), card.main, 0.62 * card.iconSide);
  return true;
}

void OrigamiArt::cardBack(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.centre == nullptr || card.palette == nullptr) return;
  paintOrigamiBack(*card.canvas, *card.centre, *card.palette, card.side);
}

// The ready-made position and the index go unused: paintOrigamiPop works out its own place from
// the card's centre, the angle and `eased`.
void OrigamiArt::cardPopBit(const MemoryCardArt& card, const QPointF&, Argb colour, double alpha,
                            double v, double angle, double eased, int) const {
  if (card.canvas == nullptr || card.centre == nullptr) return;
  paintOrigamiPop(*card.canvas, *card.centre, colour, card.side, eased, v, alpha, angle);
}

}  // namespace qv::stage
