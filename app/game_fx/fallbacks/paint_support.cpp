#include "game_fx/fallbacks/paint_support.h"

#include <QLineF>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRgba64>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"

namespace qv::fx::paint {

Argb mix(Argb a, Argb b, double k) {
  Argb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    const auto c = static_cast<Argb>(std::clamp(std::lround(ca + (cb - ca) * k), 0L, 255L));
    out |= c << shift;
  }
  return out;
}

QGradientStops stops(std::initializer_list<std::pair<double, QColor>> list) {
  std::vector<std::pair<double, QColor>> in;
  double previous = 0;
  for (const auto& [position, c] : list) {
    previous = std::max(previous, std::clamp(position, 0.0, 1.0));
    in.emplace_back(previous, c);
  }
  // Far below the 1024 steps of Qt's gradient tables, so a step stays sharp.
  constexpr double kStep = 1e-6;
  QGradientStops out;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    while (j + 1 < in.size() && in[j + 1].first == in[i].first) ++j;
    const double at = in[i].first;
    if (j == i) {
      out.push_back({at, in[i].second});
    } else if (at + kStep <= 1) {
      out.push_back({at, in[i].second});
      out.push_back({at + kStep, in[j].second});
    } else {
      out.push_back({at - kStep, in[i].second});
      out.push_back({at, in[j].second});
    }
    i = j + 1;
  }
  // A nudge forward may have met the next stop.
  for (qsizetype i = 1; i < out.size(); ++i) {
    if (out[i].first <= out[i - 1].first) out[i].first = std::min(1.0, out[i - 1].first + kStep);
  }
  return out;
}

namespace {

// The tables of the last gradients drawn: a painter draws the same stops
// again and again (the wedges of a burst, the sheen frame by frame), and a
// busy host's glows hold some fifty of them from one frame to the next.
const ui::GradientTable& tableFor(const QGradientStops& stops) {
  constexpr std::size_t kKept = 64;
  thread_local std::array<QGradientStops, kKept> keys;
  // On the heap: in the thread-local block every thread would carry them.
  thread_local std::vector<ui::GradientTable> tables(kKept);
  thread_local std::size_t next = 0;
  for (std::size_t i = 0; i < kKept; ++i) {
    if (!keys[i].isEmpty() && keys[i] == stops) return tables[i];
  }
  const std::size_t i = next;
  next = (next + 1) % kKept;
  keys[i] = stops;
  tables[i].set(stops);
  return tables[i];
}

// Our loops' fill of `path` with a brush they take.
bool spanFill(const ui::SpanCanvas& spans, const QPainterPath& path, const QBrush& brush) {
  if (brush.style() == Qt::SolidPattern) return spans.fillPath(path, brush.color());
  return spans.fillPath(path, brush, tableFor(brush.gradient()->stops()));
}

}  // namespace

bool fillFadingDisc(QPainter& p, QPointF centre, double radius, const QGradientStops& stops) {
  p.setPen(Qt::NoPen);
  if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
    if (spans->fillRadialStill(centre, radius, tableFor(stops))) return true;
  }
  QRadialGradient gradient(centre, radius);
  gradient.setStops(stops);
  const bool aa = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(gradient);
  p.drawEllipse(centre, radius, radius);
  p.setRenderHint(QPainter::Antialiasing, aa);
  return false;
}

namespace {

// A pen one device pixel wide is not stroked as an outline by Qt but drawn
// by its line drawing, step by step; the row loops take the same steps.
bool hairlines(const ui::SpanCanvas& spans, const QPainterPath& path, const QPen& pen) {
  return ui::SpanRows::hairlinePath(spans, path, pen) ||
         ui::SpanRows::addedHairlinePath(spans, path, pen);
}

// A path of one straight segment, which Qt strokes as a line.
bool loneSegment(const QPainterPath& path) {
  return path.elementCount() == 2 && path.elementAt(0).isMoveTo() && path.elementAt(1).isLineTo();
}

bool stroke(QPainter& p, const QPainterPath& path, const QPen& pen, bool still) {
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (p.testRenderHint(QPainter::Antialiasing)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      if (still ? spans->strokeStill(path, pen) : spans->strokePath(path, pen)) return true;
      if (hairlines(*spans, path, pen)) return true;
      if (loneSegment(path) &&
          ui::SpanRows::wideLine(*spans, QLineF(path.elementAt(0), path.elementAt(1)), pen)) {
        return true;
      }
    }
  }
  p.drawPath(path);
  return false;
}

QPainterPath circle(QPointF centre, double radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

}  // namespace

