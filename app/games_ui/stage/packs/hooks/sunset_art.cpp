/*
 * Builds a sun disc cut by horizontal stripes and a small one-slit sun that serves as the spark of
 * bursts, waves and card pops, and adds horizon lines, shaded lower bands, a palm and a ridge.
 * Motion comes from the time passed in and scatter from sunsetHash, so equal arguments draw equal
 * frames. The painting functions leave the painter as they found it, so the helpers strokeRound
 * and fillWith may leave pen and brush set. Kept per thread are the soft-clip layer and the last
 * cut suns. SunsetArt unpacks the stage's structs and forwards their values.
 */
#include "games_ui/stage/packs/hooks/sunset_art.h"

#include <QLinearGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/wave_palette.h"
#include "games_ui/stage/paint/aa_clip.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

double inOutCubic(double x) {
  return ease(Easing::easeInOutCubic, x);
}
double outCubic(double x) {
  return ease(Easing::easeOutCubic, x);
}

QPen roundPen(const QBrush& brush, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
  return QPen(brush, width, Qt::SolidLine, cap, Qt::RoundJoin);
}

void strokeRound(QPainter& canvas, const QPainterPath& path, const QBrush& brush, double width) {
  canvas.setPen(roundPen(brush, width));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

void fillWith(QPainter& canvas, const QPainterPath& path, const QBrush& brush) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(brush);
  canvas.drawPath(path);
}

QPainterPath disc(const QPointF& c, double r) {
  QPainterPath p = windingPath();
  p.addEllipse(c, r, r);
  return p;
}

// The sun's three colours, top to bottom.
QLinearGradient sunGradient(const QPointF& c, double r, double alpha) {
  QLinearGradient g(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  g.setColorAt(0, qcolor(kSunsetYellow, alpha));
  g.setColorAt(0.5, qcolor(kSunsetOrange, alpha));
  g.setColorAt(1, qcolor(kSunsetPink, alpha));
  return g;
}

// One soft-clip layer per thread, as for the liquid gloss.
thread_local AaClip tClip;

}  // namespace

// Products are unsigned, where overflow wraps, while the shifts run on the signed value and copy
// the sign bit down; an unsigned shift could give other numbers. The low 16 bits over 65535 give 0
// to 1, both ends included.
double sunsetHash(std::int64_t a, std::int64_t b) noexcept {
  std::uint64_t x =
      (static_cast<std::uint64_t>(a) * 73856093ull) ^ (static_cast<std::uint64_t>(b) * 19349663ull);
  x ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 13);
  x *= 1274126177ull;
  x ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 16);
  return static_cast<double>(x & 0xFFFFull) / 65535.0;
}

QPainterPath sunDiscPath(const QPointF& c, int n, double r) {
  QPainterPath sun = disc(c, r);
  if (n <= 0) return sun;
  // Cutting the stripes costs several times filling what is left, and a
  // stage draws the same few suns frame after frame: the last ones cut on
  // this thread are kept (compared exactly, not as QPointF compares).
  struct Kept {
    double x = 0, y = 0, r = 0;
    int n = 0;
    QPainterPath path;
  };
  // Four slots filled in turn: a fifth distinct sun replaces the oldest one stored, even if that
  // was just used. Unfilled slots hold n = 0 and cannot match, since n is positive here.
  thread_local std::array<Kept, 4> kept;
  thread_local std::size_t next = 0;
  for (const Kept& k : kept) {
    if (k.n == n && k.x == c.x() && k.y == c.y() && k.r == r) return k.path;
  }
  QPainterPath stripes = windingPath();
  for (int i = 1; i <= n; ++i) {
    // Stripes grow thicker toward the bottom. For n = 3 and r = 100 they start 13.75, 37.5 and
    // 61.25 px below the centre and are about 3.6, 5.3 and 8.1 px tall. The extra pixel on each
    // side lets the cut run past the disc's edge.
    const double a = double(i) / (n + 1);
    stripes.addRect(
        QRectF(c.x() - r - 1, c.y() + (0.95 * a - 0.1) * r, 2 * r + 2, (0.09 * a * a + 0.03) * r));
  }
  kept[next] = {c.x(), c.y(), r, n, sun.subtracted(stripes)};
  const QPainterPath& cut = kept[next].path;
  next = (next + 1) % kept.size();
  return cut;
}

