/*
 * Draws the slow, faint pictures that four of the styles put behind the board, with an empty scene
 * for the rest. Each scene draws its random numbers once, from its seed, and works out positions
 * from those numbers and the time it is given, so movement carries no state from one paint to the
 * next. The environment's strength scales the alphas and its density sets how many small shapes
 * are drawn. Shapes that rise or slide run on a looping fraction and fade out at both ends of it,
 * which hides the jump back. Where the canvas offers direct row access the long or thin shapes go
 * through it, with Qt's own drawing as the fallback.
 */
#include "games_ui/stage/ambient/ui/ambient_scenes.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "base/ui/span_rows.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/paint/polyline_strips.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kTurn = 6.28318530717958647692;
constexpr Argb kOrange = 0xFFFF9F1C;
constexpr Argb kHillShadow = 0xFF3A2A14;
constexpr Argb kDust = 0xFF7A5A2A;

// Lies in [0, 1) for negative input too, unlike std::fmod: -0.25 gives 0.75.
double frac(double x) noexcept {
  return x - std::floor(x);
}

// A 53-bit double from two draws of 26 and 27 bits.
double draw53(StageRandom& g) noexcept {
  // The two draws stay separate statements because their order decides the value. The top 26 bits
  // are shifted above the 27 of the second draw and divided by 2^53, so the result is at least 0
  // and below 1.
  const std::uint64_t a = g.nextU64() >> 38;
  const std::uint64_t b = g.nextU64() >> 37;
  return static_cast<double>((a << 27) + b) / 9007199254740992.0;
}

// The cap keeps the count within the random numbers a scene holds, so a high density cannot index
// past them. A density of 0.5 at 18 per unit gives 9.
int countOf(double density, double per, int cap) noexcept {
  return std::clamp(static_cast<int>(std::lround(density * per)), 0, cap);
}

// Changes only the pen's colour; width and cap are the caller's. Without rows, or when the direct
// hairline declines, Qt draws the line, and a line with no alpha costs nothing.
void line(QPainter& canvas, QPen& pen, Argb colour, double alpha, QPointF a, QPointF b,
          const ui::SpanCanvas* rows = nullptr) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha <= 0) return;
  pen.setColor(qcolor(colour, alpha));
  // Qt's line drawing blends each pixel through its span machinery; the
  // same steps laid directly are the same pixels at a fraction of the cost.
  if (rows != nullptr && ui::SpanRows::hairline(*rows, QLineF(a, b), pen)) return;
  canvas.setPen(pen);
  canvas.drawLine(a, b);
}

Argb candyColour(const AmbientEnv& env, double r) noexcept {
  switch (static_cast<int>(std::floor(3.99 * r))) {
    case 0:
      return env.primary;
    case 1:
      return env.secondary;
    case 2:
      return env.good;
    default:
      return kOrange;
  }
}

}  // namespace

// The same seed and salt give the same numbers, and a longer list begins with the shorter one. The
// salt keeps lists of one seed apart, so a new list needs a salt of its own. The arithmetic is
// unsigned so that large or negative seeds wrap in a defined way. A negative count gives an empty
// list.
std::vector<double> ambientRand(std::int64_t seed, std::int64_t salt, int count) {
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  StageRandom g(u(seed) * 7919u + u(salt) * 104729u + 17u);
  std::vector<double> out(static_cast<std::size_t>(std::max(count, 0)));
  for (double& v : out) v = draw53(g);
  return out;
}

// Eases from 0 at a to 1 at b with no slope at either end, and holds those values outside. The two
// bounds must differ, as their difference is the divisor.
double ambientSmooth(double a, double b, double x) noexcept {
  const double v = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return v * v * (3 - 2 * v);
}