bool strokePath(QPainter& p, const QPainterPath& path, const QPen& pen) {
  return stroke(p, path, pen, false);
}

bool strokeStillPath(QPainter& p, const QPainterPath& path, const QPen& pen) {
  return stroke(p, path, pen, true);
}

bool fillPath(QPainter& p, const QPainterPath& path, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  if (p.testRenderHint(QPainter::Antialiasing)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      if (spans->fillPath(path, colour)) return true;
    }
  }
  p.drawPath(path);
  return false;
}

bool fillPath(QPainter& p, const QPainterPath& path, const QBrush& brush, double opacity) {
  p.setPen(Qt::NoPen);
  if (p.testRenderHint(QPainter::Antialiasing) && ui::SpanCanvas::takes(brush)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      const auto faded = [&](QColor c) {
        c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
        return c;
      };
      if (brush.style() == Qt::SolidPattern) {
        return spans->fillPath(path, faded(brush.color()));
      }
      QGradientStops stops = brush.gradient()->stops();
      for (auto& stop : stops) stop.second = faded(stop.second);
      QGradient gradient = *brush.gradient();
      gradient.setStops(stops);
      if (spans->fillPath(path, QBrush(gradient), tableFor(stops))) return true;
    }
  }
  const double kept = p.opacity();
  p.setOpacity(kept * opacity);
  p.setBrush(brush);
  p.drawPath(path);
  p.setOpacity(kept);
  return false;
}

bool strokeLine(QPainter& p, QPointF a, QPointF b, const QPen& pen) {
  if (pen.capStyle() == Qt::RoundCap && pen.style() == Qt::SolidLine && !pen.isCosmetic()) {
    // A round-capped segment is its stroker's outline, as Qt's raster
    // engine fills it; one of no length is the cap's disc, which the path
    // (dropping a line to its own start) would lose.
    if (a == b) {
      QPainterPath dot;
      dot.addEllipse(a, pen.widthF() / 2, pen.widthF() / 2);
      return fillPath(p, dot, pen.color());
    }
    QPainterPath line(a);
    line.lineTo(b);
    return stroke(p, line, pen, false);
  }
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (p.testRenderHint(QPainter::Antialiasing)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      if (ui::SpanRows::wideLine(*spans, QLineF(a, b), pen)) return true;
      if (ui::SpanRows::hairline(*spans, QLineF(a, b), pen)) return true;
      QPainterPath line(a);
      line.lineTo(b);
      if (ui::SpanRows::addedHairlinePath(*spans, line, pen)) return true;
    }
  }
  p.drawLine(a, b);
  return false;
}

namespace {

// Where circles were last stroked. A ring that comes again at its place,
// size and pen (two instances born together, a ring that holds its size)
// is worth keeping; keeping costs about a third of a stroke more, so a
// place keeps a new ring's coverage only where its last ring came twice,
// and a ring's that has come three times.
struct RingPlace {
  QPointF centre;
  double width = -1;
  ui::CanvasState state;
  double radius = -1;
  int times = 0;  // strokes at this radius
  bool kept = false;
  std::uint64_t used = 0;  // 0: no place
};

// Whether the ring goes through the kept outlines.
bool keepRing(const ui::SpanCanvas& spans, QPointF centre, double radius, double width) {
  constexpr std::size_t kPlaces = 16;
  thread_local std::array<RingPlace, kPlaces> places;
  thread_local std::uint64_t clock = 0;
  ++clock;
  const ui::CanvasState state = spans.state();
  for (RingPlace& place : places) {
    if (place.used == 0 || place.centre != centre || place.width != width || place.state != state) {
      continue;
    }
    place.used = clock;
    if (place.radius == radius) {
      // The second of a pair is not worth recording: its next ring has
      // another radius. A third time it is a ring that holds its size.
      if (++place.times > 2) place.kept = true;
    } else {
      place.kept = place.times > 1;
      place.radius = radius;
      place.times = 1;
    }
    return place.kept;
  }
  RingPlace& place =
      *std::min_element(places.begin(), places.end(),
                        [](const RingPlace& a, const RingPlace& b) { return a.used < b.used; });
  place = {centre, width, state, radius, 1, false, clock};
  return false;
}

}  // namespace

bool strokeCircle(QPainter& p, QPointF centre, double radius, const QPen& pen) {
  bool still = false;
  if (p.testRenderHint(QPainter::Antialiasing)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      still = keepRing(*spans, centre, radius, pen.widthF());
    }
  }
  return stroke(p, circle(centre, radius), pen, still);
}

bool strokeStillCircle(QPainter& p, QPointF centre, double radius, const QPen& pen) {
  return strokeStillPath(p, circle(centre, radius), pen);
}

