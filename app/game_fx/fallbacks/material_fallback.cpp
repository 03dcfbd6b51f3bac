#include "game_fx/fallbacks/material_fallback.h"

#include <QLinearGradient>
#include <QPainter>

#include <QPaintEngine>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/ui/span_canvas.h"
#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {

namespace {

using paint::colour;

// Colour c at alpha k.
Argb at(Argb c, double k) {
  const auto alpha = static_cast<Argb>(std::clamp(std::lround(k * 255), 0L, 255L));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

paint::Scratch& materialScratch() {
  thread_local paint::Scratch scratch;
  return scratch;
}

}  // namespace

QRectF FxMaterialFallback::panelFor(QSizeF layer) noexcept {
  const double w = 0.72 * layer.width();
  const double h = 0.6 * layer.height();
  return QRectF((layer.width() - w) / 2, (layer.height() - h) / 2, w, h);
}

QPainterPath FxMaterialFallback::shapeFor(QSizeF layer) {
  const QRectF panel = panelFor(layer);
  const double radius = 0.11 * std::min(panel.width(), panel.height());
  QPainterPath path;
  path.addRoundedRect(panel, radius, radius);
  return path;
}

FxMaterialFallback::Style FxMaterialFallback::style(const FxPalette& p, bool light) const {
  // The families' own looks ("neon", "paper", ...) are keyed by names no
  // registered effect carries, so every effect but liquid metal takes the
  // default look.
  if (name_ == "liquidMetal") {
    return {{paint::mix(p.spark(), p.core(), 0.3), paint::mix(p.shade(), p.core(), 0.4),
             paint::mix(p.spark(), p.core(), 0.5)},
            p.spark(),
            p.core(),
            0.5};
  }
  if (light) {
    return {
        {at(p.core(), 0.55), at(p.glow(), 0.5), at(p.shade(), 0.55)}, p.spark(), p.shade(), 0.6};
  }
  return {{at(p.core(), 0.3), at(p.glow(), 0.22), at(p.shade(), 0.32)}, p.spark(), p.core(), 0.8};
}

namespace {

// What the shadow and the body of a panel depend on.
struct BaseKey {
  QRect device;  // the device's pixels in layer coordinates
  QSizeF layer;
  double a = 0;
  FxMaterialFallback::Style style{};
  bool operator==(const BaseKey& o) const {
    return device == o.device && layer == o.layer && a == o.a && style.body == o.style.body &&
           style.sheen == o.style.sheen && style.edge == o.style.edge &&
           style.shadow == o.style.shadow;
  }
};

struct Base {
  BaseKey key;
  QImage image;  // device pixels from `at`
  QPoint at;
  QRect shown;  // the pixels of `image` that are not transparent
  QImage rim;   // the rim alone, from `rimAt`
  QPoint rimAt;
  ui::TouchedRows rimShown;
  std::uint64_t used = 0;
};

// The two-tone rim: the panel shrunk by half a pixel, stroked 1 wide.
void drawRim(QPainter& p, const QRectF& panel, const FxMaterialFallback::Style& s, double a) {
  QLinearGradient rim(panel.topLeft(), panel.bottomRight());
  rim.setStops(paint::stops({{0, colour(s.sheen, 0.85 * a)}, {1, colour(s.edge, 0.35 * a)}}));
  const QRectF inner = panel.adjusted(0.5, 0.5, -0.5, -0.5);
  const double innerRadius = std::max(0.0, 0.11 * std::min(panel.width(), panel.height()) - 0.5);
  QPen pen(QBrush(rim), 1);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(inner, innerRadius, innerRadius);
}

// The blurred shadow and the body fill, onto `p` in layer coordinates.
void drawBase(QPainter& p, const BaseKey& k, const QRectF& panel, const QPainterPath& shape,
              double c) {
  const FxMaterialFallback::Style& s = k.style;
  if (s.shadow > 0 && c > 2) {
    const double grow = 0.1 * c;
    const QRectF grown = panel.adjusted(-grow, -grow, grow, grow);
    const double radius = 0.11 * std::min(panel.width(), panel.height()) + grow;
    paint::drawBlurred(p, materialScratch(), QRectF(QPointF(0, 0), k.layer), grown, 0.5 * c,
                       QPainter::CompositionMode_SourceOver, [&](QPainter& q) {
                         q.setPen(Qt::NoPen);
                         q.setBrush(colour(s.edge, 0.12 * s.shadow * k.a));
                         q.drawRoundedRect(grown, radius, radius);
                       });
  }
  const double kept = p.opacity();
  p.setOpacity(kept * k.a);
  QLinearGradient body(panel.topLeft(), panel.bottomRight());
  body.setStops(
      paint::stops({{0, colour(s.body[0])}, {0.55, colour(s.body[1])}, {1, colour(s.body[2])}}));
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawPath(shape);
  p.setOpacity(kept);
}

// The rim alone, in device pixels: where a painter moves by whole pixels
// it is always laid down from such a picture, kept or not, so a kept
// panel shows the bytes of one drawn afresh (the stroke's overlapping
// pixels blend in another order when drawn straight onto the panel).
QPoint pictureRim(QImage& image, const BaseKey& key, const QRectF& panel) {
  const QRect pixels = panel.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(key.device);
  if (image.size() != pixels.size()) {
    image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  }
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(-pixels.topLeft());
  drawRim(p, panel, key.style, key.a);
  return pixels.topLeft();
}

// The shadow's blur and its scaled composite and the body's gradient fill
// cost about twice the panel's pixels each, every frame, yet change only
// with the layer's size, the style and the strength: they are kept as one
// picture of the pixels they touch and laid down in one blit. Two kept
// pictures: a layer rarely shows more than one material at a time. A
// picture is made only for a key asked for before, so a panel whose
// strength fades frame by frame is drawn directly instead of pictured anew
// each frame; null when it is to be drawn directly.
const Base* baseFor(const BaseKey& key, const QRectF& panel, const QPainterPath& shape, double c) {
  thread_local std::array<Base, 2> kept;
  thread_local std::array<std::optional<BaseKey>, 2> seen;
  thread_local std::size_t nextSeen = 0;
  thread_local std::uint64_t clock = 0;
  ++clock;
  for (Base& b : kept) {
    if (b.used != 0 && b.key == key) {
      b.used = clock;
      return &b;
    }
  }
  if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
    seen[nextSeen] = key;
    nextSeen = (nextSeen + 1) % seen.size();
    return nullptr;
  }
  Base& b = *std::min_element(kept.begin(), kept.end(),
                              [](const Base& x, const Base& y) { return x.used < y.used; });
  b.key = key;
  b.used = clock;
  // The shadow reaches 3 sigma past the grown panel, and its blur image a
  // pixel of up to 16 device pixels further; nothing is drawn off `device`.
  const double pad = 0.1 * c + 1.5 * c + 34;
  const QRect pixels = panel.adjusted(-pad, -pad, pad, pad).toAlignedRect().intersected(key.device);
  b.at = pixels.topLeft();
  if (b.image.size() != pixels.size()) {
    b.image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  }
  b.image.fill(Qt::transparent);
  {
    QPainter p(&b.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-b.at);
    drawBase(p, key, panel, shape, c);
  }
  b.shown = QRect();
  for (int y = 0; y < b.image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(b.image.constScanLine(y));
    int x0 = 0;
    int x1 = b.image.width() - 1;
    while (x0 <= x1 && row[x0] == 0) ++x0;
    while (x1 >= x0 && row[x1] == 0) --x1;
    if (x0 <= x1) b.shown |= QRect(x0, y, x1 - x0 + 1, 1);
  }
  // Qt strokes the thin rim pixel by pixel through its gradient, costly
  // for its few pixels; it too changes only with the key.
  b.rimAt = pictureRim(b.rim, key, panel);
  b.rimShown.markShown(b.rim);
  return &b;
}

// A kept picture laid down by our loops, else by Qt.
void lay(QPainter& canvas, const QImage& image, QPoint at, const ui::TouchedRows& shown) {
  if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas)) {
    if (spans->aligned(1)) {
      spans->composite(image, shown, at);
      return;
    }
  }
  canvas.drawImage(QPointF(at), image);
}

}  // namespace

