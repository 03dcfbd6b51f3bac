#include "games_ui/stage/ui/motion/row_slabs.h"

#include <QPaintEngine>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/ui/paint_pool.h"
#include "base/ui/span_canvas.h"

namespace qv::stage {

namespace {

// Slabs only on the raster engine (others, the test recorder among them,
// get the call as it was) and where rows of the picture are rows of the
// device: no rotation, shear or scale, one device pixel a pixel.
bool sliceable(const QPainter& canvas, qreal ratio, int rows) {
  return canvas.paintEngine() != nullptr && canvas.paintEngine()->type() == QPaintEngine::Raster &&
         canvas.deviceTransform().type() <= QTransform::TxTranslate && ratio == 1.0 &&
         rows > kSlabRows;
}

// Qt hands a call to its pool from 96 spans on.
constexpr int kSpanLimit = 95;

// Calls slab(first, count) for runs of the `rows` rows from device row
// `top` that the canvas's clip reaches: at most kSlabRows rows, and under a
// clip of several rectangles a row (each cuts the row into another span)
// no more than kSpanLimit spans; rows the clip leaves out are skipped.
template <class Slab>
void forSlabs(const QPainter& canvas, int top, int rows, Slab&& slab) {
  QRegion clip = canvas.paintEngine()->systemClip();
  if (canvas.hasClipping()) {
    const QRegion own = canvas.deviceTransform().map(canvas.clipRegion());
    clip = clip.isEmpty() ? own : clip & own;
  } else if (clip.rectCount() <= 1) {
    for (int y = 0; y < rows; y += kSlabRows) slab(y, std::min(kSlabRows, rows - y));
    return;
  }
  std::vector<int> spans(static_cast<std::size_t>(rows), 0);
  for (const QRect& r : clip) {
    for (int y = std::max(r.top(), top); y <= std::min(r.bottom(), top + rows - 1); ++y) {
      ++spans[static_cast<std::size_t>(y - top)];
    }
  }
  for (int y = 0; y < rows;) {
    if (spans[static_cast<std::size_t>(y)] == 0) {
      ++y;
      continue;
    }
    const int first = y;
    int count = 0;
    while (y < rows && spans[static_cast<std::size_t>(y)] > 0 && y - first < kSlabRows &&
           count + spans[static_cast<std::size_t>(y)] <= kSpanLimit) {
      count += spans[static_cast<std::size_t>(y)];
      ++y;
    }
    if (y == first) ++y;  // one row of more spans than that goes alone
    slab(first, y - first);
  }
}

template <class Picture, class Draw, class DrawPart>
void picturesInSlabs(QPainter& canvas, QPointF at, const Picture& picture, Draw&& whole,
                     DrawPart&& part) {
  // Qt rounds a picture's fractional place one way for the whole call and
  // another for a part of it: slabs only where it lands on whole pixels.
  const QPointF device = canvas.deviceTransform().map(at);
  if (!sliceable(canvas, picture.devicePixelRatio(), picture.height()) ||
      device.x() != std::floor(device.x()) || device.y() != std::floor(device.y())) {
    whole();
    return;
  }
  forSlabs(canvas, static_cast<int>(device.y()), picture.height(), [&](int y, int rows) {
    const QRectF source(0, y, picture.width(), rows);
    part(QRectF(at + QPointF(0, y), source.size()), source);
  });
}

// Under a system clip of several rectangles (a widget's repaint of
// scattered damage) Qt's blend walks the clip's spans at several times the
// cost of their pixels: there a picture with no transform beyond whole
// pixels is laid straight into the raster image the painter draws on, span
// by span, as the raster engine lays it (source-over with its rounding; a
// picture without alpha copied). A painter's own clip may be a path, which
// the engine rasterises its own way: left to Qt. False, nothing drawn,
// wherever that does not hold.
bool laidInClipSpans(QPainter& canvas, QPointF at, const QImage& picture) {
  const QImage::Format from = picture.format();
  if ((from != QImage::Format_ARGB32_Premultiplied && from != QImage::Format_RGB32) ||
      picture.devicePixelRatio() != 1.0) {
    return false;
  }
  const std::optional<RasterTarget> target = rasterTarget(canvas, at, picture.size());
  if (!target || target->clip.rectCount() <= 1) return false;
  QImage* image = target->image;
  const QPoint origin = target->origin;
  const QRegion& clip = target->clip;
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(image->constBits());
  const qsizetype stride = image->bytesPerLine();
  for (const QRect& r : clip) {
    const int x = r.left() - origin.x();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(y - origin.y())) + x;
      auto* line = reinterpret_cast<QRgb*>(bits + y * stride) + r.left();
      if (from == QImage::Format_RGB32) {
        std::memcpy(line, source, sizeof(QRgb) * static_cast<std::size_t>(r.width()));
      } else {
        ui::pixel::layRow(source, line, r.width());
      }
    }
  }
  return true;
}

}  // namespace