// Dims what lies over the board: 0.3 in the middle, rising to 1 outside an ellipse. At the middle
// of the left edge dx squared is about 1.93, past 1.8, so the weight is already 1. Width and
// height must not be zero.
double centreWeight(double x, double y, double w, double h) noexcept {
  const double dx = (x - w / 2) / (0.36 * w), dy = (y - h / 2) / (0.34 * h);
  return ambientSmooth(0.6, 1.8, dx * dx + dy * dy) * 0.7 + 0.3;
}

// Zero at both ends of a life and full from 0.12 to 0.84, so a shape is invisible at the moment
// its fraction wraps and it jumps back to its start.
double lifeFade(double f) noexcept {
  return ambientSmooth(0, 0.12, f) * (1 - ambientSmooth(0.84, 1, f));
}

// Five numbers a spark: place across, speed, phase, length and colour. The paint reads them by
// these offsets.
NeonScene::NeonScene(std::int64_t seed) : r_(ambientRand(seed, 1, 5 * kSparks)) {
  pen_.setWidthF(1);
  pen_.setCapStyle(Qt::FlatCap);
}

void NeonScene::paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) {
  const double w = size.width(), h = size.height(), I = env.strength, D = env.density;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const std::optional<ui::SpanCanvas> canvasRows = ui::SpanCanvas::of(canvas);
  const ui::SpanCanvas* rows = canvasRows ? &*canvasRows : nullptr;
  // The floor grid, converging on the horizon.
  const double y0 = 0.6 * h;
  const double g = (0.5 + 0.01 * std::sin(kTurn * t / 60)) * w;
  // The rays stand 0.02 of the width apart at the horizon and 0.16 at the bottom, which gives the
  // perspective. Each has one alpha for its whole length, weighed at its foot's x and 0.8 of the
  // height.
  for (int i = -8; i <= 8; ++i) {
    const double xb = g + 0.16 * i * w;
    line(canvas, pen_, env.primary, 0.085 * I * centreWeight(xb, 0.8 * h, w, h),
         QPointF(g + 0.02 * i * w, y0), QPointF(xb, h), rows);
  }
  // Three horizon lines sliding towards the viewer, fainter over the board.
  for (int i = 0; i < 3; ++i) {
    const double f = frac(i / 3.0 + t / 60);
    // The power crowds lines near the horizon: fractions of 1/3 and 2/3 lie about 0.10 and 0.43 of
    // the way down.
    const double y = y0 + (h - y0) * std::pow(f, 2.1);
    const double a =
        ambientSmooth(0, 0.12, f) * (1 - ambientSmooth(0.86, 1, f)) * 0.12 * I * (0.65 * f + 0.35);
    // Drawn in three pieces because a line has one alpha: the middle 40% of the width, over the
    // board, gets 0.4 of the rest.
    line(canvas, pen_, env.primary, a, QPointF(0, y), QPointF(0.3 * w, y), rows);
    line(canvas, pen_, env.primary, 0.4 * a, QPointF(0.3 * w, y), QPointF(0.7 * w, y), rows);
    line(canvas, pen_, env.primary, a, QPointF(0.7 * w, y), QPointF(w, y), rows);
  }
  // Sparks rising from the horizon.
  const int n = countOf(D, 10, kSparks);
  for (int j = 0; j < n; ++j) {
    const double* r = &r_[static_cast<std::size_t>(5 * j)];
    const double f = frac(t / (30 + 30 * r[1]) + r[2]);
    const double len = (0.05 + 0.08 * r[3]) * h;
    const double top = 0.576 * h;
    // At fraction 0 the tip is at 0.576 of the height with the foot one length below; at 1 the
    // foot reaches the top edge and the spark has left the view.
    const double yb = top - (top + len) * f + len;
    const double x = r[0] * w;
    line(canvas, pen_, r[4] >= 0.6 ? env.secondary : env.primary,
         lifeFade(f) * 0.13 * I * centreWeight(x, yb - len / 2, w, h), QPointF(x, yb),
         QPointF(x, yb - len), rows);
  }
  counts_ = {.sparks = n};
  // The scan line, once a minute.
  const double y = (frac(t / 60) * 1.1 - 0.05) * h;
  line(canvas, pen_, env.primary, 0.02 * I, QPointF(0, y - 3), QPointF(w, y - 3), rows);
  line(canvas, pen_, env.primary, 0.02 * I, QPointF(0, y + 3), QPointF(w, y + 3), rows);
  line(canvas, pen_, env.primary, 0.05 * I, QPointF(0, y), QPointF(w, y), rows);
  canvas.restore();
}