bool strokeRoundedRect(QPainter& p, const QRectF& rect, double rx, double ry, const QPen& pen) {
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (rx > 0 && ry > 0 && p.testRenderHint(QPainter::Antialiasing)) {
    if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
      // The raster engine's own rounded rectangle: from the top edge's
      // start, clockwise, each corner a quarter of an ellipse as one cubic,
      // the radii at most half the sides, ending where it began.
      constexpr double kArc = 1 - 0.5522847498;
      const double x1 = rect.left(), x2 = rect.right(), y1 = rect.top(), y2 = rect.bottom();
      const double h = std::min(rx, rect.width() / 2);
      const double v = std::min(ry, rect.height() / 2);
      QPainterPath outline(QPointF(x1 + h, y1));
      outline.lineTo(x2 - h, y1);
      outline.cubicTo(x2 - kArc * h, y1, x2, y1 + kArc * v, x2, y1 + v);
      outline.lineTo(x2, y2 - v);
      outline.cubicTo(x2, y2 - kArc * v, x2 - kArc * h, y2, x2 - h, y2);
      outline.lineTo(x1 + h, y2);
      outline.cubicTo(x1 + kArc * h, y2, x1, y2 - kArc * v, x1, y2 - v);
      outline.lineTo(x1, y1 + v);
      outline.cubicTo(x1, y1 + kArc * v, x1 + kArc * h, y1, x1 + h, y1);
      if (hairlines(*spans, outline, pen)) return true;
    }
  }
  p.drawRoundedRect(rect, rx, ry);
  return false;
}

bool drawScaled(QPainter& canvas, const QImage& image, const QRectF& target) {
  const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas);
  return spans && spans->drawScaled(image, target);
}

double pixelScale(const QPainter& painter) {
  const double device = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const double world = std::sqrt(std::abs(painter.worldTransform().determinant()));
  return std::clamp(device * world, 1e-3, 8.0);
}

BlurPlan blurPlan(const QPainter& canvas, const QRectF& layer, const QRectF& bounds, double sigma) {
  const double scale = pixelScale(canvas);
  const double down = std::clamp(std::floor(sigma * scale / 1.5), 1.0, 16.0);
  BlurPlan plan;
  plan.res = scale / down;
  const double pad = 3 * sigma;
  const QRectF area = bounds.adjusted(-pad, -pad, pad, pad) & layer.adjusted(-pad, -pad, pad, pad);
  if (area.isEmpty()) return plan;
  plan.topLeft = QPointF(std::floor(area.left() * plan.res) / plan.res,
                         std::floor(area.top() * plan.res) / plan.res);
  plan.pixels =
      QSize(static_cast<int>(std::ceil((area.right() - plan.topLeft.x()) * plan.res)) + 1,
            static_cast<int>(std::ceil((area.bottom() - plan.topLeft.y()) * plan.res)) + 1);
  return plan;
}

void layBlurred(QPainter& canvas, const QImage& image, const BlurPlan& plan,
                QPainter::CompositionMode mode) {
  canvas.save();
  canvas.setCompositionMode(mode);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF target = plan.target();
  if (!drawScaled(canvas, image, target)) canvas.drawImage(target, image);
  canvas.restore();
}

namespace {

// layBlurred for a kept blur, its filtered rows kept in `picture` and laid
// again while the image and the painter's state hold; a picture that
// would take the thread's kept pictures past `room` pixels is not kept.
void layBlurredStill(QPainter& canvas, const QImage& image, const BlurPlan& plan,
                     QPainter::CompositionMode mode, ui::ScaledPicture& picture, std::size_t room) {
  canvas.save();
  canvas.setCompositionMode(mode);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF target = plan.target();
  const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(canvas);
  if (!spans ||
      (!spans->layScaled(image, target, picture) && !spans->drawScaled(image, target, picture))) {
    canvas.drawImage(target, image);
  }
  if (picture.pixels() > room) picture.clear();
  canvas.restore();
}

// A blurred stroke with what it was made from.
struct KeptBlur {
  ui::KeptStroke stroke;
  QRgba64 colour{};
  double sigma = 0;
  QRectF layer;
  double res = 0;
  QPointF topLeft;
  std::uint64_t used = 0;  // 0: holds nothing
  QImage image;
  ui::ScaledPicture scaled;  // the image filtered onto the canvas

  bool holds(const QPainterPath& p, const QPen& pen, double s, const QRectF& l,
             const BlurPlan& plan) const {
    return used != 0 && colour == pen.color().rgba64() && sigma == s && layer == l &&
           res == plan.res && topLeft == plan.topLeft && image.size() == plan.pixels &&
           stroke.same(p, pen);
  }
};

}  // namespace