std::optional<RasterTarget> rasterTarget(QPainter& canvas, QPointF at, QSize size) {
  if (canvas.opacity() != 1) return std::nullopt;
  const std::optional<ui::WholePixelTarget> target = ui::wholePixelTarget(canvas, at);
  if (!target) return std::nullopt;
  RasterTarget out;
  out.image = target->image;
  out.origin = target->origin;
  const QRect area = QRect(out.origin, size) & out.image->rect();
  out.clip = target->system.isEmpty() ? QRegion(area) : target->system & area;
  return out;
}

void fillRectInSlabs(QPainter& canvas, const QRectF& rect, const QBrush& brush) {
  if (!sliceable(canvas, 1.0, static_cast<int>(std::ceil(rect.height()))) ||
      canvas.testRenderHint(QPainter::Antialiasing)) {
    canvas.fillRect(rect, brush);
    return;
  }
  // Cut at whole rows: a row belongs to the slab that holds its centre, as
  // it belongs to the whole rectangle.
  double top = rect.top();
  const double bottom = rect.bottom();
  for (double cut = std::floor(top) + kSlabRows; cut < bottom; cut += kSlabRows) {
    canvas.fillRect(QRectF(rect.left(), top, rect.width(), cut - top), brush);
    top = cut;
  }
  canvas.fillRect(QRectF(rect.left(), top, rect.width(), bottom - top), brush);
}

void drawImageInSlabs(QPainter& canvas, QPointF at, const QImage& image) {
  if (laidInClipSpans(canvas, at, image)) return;
  picturesInSlabs(
      canvas, at, image, [&] { canvas.drawImage(at, image); },
      [&](const QRectF& target, const QRectF& source) { canvas.drawImage(target, image, source); });
}

void drawPixmapInSlabs(QPainter& canvas, QPointF at, const QPixmap& pixmap) {
  picturesInSlabs(
      canvas, at, pixmap, [&] { canvas.drawPixmap(at, pixmap); },
      [&](const QRectF& target, const QRectF& source) {
        canvas.drawPixmap(target, pixmap, source);
      });
}

void drawAsUnclipped(QPainter& canvas, const QRectF& reach,
                     const std::function<void(QPainter&)>& draw) {
  QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  const QTransform& t = canvas.deviceTransform();
  const bool wholeShift = t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
                          t.dy() == std::floor(t.dy());
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || canvas.hasClipping() || !wholeShift ||
      engine->systemClip().rectCount() <= 1) {
    draw(canvas);
    return;
  }
  auto* image = static_cast<QImage*>(device);
  if ((image->format() != QImage::Format_ARGB32_Premultiplied &&
       image->format() != QImage::Format_RGB32) ||
      image->devicePixelRatio() != 1.0) {
    draw(canvas);
    return;
  }
  // The copy is cut where the device is, so the call meets the same edges.
  const QRect box = t.mapRect(reach).toAlignedRect() & image->rect();
  const QRegion clip = engine->systemClip() & box;
  if (clip.isEmpty()) return;
  QImage copy = image->copy(box);
  {
    QPainter p(&copy);
    p.setTransform(t * QTransform::fromTranslate(-box.left(), -box.top()));
    ui::takePainterState(p, canvas);
    draw(p);
  }
  // The engine draws into these bytes too; taking them never detaches.
  uchar* bits = const_cast<uchar*>(image->constBits());
  const qsizetype stride = image->bytesPerLine();
  for (const QRect& r : clip) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      std::memcpy(bits + y * stride + r.left() * 4,
                  copy.constScanLine(y - box.top()) + (r.left() - box.left()) * 4,
                  4 * static_cast<std::size_t>(r.width()));
    }
  }
}

}  // namespace qv::stage