GlassScene::GlassScene(std::int64_t seed) : r_(ambientRand(seed, 2, 6 * kBubbles)) {
  pen_.setCapStyle(Qt::RoundCap);
  pen_.setJoinStyle(Qt::RoundJoin);
}

// Depends on its arguments alone, so a backdrop can lay the discs ahead of the paint and get the
// ones paint would have drawn. The count of 12, two orbs of six discs, exactly fills the
// underlay's array; more discs need a larger limit there.
bool GlassScene::underlay(const QSizeF& size, const AmbientEnv& env, double t, SceneUnderlay& out) {
  // Two glow orbs on slow orbits: six faint discs stacked into a falloff.
  // At these alphas an edge shows no steps, so they skip anti-aliasing.
  const double w = size.width(), h = size.height();
  out.colour = qcolor(env.primary, std::clamp(0.012 * env.strength, 0.0, 1.0));
  out.count = 12;
  for (int i = 0; i < 2; ++i) {
    const double phi = i * kTurn / 2 + kTurn * t / 60;
    const QPointF c((0.5 + 0.46 * std::cos(phi)) * w, (0.5 + 0.46 * std::sin(0.8 * phi)) * h);
    for (int j = 0; j < 6; ++j) {
      // Radii shrink from 0.62 to 0.17 of the shorter side about one centre. At strength 1 the
      // middle lies under all six discs, about 7% colour in total, and the rim under one.
      out.discs[static_cast<std::size_t>(6 * i + j)] = {c, (0.62 - 0.09 * j) * std::min(w, h)};
    }
  }
  return true;
}

