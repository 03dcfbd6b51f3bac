/*
 * Draws the glows, landing waves and winning strike held by PlacementFx, and tells the layer which
 * area they can touch. Nothing moves by itself: every shape is worked out from its age at the time
 * of painting. paint() first stores the alpha and strength factors that the style methods read, so
 * those methods rely on being called from it. reach() repeats the sizes and lifetimes of the
 * drawing code as upper bounds, so a change to one has to be carried over to the other, or pixels
 * are left behind or cut off.
 */
#include "games_ui/stage/ui/placement_fx_painter.h"

#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/scratch_image.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/fx/stage_hash.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// The drop of falling bits, pixels after t seconds.
double drop(double t) {
  // Screen y grows downwards, so the result is added to y: 65 px after half a second, 260 px after
  // a whole one.
  return 260 * t * t;
}

QPointF polar(double angle, double length) {
  return {std::cos(angle) * length, std::sin(angle) * length};
}

}  // namespace

PlacementFxPainter::PlacementFxPainter(PlacementFx& fx, std::optional<LiquidStyle> style,
                                       bool reduced, bool lite)
    : fx_(fx),
      style_(style),
      palette_(style ? &PackPalette::of(*style) : nullptr),
      reduced_(reduced),
      lite_(lite) {}

// The same seed and n give the same number on each frame, so particles need no stored state.
// Callers use different offsets of n, so that a particle's angle, distance and size do not come
// from one number.
double PlacementFxPainter::h(int seed, int n) const {
  return stageHash(seed, n);
}

// Scales a particle count with the strength k_. At k_ = 1 the factor is 1.1, so 24 becomes 26 and
// a lite 14 becomes 15; at k_ = 0 half of them remain.
int PlacementFxPainter::count(int full, int lite) const {
  const double e = 0.6 * k_ + 0.5;
  return static_cast<int>(std::lround((lite_ ? lite : full) * e));
}

void PlacementFxPainter::paint(QPainter& canvas, const QSizeF&) {
  fx_.prune();
  if (reduced_ || palette_ == nullptr) {
    // The waves and the strike are dropped, not just skipped, so they cannot appear half-run if
    // motion or a style comes back.
    fx_.dropWavesAndStrike();
    return;
  }
  const PackPalette& pal = *palette_;
  const std::int64_t now = fx_.nowMs();
  a_ = lite_ ? kLiteAlpha : 1.0;
  k_ = PlacementTune::k();
  // The flash uses this capped strength, so a k_ above 1 adds particles and length but no extra
  // brightness.
  kc_ = std::min(k_, 1.0);
  calm_ = PlacementTune::level().value() == PlacementIntensity::calm;
  const bool retro = style_ == LiquidStyle::retro;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);

  if (!retro) {
    pen_ = QPen(Qt::NoBrush, 1, Qt::SolidLine, Qt::RoundCap);
    for (const PlacementGlow& g : fx_.glows) {
      // A weight of 0 gives 0.7 and a weight of 1 gives 1.2 before the lite factor. The three
      // lines below lie on top of each other from wide to narrow, which makes a soft edge without
      // a blur.
      const double w = (0.5 * g.weight + 0.7) * a_;
      const QPointF from(g.from.x, g.from.y), to(g.to.x, g.to.y);
      for (const auto& [width, alpha] : {std::pair{14.0, 0.05}, {9.0, 0.08}, {4.0, 0.14}}) {
        pen_.setWidthF(width);
        pen_.setColor(qcolor(pal.primary, alpha * w));
        canvas.setPen(pen_);
        canvas.drawLine(from, to);
      }
    }
  }

  const auto& waves = fx_.waves();
  for (std::size_t i = 0; i < waves.size(); ++i) {
    const PlacementWave& pw = waves[i];
    const Wave w{QPointF(pw.centre.x, pw.centre.y), pw.size,
                 static_cast<double>(now - pw.start) / 1000.0, static_cast<int>(i)};
    // A wave may have a start that is still ahead; it stays in the list and is drawn once its time
    // comes.
    if (w.t < 0) continue;
    if (!calm_ && !retro) flash(canvas, w);
    // Reading style_ is allowed here because palette_ is set exactly when a style is, and a null
    // palette has already returned.
    switch (*style_) {
      case LiquidStyle::neon:
        neon(canvas, w);
        break;
      case LiquidStyle::glass:
        glass(canvas, w);
        break;
      case LiquidStyle::candy:
        candy(canvas, w);
        break;
      case LiquidStyle::paper:
        paper(canvas, w);
        break;
      default:
        artWave(canvas, w);
        break;
    }
  }

  if (fx_.strikeFrom() && fx_.strikeTo()) {
    strike(canvas, QPointF(fx_.strikeFrom()->x, fx_.strikeFrom()->y),
           QPointF(fx_.strikeTo()->x, fx_.strikeTo()->y), now - fx_.strikeStart());
  }
  canvas.restore();
}

