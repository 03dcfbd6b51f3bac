#include "games_engine_canvas/ui/outline_fill.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "base/ui/round_stroke.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv::games::canvas {
namespace {

// The control distance of a quarter circle's cubic, as the engine builds
// ellipses and round caps.
constexpr qreal kKappa = 0.5522847498;
// Rows of the images a stroke is laid down in when the canvas is not an
// image to write to.
constexpr int kBandRows = 16;

// x × a / 255 per channel, rounded as the raster engine's blends round.
inline QRgb byteMul(QRgb x, uint a) {
  uint t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = x + ((x >> 8) & 0xff00ff) + 0x800080;
  x &= 0xff00ff00;
  return x | t;
}

// The least whole number not below `v` (≥ 0), without a call to ceil.
template <typename T>
inline int ceilOf(T v) {
  const int i = static_cast<int>(v);
  return i + (static_cast<T>(i) < v ? 1 : 0);
}

// The engine's coverage of a pixel of summed area `area` (its sign is the
// outline's direction) before its fill rule: the area in 256ths, truncated
// toward the direction the engine's whole-number area shift rounds.
inline int coverageOf(float area) {
  constexpr float kSlack = 1.0f / 1024;
  // Either way |floor(256 area + slack)|.
  const float v = area * 256 + kSlack;
  int c = static_cast<int>(v);
  c -= static_cast<float>(c) > v ? 1 : 0;
  return std::abs(c);
}

// The coverage under the fill rule: capped at a whole pixel for the
// winding rule, folded back every second whole pixel for the odd-even one.
inline int ruled(int coverage, bool oddEven) {
  if (!oddEven) return std::min(coverage, 255);
  coverage &= 511;
  return coverage > 256 ? 512 - coverage : std::min(coverage, 255);
}

struct Cubic {
  qreal x1, y1, x2, y2, x3, y3, x4, y4;
};

}  // namespace

OutlineFill::OutlineFill(QPainter& canvas, QRectF clip) : canvas_(canvas) {
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver || canvas.opacity() != 1) {
    return;
  }
  const QTransform& t = canvas.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || !(t.m11() > 0)) return;
  scale_ = t.m11();
  dx_ = t.dx();
  dy_ = t.dy();
  flatness_ = 0.25 / scale_;
  // The engine rounds a rectangle clip's edges to whole device pixels.
  const QRectF c = t.mapRect(clip);
  clip_ = QRect(QPoint(qRound(c.left()), qRound(c.top())),
                QPoint(qRound(c.right()) - 1, qRound(c.bottom()) - 1));
  QPaintDevice* device = canvas.device();
  if (device != nullptr && device->devType() == QInternal::Image && !canvas.hasClipping()) {
    auto* image = static_cast<QImage*>(device);
    // Written in place only when no copy shares its pixels.
    if ((image->format() == QImage::Format_ARGB32_Premultiplied ||
         image->format() == QImage::Format_RGB32) &&
        image->isDetached()) {
      target_ = image;
      clip_ &= image->rect();
    }
  }
  usable_ = true;
}

void OutlineFill::polyline(const QPointF* points, int count, qreal width, QRgb colour) {
  if (!usable_ || count < 1) return;
  points_.clear();
  starts_.clear();
  if (!qv::ui::RoundStroke(*this).polyline(points, count, width)) return;
  fillOutline(colour, false);
}

void OutlineFill::fill(const QPainterPath& path, QRgb colour) {
  if (!usable_ || path.isEmpty()) return;
  points_.clear();
  starts_.clear();
  // As the engine's outline mapper takes a path: each subpath closed, its
  // curves flattened.
  const int n = path.elementCount();
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        moveTo(e);
        break;
      case QPainterPath::LineToElement:
        lineTo(e);
        break;
      case QPainterPath::CurveToElement:
        if (i + 2 < n) cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
        i += 2;
        break;
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  fillOutline(colour, path.fillRule() == Qt::OddEvenFill);
}

