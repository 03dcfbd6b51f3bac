/*
 * Paints the candy turn pill and banner words, each pose worked out from progress alone, and tunes
 * particle effects by name. The pill is sized from its label, then moved and squashed as a whole,
 * label included. Banner text takes one of three routes by quality: separate staggered letters,
 * one wobbling block, or a plain fade with a scale. The first two share jelly for the pose and
 * asJelly to apply it; all three draw their words through jellyWords.
 */
#include "games_ui/stage/packs/motion/candy_motion.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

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

// The words in the jelly style: one pink shadow under them, whatever the
// style had.
void jellyWords(QPainter& canvas, const TextBlock& words, QPointF at, Argb colour, double fs) {
  // The shadow goes down first so that the letters cover it; its offset grows with the size, 1.92
  // px at 32.
  words.draw(canvas, at + QPointF(0, 0.06 * fs), CandyText::kShadow);
  words.draw(canvas, at, colour);
}

// Draws `paint` (a box of `size` at the origin) as jelly at p.
template <class Paint>
void asJelly(QPainter& canvas, QSizeF size, const CandyText::Jelly& j, Paint&& paint) {
  // Nothing is drawn while fully faded, as at p = 0.
  if (j.opacity <= 0) return;
  canvas.save();
  // Multiplied in, so a fade already on the canvas still counts.
  canvas.setOpacity(canvas.opacity() * j.opacity);
  canvas.translate(0, j.dy);
  // Pivoting on the bottom centre keeps the foot in place while the shape squashes. The shift
  // comes before the scale, so dy is not stretched by it.
  motion::scaleAbout(canvas, QPointF(size.width() / 2, size.height()), j.sx, j.sy);
  paint(canvas);
  canvas.restore();
}

}  // namespace

// Four parabolas joined where each reaches 1, with low points at 0.75, 0.9375 and 0.984375 between
// them. At t = 0.5 the second applies: t becomes -0.04545 and the result is 0.765625. The result
// stays within 0 to 1.
double bounceOut(double t) noexcept {
  t = std::clamp(t, 0.0, 1.0);
  constexpr double k = 7.5625;
  if (t < 1 / 2.75) return k * t * t;
  if (t < 2 / 2.75) {
    t -= 1.5 / 2.75;
    return k * t * t + 0.75;
  }
  if (t < 2.5 / 2.75) {
    t -= 2.25 / 2.75;
    return k * t * t + 0.9375;
  }
  t -= 2.625 / 2.75;
  return k * t * t + 0.984375;
}

PillPose candyPill(double t, bool myTurn, bool fullEffects, double W) noexcept {
  const double in = bounceOut(span(t, 0, 0.45));
  const double out = ease(Easing::easeIn, span(t, 0.78, 1));
  const double q = span(t, 0.1, 0.6);
  const double s = std::sin(4 * kPi * q) * (1 - q) * (fullEffects ? 0.12 : 0.08);
  return {.dx = (myTurn ? 1 : -1) * (out - (1 - in)) * 0.7 * W, .sx = 1 + s, .sy = 1 - s};
}

void paintCandyTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t) {
  const StageBannerSpec label = spec.labelSpec(kWhite);
  const QSizeF words = TextBlock::of(QString::fromStdString(label.text), label.style).size;
  // Room for the 28 and 12 px insets on each side that the label gets below; change them together.
  const QSizeF pill(words.width() + 56, words.height() + 24);
  const QRectF body(size.width() / 2 - pill.width() / 2, size.height() / 2 - pill.height() / 2,
                    pill.width(), pill.height());
  const PillPose pose = candyPill(t, spec.myTurn, spec.fullEffects, size.width());
  canvas.save();
  canvas.translate(pose.dx, 0);
  motion::scaleAbout(canvas, QPointF(body.center().x(), body.bottom()), pose.sx, pose.sy);
  // Half the shorter side at most, so a pill 50 px high gets round ends of radius 25.
  const double radius = std::min({40.0, body.height() / 2, body.width() / 2});
  QPainterPath shape;
  shape.addRoundedRect(body, radius, radius);
  motion::softShadow(canvas, shape, 0x44000000, QPointF(0, 4), 8);
  QLinearGradient fill(body.topLeft(), body.topRight());
  fill.setColorAt(0, qcolor(0xFFFF8AC4));
  fill.setColorAt(1, qcolor(0xFF7BE0C3));
  canvas.fillPath(shape, fill);
  // Drawn under the pill's own transform, so it slides and squashes along, and over the same
  // stretch of t as the wobble.
  spec.label(canvas, body.adjusted(28, 12, -28, -12), CandyText::instance(), span(t, 0.1, 0.6),
             kWhite);
  canvas.restore();
}