// An empty region means nothing will be drawn, while nullopt means the area cannot be bounded. It
// may run before any paint(), so it reads the strength from PlacementTune and not from k_.
std::optional<QRegion> PlacementFxPainter::reach() {
  fx_.prune();
  if (reduced_ || palette_ == nullptr) return QRegion();
  if (!fx_.glows.empty()) return std::nullopt;
  const LiquidStyle style = *style_;
  const std::int64_t now = fx_.nowMs();
  const double k = PlacementTune::k();
  QRegion out;
  for (const PlacementWave& pw : fx_.waves()) {
    const double t = static_cast<double>(now - pw.start) / 1000.0, s = pw.size;
    // The flash reaches 2.1 sizes; each style's own marks, in pixels from
    // the centre to the left, right, top and bottom, with their pens, caps
    // and a pixel of smoothing.
    double end = 0, side = 2.1 * s + 2, up = side, down = side;
    switch (style) {
      case LiquidStyle::neon: {
        end = 0.55;
        // Adds the largest inner radius, 0.8 sizes, to the longest spoke, although the two do not
        // occur together. For a size of 60 and k = 1 this is 102 px, the flash 128 and the octagon
        // 118, so the streaks' 0.9 * 250 + 3 = 228 decides.
        const double spokes = (0.8 + 0.85 * (0.4 * k + 0.6)) * s + 3;
        side = up = down = std::max({side, 1.9 * s + 4, spokes, 0.9 * 250 + 3});
        break;
      }
      case LiquidStyle::glass:
        // The fourth ring starts at 0.3 s and runs for one second, which outlasts the bubbles'
        // longest life of 1 s.
        end = 1.3;
        // Rings grow to 4 sizes. Bubbles fly at up to 400 px a second for at most a second, with a
        // radius of up to 10 px; downwards the fall of 260 px is added.
        side = up = std::max({side, 4 * s + 4, 400.0 + 11});
        down = std::max({down, 4 * s + 4, 400.0 + drop(1) + 11});
        break;
      case LiquidStyle::candy:
        end = static_cast<double>(PlacementFx::kWaveLifeMs) / 1000.0;
        // The confetti flies 310 px a second for 0.8 s, rising 120 and falling.
        side = std::max({side, 1.6 * s + 4, 0.8 * 310 + 16, 2.5 * s + 9});
        // The 14 is the highest point of the confetti's own lift: 260 * t * t - 120 * t is lowest
        // at t = 0.23 s, at about -13.8 px. The sprinkles start 2.2 sizes above the centre and end
        // 2.4 below it.
        up = std::max({up, 1.6 * s + 4, 0.8 * 310 + 14 + 16, 2.2 * s + 9});
        down = std::max({down, 1.6 * s + 4, 0.8 * 310 + drop(0.8) + 16, 2.4 * s + 9});
        break;
      case LiquidStyle::paper:
        end = 0.95;
        // A puff's centre drifts at most 0.9 + 0.2 = 1.1 sizes sideways and three quarters of
        // that, 0.825, up or down. Its radius ends at up to 34 * 1.6 + 16 = 70.4 px, hence the 72.
        side = std::max({side, 1.1 * s + 72, 0.75 * s + 3});
        up = std::max({up, 0.825 * s + 14 + 72, 0.75 * s + 3});
        down = std::max({down, 0.825 * s + 72, 0.75 * s + 3});
        break;
      default:
        // The other styles are drawn by their pack's art, whose extent is not known here.
        return std::nullopt;
    }
    if (t < 0 || t >= end) continue;
    out += QRectF(pw.centre.x - side, pw.centre.y - up, 2 * side, up + down).toAlignedRect();
  }
  if (fx_.strikeFrom() && fx_.strikeTo()) {
    if (style == LiquidStyle::retro) return std::nullopt;
    // The widest line's round caps and the head's 30 px glow.
    const QPointF from(fx_.strikeFrom()->x, fx_.strikeFrom()->y);
    const QPointF to(fx_.strikeTo()->x, fx_.strikeTo()->y);
    out += QRectF(from, to).normalized().adjusted(-32, -32, 32, 32).toAlignedRect();
  }
  return out;
}