void OutlineFill::disc(QPointF centre, qreal radius, QRgb colour) {
  if (!usable_) return;
  // The engine's ellipse: its rectangle's right middle, then a cubic per
  // quarter, clockwise on the screen.
  const qreal x = centre.x() - radius, y = centre.y() - radius;
  const qreal w = 2 * radius, h = 2 * radius;
  const qreal w2 = w / 2, w2k = w2 * kKappa, h2 = h / 2, h2k = h2 * kKappa;
  points_.clear();
  starts_.clear();
  moveTo(QPointF(x + w, y + h2));
  cubicTo(QPointF(x + w, y + h2 + h2k), QPointF(x + w2 + w2k, y + h), QPointF(x + w2, y + h));
  cubicTo(QPointF(x + w2 - w2k, y + h), QPointF(x, y + h2 + h2k), QPointF(x, y + h2));
  cubicTo(QPointF(x, y + h2 - h2k), QPointF(x + w2 - w2k, y), QPointF(x + w2, y));
  cubicTo(QPointF(x + w2 + w2k, y), QPointF(x + w, y + h2 - h2k), QPointF(x + w, y + h2));
  fillOutline(colour, false);
}

void OutlineFill::moveTo(QPointF p) {
  starts_.push_back(static_cast<int>(points_.size()));
  lineTo(p);
}

void OutlineFill::lineTo(QPointF p) {
  if (starts_.empty()) starts_.push_back(0);
  last_ = p;
  // Mapped to the device and snapped to 1/64 pixel, as the engine hands
  // its outlines to its rasteriser.
  const qreal x = scale_ * p.x() + dx_, y = scale_ * p.y() + dy_;
  points_.emplace_back(qRound(x * 64) * (1.0 / 64), qRound(y * 64) * (1.0 / 64));
}

void OutlineFill::cubicTo(QPointF c1, QPointF c2, QPointF end) {
  if (starts_.empty()) return;
  // The engine's flattening: halve a curve until both control points lie
  // close enough to its chord (measured with the chord's Manhattan length),
  // at most nine times.
  Cubic stack[10];
  int levels[10];
  stack[0] = {last_.x(), last_.y(), c1.x(), c1.y(), c2.x(), c2.y(), end.x(), end.y()};
  levels[0] = 9;
  int top = 0;
  while (top >= 0) {
    Cubic* b = &stack[top];
    const qreal dy = b->y4 - b->y1, dx = b->x4 - b->x1;
    qreal l = std::abs(dx) + std::abs(dy);
    qreal d;
    if (l > 1.) {
      d = std::abs(dx * (b->y1 - b->y2) - dy * (b->x1 - b->x2)) +
          std::abs(dx * (b->y1 - b->y3) - dy * (b->x1 - b->x3));
    } else {
      d = std::abs(b->x1 - b->x2) + std::abs(b->y1 - b->y2) + std::abs(b->x1 - b->x3) +
          std::abs(b->y1 - b->y3);
      l = 1.;
    }
    if (d < flatness_ * l || levels[top] == 0) {
      lineTo(QPointF(b->x4, b->y4));
      --top;
      continue;
    }
    const Cubic c = *b;
    const qreal x12 = (c.x1 + c.x2) * .5, y12 = (c.y1 + c.y2) * .5;
    const qreal x23 = (c.x2 + c.x3) * .5, y23 = (c.y2 + c.y3) * .5;
    const qreal x34 = (c.x3 + c.x4) * .5, y34 = (c.y3 + c.y4) * .5;
    const qreal x123 = (x12 + x23) * .5, y123 = (y12 + y23) * .5;
    const qreal x234 = (x23 + x34) * .5, y234 = (y23 + y34) * .5;
    const qreal xm = (x123 + x234) * .5, ym = (y123 + y234) * .5;
    // The first half on top, the second under it.
    b[1] = {c.x1, c.y1, x12, y12, x123, y123, xm, ym};
    b[0] = {xm, ym, x234, y234, x34, y34, c.x4, c.y4};
    levels[top + 1] = --levels[top];
    ++top;
  }
  last_ = end;
}