void FxMaterialFallback::paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& r) const {
  const double a = std::clamp(r.strength, 0.0, 1.0);
  if (a <= 0.003) return;
  const QRectF panel = panelFor(layer);
  const QPainterPath shape = shapeFor(layer);
  const double tau = r.reduceMotion ? 0 : r.t;
  const Style s = style(r.palette, r.light);

  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const double c =
      std::min(0.35 * std::min(panel.width(), panel.height()),
               0.4 * std::min(layer.width() - panel.width(), layer.height() - panel.height()));
  BaseKey key{QRect(), layer, a, s};
  // The kept picture is in device pixels: only a painter that moves by
  // whole pixels can lay it down unchanged.
  const QTransform device = canvas.deviceTransform();
  const bool whole = device.type() <= QTransform::TxTranslate &&
                     device.dx() == std::round(device.dx()) &&
                     device.dy() == std::round(device.dy()) && canvas.opacity() == 1 &&
                     canvas.device() && canvas.device()->devicePixelRatioF() == 1 &&
                     canvas.paintEngine() && canvas.paintEngine()->type() == QPaintEngine::Raster;
  if (whole) {
    // The device's pixels in layer coordinates.
    const QRect onDevice =
        QRect(QPoint(0, 0), QSize(canvas.device()->width(), canvas.device()->height()))
            .translated(-static_cast<int>(device.dx()), -static_cast<int>(device.dy()));
    key.device = onDevice;
  }
  const Base* base = whole ? baseFor(key, panel, shape, c) : nullptr;
  if (base != nullptr) {
    // Qt's blit of a dense picture is faster than ours.
    canvas.drawImage(QPointF(base->at + base->shown.topLeft()), base->image, base->shown);
  } else {
    drawBase(canvas, key, panel, shape, c);
  }

  const double phase = std::fmod(0.12 * tau, 1.0);
  const double x = panel.left() - 40 + (panel.width() + 80) * phase;
  QLinearGradient sheen(QPointF(x - 40, panel.top()), QPointF(x + 40, panel.bottom()));
  sheen.setStops(paint::stops(
      {{0, colour(s.sheen, 0)}, {0.5, colour(s.sheen, 0.28 * a)}, {1, colour(s.sheen, 0)}}));
  // The band clipped to the panel is the panel filled with the band, at the
  // body's opacity.
  paint::fillPath(canvas, shape, sheen, a);

  if (base != nullptr) {
    lay(canvas, base->rim, base->rimAt, base->rimShown);
  } else if (whole) {
    thread_local QImage rim;
    canvas.drawImage(QPointF(pictureRim(rim, key, panel)), rim);
  } else {
    drawRim(canvas, panel, s, a);
  }
  canvas.restore();
}

}  // namespace qv::fx
