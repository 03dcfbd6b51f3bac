/*
 * Uncovers banner text from top to bottom as an outline, fills it in, and runs a bright line along
 * the uncovering edge. HoloText::build feeds the one value from revealAt to both the clip and
 * ScanPainter, which keeps line and edge together. Minimal quality just fades the words in.
 */
#include "games_ui/stage/packs/motion/holo_motion.h"

#include <algorithm>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using motion::TextBlock;

double span(double t, double a, double b, Easing curve = Easing::linear) {
  return StageGlyphs::span(t, a, b, EaseCurve::named(curve));
}

}  // namespace

void ScanPainter::paint(QPainter& canvas, QSizeF size) const {
  // Nothing is drawn at either end, so the line disappears once the words are fully uncovered.
  if (!(progress > 0 && progress < 1)) return;
  const double y = progress * size.height();
  canvas.setPen(QPen(qcolor(HoloText::kOutline, 220 / 255.0), bold ? 3 : 2));
  canvas.drawLine(QPointF(-8, y), QPointF(size.width() + 8, y));
}

const HoloText& HoloText::instance() {
  static const HoloText style;
  return style;
}

base::Millis HoloText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(800);
  if (motion::isTurn(spec.kind)) return base::Millis(650);
  return base::Millis(520);
}

double HoloText::revealAt(double t) noexcept {
  return span(t, 0, 0.65, Easing::easeOut);
}

void HoloText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                     double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const TextBlock words = TextBlock::of(text, spec.style);
  const QRectF at = words.centredIn(box);
  if (spec.quality == StageQuality::minimal) {
    const double opacity = ease(Easing::easeOut, t);
    if (opacity <= 0) return;
    canvas.save();
    canvas.setOpacity(canvas.opacity() * opacity);
    words.draw(canvas, at.topLeft(), spec.style.colour);
    canvas.restore();
    return;
  }
  const double reveal = revealAt(t);
  // Filling starts at 0.5, before the reveal ends at 0.65, so in between the clip limits the fill
  // to the uncovered part.
  const double fill = span(t, 0.5, 1);
  canvas.save();
  if (reveal < 1) {
    const FracClip frac{reveal};
    // The clip starts at the origin and is moved onto the words: a reveal of 0.25 on words 40 px
    // high shows their top 10 px. Intersecting respects a clip the caller has set.
    canvas.setClipRect(frac.clip(at.size()).translated(at.topLeft()), Qt::IntersectClip);
  }
  // The outline in the scan colour, then the words filling in over it.
  canvas.setPen(QPen(qcolor(kOutline), 1.4));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(words.path(at.topLeft()));
  if (fill > 0) {
    canvas.setOpacity(canvas.opacity() * fill);
    words.draw(canvas, at.topLeft(), spec.style.colour);
  }
  canvas.restore();
  // Drawn after the restore, since the clip would cut off the 8 px by which the line sticks out on
  // both sides.
  if (spec.quality == StageQuality::full) {
    canvas.save();
    canvas.translate(at.topLeft());
    ScanPainter{.progress = reveal, .bold = spec.fullEffects}.paint(canvas, at.size());
    canvas.restore();
  }
}

}  // namespace qv::stage