void OutlineFill::fillOutline(QRgb colour, bool oddEven) {
  if (points_.empty()) return;
  qreal left = points_[0].x(), right = left, top = points_[0].y(), bottom = top;
  for (const QPointF& p : points_) {
    left = std::min(left, p.x());
    right = std::max(right, p.x());
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  const QRect bounds(
      QPoint(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top))),
      QPoint(static_cast<int>(std::ceil(right)) - 1, static_cast<int>(std::ceil(bottom)) - 1));
  box_ = bounds & clip_;
  if (box_.isEmpty()) return;
  // Unclipped, no line leaves the box.
  const bool inside = box_ == bounds;
  const int w = box_.width(), h = box_.height();
  const std::size_t size = static_cast<std::size_t>(w + 2) * static_cast<std::size_t>(h);
  if (steps_.size() < size) steps_.resize(size, 0.f);
  from_.assign(static_cast<std::size_t>(h), INT_MAX);
  to_.assign(static_cast<std::size_t>(h), -1);
  const qreal ox = box_.left(), oy = box_.top();
  starts_.push_back(static_cast<int>(points_.size()));
  for (std::size_t s = 0; s + 1 < starts_.size(); ++s) {
    const int first = starts_[s], end = starts_[s + 1];
    if (end - first < 2) continue;
    // Each subpath closed back to its start.
    for (int i = first; i < end; ++i) {
      const QPointF& a = points_[static_cast<std::size_t>(i)];
      const QPointF& b = points_[static_cast<std::size_t>(i + 1 < end ? i + 1 : first)];
      if (inside) {
        if (a.y() != b.y()) rowSpan(a.x() - ox, a.y() - oy, b.x() - ox, b.y() - oy);
      } else {
        line(a.x() - ox, a.y() - oy, b.x() - ox, b.y() - oy);
      }
    }
  }
  blend(qPremultiply(colour), oddEven);
}

void OutlineFill::line(qreal x0, qreal y0, qreal x1, qreal y1) {
  if (y0 == y1) return;
  // Parts left or right of the box add their whole height at its edge.
  const qreal w = box_.width();
  for (const qreal edge : {qreal(0), w}) {
    if ((x0 < edge && x1 > edge) || (x0 > edge && x1 < edge)) {
      const qreal y = y0 + (edge - x0) / (x1 - x0) * (y1 - y0);
      line(x0, y0, edge, y);
      line(edge, y, x1, y1);
      return;
    }
  }
  if (x0 <= 0 && x1 <= 0) {
    x0 = x1 = 0;
  } else if (x0 >= w && x1 >= w) {
    x0 = x1 = w;
  }
  rowSpan(x0, y0, x1, y1);
}

inline void OutlineFill::rowSpan(qreal x0, qreal y0, qreal x1, qreal y1) {
  // Per pixel row the line crosses, the steps along the row whose running
  // sum is the part of each pixel right of the line, times the row's
  // height the line spans (negative going up).
  float dir = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    dir = -1;
  }
  const int h = box_.height();
  if (y1 <= 0 || y0 >= h) return;
  const qreal slope = (x1 - x0) / (y1 - y0);
  if (y0 < 0) {
    x0 -= y0 * slope;
    y0 = 0;
  }
  if (y1 > h) {
    x1 = x0 + (h - y0) * slope;
    y1 = h;
  }
  const auto dxdy = static_cast<float>(slope);
  // The line's extent across a row of height dy is |dxdy| dy.
  const float perRow = dxdy != 0 ? 1 / std::abs(dxdy) : 0;
  const std::size_t stride = static_cast<std::size_t>(box_.width()) + 2;
  const int first = static_cast<int>(y0);
  const int last = ceilOf(y1) - 1;
  auto x = static_cast<float>(x0), top = static_cast<float>(y0);
  const auto endX = static_cast<float>(x1), endY = static_cast<float>(y1);
  for (int y = first; y <= last; ++y) {
    const float bottom = y == last ? endY : static_cast<float>(y + 1);
    const float dy = bottom - top;
    const float next = y == last ? endX : x + dxdy * dy;
    const float d = dy * dir;
    const float a = std::min(x, next), b = std::max(x, next);
    x = next;
    top = bottom;
    // Inside the box but for rounding: from 0 to its width.
    const int ia = std::max(0, static_cast<int>(a));
    const int ib = std::max(ia, ceilOf(b));
    float* row = &steps_[static_cast<std::size_t>(y) * stride];
    int& from = from_[static_cast<std::size_t>(y)];
    int& to = to_[static_cast<std::size_t>(y)];
    from = std::min(from, ia);
    if (ib <= ia + 1) {
      // Within one pixel: its part right of the line's middle.
      const float mid = 0.5f * (a + b) - static_cast<float>(ia);
      row[ia] += d - d * mid;
      row[ia + 1] += d * mid;
      to = std::max(to, ia + 1);
      continue;
    }
    const float s = dy == 1 ? perRow : perRow / dy;
    const float fa = a - static_cast<float>(ia);
    const float a0 = 0.5f * s * (1 - fa) * (1 - fa);
    const float fb = b - static_cast<float>(ib) + 1;
    const float am = 0.5f * s * fb * fb;
    row[ia] += d * a0;
    if (ib == ia + 2) {
      row[ia + 1] += d * (1 - a0 - am);
    } else {
      const float a1 = s * (1.5f - fa);
      row[ia + 1] += d * (a1 - a0);
      const float step = d * s;
      for (int i = ia + 2; i < ib - 1; ++i) row[i] += step;
      const float a2 = a1 + static_cast<float>(ib - ia - 3) * s;
      row[ib - 1] += d * (1 - a2 - am);
    }
    row[ib] += d * am;
    to = std::max(to, ib);
  }
}