// The glow swells and fades within 0.45 s. At p = 0.3125, about 0.14 s, f is 1 and i is 0.26 *
// 0.6875 = 0.18 at full strength; from p = 0.625 on f is practically 0.
void PlacementFxPainter::flash(QPainter& canvas, const Wave& w) {
  const double p = clamp01(w.t / 0.45);
  if (p >= 1) return;
  const PackPalette& pal = *palette_;
  const double f = clamp01(std::sin(std::min(1.6 * p, 1.0) * kPi));
  const double i = kc_ * 0.26 * f * (1 - p);
  if (i <= 0) return;
  // White would hardly show on a light background, so there the core takes the primary colour.
  const QColor core = relativeLuminance(pal.background) >= 0.2 ? qcolor(pal.primary, i * 0.8 * a_)
                                                               : qcolor(kWhite, i * a_);
  const double r = w.s * (p + 1.1);
  QRadialGradient g(w.c, r);
  g.setColorAt(0, core);
  g.setColorAt(0.45, qcolor(pal.primary, i * 0.4 * a_));
  g.setColorAt(1, qcolor(pal.primary, 0));
  // Through the span loops where they take the disc: a wave's flash is
  // hundreds of rows, which Qt would hand to its thread pool in pieces.
  if (const auto spans = ui::SpanCanvas::of(canvas)) {
    if (spans->fillRadial(w.c, r, ui::GradientTable(g.stops()))) return;
  }
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(g);
  // The glow ends transparent at its rim: smoothing the edge would cost and
  // show nothing.
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.drawEllipse(w.c, r, r);
  // paint() switched smoothing on once for all the shapes, so it has to be on again for what
  // follows.
  canvas.setRenderHint(QPainter::Antialiasing, true);
}

void PlacementFxPainter::neon(QPainter& canvas, const Wave& w) {
  const PackPalette& pal = *palette_;
  const QPointF c = w.c;
  const double s = w.s, t = w.t;

  const double f = clamp01(t / 0.34);
  if (f < 1) {
    // The radius grows from 0.4 to 1.9 sizes, for a size of 60 from 24 to 114 px, while the line
    // thins from 3.6 to 0.6 px.
    const double r = s * (ease(Easing::easeOutCubic, f) * 1.5 + 0.4);
    const double cut = 0.3 * r;
    QPainterPath octagon;
    octagon.moveTo(c.x() - r + cut, c.y() - r);
    octagon.lineTo(c.x() + r - cut, c.y() - r);
    octagon.lineTo(c.x() + r, c.y() - r + cut);
    octagon.lineTo(c.x() + r, c.y() + r - cut);
    octagon.lineTo(c.x() + r - cut, c.y() + r);
    octagon.lineTo(c.x() - r + cut, c.y() + r);
    octagon.lineTo(c.x() - r, c.y() + r - cut);
    octagon.lineTo(c.x() - r, c.y() - r + cut);
    octagon.closeSubpath();
    pen_ = QPen(qcolor(pal.primary, (1 - f) * 0.9 * a_), (1 - f) * 3 + 0.6, Qt::SolidLine,
                Qt::FlatCap, Qt::MiterJoin);
    // The octagon is closed, so it has no caps: its outline is the
    // stroker's, which the span loops fill on this thread.
    const auto spans = ui::SpanCanvas::of(canvas);
    // Without a span canvas, or when it declines the path, Qt draws the same outline.
    if (!spans || !spans->strokePath(octagon, pen_)) {
      canvas.setPen(pen_);
      canvas.setBrush(Qt::NoBrush);
      canvas.drawPath(octagon);
    }
  }

  if (t < 0.24) {
    const double g = t / 0.24;
    const int n = lite_ ? 8 : 12;
    const double len = ((1 - g) * 0.5 + 0.35) * s * (0.4 * k_ + 0.6);
    const double r0 = (ease(Easing::easeOutCubic, g) * 0.35 + 0.45) * s;
    QPen white(qcolor(kWhite, (1 - g) * 0.85 * a_), 2, Qt::SolidLine, Qt::FlatCap);
    QPen tint(qcolor(pal.primary, (1 - g) * 0.25 * a_), 5, Qt::SolidLine, Qt::FlatCap);
    for (int j = 0; j < n; ++j) {
      // Half a step of offset keeps the spokes off the axes: with 12 of them the angles are 15,
      // 45, 75 degrees and so on.
      const double th = static_cast<double>(j) / n * 2 * kPi + kPi / n;
      const QPointF from = c + polar(th, r0), to = c + polar(th, r0 + len);
      canvas.setPen(white);
      canvas.drawLine(from, to);
      canvas.setPen(tint);
      canvas.drawLine(from, to);
    }
  }

  const double v = clamp01(t / 0.55);
  if (v < 1) {
    const int n = count(24, 14);
    const double out = ease(Easing::easeOutCubic, v);
    // The tail follows the head 0.06 of the run later, about 33 ms. As the easing slows down the
    // two close up, so the streak shortens while it fades.
    const double in = ease(Easing::easeOutCubic, clamp01(v - 0.06));
    QPen odd(qcolor(pal.secondary, (1 - v) * a_), 2, Qt::SolidLine, Qt::SquareCap);
    QPen even(qcolor(pal.primary, (1 - v) * a_), 2, Qt::SolidLine, Qt::SquareCap);
    for (int j = 0; j < n; ++j) {
      const double angle = h(w.seed, j + 30) * 2 * kPi;
      const double d = h(w.seed, j + 60) * 160 + 90;
      canvas.setPen(j % 2 != 0 ? odd : even);
      canvas.drawLine(c + polar(angle, d * 0.9 * in), c + polar(angle, d * 0.9 * out));
    }
  }
}