// Cut anew on each call, unlike the striped sun. The slit keeps at least 1 px so it still shows on
// tiny suns: r = 3 would give only 0.66 px.
QPainterPath miniSunPath(const QPointF& c, double r) {
  QPainterPath slit = windingPath();
  slit.addRect(QRectF(c.x() - r - 1, c.y() + 0.18 * r, 2 * r + 2, std::max(0.22 * r, 1.0)));
  return disc(c, r).subtracted(slit);
}

void paintSunDisc(QPainter& canvas, const QPointF& c, int n, double r, double alpha) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  fillWith(canvas, sunDiscPath(c, n, r), sunGradient(c, r, alpha));
  canvas.restore();
}

void paintMiniSun(QPainter& canvas, const QPointF& c, Argb colour, double r, double alpha) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  fillWith(canvas, miniSunPath(c, r), qcolor(colour, alpha));
  canvas.restore();
}

// The angle steers only the sideways drift; for a positive v each spark rises, by 0.5, 0.75 or 1
// times d depending on its index. With v = 200, angle 0 and index 1 it ends 60 px to the right and
// 75 px up, give or take a 5 px sway. After 1.1 s only the sway goes on.
void paintSunsetSpark(QPainter& canvas, const QPointF& o, int i, Argb colour, double t, double v,
                      double angle, double fade) {
  const double d = 0.5 * v * outCubic(std::clamp(t / 1.1, 0.0, 1.0));
  const QPointF at = o + QPointF(0.6 * std::cos(angle) * d + 5 * std::sin(3 * t + i),
                                 (-0.5 - 0.25 * (((i % 3) + 3) % 3)) * d);
  paintMiniSun(canvas, at, colour, 3 + 1.1 * (((i % 4) + 4) % 4), 0.85 * fade);
}

void paintSunsetPlateFinish(QPainter& canvas, const QPainterPath& path, const QPointF& c,
                            Argb colour, double w, double h, double o) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  strokeRound(canvas, path, qcolor(colour, 0.08 * o), 7);
  strokeRound(canvas, path, qcolor(colour, 0.14 * o), 4);
  // On a plate 100 px tall the horizon lies 16 px below the centre, leaving a band of 34 px. The
  // band overshoots the plate by 1 px so that the clip alone shapes its edge.
  const double y = c.y() + 0.16 * h;
  tClip.paint(canvas, path, [&](QPainter& p) {
    p.fillRect(QRectF(QPointF(c.x() - w / 2 - 1, y), QPointF(c.x() + w / 2 + 1, c.y() + h / 2 + 1)),
               qcolor(kSunsetShade, 0.14 * o));
    p.setPen(QPen(qcolor(colour, 0.4 * o), 1, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - w / 2, y), QPointF(c.x() + w / 2, y));
  });
  canvas.restore();
}

void paintSunsetCharge(QPainter& canvas, const QPainterPath& path, Argb colour, double alpha,
                       double width) {
  const double a = std::clamp(alpha, 0.0, 1.0);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  strokeRound(canvas, path, qcolor(colour, 0.1 * a), 4 * width);
  strokeRound(canvas, path, qcolor(colour, a), width);
  canvas.restore();
}

void paintSunsetCardBack(QPainter& canvas, const QRectF& rect, const QPointF& c,
                         const PackPalette& palette, double s) {
  const double y = c.y() + 0.17 * s;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  // The sun would reach 0.2 s below c, so the clip cuts it off at the horizon, 0.17 s below. The
  // inner save and restore confine that clip to the sun; without them the lines further down would
  // vanish. Intersecting keeps a clip the caller has set.
  canvas.save();
  canvas.setClipRect(QRectF(rect.left(), rect.top(), rect.width(), y - rect.top()),
                     Qt::IntersectClip);
  paintSunDisc(canvas, QPointF(c.x(), c.y() - 0.04 * s), 3, 0.24 * s);
  canvas.restore();
  canvas.setPen(roundPen(qcolor(palette.primary, 0.85), 1.5, Qt::RoundCap));
  canvas.drawLine(QPointF(rect.left() + 0.14 * s, y), QPointF(rect.right() - 0.14 * s, y));
  // Gaps grow with the square of i, like ground seen in perspective: at s = 100 the lines lie 4.5
  // and 18 px below the horizon, the second shorter and fainter than the first.
  for (int i = 1; i <= 2; ++i) {
    const double gy = y + 0.045 * s * i * i;
    const double inset = (0.14 + 0.06 * i) * s;
    canvas.setPen(QPen(qcolor(palette.secondary, 0.55 - 0.12 * i), 1, Qt::SolidLine, Qt::FlatCap));
    canvas.drawLine(QPointF(rect.left() + inset, gy), QPointF(rect.right() - inset, gy));
  }
  canvas.restore();
}