void OutlineFill::blend(QRgb colour, bool oddEven) {
  const int w = box_.width(), h = box_.height();
  const std::size_t stride = static_cast<std::size_t>(w) + 2;
  const bool opaque = qAlpha(colour) == 255;
  // Sums a row's steps into coverage, leaving the steps zero again, and
  // hands each run of one coverage, [x0, x1), to `put`: the coverage
  // changes only where a step is.
  auto sumRow = [&](int y, auto&& put) {
    const auto r = static_cast<std::size_t>(y);
    float* row = &steps_[r * stride];
    const int from = from_[r], to = to_[r], end = std::min(to + 1, w);
    float area = 0;
    int c = 0, x0 = from;
    for (int x = from; x < end; ++x) {
      if (row[x] == 0) continue;
      if (c != 0) put(x0, x, c);
      area += row[x];
      row[x] = 0;
      c = ruled(coverageOf(area), oddEven);
      x0 = x;
    }
    if (c != 0) put(x0, end, c);
    std::fill(row + end, row + to + 1, 0.f);
  };
  if (target_ != nullptr) {
    uchar* bits = target_->bits();
    const qsizetype bytesPerLine = target_->bytesPerLine();
    for (int y = 0; y < h; ++y) {
      if (to_[static_cast<std::size_t>(y)] < 0) continue;
      auto* dest = reinterpret_cast<QRgb*>(bits + (box_.top() + y) * bytesPerLine) + box_.left();
      sumRow(y, [&](int x0, int x1, int c) {
        if (c == 255 && opaque) {
          std::fill(dest + x0, dest + x1, colour);
          return;
        }
        // Over the pixels, as the engine blends a solid colour of that
        // coverage.
        const QRgb src = byteMul(colour, static_cast<uint>(c));
        const uint rest = 255 - qAlpha(src);
        for (int x = x0; x < x1; ++x) dest[x] = src + byteMul(dest[x], rest);
      });
    }
    return;
  }
  // Laid down through images of a band of rows each, in device pixels.
  if (band_.size() < static_cast<std::size_t>(w) * kBandRows) {
    band_.resize(static_cast<std::size_t>(w) * kBandRows);
  }
  canvas_.save();
  canvas_.resetTransform();
  const QTransform device = canvas_.deviceTransform();
  const QTransform toLogical = device.inverted();
  for (int y0 = 0; y0 < h; y0 += kBandRows) {
    const int rows = std::min(kBandRows, h - y0);
    int from = INT_MAX, to = -1;
    for (int y = y0; y < y0 + rows; ++y) {
      if (to_[static_cast<std::size_t>(y)] < 0) continue;
      from = std::min(from, from_[static_cast<std::size_t>(y)]);
      to = std::max(to, std::min(to_[static_cast<std::size_t>(y)], w - 1));
    }
    if (to < from) continue;
    for (int y = y0; y < y0 + rows; ++y) {
      QRgb* line = &band_[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(w)];
      std::fill(line + from, line + to + 1, 0u);
      if (to_[static_cast<std::size_t>(y)] < 0) continue;
      sumRow(y, [&](int x0, int x1, int c) {
        std::fill(line + x0, line + x1, c == 255 ? colour : byteMul(colour, static_cast<uint>(c)));
      });
    }
    QImage band(reinterpret_cast<const uchar*>(band_.data() + from), to - from + 1, rows,
                static_cast<qsizetype>(w) * 4, QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(device.m11());
    canvas_.drawImage(toLogical.map(QPointF(box_.left() + from, box_.top() + y0)), band);
  }
  canvas_.restore();
}

}  // namespace qv::games::canvas