void GlassScene::paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) {
  const double w = size.width(), h = size.height(), I = env.strength, D = env.density;
  canvas.save();
  // On the raster engine the long shapes are drawn row by row (Qt's
  // pixels within 2 levels); elsewhere by Qt.
  const std::optional<ui::SpanCanvas> rows = ui::SpanCanvas::of(canvas);
  // Discs the backdrop has already laid must not be drawn again, or the orbs would show at double
  // strength.
  if (!env.underlayLaid) {
    SceneUnderlay orbs;
    underlay(size, env, t, orbs);
    const std::span<const ui::SpanRows::FlatDisc> discs(orbs.discs.data(), orbs.count);
    if (!(rows && ui::SpanRows::fillFlatDiscs(*rows, discs, orbs.colour))) {
      canvas.setRenderHint(QPainter::Antialiasing, false);
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(orbs.colour);
      for (const auto& d : discs) canvas.drawEllipse(d.centre, d.radius, d.radius);
    }
  }
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setBrush(Qt::NoBrush);
  // Four waves near the top and bottom edges, a wide soft stroke under a
  // fine one.
  const auto stroke = [&] {
    const int count = static_cast<int>(wave_.size());
    if (rows && ui::SpanRows::strokePolyline(*rows, wave_.data(), count, pen_)) return;
    // Strip by strip: a stroke across the whole stage costs Qt's raster
    // engine several times its pixels in one piece.
    strokePolylineInStrips(canvas, wave_.data(), count, pen_);
  };
  constexpr double kBase[4] = {0.07, 0.19, 0.85, 0.94};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= 28; ++j) {
      // Points run from 8 pixels left of the view to 8 right of it, so the round ends of the 7
      // pixel stroke stay out of sight.
      const double x = j * (w + 16) / 28 - 8;
      const double e = kTurn * x / w;
      const double y = kBase[i] * h +
                       0.015 * h * std::sin(e * (1.3 + 0.2 * i) + kTurn * t / 60 + i) +
                       0.008 * h * std::sin(2.1 * e - kTurn * t / 50 + 2 * i);
      wave_[static_cast<std::size_t>(j)] = QPointF(x, y);
    }
    const Argb colour = i % 2 == 0 ? env.primary : env.secondary;
    pen_.setWidthF(7);
    pen_.setColor(qcolor(colour, std::clamp(0.035 * I, 0.0, 1.0)));
    stroke();
    pen_.setWidthF(1.2);
    pen_.setColor(qcolor(colour, std::clamp(0.075 * I, 0.0, 1.0)));
    stroke();
  }
  // Bubbles rising and swaying, each with a small highlight.
  const int n = countOf(D, 18, kBubbles);
  // The waves left the pen at 1.2; the bubble outlines need a hairline.
  pen_.setWidthF(1);
  for (int j = 0; j < n; ++j) {
    const double* r = &r_[static_cast<std::size_t>(6 * j)];
    const double f = frac(t / (40 + 20 * r[1]) + r[2]);
    const double x =
        r[0] * w + (10 + 16 * r[4]) * std::sin(kTurn * t / (24 + 20 * r[5]) + 6 * r[2]);
    const double y = (1.05 - 1.1 * f) * h;
    const double k = lifeFade(f) * centreWeight(x, y, w, h) * I;
    if (k <= 0) continue;
    const double R = 2 + 4.5 * r[3];
    pen_.setColor(qcolor(env.primary, std::clamp(0.17 * k, 0.0, 1.0)));
    bubble_.clear();
    bubble_.addEllipse(QPointF(x, y), R, R);
    if (!(rows && ui::SpanRows::hairlinePath(*rows, bubble_, pen_))) {
      canvas.setPen(pen_);
      // The highlight of the bubble before left a white brush, which would fill this outline.
      canvas.setBrush(Qt::NoBrush);
      canvas.drawEllipse(QPointF(x, y), R, R);
    }
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(qcolor(kWhite, std::clamp(0.22 * k, 0.0, 1.0)));
    canvas.drawEllipse(QPointF(x - 0.35 * R, y - 0.35 * R), 0.28 * R, 0.28 * R);
  }
  counts_ = {.bubbles = n};
  canvas.restore();
}

// Sprinkles take the first numbers, six each, and gummies the rest, eight each; the offset 6 *
// kSprinkles used elsewhere relies on this order.
CandyScene::CandyScene(std::int64_t seed)
    : r_(ambientRand(seed, 3, 6 * kSprinkles + 8 * kGummies)) {
  pen_.setWidthF(3.2);
  pen_.setCapStyle(Qt::RoundCap);
  // Gummies float away from the board: their homes are drawn again until
  // one lies where the centre weight is high, the 40th taken regardless.
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  // A generator of its own, so the number of tries shifts none of the other numbers. Only the home
  // in p[0] and p[1] is overwritten.
  StageRandom g(u(seed) * 31u + 5u);
  for (int k = 0; k < kGummies; ++k) {
    double* p = &r_[static_cast<std::size_t>(6 * kSprinkles + 8 * k)];
    for (int attempt = 0; attempt < kPlacementTries; ++attempt) {
      const double x = 0.04 + 0.92 * draw53(g);
      const double y = 0.05 + 0.9 * draw53(g);
      p[0] = x;
      p[1] = y;
      // Homes are fractions, so the weight is tested on a 100 by 100 square. A home at (0.1, 0.5)
      // weighs about 0.68 and is drawn again; (0.1, 0.1) weighs 1 and stays.
      if (centreWeight(100 * x, 100 * y, 100, 100) >= 0.95) break;
    }
  }
}

// A fraction of the width and height, before the sway that paint adds; k must be from 0 to
// kGummies - 1.
QPointF CandyScene::gummyHome(int k) const noexcept {
  const double* p = &r_[static_cast<std::size_t>(6 * kSprinkles + 8 * k)];
  return {p[0], p[1]};
}

