/*
 * Draws two things from a progress t: a slash with chevrons that crosses the turn strip under a
 * label, and banner words that shrink onto their place while a glitch fades. Nothing here advances
 * time; positions, scale and opacity are computed afresh from t. The turn transition sets the
 * opacity, paints the slash, then lets the spec draw its label with the banner style defined
 * below.
 */
#include "games_ui/stage/packs/motion/neon_motion.h"

#include <QLinearGradient>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using motion::TextBlock;

constexpr double kSlant = 22;

double span(double t, double a, double b, Easing curve = Easing::linear) {
  return StageGlyphs::span(t, a, b, EaseCurve::named(curve));
}

}  // namespace

// Enters by t 0.5, rests until 0.75, then leaves. On a strip 100 wide with direction +1 the head
// goes from -40 to 100 and on to 160; the other way the path is mirrored, 140 to 0 to -60.
double SlashPainter::headX(double t, double dir, double w) noexcept {
  const double in = ease(Easing::easeOutCubic, span(t, 0, 0.5));
  const double out = ease(Easing::easeIn, span(t, 0.75, 1));
  if (dir > 0) return -0.4 * w + 1.4 * w * in + 0.6 * w * out;
  return 1.4 * w - 1.4 * w * in - 0.6 * w * out;
}

void SlashPainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const double d = direction > 0 ? 1 : -1;
  const double x = headX(progress, d, w);
  const double length = (wide ? 0.5 : 0.38) * w;
  const double mid = h / 2;
  // A slanted bar whose front trails the head by o; its lower edge lies 22 further back, so the
  // slant leans with the direction of travel.
  auto bar = [&](double o, double k, Argb colour) {
    const QPointF points[4] = {{x - d * o, mid - k / 2},
                               {x - d * o - kSlant * d, mid + k / 2},
                               {x - d * (length + o) - kSlant * d, mid + k / 2},
                               {x - d * (length + o), mid - k / 2}};
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(qcolor(colour));
    canvas.drawPolygon(points, 4);
  };
  bar(0, 0.5 * h, 0x5500E5FF);
  if (!minimal) bar(0.1 * length, 0.22 * h, 0x99FF2BD6);
  if (full) bar(0.25 * length, 0.1 * h, 0xCCFFFFFF);
  canvas.setPen(QPen(qcolor(0xDDFFE066), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.setBrush(Qt::NoBrush);
  for (int i = 0; i < chevrons(); ++i) {
    // Starts 24 behind the first bar's length and steps back 22 for each chevron; multiplying by d
    // keeps the tips pointing the way the slash moves.
    const double f = x - d * (kSlant * i + length + 24);
    const QPointF points[3] = {{f - 8 * d, mid - 14}, {f + 8 * d, mid}, {f - 8 * d, mid + 14}};
    canvas.drawPolyline(points, 3);
  }
}

double neonTransitionOpacity(double t) noexcept {
  return StageGlyphs::envelope(t, 0.2, 0.25);
}

void paintNeonTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t) {
  const double opacity = neonTransitionOpacity(t);
  if (opacity <= 0) return;
  canvas.save();
  canvas.setOpacity(canvas.opacity() * opacity);
  SlashPainter{.progress = t,
               .direction = spec.myTurn ? 1.0 : -1.0,
               .full = spec.quality == StageQuality::full,
               .minimal = spec.quality == StageQuality::minimal,
               .wide = spec.fullEffects}
      .paint(canvas, size);
  // Inside the same save, so the words share the transition's opacity; they run their own entry
  // between t 0.12 and 0.5.
  spec.label(canvas, QRectF(QPointF(0, 0), size), NeonText::instance(), span(t, 0.12, 0.5), kWhite);
  canvas.restore();
}

QWidget* neonTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new motion::TransitionView(parent, spec, t, &paintNeonTransition);
}

std::optional<FxRecipe> neonFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "lineburst" || name == "shatter" || name == "needle")
    return ctx.tune(name, {.life = 0.75, .size = 0.9, .speed = 1.35});
  return ctx.tune(name, {.life = 0.85, .speed = 1.15});
}

