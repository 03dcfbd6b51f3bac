/*
 * Holds the painting tools shared by banners and turn transitions. TextBlock measures a line of
 * text once and then draws it or gives its outline; Layer collects drawing in an image of its own,
 * which softShadow blurs and keeps for later frames. GlyphLine lays characters out at natural size
 * and shrinks the row to fit a box when painting. TransitionView is the widget that hands its
 * stored spec and progress to a paint function.
 */
#include "games_ui/stage/packs/motion/banner_paint.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/ui/image_blur.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage::motion {

// A size of zero or less counts as unset; sized() settles it before font and line height are
// taken, so both use the same number.
double fontSizeOf(const StageTypeStyle& style) noexcept {
  return style.size > 0 ? style.size : kDefaultSize;
}

StageTypeStyle sized(const StageTypeStyle& style) {
  StageTypeStyle s = style;
  s.size = fontSizeOf(style);
  return s;
}

bool isTurn(StageBannerKind kind) noexcept {
  return kind == StageBannerKind::yourTurn || kind == StageBannerKind::theirTurn;
}

bool isFinish(StageBannerKind kind) noexcept {
  return kind == StageBannerKind::win || kind == StageBannerKind::lose ||
         kind == StageBannerKind::draw;
}

TextBlock TextBlock::of(const QString& text, const StageTypeStyle& style) {
  TextBlock b;
  b.text = text;
  const StageTypeStyle s = sized(style);
  b.font = s.font();
  const QFontMetricsF m(b.font);
  const double line = s.lineHeight();
  b.size = QSizeF(m.horizontalAdvance(text), line);
  // The block is as tall as the line height, not the font, and the difference is split above and
  // below. With a line of 30, a font height of 24 and an ascent of 19, the baseline lies at 19 + 3
  // = 22.
  b.ascent = m.ascent() + (line - m.height()) / 2;
  return b;
}

QRectF TextBlock::centredIn(const QRectF& box) const {
  return {box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
          size.height()};
}

void TextBlock::draw(QPainter& canvas, QPointF at, Argb colour) const {
  if (text.isEmpty()) return;
  canvas.setFont(font);
  canvas.setPen(qcolor(colour));
  // Qt places text by its baseline while `at` is the block's top left, hence the added ascent;
  // path() does the same, so outline and text coincide.
  canvas.drawText(QPointF(at.x(), at.y() + ascent), text);
}

QPainterPath TextBlock::path(QPointF at) const {
  QPainterPath p;
  p.addText(QPointF(at.x(), at.y() + ascent), font, text);
  return p;
}

// Keeps `at` in place while the rest scales around it. The transform stays on the canvas, so the
// caller saves and restores.
void scaleAbout(QPainter& canvas, QPointF at, double sx, double sy) {
  canvas.translate(at);
  canvas.scale(sx, sy);
  canvas.translate(-at);
}

namespace {

QImage layerImage(const QPainter& canvas, const QRectF& box, double detail) {
  const QPaintDevice* device = canvas.device();
  const double ratio = (device != nullptr ? device->devicePixelRatioF() : 1.0) * detail;
  // Rounding up keeps the box's last partial pixel: 10.2 wide at ratio 2 needs 21. At least one
  // pixel is kept because a painter cannot open on an empty image.
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(box.width() * ratio))),
                     std::max(1, static_cast<int>(std::ceil(box.height() * ratio))));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

Layer::Layer(const QPainter& canvas, const QRectF& box, double detail)
    : box_(box), image_(layerImage(canvas, box, std::max(1.0, detail))), painter_(&image_) {
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setRenderHint(QPainter::TextAntialiasing);
  painter_.setLayoutDirection(canvas.layoutDirection());
  // With the box's corner moved to the image's origin, callers draw in the canvas's own
  // coordinates.
  painter_.translate(-box.topLeft());
}

void Layer::drawOn(QPainter& canvas) {
  // The image is complete once its painter has ended, so nothing more can be drawn into the layer
  // after this.
  if (painter_.isActive()) painter_.end();
  canvas.drawImage(box_.topLeft(), image_);
}

double sigmaOf(double blurRadius) noexcept {
  // A radius of 10 gives about 6.27. No radius gives 0 rather than 0.5, which is what sends
  // softShadow down its unblurred path.
  return blurRadius > 0 ? 0.57735 * blurRadius + 0.5 : 0;
}