void paintSunsetCardFace(QPainter& canvas, const QRectF& iconRect, const QPointF& c, double s) {
  paintSunDisc(canvas, iconRect.center(), 3, 0.3 * s, 0.22);
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(roundPen(qcolor(kSunsetYellow, 0.7), 1.5, Qt::RoundCap));
  canvas.drawLine(QPointF(c.x() - 0.22 * s, c.y() + 0.34 * s),
                  QPointF(c.x() + 0.22 * s, c.y() + 0.34 * s));
  canvas.restore();
}

// Lean moves the crown, while sway bends only the trunk's middle and turns the fronds, so the top
// stays put as the palm swings. At a = 100 and lean = 1 the crown is 28 px aside and 100 px up.
void paintSunsetPalm(QPainter& canvas, const QPointF& b, double a, double lean, double sway) {
  const QPointF top = b + QPointF(0.28 * a * lean, -a);
  const QPointF bend = b + QPointF(0.02 * a * lean + 0.1 * a * sway, -0.5 * a);
  QPainterPath palm = windingPath();
  palm.moveTo(b.x() - 0.018 * a, b.y());
  palm.quadTo(bend.x() - 0.02 * a, bend.y(), top.x() - 0.008 * a, top.y());
  palm.lineTo(top.x() + 0.008 * a, top.y());
  palm.quadTo(bend.x() + 0.02 * a, bend.y(), b.x() + 0.018 * a, b.y());
  palm.closeSubpath();
  const double l = 0.34 * a;
  for (int k = 0; k < 8; ++k) {
    // Integer division pairs the fronds: r runs 0, 1/3, 2/3, 1, and odd k mirrors even k when sway
    // is zero. At a = 100 the first pair's tips then end about 11 px above the crown and the last
    // pair's about 14 px below it.
    const double r = (k / 2) / 3.0;
    const double spread = 0.35 + 0.95 * r;
    const double theta = (k % 2 == 0 ? spread : -spread) + sway;
    const QPointF mid(top.x() + 0.55 * l * std::sin(theta), top.y() - 0.5 * l - 0.1 * l * (1 - r));
    const QPointF tip(top.x() + l * std::sin(theta),
                      top.y() - 0.35 * l * std::cos(theta) + 0.5 * l * r);
    palm.moveTo(top);
    palm.quadTo(mid.x(), mid.y() - 0.08 * l, tip.x(), tip.y());
    palm.quadTo(mid.x(), mid.y() + 0.12 * l, top.x(), top.y() + 1);
    palm.closeSubpath();
  }
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  fillWith(canvas, palm, qcolor(kSunsetPalm));
  canvas.restore();
}

// The sines weigh 0.32 and 0.18 about 0.5, so for a positive amplitude the crest stays between y0
// - amplitude and y0, and the base at y0 + 1 lies below its lowest dip. The ends overhang the
// width by 10 px; at w = 400 the 29 points are 15 px apart.
QPainterPath sunsetRidge(const QSizeF& size, double y0, double amplitude, double c, double d) {
  const double w = size.width();
  QPainterPath ridge = windingPath();
  ridge.moveTo(-10, y0 + 1);
  for (int i = 0; i <= 28; ++i) {
    const double x = i * (w + 20) / 28 - 10;
    const double theta = w > 0 ? 2 * kPi * x / w : 0;
    const double y = y0 - (0.5 + 0.32 * std::sin(1.1 * theta + c + d) +
                           0.18 * std::sin(2.3 * theta + 1.7 * c + 0.6 * d)) *
                              amplitude;
    ridge.lineTo(x, y);
  }
  ridge.lineTo(w + 10, y0 + 1);
  ridge.closeSubpath();
  return ridge;
}