void PlacementFxPainter::glass(QPainter& canvas, const Wave& w) {
  const PackPalette& pal = *palette_;
  canvas.setBrush(Qt::NoBrush);
  for (int j = 0; j < 4; ++j) {
    // Each ring starts 0.1 s after the one before. At 0.25 s the first three stand at 0.25, 0.15
    // and 0.05, and the fourth is skipped.
    const double f = clamp01(w.t - 0.1 * j);
    if (f <= 0 || f >= 1) continue;
    const double r = (ease(Easing::easeOutQuart, f) * 3.6 + 0.4) * w.s;
    canvas.setPen(QPen(qcolor(pal.primary, (1 - f) * 0.1 * a_), (1 - f) * 5 + 1));
    canvas.drawEllipse(w.c, r, r);
    canvas.setPen(QPen(qcolor(kWhite, (1 - f) * 0.45 * a_), 1.5));
    canvas.drawEllipse(w.c, r, r);
  }
  const int n = count(22, 12);
  canvas.setPen(Qt::NoPen);
  for (int j = 0; j < n; ++j) {
    const double life = w.t / (h(w.seed, j) * 0.4 + 0.6);
    if (life >= 1) continue;
    // A fan 2.6 radians wide around straight up, so about 74 degrees to either side.
    const double th = (h(w.seed, j + 5) - 0.5) * 2.6 - kPi / 2;
    const double d = h(w.seed, j + 11) * 230 + 170;
    const QPointF at = w.c + QPointF(std::cos(th) * d * w.t, std::sin(th) * d * w.t + drop(w.t));
    const double r = h(w.seed, j + 17) * 6 + 4;
    canvas.setBrush(qcolor(pal.primary, (1 - life) * 0.55 * a_));
    canvas.drawEllipse(at, r, r);
    canvas.setBrush(qcolor(kWhite, (1 - life) * 0.8 * a_));
    // The highlight sits up and to the left, and stays inside its bubble: its far edge is about
    // 0.77 r from the centre.
    canvas.drawEllipse(at + QPointF(-0.3 * r, -0.3 * r), 0.35 * r, 0.35 * r);
  }
}

