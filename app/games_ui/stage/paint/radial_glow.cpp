#include "games_ui/stage/paint/radial_glow.h"

#include <QImage>
#include <QPaintEngine>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/kept_pictures.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qv::stage {

namespace {

// Qt's gradient colour table has this many entries; a pixel at distance d
// takes entry int(d / radius * (kTable - 1) + 0.5), the last beyond.
constexpr int kTable = 1024;

int walks = 0;

QGradientStops glowStops(const QColor& colour) {
  QColor rim = colour;
  rim.setAlphaF(0);
  return {{0.0, colour}, {1.0, rim}};
}

// A gradient's colours as distinct runs of Qt's table: colour[k] from
// distance from[k] on (in units of the radius), from[0] == 0, and colour
// .back() beyond 1. Read from Qt's own drawing of the gradient along a row,
// where pixel x sits at distance x of a radius of kTable - 1 pixels.
struct Rings {
  QGradientStops stops;
  std::vector<double> from;
  std::vector<QRgb> colour;
};

const Rings& ringsOf(const QGradientStops& stops) {
  thread_local std::array<Rings, 4> kept{};
  thread_local int next = 0;
  for (const Rings& rings : kept)
    if (!rings.from.empty() && rings.stops == stops) return rings;
  Rings& rings = kept[static_cast<std::size_t>(next)];
  next = (next + 1) % static_cast<int>(kept.size());
  rings.stops = stops;
  QImage row(kTable + 1, 1, QImage::Format_ARGB32_Premultiplied);
  row.fill(Qt::transparent);
  {
    QPainter p(&row);
    QRadialGradient gradient(QPointF(0.5, 0.5), kTable - 1);
    gradient.setStops(stops);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRectF(0, 0, kTable + 1, 1), gradient);
  }
  const auto* table = reinterpret_cast<const QRgb*>(row.constScanLine(0));
  rings.from.assign(1, 0.0);
  rings.colour.assign(1, table[0]);
  for (int j = 1; j <= kTable; ++j) {
    if (table[j] == rings.colour.back()) continue;
    // Entry j from distance (j - 0.5) / (kTable - 1) of the radius on.
    rings.from.push_back((j - 0.5) / (kTable - 1));
    rings.colour.push_back(table[j]);
  }
  return rings;
}

// Qt's source-over of a premultiplied pixel: s + d × (255 − alpha(s)) / 255,
// rounded as Qt rounds.
inline QRgb over(QRgb s, QRgb d) {
  const std::uint32_t a = 255 - qAlpha(s);
  std::uint64_t t = ((std::uint64_t(d) | (std::uint64_t(d) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return s + (std::uint32_t(t) | std::uint32_t(t >> 24));
}

// Lays `s` over pixels [from, to) of a row, within [x0, x1). The pixels
// under a gradient mostly repeat along a row, so one blend serves each run
// of equal pixels, found four at a time.
void blendRun(QRgb* line, int from, int to, int x0, int x1, QRgb s) {
  from = std::max(from, x0);
  to = std::min(to, x1);
  if (from >= to || s == 0) return;
  QRgb* p = line + from;
  QRgb* const end = line + to;
  while (p < end) {
    const QRgb d = *p;
    const QRgb out = over(s, d);
    *p++ = out;
#ifdef __SSE2__
    const __m128i same = _mm_set1_epi32(static_cast<int>(d));
    const __m128i laid = _mm_set1_epi32(static_cast<int>(out));
    while (end - p >= 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(four, same)) != 0xffff) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), laid);
      p += 4;
    }
#endif
    while (p < end && *p == d) *p++ = out;
  }
}

// Writes `v` on pixels [from, to) of a row, within [x0, x1).
void fillRun(QRgb* line, int from, int to, int x0, int x1, QRgb v) {
  from = std::max(from, x0);
  to = std::min(to, x1);
  const int n = to - from;
  if (n <= 0) return;
  QRgb* p = line + from;
#ifdef __SSE2__
  // The walk writes every pixel of a frame, mostly in short runs: four at
  // a time, the last four overlapping what came before.
  if (n >= 4) {
    const __m128i four = _mm_set1_epi32(static_cast<int>(v));
    for (int i = 0; i + 4 < n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), four);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 4), four);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) p[i] = v;
}

// floor and ceil of values well inside int's range, without a call.
inline int floorOf(double v) {
  const int i = static_cast<int>(v);
  return i > v ? i - 1 : i;
}
inline int ceilOf(double v) {
  const int i = static_cast<int>(v);
  return i < v ? i + 1 : i;
}

// The image a painter draws into when the loop can stand in for Qt, with
// the device transform; nullptr otherwise.
QImage* walkable(QPainter& canvas, QTransform& t) {
  const QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = canvas.device();
  t = canvas.deviceTransform();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || t.type() > QTransform::TxScale || t.m11() <= 0 ||
      t.m11() != t.m22() || canvas.hasClipping() || canvas.opacity() != 1 ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver)
    return nullptr;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied &&
      image->format() != QImage::Format_RGB32)
    return nullptr;
  return image;
}