void CandyScene::paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) {
  const double w = size.width(), h = size.height(), I = env.strength, D = env.density;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  // The floor of 0.45 keeps three gummies at low density, as far as kGummies allows, while
  // sprinkles may thin out to none.
  const int gummies = countOf(std::max(D, 0.45), 7, kGummies);
  for (int k = 0; k < gummies; ++k) {
    const double* p = &r_[static_cast<std::size_t>(6 * kSprinkles + 8 * k)];
    const double phi = 6.28 * p[3];
    const double s1 = std::sin(kTurn * t / (36 + 24 * p[2]) + phi);
    const double s2 = std::sin(phi + kTurn * t / 60);
    const QPointF c(p[0] * w + 0.012 * w * s2, p[1] * h + 0.014 * h * s1);
    const double g = (0.05 + 0.06 * p[4]) * std::min(w, h) * (1 + 0.02 * s1);
    canvas.setPen(Qt::NoPen);
    // No centre weight here: the homes chosen at construction already keep gummies off the middle.
    canvas.setBrush(qcolor(candyColour(env, p[5]), std::clamp(0.1 * I, 0.0, 1.0)));
    if (p[6] >= 0.5) {
      canvas.save();
      canvas.translate(c);
      canvas.rotate(0.18 * std::sin(6.28 * p[7] + kTurn * t / 50) * 360 / kTurn);  // degrees
      canvas.drawRoundedRect(QRectF(-0.85 * g, -0.85 * g, 1.7 * g, 1.7 * g), 0.5 * g, 0.5 * g);
      canvas.restore();
    } else {
      canvas.drawEllipse(c, g, g);
      canvas.setBrush(qcolor(kWhite, std::clamp(0.28 * I, 0.0, 1.0)));
      canvas.drawEllipse(c + QPointF(-0.38 * g, -0.38 * g), 0.16 * g, 0.16 * g);
    }
  }
  const int sprinkles = countOf(D, 21, kSprinkles);
  canvas.setBrush(Qt::NoBrush);
  for (int j = 0; j < sprinkles; ++j) {
    const double* r = &r_[static_cast<std::size_t>(6 * j)];
    const double f = frac(t / (40 + 20 * r[1]) + r[2]);
    const double x = r[0] * w + 8 * std::sin(6 * r[2] + kTurn * t / 30);
    const double y = (1.04 - 1.08 * f) * h;
    const double theta = kTurn * r[3] + kTurn * t / (50 + 30 * r[4]);
    const double L = 3 + 3 * r[5];
    const QPointF d(L * std::cos(theta), L * std::sin(theta));
    // No rows are passed, so Qt draws these wide, round-ended strokes. L is half the length,
    // making a sprinkle 6 to 12 pixels long before its caps.
    line(canvas, pen_, candyColour(env, r[4]), lifeFade(f) * 0.3 * centreWeight(x, y, w, h) * I,
         QPointF(x, y) - d, QPointF(x, y) + d);
  }
  counts_ = {.gummies = gummies, .sprinkles = sprinkles};
  canvas.restore();
}

// Fifteen hill heights, five for each of three layers, and five numbers a mote.
PaperScene::PaperScene(std::int64_t seed)
    : hills_(ambientRand(seed, 4, 15)), r_(ambientRand(seed, 5, 5 * kMotes)) {
  path_.reserve(32);
}