const NeonText& NeonText::instance() {
  static const NeonText style;
  return style;
}

base::Millis NeonText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(700);
  if (motion::isTurn(spec.kind)) return base::Millis(550);
  return base::Millis(420);
}

double NeonText::overshoot(StageBannerKind kind) noexcept {
  return motion::isTurn(kind) ? 0.35 : 1.4;
}

// Falls from 1 plus the overshoot to 1 at t 0.35, then swells once and settles by 0.65. A turn
// banner starts at 1.35, others at 2.4; halfway through the swell, at t 0.5, the scale is 1.03.
double NeonText::scaleAt(StageBannerKind kind, double t) noexcept {
  const double in = ease(Easing::easeIn, span(t, 0, 0.35));
  const double bump = span(t, 0.35, 0.65);
  return overshoot(kind) * (1 - in) + 1 + std::sin(std::numbers::pi * bump) * 0.06 * (1 - bump);
}

double NeonText::glitch(const StageBannerSpec& spec, double t) noexcept {
  return (1 - span(t, 0.3, 0.9)) * (spec.fullEffects ? 1.4 : 1);
}

void NeonText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                     double t) const {
  const QString text = QString::fromStdString(spec.text);
  const double opacity = span(t, 0, 0.15);
  if (text.isEmpty() || opacity <= 0) return;
  const double fs = motion::fontSizeOf(spec.style);
  const double g = glitch(spec, t);
  const double scale = scaleAt(spec.kind, t);
  const double jitter = spec.quality == StageQuality::full ? std::sin(90 * t) * g * 4 : 0;
  const TextBlock words = TextBlock::of(text, spec.style);
  const QRectF at = words.centredIn(box);

  canvas.save();
  canvas.setOpacity(canvas.opacity() * opacity);
  // Moved before scaling, so the jitter of at most 5.6 px isn't enlarged with the words.
  canvas.translate(jitter, 0);
  motion::scaleAbout(canvas, box.center(), scale, scale);
  // Once the glitch is down to 0.02, at about t 0.89, the words are drawn straight onto the canvas
  // and the layer is spared.
  const bool glitching = g > 0.02 && spec.quality != StageQuality::minimal;
  if (!glitching) {
    words.draw(canvas, at.topLeft(), spec.style.colour);
    canvas.restore();
    return;
  }
  // The split and the scan lines on a layer of their own.
  const double c = fs * g * 0.07;
  // The layer covers the words and their split, not the whole box.
  motion::Layer layer(canvas, at.adjusted(-c - 2, -2, c + 2, 2), scale);
  QPainter& p = layer.painter();
  if (spec.quality == StageQuality::full) {
    // Both copies go down before the words, so only their fringes show; at font size 40 and glitch
    // 1 they sit 2.8 px to each side.
    words.draw(p, at.topLeft() + QPointF(-c, 0), 0xAA00E5FF);
    words.draw(p, at.topLeft() + QPointF(c, 0), 0xAAFF2BD6);
  } else {
    words.draw(p, at.topLeft() + QPointF(-0.6 * c, 0), 0x8800E5FF);
  }
  words.draw(p, at.topLeft(), spec.style.colour);
  // 3 px bright, 3 px dimmed, fading with the glitch.
  const double k = std::clamp(0.75 * g, 0.0, 0.85);
  const double period = at.height() < 12 ? at.height() / 2 : 6;
  if (period > 0) {
    QLinearGradient lines(QPointF(0, at.top()), QPointF(0, at.top() + period));
    lines.setSpread(QGradient::RepeatSpread);
    lines.setColorAt(0, qcolor(kWhite));
    lines.setColorAt(0.4999, qcolor(kWhite));
    lines.setColorAt(0.5, qcolor(kWhite, 1 - k));
    lines.setColorAt(1, qcolor(kWhite, 1 - k));
    // Keeps the layer's pixels in proportion to the gradient's alpha, so the white itself never
    // shows. Straight on the canvas this would also cut into what was painted before.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(layer.box(), lines);
  }
  layer.drawOn(canvas);
  canvas.restore();
}

}  // namespace qv::stage
