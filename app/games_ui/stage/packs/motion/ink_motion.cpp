/*
 * Wipes banner text in along the layout direction while a soft shadow around it tightens, and at
 * full quality draws a brush stroke beneath. InkText::build puts shadow and words on a layer of
 * their own, because the wipe works by erasing alpha, and then copies the result to the canvas.
 * The stroke follows directly on the canvas, in space reserved before the words are placed.
 */
#include "games_ui/stage/packs/motion/ink_motion.h"

#include <QLinearGradient>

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

}  // namespace

QPainterPath BrushStroke::shape(QSizeF size) const {
  QPainterPath p;
  const double p0 = progress;
  if (p0 <= 0) return p;
  const double w = size.width(), h = size.height();
  // Mirrors x for right-to-left text, so the stroke grows from the right edge.
  auto x = [&](double v) { return rtl ? w - v : v; };
  p.moveTo(x(0), h - 5);
  for (int i = 0; i <= 20; ++i) {
    // The points spread over the part reached so far, so the stroke lengthens without getting
    // thicker. Halfway along, the upper edge is about 9.4 px above the bottom.
    p.lineTo(x(p0 * w * i / 20), h - 6.5 - 2.5 * std::sin(kPi * i / 20) - 0.6 * std::sin(0.7 * i));
  }
  for (int i = 20; i >= 0; --i) {
    // Returns from the tip along the lower edge, whose bulge shrinks towards the tip; halfway
    // along it is 1.75 px above the bottom.
    p.lineTo(x(p0 * w * i / 20), h - 3.5 + 2.5 * std::sin(kPi * i / 20) * (1 - 0.6 * i / 20.0));
  }
  p.closeSubpath();
  return p;
}

void BrushStroke::paint(QPainter& canvas, QSizeF size) const {
  if (progress <= 0) return;
  canvas.fillPath(shape(size), qcolor(color, 170 / 255.0));
}

const InkText& InkText::instance() {
  static const InkText style;
  return style;
}

base::Millis InkText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(1000);
  if (motion::isTurn(spec.kind)) return base::Millis(750);
  return base::Millis(600);
}

double InkText::bleedRadius(const StageBannerSpec& spec, double t) noexcept {
  // At t = 0.7 the radius is half its start: 6 px with full effects, otherwise 4.
  return (1 - span(t, 0.4, 1)) * (spec.fullEffects ? 12 : 8);
}

Argb InkText::inkOf(const StageBannerSpec& spec) noexcept {
  return spec.style.colour != 0 ? spec.style.colour : 0xFF000000;
}

double InkText::wipeAt(double t) noexcept {
  return span(t, 0, 0.8, Easing::easeInOut);
}

std::optional<double> InkText::strokeAt(const StageBannerSpec& spec, double t) noexcept {
  // An empty result also tells build to reserve no padding, which differs from a stroke of length
  // 0 that has yet to start.
  if (spec.quality != StageQuality::full) return std::nullopt;
  return span(t, 0.3, 1, Easing::easeOut);
}

void InkText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                    double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const Argb ink = inkOf(spec);
  const TextBlock words = TextBlock::of(text, spec.style);
  QRectF at = words.centredIn(box);
  if (spec.quality == StageQuality::minimal) {
    const double opacity = ease(Easing::easeOut, t);
    if (opacity <= 0) return;
    canvas.save();
    canvas.setOpacity(canvas.opacity() * opacity);
    words.draw(canvas, at.topLeft(), ink);
    canvas.restore();
    return;
  }
  const bool rtl = canvas.layoutDirection() == Qt::RightToLeft;
  const auto stroke = strokeAt(spec, t);
  // With the underline the words get a bottom padding, and the two stand
  // centred together.
  const double pad = stroke ? 0.22 * motion::fontSizeOf(spec.style) : 0;
  // At size 50 the padding is 11 px: the block grows by that much and the words move up 5.5 px.
  const QRectF block(at.left(), at.top() - pad / 2, at.width(), at.height() + pad);
  at.moveTop(block.top());
  const double wipe = wipeAt(t);
  const double radius = bleedRadius(spec, t);
  // A blur fades out at about three sigma; a smaller margin would cut the shadow off at the
  // layer's edge.
  const double margin = std::ceil(3 * motion::sigmaOf(radius)) + 1;
  {
    motion::Layer layer(canvas, at.adjusted(-margin, -margin, margin, margin));
    QPainter& p = layer.painter();
    // The bleed: one soft shadow of the ink under the words.
    motion::softShadow(p, words.path(at.topLeft()), withAlpha(ink, 110 / 255.0), QPointF(0, 0),
                       radius);
    words.draw(p, at.topLeft(), ink);
    if (wipe < 1) {
      QLinearGradient brush(rtl ? at.topRight() : at.topLeft(), rtl ? at.topLeft() : at.topRight());
      brush.setColorAt(0, qcolor(kWhite));
      // The wipe's front is a ramp a tenth of the width: at wipe = 0.5 the words are solid up to
      // 0.45 and gone from 0.55. The 1.1 lets the ramp clear the far end at wipe = 1.
      brush.setColorAt(std::clamp(1.1 * wipe - 0.1, 0.0, 1.0), qcolor(kWhite));
      brush.setColorAt(std::clamp(1.1 * wipe, 0.0, 1.0), qcolor(0x00FFFFFF));
      // Multiplies the layer by the brush's alpha, so the white itself does not show. Done on the
      // canvas, it would erase the background as well.
      p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      p.fillRect(layer.box(), brush);
    }
    layer.drawOn(canvas);
  }
  if (stroke) {
    canvas.save();
    canvas.translate(block.topLeft());
    // Sized to the padded block, so the stroke, which hugs the bottom edge, lands in the padding
    // under the words.
    BrushStroke{.progress = *stroke, .color = ink, .rtl = rtl}.paint(canvas, block.size());
    canvas.restore();
  }
}

}  // namespace qv::stage