void PlacementFxPainter::candy(QPainter& canvas, const Wave& w) {
  const PackPalette& pal = *palette_;
  const double p = clamp01(w.t / 0.45);
  if (p < 1) {
    const double half = w.s * (ease(Easing::easeOutCubic, p) * 1.2 + 0.4);
    canvas.setPen(QPen(qcolor(kWhite, (1 - p) * 0.85 * a_), (1 - p) * 4 + 0.8));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRoundedRect(QRectF(w.c.x() - half, w.c.y() - half, 2 * half, 2 * half), 0.3 * half,
                           0.3 * half);
  }
  const Argb colours[5] = {pal.primary, pal.secondary, 0xFFFFB300, pal.good, 0xFF8E5BD6};
  canvas.setPen(Qt::NoPen);
  if (w.t / 0.8 < 1) {
    const double alpha = (1 - w.t / 0.8) * a_;
    const int n = count(26, 14);
    for (int j = 0; j < n; ++j) {
      const double th = h(w.seed, j) * 2 * kPi;
      const double d = h(w.seed, j + 20) * 180 + 130;
      const QPointF at =
          w.c + QPointF(std::cos(th) * d * w.t, std::sin(th) * d * w.t - 120 * w.t + drop(w.t));
      canvas.save();
      canvas.translate(at);
      // The angle is kept in radians, 9 a second, and QPainter::rotate() takes degrees.
      canvas.rotate((th + 9 * w.t) * 180 / kPi);
      canvas.setBrush(qcolor(colours[j % 5], alpha));
      canvas.drawRoundedRect(QRectF(-7.5, -3.25, 15, 6.5), 3.2, 3.2);
      canvas.restore();
    }
  }
  const int sprinkles = lite_ ? 12 : 22;
  for (int j = 0; j < sprinkles; ++j) {
    // Sprinkles start up to 0.5 s late and fall for one second, so the last is gone by 1.5 s.
    const double g = w.t - h(w.seed, j + 70) * 0.5;
    if (g <= 0 || g >= 1) continue;
    const QPointF at(w.c.x() + (h(w.seed, j + 80) - 0.5) * 5 * w.s,
                     w.c.y() - 2.2 * w.s + 4.6 * w.s * g * g);
    canvas.save();
    canvas.translate(at);
    canvas.rotate((h(w.seed, j + 90) * 6 + 5 * w.t) * 180 / kPi);
    canvas.setBrush(qcolor(colours[j % 5], (1 - g * g) * 0.9 * a_));
    canvas.drawRoundedRect(QRectF(-7, -3, 14, 6), 3, 3);
    canvas.restore();
  }
}

void PlacementFxPainter::paper(QPainter& canvas, const Wave& w) {
  const Argb smoke = 0xFF7A6A52, ink = 0xFF6B4A3A;
  const double g = clamp01(w.t / 0.95);
  if (g < 1) {
    const int n = count(14, 8);
    canvas.setPen(Qt::NoPen);
    for (int j = 0; j < n; ++j) {
      const double th = h(w.seed, j) * 2 * kPi;
      // Puffs start on a ring of 0.2 sizes and spread to between 0.6 and 1.1. The vertical part is
      // flattened to three quarters, and the cloud rises 14 px over its life.
      const double reach =
          (h(w.seed, j + 3) * 0.5 + 0.4) * w.s * ease(Easing::easeOutCubic, g) + 0.2 * w.s;
      const QPointF at(w.c.x() + std::cos(th) * reach,
                       w.c.y() + 0.75 * std::sin(th) * reach - 14 * g);
      const double r = 34 * g * (h(w.seed, j + 8) + 0.6) + 16;
      QRadialGradient puff(at, r);
      puff.setColorAt(0, qcolor(smoke, (1 - g) * 0.6 * a_));
      puff.setColorAt(1, qcolor(smoke, 0));
      canvas.setBrush(puff);
      canvas.setRenderHint(QPainter::Antialiasing, false);
      canvas.drawEllipse(at, r, r);
      canvas.setRenderHint(QPainter::Antialiasing, true);
    }
  }
  const double v = clamp01(w.t / 0.22);
  if (v < 1) {
    const double half = w.s * (0.5 * v + 1) / 2;
    canvas.setPen(QPen(qcolor(ink, (1 - v) * 0.5 * a_), (1 - v) * 2.5));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(QRectF(w.c.x() - half, w.c.y() - half, 2 * half, 2 * half));
  }
}