QWidget* candyTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new motion::TransitionView(parent, spec, t, &paintCandyTransition);
}

// Only the sprinkle-like names get drag and gravity set here; the others change just life and
// size.
std::optional<FxRecipe> candyFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "sprinkles" || name == "confetti" || name == "fireworks")
    return ctx.tune(name, {.drag = 1.0, .gravity = 220, .size = 1.35, .speed = 1.0});
  if (name == "bubbles") return ctx.tune(name, {.life = 1.2, .size = 1.5});
  return ctx.tune(name, {.life = 1.1, .size = 1.2});
}

const CandyText& CandyText::instance() {
  static const CandyText style;
  return style;
}

base::Millis CandyText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(900);
  if (motion::isTurn(spec.kind)) return base::Millis(700);
  return base::Millis(600);
}

// Turn banners wobble at 0.6 strength: 0.24 instead of 0.4 with full effects.
double CandyText::amplitude(const StageBannerSpec& spec) noexcept {
  return (spec.fullEffects ? 0.4 : 0.3) * (motion::isTurn(spec.kind) ? 0.6 : 1);
}

// The letter falls from 1.1 fs above its place and bounces there. At p = 0.1 and amp = 0.4, s is
// 0.36, so it is 1.216 wide and 0.64 high; the factor 1 - p brings both back to 1 at the end.
CandyText::Jelly CandyText::jelly(double p, double fs, double amp) noexcept {
  const double s = std::sin(5 * kPi * p) * (1 - p) * amp;
  return {.dy = -(1 - bounceOut(p)) * fs * 1.1,
          .sx = 1 + 0.6 * s,
          .sy = 1 - s,
          .opacity = span(p, 0, 0.15)};
}

void CandyText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                      double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const double fs = motion::fontSizeOf(spec.style);
  const double amp = amplitude(spec);
  const Argb colour = spec.style.colour;

  if (spec.quality != StageQuality::full) {
    const TextBlock words = TextBlock::of(text, spec.style);
    const QRectF at = words.centredIn(box);
    canvas.save();
    if (spec.quality == StageQuality::minimal) {
      const double opacity = std::clamp(t, 0.0, 1.0);
      // easeOutBack runs past 1 before settling, so the words briefly grow beyond their final
      // size; opacity is clamped separately.
      const double k = 0.7 + 0.3 * ease(Easing::easeOutBack, t);
      canvas.setOpacity(canvas.opacity() * opacity);
      motion::scaleAbout(canvas, at.center(), k, k);
      if (opacity > 0) jellyWords(canvas, words, at.topLeft(), colour, fs);
    } else {
      // asJelly expects its box at the origin.
      canvas.translate(at.topLeft());
      asJelly(canvas, at.size(), jelly(t, fs, amp),
              [&](QPainter& p) { jellyWords(p, words, QPointF(0, 0), colour, fs); });
    }
    canvas.restore();
    return;
  }
  const StageTypeStyle style = spec.style;
  const motion::GlyphLine line =
      motion::GlyphLine::of(text, fs, [&](int i, int n, const QString& ch) {
        const TextBlock letter = TextBlock::of(ch, style);
        const Jelly j = jelly(StageGlyphs::stagger(i, n, t, 0.5), fs, amp);
        // The letter and its pose are captured by value because this function is kept in the glyph
        // and runs later, from line.paint, when the builder's locals are gone.
        return Glyph{letter.size, [letter, j, colour, fs](QPainter& p) {
                       asJelly(p, letter.size, j, [&](QPainter& q) {
                         jellyWords(q, letter, QPointF(0, 0), colour, fs);
                       });
                     }};
      });
  line.paint(canvas, box);
}

}  // namespace qv::stage