// Layers go down in order: outer glow, shaded lower band, rim, then sheen, which therefore also
// covers the inner half of the rim. k scales the alpha of each.
void paintSunsetFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                       const LiquidLang& lang, const LiquidLook& look, bool filled, double k) {
  const bool lit = look.selected || look.win || look.lose;
  // Win outranks lose, and lose outranks selected, when several flags are set.
  const Argb colour = look.win        ? look.good
                      : look.lose     ? look.bad
                      : look.selected ? look.accent
                                      : look.rimColor;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  if (filled && look.detail) {
    strokeRound(canvas, path, qcolor(colour, (lit ? 0.16 : 0.07) * k), 5);
    strokeRound(canvas, path, qcolor(colour, (lit ? 0.24 : 0.11) * k), 3);
  }
  // Small shapes go without the horizon: the band takes the lowest 34 %, about 12 px at the 36 px
  // limit.
  if (filled && rect.width() >= 36 && rect.height() >= 36) {
    const double y = rect.top() + 0.66 * rect.height();
    tClip.paint(canvas, path, [&](QPainter& p) {
      p.fillRect(QRectF(QPointF(rect.left() - 2, y), QPointF(rect.right() + 2, rect.bottom() + 2)),
                 qcolor(kSunsetShade, 0.16 * k));
      p.setPen(QPen(qcolor(colour, 0.38 * k), 1, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    });
  }
  QLinearGradient rim(QPointF(rect.center().x(), rect.top()),
                      QPointF(rect.center().x(), rect.bottom()));
  rim.setColorAt(0, qcolor(lerpArgb(colour, kWhite, 0.72), (lit ? 1.0 : 0.9) * k));
  rim.setColorAt(0.5, qcolor(colour, (lit ? 1.0 : 0.85) * k));
  rim.setColorAt(1, qcolor(lerpArgb(colour, look.accent, 0.6), (lit ? 1.0 : 0.85) * k));
  canvas.setPen(roundPen(rim, lang.strokeWidth * (lit ? 2 : 1), Qt::RoundCap));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
  if (filled && lang.gloss > 0) {
    const double e = std::min(0.38 * rect.height(), 18.0);
    QLinearGradient sheen(QPointF(rect.center().x(), rect.top()),
                          QPointF(rect.center().x(), rect.top() + e));
    sheen.setColorAt(0, qcolor(kWhite, 0.16 * lang.gloss * k));
    sheen.setColorAt(1, qcolor(kWhite, 0));
    tClip.paint(canvas, path, [&](QPainter& p) {
      p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), e), sheen);
    });
  }
  canvas.restore();
}