void strokeBlurredStill(QPainter& canvas, const QRectF& layer, const QPainterPath& path,
                        const QPen& pen, double sigma, QPainter::CompositionMode mode) {
  const double w = pen.widthF();
  const BlurPlan plan =
      blurPlan(canvas, layer, path.controlPointRect().adjusted(-w, -w, w, w), sigma);
  if (plan.pixels.isEmpty()) return;
  // Enough for the halos of a busy host; tens of kilobytes each.
  constexpr std::size_t kKept = 16;
  thread_local std::array<KeptBlur, kKept> kept;
  thread_local std::uint64_t clock = 0;
  ++clock;
  for (KeptBlur& k : kept) {
    if (k.holds(path, pen, sigma, layer, plan)) {
      k.used = clock;
      // A halo laid a second time keeps its filtered rows too, within
      // about two layers' pixels for all of the thread's halos.
      constexpr std::size_t kMostScaled = std::size_t{1} << 21;
      std::size_t others = 0;
      for (const KeptBlur& other : kept) {
        if (&other != &k) others += other.scaled.pixels();
      }
      layBlurredStill(canvas, k.image, plan, mode, k.scaled,
                      kMostScaled - std::min(others, kMostScaled));
      return;
    }
  }
  KeptBlur& k =
      *std::min_element(kept.begin(), kept.end(),
                        [](const KeptBlur& a, const KeptBlur& b) { return a.used < b.used; });
  k.scaled.clear();
  k.stroke.set(path, pen);
  k.colour = pen.color().rgba64();
  k.sigma = sigma;
  k.layer = layer;
  k.res = plan.res;
  k.topLeft = plan.topLeft;
  k.used = clock;
  if (k.image.size() != plan.pixels) {
    k.image = QImage(plan.pixels, QImage::Format_ARGB32_Premultiplied);
  }
  k.image.fill(Qt::transparent);
  {
    QPainter p(&k.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(plan.res, plan.res);
    p.translate(-plan.topLeft);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
  ::qv::ui::blurImage(k.image, sigma * plan.res);
  layBlurred(canvas, k.image, plan, mode);
}

namespace {

// Rows a slab spans: short enough that no band of the rasteriser meets a
// long edge, tall enough that the calls stay few.
constexpr int kSlabRows = 16;

// Sutherland-Hodgman against one horizontal line: keeps y >= at (`below`
// false) or y <= at.
void clipAt(const QPolygonF& in, QPolygonF& out, double at, bool below) {
  out.clear();
  const qsizetype n = in.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QPointF a = in[i];
    const QPointF b = in[(i + 1) % n];
    const bool aIn = below ? a.y() <= at : a.y() >= at;
    const bool bIn = below ? b.y() <= at : b.y() >= at;
    if (aIn) out.push_back(a);
    if (aIn != bIn) {
      const double t = (at - a.y()) / (b.y() - a.y());
      out.push_back(QPointF(a.x() + t * (b.x() - a.x()), at));
    }
  }
}

bool straightOnly(const QPainterPath& path) {
  for (int i = 0; i < path.elementCount(); ++i) {
    if (path.elementAt(i).isCurveTo()) return false;
  }
  return true;
}

}  // namespace

bool fillInRows(QPainter& p, const QPainterPath& path, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  const QTransform device = p.deviceTransform();
  const QRectF bounds = path.controlPointRect();
  const double sy = device.m22();
  // Our span loops do not band rows, so they take the same slabs in one
  // pass: each pixel row still comes from one slab, as with Qt.
  std::optional<ui::SpanCanvas> spans;
  if (ui::SpanCanvas::takes(brush) && p.testRenderHint(QPainter::Antialiasing)) {
    spans = ui::SpanCanvas::of(p);
  }
  if (device.type() > QTransform::TxScale || sy <= 0 || !straightOnly(path) ||
      bounds.height() * sy <= 6 * kSlabRows) {
    if (spans && spanFill(*spans, path, brush)) return true;
    p.drawPath(path);
    return false;
  }
  const double dy = device.dy();
  const QList<QPolygonF> contours = path.toSubpathPolygons();
  // Where edges meet, the cut points' rounding would add up: no cut passes
  // through a pixel row holding a corner.
  std::vector<double> corners;
  for (const QPolygonF& contour : contours) {
    for (const QPointF& point : contour) corners.push_back(std::floor(point.y() * sy + dy));
  }
  std::sort(corners.begin(), corners.end());
  const auto nearCorner = [&](double row) {
    const auto it = std::lower_bound(corners.begin(), corners.end(), row - 1);
    return it != corners.end() && *it <= row;
  };
  QPolygonF upper;
  QPolygonF slabPart;
  QPainterPath slab;
  QPainterPath slabs;
  slabs.setFillRule(path.fillRule());
  const double bottom = bounds.bottom() * sy + dy;
  double row = std::floor(bounds.top() * sy + dy);
  while (row < bottom) {
    double next = row + kSlabRows;
    while (next < bottom && nearCorner(next)) next += 1;
    // Cut at whole device rows, in the painter's coordinates.
    const double from = (row - dy) / sy;
    const double to = (next - dy) / sy;
    slab.clear();
    slab.setFillRule(path.fillRule());
    for (const QPolygonF& contour : contours) {
      clipAt(contour, upper, from, false);
      clipAt(upper, slabPart, to, true);
      if (slabPart.size() < 3) continue;
      slab.addPolygon(slabPart);
      slab.closeSubpath();
    }
    if (spans) {
      slabs.addPath(slab);
    } else if (!slab.isEmpty()) {
      p.drawPath(slab);
    }
    row = next;
  }
  return spans && spanFill(*spans, slabs, brush);
}

bool strokeInRows(QPainter& p, const QPainterPath& path, const QPen& pen) {
  // Hair-lines take Qt's own fast stroker.
  if (pen.isCosmetic() || pen.widthF() * std::abs(p.deviceTransform().m22()) <= 1) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (p.testRenderHint(QPainter::Antialiasing)) {
      if (const std::optional<ui::SpanCanvas> spans = ui::SpanCanvas::of(p)) {
        if (hairlines(*spans, path, pen)) return true;
      }
    }
    p.drawPath(path);
    return false;
  }
  QPainterPathStroker stroker(pen);
  const QBrush brush = pen.brush();
  return fillInRows(p, stroker.createStroke(path), brush);
}

