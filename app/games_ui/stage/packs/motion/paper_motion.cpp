/*
 * Slides a notched strip with its label across the turn strip, and draws banner words on cards
 * that swing open. The strip is rendered into one picture shared by all StripPainter objects and
 * keyed by pixel size, pixel ratio and fold count, while the slide is only a translation of the
 * canvas. Since that picture is a plain static, painting has to stay on one thread. Banners go
 * through one card routine, with origin and flip set by the caller: once for the whole text, or
 * once per character at full quality.
 */
#include "games_ui/stage/packs/motion/paper_motion.h"

#include <QMatrix4x4>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

#include "base/ui/image_blur.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/motion/banner_paint.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

using motion::TextBlock;

constexpr Argb kStrip = 0xFFFFB86B;
constexpr double kNotch = 14;
constexpr double kElevation = 4;

double span(double t, double a, double b, Easing curve = Easing::linear) {
  return StageGlyphs::span(t, a, b, EaseCurve::named(curve));
}

// The last strip picture: the strip only changes with its size.
struct StripPicture {
  QImage image;
  QSize pixels;
  double ratio = 0;
  int folds = -1;
  int renders = 0;
};

StripPicture& stripPicture() {
  static StripPicture picture;
  return picture;
}

StageTypeStyle inkOf(const StageTypeStyle& style) {
  StageTypeStyle ink = motion::sized(style);
  ink.colour = PaperText::kInk;
  return ink;
}

}  // namespace

// One closed loop: along the top from the left, back along the bottom from the right. Every second
// step of 14 is pushed in by 4, so at x 0, 14 and 28 the upper edge is at top, top + 4 and top.
QPainterPath StripPainter::outline(QSizeF size) const {
  const double w = size.width(), h = size.height();
  const double top = 0.22 * h, bottom = 0.78 * h;
  QPainterPath p;
  p.moveTo(0, top);
  for (double x = 0; x <= w; x += kNotch) {
    const bool odd = static_cast<long>(std::floor(x / kNotch)) % 2 != 0;
    p.lineTo(x, odd ? top + 4 : top);
  }
  for (double x = w; x >= 0; x -= kNotch) {
    const bool odd = static_cast<long>(std::floor(x / kNotch)) % 2 != 0;
    p.lineTo(x, odd ? bottom - 4 : bottom);
  }
  p.closeSubpath();
  return p;
}

int StripPainter::renders() noexcept {
  return stripPicture().renders;
}

void StripPainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  if (!(w > 0) || !(h > 0)) return;
  const QPaintDevice* device = canvas.device();
  const double ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
  // Rounded up so a fractional edge isn't cut off: 100.5 at ratio 1.5 gives 151 pixels.
  const QSize pixels(static_cast<int>(std::ceil(w * ratio)),
                     static_cast<int>(std::ceil(h * ratio)));
  StripPicture& pic = stripPicture();
  if (pic.pixels != pixels || pic.ratio != ratio || pic.folds != folds) {
    pic.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    pic.image.setDevicePixelRatio(ratio);
    pic.image.fill(Qt::transparent);
    const QPainterPath path = outline(size);
    {
      // The shadow of a sheet lifted by 4: offset down half that, blurred.
      QPainter p(&pic.image);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillPath(path.translated(0, kElevation / 2), qcolor(0x3D000000));
    }
    // The block above has ended its painter, so the shadow is complete before it is blurred; the
    // strip is painted afterwards and stays sharp. The ratio turns the blur's sigma into image
    // pixels.
    ui::blurImage(pic.image, motion::sigmaOf(kElevation) * ratio);
    QPainter p(&pic.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, qcolor(kStrip));
    p.setPen(QPen(qcolor(0x22000000), 2));
    const double top = 0.22 * h, bottom = 0.78 * h;
    for (int i = 1; i <= folds; ++i) {
      // Splits the width evenly: 4 folds on 500 give creases at 100, 200, 300 and 400.
      const double x = i * w / (folds + 1);
      p.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    p.end();
    pic.pixels = pixels;
    pic.ratio = ratio;
    pic.folds = folds;
    ++pic.renders;
  }
  canvas.drawImage(QPointF(0, 0), pic.image);
}

// On the local player's turn the content comes from -W, rests at 0 from t 0.3 to 0.75 and leaves
// to +W; otherwise the signs swap.
double paperShift(double t, bool myTurn, double W) noexcept {
  const double in = ease(Easing::easeOutCubic, span(t, 0, 0.3));
  const double out = ease(Easing::easeIn, span(t, 0.75, 1));
  return (myTurn ? 1 : -1) * (out - (1 - in)) * W;
}

void paintPaperTransition(QPainter& canvas, QSizeF size, const StageTurnSpec& spec, double t) {
  canvas.save();
  canvas.translate(paperShift(t, spec.myTurn, size.width()), 0);
  StripPainter{.folds = spec.quality == StageQuality::full ? 4 : 2}.paint(canvas, size);
  spec.label(canvas, QRectF(QPointF(0, 0), size), PaperText::instance(), span(t, 0.2, 0.6));
  canvas.restore();
}