// Hands the wave to the pack's art through one of three hooks: impact, burst or wave. The palette
// is a plain list, so its length and order must match what the hook expects: three colours for
// stained, eleven for the rest.
void PlacementFxPainter::artWave(QPainter& canvas, const Wave& w) {
  const LiquidStyle style = *style_;
  const PackPalette& pal = *palette_;
  ArtWave wave;
  wave.cx = w.c.x();
  wave.cy = w.c.y();
  wave.size = w.s;
  wave.ageSeconds = w.t;
  wave.alphaScale = a_;
  wave.k = k_;
  wave.lite = lite_;
  wave.seed = w.seed;
  wave.hash = static_cast<std::uint32_t>(w.seed);
  const int seed = w.seed;
  // Captures the seed by value, so the function does not depend on this painter.
  wave.random = [seed](int n) { return stageHash(seed, n); };
  const PackArt& art = artFor(style);
  switch (style) {
    case LiquidStyle::stained:
      if (calm_) return;
      wave.palette = {pal.primary, pal.secondary, pal.good};
      (void)art.impact(canvas, wave);
      return;
    case LiquidStyle::ink:
    case LiquidStyle::cosmic:
    case LiquidStyle::holo:
      wave.palette = {pal.background, pal.background2, pal.surface,   pal.raised,
                      pal.primary,    pal.onPrimary,   pal.secondary, pal.onSecondary,
                      pal.good,       pal.bad,         pal.text};
      (void)art.burst(canvas, wave);
      return;
    default:
      wave.palette = {pal.background, pal.background2, pal.surface,   pal.raised,
                      pal.primary,    pal.onPrimary,   pal.secondary, pal.onSecondary,
                      pal.good,       pal.bad,         pal.text};
      (void)art.wave(canvas, wave);
      return;
  }
}

void PlacementFxPainter::strikeLines(QPainter& canvas, QPointF from, QPointF to, double q) {
  const PackPalette& pal = *palette_;
  if (style_ == LiquidStyle::retro) {
    (void)artFor(LiquidStyle::retro).strike(canvas, from, to, pal.good, q);
    return;
  }
  const QPointF head = from + (to - from) * ease(Easing::easeInOutCubic, q);
  // The lite factor dims the two wide lines but not the 5 px core, which keeps the strike
  // readable.
  for (const auto& [width, alpha] : {std::pair{16.0, 0.1 * a_}, {9.0, 0.2 * a_}, {5.0, 0.95}}) {
    canvas.setPen(QPen(qcolor(pal.good, alpha), width, Qt::SolidLine, Qt::RoundCap));
    canvas.drawLine(from, head);
  }
  if (q < 1) {
    QRadialGradient g(head, 30);
    g.setColorAt(0, qcolor(kWhite, 0.6 * a_));
    g.setColorAt(0.3, qcolor(pal.good, 0.35 * a_));
    g.setColorAt(1, qcolor(pal.good, 0));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(g);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.drawEllipse(head, 30, 30);
    canvas.setRenderHint(QPainter::Antialiasing, true);
  }
}

// The line runs out over 650 ms, stands until 1800 and then fades for 800, so it is gone at 2600;
// at 2200 ms the opacity is 0.5.
void PlacementFxPainter::strike(QPainter& canvas, QPointF from, QPointF to, std::int64_t ageMs) {
  const double u = static_cast<double>(ageMs);
  const double q = clamp01(u / 650);
  if (u <= 1800) {
    strikeLines(canvas, from, to, q);
    return;
  }
  const double opacity = clamp01(1 - (u - 1800) / 800);
  if (opacity <= 0) return;
  // Where the strike can draw: its ends and the widest line's caps.
  const QRectF bounds = QRectF(from, to).normalized().adjusted(-32, -32, 32, 32);
  const QPaintDevice* device = canvas.device();
  const QRect area = canvas.transform().mapRect(bounds).toAlignedRect() &
                     QRect(0, 0, device->width(), device->height());
  if (area.isEmpty()) return;
  // One layer, so the fading lines do not show through each other.
  ui::ScratchImage scratch(area.size());
  QImage& layer = scratch.image();
  if (layer.isNull()) return;
  {
    QPainter p(&layer);
    // Source mode replaces the pixels, so whatever the scratch image held is cleared before the
    // lines are blended on.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(0, 0), area.size()), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(-area.topLeft());
    // Combining puts the canvas transform before the shift above. A point that lands at device
    // (120, 80) with the area at (100, 50) is drawn at (20, 30) in the layer.
    p.setTransform(canvas.transform(), true);
    strikeLines(p, from, to, q);
  }
  canvas.save();
  // The layer is already in device pixels, so the canvas transform must not be applied a second
  // time.
  canvas.resetTransform();
  canvas.setOpacity(canvas.opacity() * opacity);
  canvas.drawImage(area.topLeft(), layer, QRect(QPoint(0, 0), area.size()));
  canvas.restore();
}

}  // namespace qv::stage