OutlineMeasure::OutlineMeasure(const QPainterPath& path) : path_(path) {
  // The same sums in the same order as QPainterPath::length().
  for (int i = 1; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) continue;
    Piece piece;
    piece.from = path.elementAt(i - 1);
    piece.start = total_;
    if (e.isLineTo()) {
      piece.to = e;
      piece.length = QLineF(piece.from, piece.to).length();
    } else {
      piece.c1 = e;
      piece.c2 = path.elementAt(i + 1);
      piece.to = path.elementAt(i + 2);
      piece.curve.moveTo(piece.from);
      piece.curve.cubicTo(piece.c1, piece.c2, piece.to);
      piece.length = piece.curve.length();
      i += 2;
    }
    total_ += piece.length;
    pieces_.push_back(std::move(piece));
  }
}

QPointF OutlineMeasure::pointAtLength(double length) const {
  if (pieces_.empty()) return path_.elementCount() > 0 ? QPointF(path_.elementAt(0)) : QPointF();
  if (length <= 0) return pieces_.front().from;
  if (length >= total_) return pieces_.back().to;
  for (const Piece& piece : pieces_) {
    if (piece.start + piece.length < length) continue;
    if (piece.length <= 0) return piece.from;
    if (piece.curve.isEmpty()) {
      return piece.from + (length - piece.start) / piece.length * (piece.to - piece.from);
    }
    // Alone in its path, a curve's percent at a length is its parameter
    // there.
    const double t = piece.curve.percentAtLength(length - piece.start);
    const double m = 1 - t;
    return m * m * m * piece.from + 3 * m * m * t * piece.c1 + 3 * m * t * t * piece.c2 +
           t * t * t * piece.to;
  }
  return pieces_.back().to;
}

QImage& Scratch::image(QSize size, bool clear) {
  const auto bytesPerLine = static_cast<qsizetype>(size.width()) * 4;
  const auto bytes =
      static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(size.height());
  if (buffer_.size() < bytes) buffer_.resize(bytes, 0);
  if (image_.size() != size || image_.constBits() != buffer_.data()) {
    image_ = QImage(buffer_.data(), size.width(), size.height(), bytesPerLine,
                    QImage::Format_ARGB32_Premultiplied);
  }
  if (clear) std::memset(buffer_.data(), 0, bytes);
  return image_;
}

void Scratch::clear(const QRect& rect) {
  const QRect r = rect & image_.rect();
  if (r.isEmpty()) return;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memset(image_.scanLine(y) + static_cast<std::size_t>(r.left()) * 4, 0,
                static_cast<std::size_t>(r.width()) * 4);
  }
}

}  // namespace qv::fx::paint
