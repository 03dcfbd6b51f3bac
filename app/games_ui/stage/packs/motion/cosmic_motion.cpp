/*
 * Draws a banner whose words shrink from oversized to their fitted size while a burst of streaks
 * collapses onto the same centre. CosmicText::build works from t alone: trailsFor settles the
 * streaks, their presence settles the padding, and the padding settles how far the words must
 * shrink to fit. The streaks go down first, so the words lie over them.
 */
#include "games_ui/stage/packs/motion/cosmic_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using motion::TextBlock;

double span(double t, double a, double b, Easing curve = Easing::linear) {
  return StageGlyphs::span(t, a, b, EaseCurve::named(curve));
}

}  // namespace

void TrailsPainter::paint(QPainter& canvas, QSizeF size) const {
  if (streakCount <= 0) return;
  const QPointF c(size.width() / 2, size.height() / 2);
  // A fixed seed repeats the same sequence on each paint; a changing one would make the streaks
  // jump between frames.
  StageRandom random(7);
  const double fade = span(progress, 0.4, 1);
  const double close = ease(Easing::easeOut, span(progress, 0, 0.7));
  // At progress 0.7 the fade is 0.5 and alpha is 85; at 1 it is 0. This alpha replaces the one in
  // color.
  const int alpha = static_cast<int>(std::lround((1 - fade) * 170));
  const Argb colour = (color & 0x00FFFFFFu) | (static_cast<Argb>(alpha) << 24);
  const double L = streakLength;
  for (int i = 0; i < streakCount; ++i) {
    // The order of these four draws decides angle, distance, length and pen width, so adding or
    // reordering a draw moves the whole pattern.
    const double u1 = random.nextDouble(), u2 = random.nextDouble(), u3 = random.nextDouble(),
                 u4 = random.nextDouble();
    const double angle = 2 * std::numbers::pi * u1;
    const QPointF dir(std::cos(angle), std::sin(angle));
    // With L = 160 and close = 0 the inner end lies 30 to 110 px out and the streak is 40 to 120
    // px long. At close = 1 both ends meet 6 px from the centre.
    const double r0 = (0.15 + 0.5 * u2) * L * (1 - close) + 6;
    const double r1 = r0 + (0.25 + 0.5 * u3) * L * (1 - close);
    if (alpha <= 0) continue;
    canvas.setPen(QPen(qcolor(colour), 1 + 1.5 * u4, Qt::SolidLine, Qt::RoundCap));
    canvas.drawLine(c + dir * r1, c + dir * r0);
  }
}

const CosmicText& CosmicText::instance() {
  static const CosmicText style;
  return style;
}

base::Millis CosmicText::entry(const StageBannerSpec& spec) const {
  // Tested first, so reduced motion overrides the longer times of finish and turn banners.
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(800);
  if (motion::isTurn(spec.kind)) return base::Millis(600);
  return base::Millis(450);
}

double CosmicText::scaleAt(StageBannerKind kind, double t) noexcept {
  const double k = motion::isTurn(kind) ? 0.5 : 1;
  return 1 + 1.5 * k * (1 - ease(Easing::easeOutCubic, t));
}

int CosmicText::streaksFor(StageQuality quality) noexcept {
  switch (quality) {
    case StageQuality::full:
      return 36;
    case StageQuality::lite:
      return 16;
    case StageQuality::minimal:
      return 0;
  }
  return 0;
}

TrailsPainter CosmicText::trailsFor(const StageBannerSpec& spec, double t) {
  const double fs = motion::fontSizeOf(spec.style);
  // Colour 0 counts as unset and gives white streaks.
  return {.progress = t,
          .streakCount = streaksFor(spec.quality),
          .streakLength = fs * (spec.fullEffects ? 5 : 3.5),
          .color = spec.style.colour != 0 ? spec.style.colour : kWhite};
}

void CosmicText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                       double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const double fs = motion::fontSizeOf(spec.style);
  const double e = ease(Easing::easeOutCubic, t);
  const double k = motion::isTurn(spec.kind) ? 0.5 : 1;
  StageTypeStyle style = motion::sized(spec.style);
  // The spacing is part of the measured width, so the fit below follows it as the letters close
  // up. At size 40 it starts at 24 px, or 12 for a turn.
  style.letterSpacing = fs * 0.6 * k * (1 - e);
  const TextBlock words = TextBlock::of(text, style);
  const TrailsPainter trails = trailsFor(spec, t);
  const double pad = trails.streakCount > 0 ? 0.4 * fs : 0;
  // Shrunk to fit when too wide, never enlarged.
  const double room = box.width() - 2 * pad;
  // A box 300 wide at size 50 leaves 260 between pads of 20, so words 400 wide get 0.65. Pads
  // wider than the box give 0, not a negative scale.
  const double fit = words.size.width() > room && words.size.width() > 0
                         ? std::max(0.0, room) / words.size.width()
                         : 1;
  const QRectF at = words.centredIn(box);
  if (trails.streakCount > 0) {
    // TrailsPainter uses this size just to find its centre, which the translation below puts on
    // the box's centre.
    const QSizeF padded(words.size.width() * fit + 2 * pad, words.size.height() * fit + 2 * pad);
    canvas.save();
    canvas.translate(box.center() - QPointF(padded.width() / 2, padded.height() / 2));
    trails.paint(canvas, padded);
    canvas.restore();
  }
  // The words fade in after the streaks are painted, so at t = 0 the streaks stand alone.
  const double opacity = span(t, 0, 0.35);
  if (opacity <= 0) return;
  const double scale = scaleAt(spec.kind, t) * fit;
  canvas.save();
  canvas.setOpacity(canvas.opacity() * opacity);
  motion::scaleAbout(canvas, box.center(), scale, scale);
  words.draw(canvas, at.topLeft(), spec.style.colour);
  canvas.restore();
}

}  // namespace qv::stage