// Walks the gradient over the pixels [x0, x1) × [y0, y1) of `image`: only
// within the outer circle when `disc`, else the last colour beyond it too.
// With `under`, each row y is first taken to hold the colour under[y]
// throughout (whatever it held): every pixel is written once, the
// gradient's colour over that.
void walk(const QImage& image, const Rings& rings, QPointF c, double r, QRect area, bool disc,
          const QRgb* under = nullptr) {
  ++walks;
  const int count = static_cast<int>(rings.from.size());
  const int x0 = area.left(), x1 = area.left() + area.width();
  // The painter draws into the image's pixels: so does this.
  auto* bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  int y0 = area.top(), y1 = area.top() + area.height();
  if (disc) {
    y0 = std::max(y0, floorOf(c.y() - r - 1));
    y1 = std::min(y1, ceilOf(c.y() + r + 1));
  }
  // Over a row's colour, each ring's colour laid on it (made again when
  // the colour beneath changes, every few rows).
  thread_local std::vector<QRgb> laid;
  QRgb laidOn = 0;
  if (under != nullptr) laid.clear();
  for (int y = y0; y < y1; ++y) {
    const double dy = y + 0.5 - c.y();
    const double dy2 = dy * dy;
    auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
    if (under != nullptr && (laid.empty() || laidOn != under[y])) {
      laidOn = under[y];
      laid.resize(rings.colour.size());
      for (std::size_t j = 0; j < laid.size(); ++j) laid[j] = over(rings.colour[j], laidOn);
    }
    // Ring k's colour over pixels [from, to).
    const auto lay = [&](int from, int to, int k) {
      if (under != nullptr) {
        fillRun(line, from, to, x0, x1, laid[static_cast<std::size_t>(k)]);
      } else {
        blendRun(line, from, to, x0, x1, rings.colour[static_cast<std::size_t>(k)]);
      }
    };
    // Ring k holds the pixels whose centres lie from from[k] to from[k+1]
    // of the radius: those inside the circle of from[k+1] and not inside
    // that of from[k]. Inside a circle of half-chord h on this row are the
    // pixels from floor(cx - 0.5 - h) + 1 to ceil(cx - 0.5 + h). The rings
    // the row reaches are those whose outer circle passes beyond it.
    int k =
        static_cast<int>(std::upper_bound(rings.from.begin(), rings.from.end(), std::abs(dy) / r) -
                         rings.from.begin()) -
        1;
    bool inner = false;
    int left = 0, right = 0;
    for (k = std::max(k, 0); k + 1 < count; ++k) {
      const double rim = rings.from[static_cast<std::size_t>(k) + 1] * r;
      const double h2 = rim * rim - dy2;
      if (h2 <= 0) continue;
      const double h = std::sqrt(h2);
      const int lo = floorOf(c.x() - 0.5 - h) + 1;
      const int hi = ceilOf(c.x() - 0.5 + h);
      if (lo >= hi) continue;
      if (!inner) {
        lay(lo, hi, k);
      } else {
        lay(lo, left, k);
        lay(right, hi, k);
      }
      inner = true;
      left = lo;
      right = hi;
    }
    if (disc) continue;
    if (!inner) {
      lay(x0, x1, count - 1);
    } else {
      lay(x0, left, count - 1);
      lay(right, x1, count - 1);
    }
  }
}

// Far-off or vast shapes (beyond int pixel maths) are left to Qt.
bool withinReach(QPointF c, double r) {
  return std::abs(c.x()) < 1e6 && std::abs(c.y()) < 1e6 && r < 1e6;
}

// A gradient filled again and again with the same rect, centre, radius and
// stops (a vignette that does not move) is walked once onto a transparent
// layer and laid from there: the walk's colours over transparent are the
// colours themselves, so laying them source-over gives the walk's pixels,
// and the layer's empty middle is skipped.
struct KeptGradient {
  QRect pixels;
  QPointF centre;
  double radius = 0;
  QGradientStops stops;
  QImage layer;
  qv::ui::TouchedRows shown;

  bool same(QRect p, QPointF c, double r, const QGradientStops& s) const {
    return pixels == p && centre == c && radius == r && stops == s;
  }
};