void softShadow(QPainter& canvas, const QPainterPath& path, Argb colour, QPointF offset,
                double radius) {
  const double sigma = sigmaOf(radius);
  if (sigma <= 0) {
    canvas.fillPath(path.translated(offset), qcolor(colour));
    return;
  }
  // Beyond three sigmas a Gaussian has all but vanished, so the blur is not cut off at the layer's
  // edge.
  const double margin = std::ceil(3 * sigma);
  const QRectF box =
      path.boundingRect().translated(offset).adjusted(-margin, -margin, margin, margin);
  // The blurred layer depends on the shape, its colour and blur and the
  // device's pixel ratio, not on the canvas's transform: a banner's cards
  // cast the same shadows every frame, so the last few are kept.
  const QPaintDevice* device = canvas.device();
  // Whatever changes the blurred image must go into this key, or a stale shadow is drawn.
  const std::uint64_t key = PictureKey()
                                .add(path)
                                .add(offset.x())
                                .add(offset.y())
                                .add(std::uint64_t(colour))
                                .add(sigma)
                                .add(device != nullptr ? device->devicePixelRatioF() : 1.0)
                                .value();
  struct Kept {
    std::uint64_t key = 0, used = 0;
    QImage image;
  };
  // One cache per thread, so no locking is needed.
  thread_local std::array<Kept, 16> kept;
  thread_local std::uint64_t uses = 0;
  Kept* slot = &kept[0];
  for (Kept& k : kept) {
    if (!k.image.isNull() && k.key == key) {
      slot = &k;
      break;
    }
    // Without a match, the slot used longest ago is replaced. Unfilled slots still have 0 and go
    // first, since real uses count from 1.
    if (k.used < slot->used) slot = &k;
  }
  if (slot->key != key || slot->image.isNull()) {
    Layer layer(canvas, box);
    layer.painter().fillPath(path.translated(offset), qcolor(colour));
    layer.painter().end();
    // The blur works in image pixels, so sigma grows with the pixel ratio: 6.27 becomes 12.5 at
    // ratio 2.
    ui::blurImage(layer.image(), sigma * layer.image().devicePixelRatio());
    slot->key = key;
    slot->image = layer.image();
  }
  slot->used = ++uses;
  canvas.drawImage(box.topLeft(), slot->image);
}

GlyphLine GlyphLine::of(const QString& text, double size, const RowBuilder& build) {
  GlyphLine line;
  line.characters = StageGlyphs::characters(text);
  const int n = static_cast<int>(line.characters.size());
  double w = 0, h = 0;
  for (int i = 0; i < n; ++i) {
    const QString& ch = line.characters[std::size_t(i)];
    if (ch == QStringLiteral(" ")) {
      // A space has no painting but still takes its entry, which keeps characters, glyphs and
      // widths in step by index; at size 40 it is 12 wide.
      line.glyphs.push_back({});
      line.widths.push_back(0.3 * size);
    } else {
      Glyph g = build ? build(i, n, ch) : Glyph{};
      line.widths.push_back(g.size.width());
      h = std::max(h, g.size.height());
      line.glyphs.push_back(std::move(g));
    }
    w += line.widths.back();
  }
  line.natural = QSizeF(w, h);
  return line;
}

double GlyphLine::scaleIn(const QRectF& box) const noexcept {
  if (natural.width() <= 0 || natural.height() <= 0) return 1;
  // Shrinks but does not enlarge: a 200 × 40 row in a 100 × 30 box gets min(1, 0.5, 0.75) = 0.5.
  // An empty row returned 1 above, avoiding a division by zero.
  return std::min({1.0, box.width() / natural.width(), box.height() / natural.height()});
}

QRectF GlyphLine::rectIn(const QRectF& box) const {
  const double k = scaleIn(box);
  const QSizeF s = natural * k;
  return {box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(),
          s.height()};
}

void GlyphLine::paint(QPainter& canvas, const QRectF& box) const {
  const double k = scaleIn(box);
  if (k <= 0) return;
  const QRectF r = rectIn(box);
  canvas.save();
  canvas.translate(r.topLeft());
  canvas.scale(k, k);
  double x = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    if (g.paint) {
      canvas.save();
      // Offsets are in natural units because the canvas is already scaled; lower glyphs are
      // centred on the tallest.
      canvas.translate(x, (natural.height() - g.size.height()) / 2);
      g.paint(canvas);
      canvas.restore();
    }
    // Advances past spaces too, though they paint nothing.
    x += widths[i];
  }
  canvas.restore();
}

TransitionView::TransitionView(QWidget* parent, const StageTurnSpec& spec, double t, Paint paint)
    : QWidget(parent), spec_(spec), t_(t), paint_(paint) {
  // Clicks pass through to what lies below, and the widget paints no background of its own.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TransitionView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint_(p, QSizeF(size()), spec_, t_);
}

}  // namespace qv::stage::motion