QWidget* paperTurnTransition(QWidget* parent, const StageTurnSpec& spec, double t) {
  return new motion::TransitionView(parent, spec, t, &paintPaperTransition);
}

std::optional<FxRecipe> paperFx(std::string_view name, const StageFxCtx& ctx) {
  if (name == "confetti" || name == "fireworks") {
    return ctx.tune(
        name, {.gravity = 140, .life = 1.3, .shape = FxShape::petal, .size = 1.5, .speed = 0.85});
  }
  return ctx.tune(name, {.size = 1.2, .speed = 0.9});
}

const PaperText& PaperText::instance() {
  static const PaperText style;
  return style;
}

base::Millis PaperText::entry(const StageBannerSpec& spec) const {
  if (spec.reduced) return base::Millis(150);
  if (motion::isFinish(spec.kind)) return base::Millis(800);
  if (motion::isTurn(spec.kind)) return base::Millis(600);
  return base::Millis(480);
}

// At p 0 the card stands edge on and has no visible area; at 1 it is flat. easeOutBack goes past 1
// on the way, so the card tips slightly beyond flat before it settles.
QTransform PaperText::flip(double p) {
  QMatrix4x4 m;
  m(3, 2) = 0.002f;
  m.rotate(static_cast<float>((1 - ease(Easing::easeOutBack, p)) * 90), 1, 0, 0);
  return m.toTransform();
}

// Depends only on place and character, so a letter keeps its lean from frame to frame. The sum is
// brought to 0..6 even when negative, giving -0.105 to 0.105 radians: an A (65) at index 0 leaves
// 2 and leans -0.035.
double PaperText::tilt(int index, const QString& character) noexcept {
  const int u = character.isEmpty() ? 0 : character.at(0).unicode();
  const int r = ((index + u) % 7 + 7) % 7;
  return (r - 3) * 0.035;
}

// The padding has to match the offset at which card places the words: 0.12 of the font size at
// each side, 0.04 above and below.
QSizeF PaperText::cardSize(const QString& text, const StageTypeStyle& ink) {
  const double fs = motion::fontSizeOf(ink);
  const TextBlock words = TextBlock::of(text, ink);
  return {words.size.width() + 0.24 * fs, words.size.height() + 0.08 * fs};
}

void PaperText::card(QPainter& canvas, const QString& text, const StageTypeStyle& ink,
                     double angle) {
  const double fs = motion::fontSizeOf(ink);
  const TextBlock words = TextBlock::of(text, ink);
  const QSizeF size = cardSize(text, ink);
  const QRectF body(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  canvas.save();
  canvas.rotate(angle * 180 / 3.14159265358979323846);
  QPainterPath shape;
  shape.addRoundedRect(body, 3, 3);
  motion::softShadow(canvas, shape, 0x55000000, QPointF(1, 3), 3);
  canvas.fillPath(shape, qcolor(kCard));
  words.draw(canvas, QPointF(body.left() + 0.12 * fs, body.top() + 0.04 * fs), ink.colour);
  canvas.restore();
}

void PaperText::build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                      double t) const {
  const QString text = QString::fromStdString(spec.text);
  if (text.isEmpty()) return;
  const StageTypeStyle ink = inkOf(spec.style);
  const double fs = motion::fontSizeOf(ink);
  const QPointF centre = box.center();

  if (spec.quality == StageQuality::minimal) {
    const double opacity = ease(Easing::easeOut, t);
    if (opacity <= 0) return;
    canvas.save();
    canvas.setOpacity(canvas.opacity() * opacity);
    canvas.translate(centre);
    card(canvas, text, ink, -0.02);
    canvas.restore();
    return;
  }
  // One card for the whole text, flat by t 0.8; it needs no fade, because it starts edge on.
  if (spec.quality == StageQuality::lite) {
    canvas.save();
    canvas.translate(centre);
    canvas.setTransform(flip(span(t, 0, 0.8)), true);
    card(canvas, text, ink, -0.02);
    canvas.restore();
    return;
  }
  const motion::GlyphLine line =
      motion::GlyphLine::of(text, fs, [&](int i, int n, const QString& ch) {
        const QSizeF size = cardSize(ch, ink);
        const double p = StageGlyphs::stagger(i, n, t, 0.6);
        const double lean = tilt(i, ch);
        // The slot is a little wider than the card, which leaves a gap between neighbours.
        const QSizeF glyph(size.width() + 0.04 * fs, size.height());
        // Everything is captured by value, since the function is kept in the glyph and runs later,
        // from line.paint.
        return Glyph{glyph, [glyph, p, lean, ch, ink](QPainter& c) {
                       // A letter shows the moment its flip starts.
                       if (p <= 0) return;
                       c.save();
                       c.translate(glyph.width() / 2, glyph.height() / 2);
                       c.setTransform(flip(p), true);
                       card(c, ch, ink, lean);
                       c.restore();
                     }};
      });
  line.paint(canvas, box);
}

}  // namespace qv::stage