// Lays the gradient from a kept layer when it came before; false when it
// is new (the caller walks it onto the canvas) or the canvas is not one the
// span loops take.
bool layKept(const QPainter& canvas, const Rings& rings, QPointF c, double r, QRect pixels,
             const QGradientStops& stops) {
  const auto spans = qv::ui::SpanCanvas::of(canvas);
  const QTransform t = canvas.deviceTransform();
  if (!spans || !spans->aligned(t.m11())) return false;
  thread_local KeptGradient kept;
  if (!kept.same(pixels, c, r, stops)) {
    // Seen once: kept from its second fill on.
    kept = KeptGradient{pixels, c, r, stops, {}, {}};
    return false;
  }
  if (kept.layer.isNull()) {
    kept.layer = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    kept.layer.fill(Qt::transparent);
    walk(kept.layer, rings, c - QPointF(pixels.topLeft()), r, kept.layer.rect(), false);
    kept.shown.markShown(kept.layer);
  } else {
    ++walks;
  }
  // The span canvas adds the painter's own translation.
  spans->composite(kept.layer, kept.shown,
                   pixels.topLeft() - QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy())));
  return true;
}

// The colour of each row of Qt's picture of a wash over a whole image, kept
// while the wash, the transform and the image's size stay; empty when the
// picture is not opaque and the same along every row.
const std::vector<QRgb>& washRows(const QPainter& canvas, const QImage& image, const QRectF& rect,
                                  const QLinearGradient& wash) {
  const QTransform t = canvas.deviceTransform();
  PictureKey key;
  key.add(std::uint64_t(image.width()) << 32 | unsigned(image.height()))
      .add(t.m11())
      .add(t.dx())
      .add(t.dy())
      .add(rect)
      .add(wash.start().x())
      .add(wash.start().y())
      .add(wash.finalStop().x())
      .add(wash.finalStop().y())
      .add(std::uint64_t(wash.spread()) << 8 | std::uint64_t(wash.coordinateMode()))
      .add(std::uint64_t(canvas.renderHints()));
  for (const auto& [at, colour] : wash.stops()) key.add(at).add(std::uint64_t(colour.rgba64()));
  thread_local std::uint64_t keptKey = 0;
  thread_local std::vector<QRgb> rows;
  if (keptKey == key.value() && keptKey != 0) return rows;
  keptKey = key.value();
  rows.clear();
  QImage picture(image.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    p.setRenderHints(canvas.renderHints());
    p.setTransform(t);
    p.fillRect(rect, wash);
  }
  rows.reserve(static_cast<std::size_t>(picture.height()));
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    if (qAlpha(row[0]) != 255 ||
        std::any_of(row, row + picture.width(), [&](QRgb v) { return v != row[0]; })) {
      rows.clear();
      break;
    }
    rows.push_back(row[0]);
  }
  return rows;
}

}  // namespace

int radialGlowWalks() noexcept {
  return walks;
}

void fillRadialGlow(QPainter& canvas, const QPointF& centre, double radius, const QColor& colour) {
  if (radius <= 0 || colour.alpha() == 0) return;
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  if (image == nullptr || !withinReach(c, r)) {
    QRadialGradient glow(centre, radius);
    glow.setStops(glowStops(colour));
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(glow);
    canvas.drawEllipse(centre, radius, radius);
    canvas.restore();
    return;
  }
  walk(*image, ringsOf(glowStops(colour)), c, r, image->rect(), true);
}

void fillRadialGradient(QPainter& canvas, const QRectF& rect, const QPointF& centre, double radius,
                        const QGradientStops& stops) {
  if (radius <= 0 || stops.isEmpty()) return;
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  const QRectF device = t.mapRect(rect);
  const QRect pixels = device.toAlignedRect();
  const bool whole = std::abs(device.left() - pixels.left()) < 1e-9 &&
                     std::abs(device.top() - pixels.top()) < 1e-9 &&
                     std::abs(device.right() - (pixels.left() + pixels.width())) < 1e-9 &&
                     std::abs(device.bottom() - (pixels.top() + pixels.height())) < 1e-9;
  if (image == nullptr || !withinReach(c, r) || !whole || !withinReach(device.center(), 0)) {
    QRadialGradient gradient(centre, radius);
    gradient.setStops(stops);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(rect, gradient);
    canvas.restore();
    return;
  }
  const Rings& rings = ringsOf(stops);
  const QRect area = pixels & image->rect();
  if (!layKept(canvas, rings, c, r, area, stops)) walk(*image, rings, c, r, area, false);
}

void fillWashAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                     const QPointF& centre, double radius, const QColor& colour) {
  QTransform t;
  const QImage* image = walkable(canvas, t);
  const QPointF c = t.map(centre);
  const double r = radius * t.m11();
  const QPaintEngine* engine = canvas.paintEngine();
  if (image != nullptr && radius > 0 && colour.alpha() != 0 && withinReach(c, r) &&
      qv::ui::SpanCanvas::of(canvas) && engine->systemClip().isEmpty()) {
    const std::vector<QRgb>& rows = washRows(canvas, *image, rect, wash);
    if (!rows.empty()) {
      walk(*image, ringsOf(glowStops(colour)), c, r, image->rect(), false, rows.data());
      return;
    }
  }
  canvas.fillRect(rect, wash);
  fillRadialGlow(canvas, centre, radius, colour);
}

}  // namespace qv::stage