void PaperScene::paint(QPainter& canvas, const QSizeF& size, const AmbientEnv& env, double t) {
  const double w = size.width(), h = size.height(), I = env.strength, D = env.density;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(Qt::NoPen);
  // Three layers of hills, back to front; the near ones scroll faster. At
  // their faint alphas an aliased edge does not show, and the fill costs a
  // fraction of a smoothed one.
  canvas.setRenderHint(QPainter::Antialiasing, false);
  constexpr double kPeriod[3] = {1.0, 1.4, 2.0};
  constexpr double kBase[3] = {0.76, 0.84, 0.92};
  constexpr double kAmp[3] = {0.075, 0.06, 0.045};
  constexpr double kAlpha[3] = {0.09, 0.08, 0.075};
  const Argb colours[3] = {env.secondary, env.good, env.primary};
  for (int i = 0; i < 3; ++i) {
    const double P = kPeriod[i] * w;
    const double d = P * frac(t / 60);
    const double s = P / 5;
    // Starts two to three steps left of the view. With a width of 1000, the first layer half way
    // through its loop has d = 500 and s = 200, so j = 0 and x = -500.
    long j = static_cast<long>(std::floor(d / s)) - 2;
    double x = j * s - d;
    path_.clear();
    path_.moveTo(x, h + 4);
    for (; x < w + 2 * s; x += s, ++j) {
      // The five heights repeat, so when d falls from a full period to 0 the outline is the same
      // and the loop has no seam. Adding 5 keeps the index positive, as j can start at -2, which
      // becomes 3.
      const long m = ((j % 5) + 5) % 5;
      path_.lineTo(x, (kBase[i] - kAmp[i] * hills_[static_cast<std::size_t>(5 * i + m)]) * h);
    }
    path_.lineTo(x, h + 4);
    path_.closeSubpath();
    canvas.setBrush(qcolor(kHillShadow, std::clamp(0.05 * I, 0.0, 1.0)));
    // The shadow is the same path shifted, and the shift is undone by hand before the hill itself
    // is drawn over it.
    canvas.translate(1.5, 2.5);
    canvas.drawPath(path_);
    canvas.translate(-1.5, -2.5);
    canvas.setBrush(qcolor(colours[i], std::clamp(kAlpha[i] * I, 0.0, 1.0)));
    canvas.drawPath(path_);
  }
  // Dust motes drifting up and across.
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const int n = countOf(D, 20, kMotes);
  for (int j = 0; j < n; ++j) {
    const double* r = &r_[static_cast<std::size_t>(5 * j)];
    const double f = frac(t / (40 + 20 * r[1]) + r[2]);
    // Drifts right by 0.35 of the width over a life and comes in again at the left: a start of 0.9
    // is at 0.075 half way.
    const double x = std::fmod(r[0] + 0.35 * f, 1.0) * w;
    const double y = (1.04 - 1.08 * f) * h + 9 * std::sin(kTurn * t / (20 + 20 * r[4]) + 6 * r[2]);
    const double a = std::clamp(lifeFade(f) * 0.24 * centreWeight(x, y, w, h) * I, 0.0, 1.0);
    if (a <= 0) continue;
    const double radius = 0.9 + 1.3 * r[3];
    canvas.setBrush(qcolor(kDust, a));
    canvas.drawEllipse(QPointF(x, y), radius, radius);
  }
  counts_ = {.motes = n};
  canvas.restore();
}

// Must name the same styles as sceneFor below, whose default stands for those with nothing to
// draw.
bool hasScene(LiquidStyle style) noexcept {
  return style == LiquidStyle::neon || style == LiquidStyle::glass || style == LiquidStyle::candy ||
         style == LiquidStyle::paper;
}

// Never returns null: a style without a scene gets an empty one, so callers can paint without a
// test.
std::unique_ptr<AmbientScene> sceneFor(LiquidStyle style, std::int64_t seed) {
  switch (style) {
    case LiquidStyle::neon:
      return std::make_unique<NeonScene>(seed);
    case LiquidStyle::glass:
      return std::make_unique<GlassScene>(seed);
    case LiquidStyle::candy:
      return std::make_unique<CandyScene>(seed);
    case LiquidStyle::paper:
      return std::make_unique<PaperScene>(seed);
    default:
      return std::make_unique<NoScene>();
  }
}

}  // namespace qv::stage