// Three parts run on one clock t: two rings, a line sweeping down and rising small suns. Each
// drops out once it is over; the last suns end by 1.6 s, and later calls paint nothing.
void paintSunsetWave(QPainter& canvas, const QPointF& c, const PackPalette& palette, bool lite,
                     int n, double b, double t, double alphaFactor, double intensity) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setBrush(Qt::NoBrush);
  for (int i = 0; i < 2; ++i) {
    // The second ring starts 0.16 s after the first. At b = 100 a ring widens from 45 to 305 px.
    const double m = std::clamp((t - 0.16 * i) / 1.1, 0.0, 1.0);
    if (!(m > 0 && m < 1)) continue;
    const double r = (2.6 * inOutCubic(m) + 0.45) * b;
    const double j = std::pow(1 - m, 1.4);
    canvas.setPen(QPen(qcolor(palette.secondary, 0.12 * j * alphaFactor), 1 + 5 * (1 - m)));
    canvas.drawEllipse(c, r, r);
    canvas.setPen(QPen(qcolor(palette.primary, 0.6 * j * alphaFactor), 1.5));
    canvas.drawEllipse(c, r, r);
  }
  const double v = std::clamp(t / 0.7, 0.0, 1.0);
  if (v < 1) {
    // Runs from 0.8 b above the centre to 0.8 b below it, passing the middle at 0.35 s, where the
    // sine makes the line brightest.
    const double y = c.y() - 0.8 * b + 1.6 * b * inOutCubic(v);
    const double half = (0.5 * v + 0.55) * b;
    canvas.setPen(QPen(qcolor(kSunsetYellow, 0.7 * std::sin(kPi * v) * alphaFactor), 1.5,
                       Qt::SolidLine, Qt::FlatCap));
    canvas.drawLine(QPointF(c.x() - half, y), QPointF(c.x() + half, y));
  }
  // Without lite, intensity 1 gives 9 × 1.1 = 9.9, rounded to 10 suns; a result of zero or less
  // draws none.
  const int count = static_cast<int>(std::lround((lite ? 5 : 9) * (0.6 * intensity + 0.5)));
  for (int i = 0; i < count; ++i) {
    // Lives differ, from 1.1 to 1.6 s, so a finished sun is skipped and the loop goes on. Hashing
    // n with i keeps each sun on its course from frame to frame.
    const double u = t / (1.1 + 0.5 * sunsetHash(n, i));
    if (u >= 1) continue;
    const QPointF at(c.x() + (sunsetHash(n, i + 3) - 0.5) * 2.4 * b + 6 * std::sin(i + 2 * t),
                     c.y() - outCubic(u) * b * (1.2 + sunsetHash(n, i + 9)));
    paintMiniSun(canvas, at, i % 2 != 0 ? palette.secondary : palette.primary,
                 3.5 + 4 * sunsetHash(n, i + 17), 0.85 * (1 - u) * alphaFactor);
  }
  canvas.restore();
}

void SunsetArt::paintSunsetFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                                  const LiquidLang& lang, const LiquidLook& look, bool fill,
                                  double dim) const {
  qv::stage::paintSunsetFinish(canvas, path, rect, lang, look, fill, dim);
}

void SunsetArt::paintSunsetPlateFinish(QPainter& canvas, const QPainterPath& outline,
                                       const QPointF& centre, Argb colour, double w, double h,
                                       double opacity) const {
  qv::stage::paintSunsetPlateFinish(canvas, outline, centre, colour, w, h, opacity);
}

void SunsetArt::paintSunsetSpark(QPainter& canvas, const HeroParticle& p, Argb colour) const {
  if (p.centre == nullptr) return;
  qv::stage::paintSunsetSpark(canvas, *p.centre, p.index, colour, p.age, p.speed, p.direction,
                              p.fade);
}

void SunsetArt::charge(QPainter& canvas, const HeroChargeArt& charge) const {
  if (charge.outline == nullptr) return;
  paintSunsetCharge(canvas, *charge.outline, charge.colour, charge.opacity, charge.strokeWidth);
}

// The seed picks the scatter and k sets the number of suns; the wave is reported as drawn at any
// age, even when nothing is left to paint.
bool SunsetArt::wave(QPainter& canvas, const ArtWave& w) const {
  paintSunsetWave(canvas, {w.cx, w.cy}, paletteOfWave(w.palette, LiquidStyle::sunset), w.lite,
                  w.seed, w.size, w.ageSeconds, w.alphaScale, w.k);
  return true;
}

bool SunsetArt::cardFace(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.iconRect == nullptr || card.centre == nullptr) return false;
  paintSunsetCardFace(*card.canvas, *card.iconRect, *card.centre, card.side);
  return true;
}

void SunsetArt::cardBack(const MemoryCardArt& card) const {
  if (card.canvas == nullptr || card.rect == nullptr || card.centre == nullptr ||
      card.palette == nullptr) {
    return;
  }
  paintSunsetCardBack(*card.canvas, *card.rect, *card.centre, *card.palette, card.side);
}

// On an 80 px card the sun has a radius of 2.56 px and climbs 4.8 px as eased goes from 0 to 1;
// the unnamed arguments play no part.
void SunsetArt::cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour, double alpha,
                           double, double, double eased, int) const {
  if (card.canvas == nullptr) return;
  paintMiniSun(*card.canvas, at - QPointF(0, 0.06 * card.side * eased), colour, 0.032 * card.side,
               alpha);
}

}  // namespace qv::stage
