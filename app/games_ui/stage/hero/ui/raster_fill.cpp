#include "games_ui/stage/hero/ui/raster_fill.h"

#include <QImage>
#include <QPaintEngine>
#include <QRegion>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ui/round_stroke.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/hero/ui/engine_clip.h"
#include "games_ui/stage/paint/flatten_cubic.h"

namespace qv::stage {

namespace {

thread_local bool fillEnabled = true;

// The raster engine's grid: points on 1/64 pixel, cells on 1/256.
constexpr int kPixelBits = 8;
constexpr std::int64_t kOnePixel = 1 << kPixelBits;

// Qt's division for the cell walk: the quotient rounded down and a
// remainder that is never negative.
inline void divMod(std::int64_t dividend, std::int64_t divisor, std::int64_t& q, std::int64_t& r) {
  q = dividend / divisor;
  r = dividend % divisor;
  if (r < 0) {
    --q;
    r += divisor;
  }
}

// The stroker's outline, its curves flattened as the engine's outline
// mapper flattens them, in logical coordinates; each contour closes back to
// its start when it is rasterised.
struct Flat final : ui::OutlineSink {
  std::vector<QPointF> points;
  std::vector<int> starts;
  double threshold = 0.25;

  void begin(double curveThreshold) {
    points.clear();
    starts.clear();
    threshold = curveThreshold;
  }

  void moveTo(QPointF p) override {
    starts.push_back(static_cast<int>(points.size()));
    points.push_back(p);
  }
  void lineTo(QPointF p) override { points.push_back(p); }
  void cubicTo(QPointF c1, QPointF c2, QPointF end) override {
    flattenCubic(points.back(), c1, c2, end, threshold, [this](QPointF p) { points.push_back(p); });
  }
};

struct Cell {
  std::int64_t area;
  std::int64_t cover;
};

// The cells of an outline over its bounding box, walked as the engine's
// grey rasteriser walks them: every edge adds cover and area to the cells
// it crosses, in the same integer steps.
class Cells {
 public:
  // Box in whole pixels: columns x0..x0 + w - 1, rows y0..y0 + h - 1; the
  // first column gathers what lies left of it.
  void begin(int x0, int y0, int w, int h) {
    x0_ = x0, y0_ = y0, w_ = w, h_ = h;
    const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (cells_.size() < n) cells_.resize(n, Cell{0, 0});
    words_ = (w + 63) / 64;
    const auto bits = static_cast<std::size_t>(words_) * static_cast<std::size_t>(h);
    if (touched_.size() < bits) touched_.resize(bits, 0);
    lo_.assign(static_cast<std::size_t>(h), w);
    hi_.assign(static_cast<std::size_t>(h), -1);
  }

  void moveTo(std::int64_t x, std::int64_t y) {
    setCell(x >> kPixelBits, y >> kPixelBits);
    x_ = x, y_ = y;
  }

  [[gnu::always_inline]] void lineTo(std::int64_t toX, std::int64_t toY) {
    const std::int64_t ey1 = y_ >> kPixelBits, ey2 = toY >> kPixelBits;
    const std::int64_t fy1 = y_ & (kOnePixel - 1), fy2 = toY & (kOnePixel - 1);
    if (ey1 == ey2) {
      scanline(ey1, x_, fy1, toX, fy2);
    } else {
      std::int64_t dx = toX - x_, dy = toY - y_;
      std::int64_t p, first, incr;
      if (dy > 0) {
        p = (kOnePixel - fy1) * dx;
        first = kOnePixel;
        incr = 1;
      } else {
        p = fy1 * dx;
        first = 0;
        incr = -1;
        dy = -dy;
      }
      std::int64_t delta, mod;
      divMod(p, dy, delta, mod);
      std::int64_t x = x_ + delta;
      scanline(ey1, x_, fy1, x, first);
      std::int64_t ey = ey1 + incr;
      setCell(x >> kPixelBits, ey);
      if (ey != ey2) {
        std::int64_t lift, rem;
        divMod(kOnePixel * dx, dy, lift, rem);
        do {
          delta = lift;
          mod += rem;
          if (mod >= dy) {
            mod -= dy;
            ++delta;
          }
          const std::int64_t x2 = x + delta;
          scanline(ey, x, kOnePixel - first, x2, first);
          x = x2;
          ey += incr;
          setCell(x >> kPixelBits, ey);
        } while (ey != ey2);
      }
      scanline(ey, x, kOnePixel - first, toX, fy2);
    }
    x_ = toX, y_ = toY;
  }

  // Each row's coverage from its cells, as the engine's sweep reads them
  // (non-zero winding or odd-even), handed on as runs of one coverage,
  // `span(x, y, length, coverage)`: a touched cell is a run of one, the
  // columns between touched cells take the cover gathered so far. The
  // cells are left cleared.
  template <class Span>
  void sweep(bool oddEven, Span&& span) {
    for (int row = 0; row < h_; ++row) {
      const int lo = lo_[static_cast<std::size_t>(row)], hi = hi_[static_cast<std::size_t>(row)];
      if (lo > hi) continue;
      Cell* const line = cells_.data() + static_cast<std::size_t>(row) * w_;
      std::uint64_t* const words = touched_.data() + static_cast<std::size_t>(row) * words_;
      std::int64_t cover = 0;
      const int y = y0_ + row;
      int next = lo;  // the first column not yet handed on
      for (int word = lo >> 6; word <= hi >> 6; ++word) {
        std::uint64_t bits = words[word];
        words[word] = 0;
        while (bits != 0) {
          const int c = word * 64 + std::countr_zero(bits);
          bits &= bits - 1;
          if (c > next && cover != 0) {
            const int coverage = coverageOf(cover * (kOnePixel * 2), oddEven);
            if (coverage > 0) span(x0_ + next, y, c - next, coverage);
          }
          cover += line[c].cover;
          const int coverage = coverageOf(cover * (kOnePixel * 2) - line[c].area, oddEven);
          line[c] = {0, 0};
          if (coverage > 0 && c > 0) span(x0_ + c, y, 1, coverage);
          next = c + 1;
        }
      }
      if (cover != 0 && next < w_) {
        const int coverage = coverageOf(cover * (kOnePixel * 2), oddEven);
        if (coverage > 0) span(x0_ + next, y, w_ - next, coverage);
      }
    }
  }

 private:
  static int coverageOf(std::int64_t area, bool oddEven) {
    int coverage = static_cast<int>(area >> (kPixelBits * 2 + 1 - 8));
    if (coverage < 0) coverage = -coverage;
    if (oddEven) {
      coverage &= 511;
      if (coverage > 256) return 512 - coverage;
      return coverage == 256 ? 255 : coverage;
    }
    return std::min(coverage, 255);
  }

  // As the engine clips to the image: a cell left of the box goes to its
  // first column (the one left of the image's part, never laid itself), one
  // right of it or above or below is dropped.
  void setCell(std::int64_t ex, std::int64_t ey) {
    std::int64_t cx = ex - x0_;
    const std::int64_t cy = ey - y0_;
    if (cy < 0 || cx >= w_ || cy >= h_) {
      cell_ = nullptr;
      return;
    }
    if (cx < 0) cx = 0;
    const auto row = static_cast<std::size_t>(cy);
    lo_[row] = std::min(lo_[row], static_cast<int>(cx));
    hi_[row] = std::max(hi_[row], static_cast<int>(cx));
    touched_[row * static_cast<std::size_t>(words_) + static_cast<std::size_t>(cx >> 6)] |=
        std::uint64_t{1} << (cx & 63);
    cell_ = cells_.data() + row * static_cast<std::size_t>(w_) + static_cast<std::size_t>(cx);
  }

  void add(std::int64_t area, std::int64_t cover) {
    if (cell_ != nullptr) {
      cell_->area += area;
      cell_->cover += cover;
    }
  }

  // A piece of an edge within row `ey`, from (x1, y1) to (x2, y2), its y
  // in 1/256 of the row.
  [[gnu::always_inline]] void scanline(std::int64_t ey, std::int64_t x1, std::int64_t y1,
                                       std::int64_t x2, std::int64_t y2) {
    std::int64_t ex1 = x1 >> kPixelBits;
    const std::int64_t ex2 = x2 >> kPixelBits;
    if (y1 == y2) {
      setCell(ex2, ey);
      return;
    }
    std::int64_t fx1 = x1 & (kOnePixel - 1);
    const std::int64_t fx2 = x2 & (kOnePixel - 1);
    if (ex1 != ex2) {
      std::int64_t dx = x2 - x1;
      const std::int64_t dy = y2 - y1;
      std::int64_t p, first, incr;
      if (dx > 0) {
        p = (kOnePixel - fx1) * dy;
        first = kOnePixel;
        incr = 1;
      } else {
        p = fx1 * dy;
        first = 0;
        incr = -1;
        dx = -dx;
      }
      std::int64_t delta, mod;
      divMod(p, dx, delta, mod);
      add((fx1 + first) * delta, delta);
      y1 += delta;
      ex1 += incr;
      setCell(ex1, ey);
      if (ex1 != ex2) {
        std::int64_t lift, rem;
        divMod(kOnePixel * dy, dx, lift, rem);
        do {
          delta = lift;
          mod += rem;
          if (mod >= dx) {
            mod -= dx;
            ++delta;
          }
          add(kOnePixel * delta, delta);
          y1 += delta;
          ex1 += incr;
          setCell(ex1, ey);
        } while (ex1 != ex2);
      }
      fx1 = kOnePixel - first;
    }
    const std::int64_t dy = y2 - y1;
    add((fx1 + fx2) * dy, dy);
  }

  std::vector<Cell> cells_;
  std::vector<int> lo_, hi_;            // per row, the columns with cells
  std::vector<std::uint64_t> touched_;  // per row, a bit for each column with a cell
  int words_ = 0;
  Cell* cell_ = nullptr;
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  std::int64_t x_ = 0, y_ = 0;
};

// Outlines larger than this are left to Qt (the cells cover their box).
constexpr int kMaxSide = 512;

struct Scratch {
  Flat flat;
  Cells cells;
  std::vector<std::int64_t> grid;  // the flat outline on 1/64 pixel, x then y
  std::array<quint32, 256> source{};
  std::array<quint32, 256> rest{};
  std::array<quint32, 256> stamps{};  // the fill each coverage was worked out for
  quint32 stamp = 0;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The painter's state when it is one the fills reproduce: the image and
// the device transform (a uniform scale and a translation).
struct Target {
  QImage* image;
  QTransform t;
};

std::optional<Target> targetOf(const QPainter& painter) {
  if (!fillEnabled || !painter.testRenderHint(QPainter::Antialiasing) ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return std::nullopt;
  }
  // The engine, device, opacity and transform the span loops take.
  if (!ui::SpanCanvas::of(painter)) return std::nullopt;
  return Target{static_cast<QImage*>(painter.paintEngine()->paintDevice()),
                painter.deviceTransform()};
}

// `length` pixels from (x, y) at one coverage, as the engine's solid span
// blend lays them: the source and what is left beneath at each coverage
// worked out as pixels first take it (stamped per fill rather than cleared).
inline void blendAt(Scratch& s, uchar* bits, qsizetype stride, quint32 src, int x, int y,
                    int length, int coverage) {
  const auto c = static_cast<std::size_t>(coverage);
  if (s.stamps[c] != s.stamp) {
    const quint32 v = coverage == 255 ? src : ui::pixel::byteMul(src, c);
    s.source[c] = v;
    s.rest[c] = 255 - (v >> 24);
    s.stamps[c] = s.stamp;
  }
  const quint32 v = s.source[c], rest = s.rest[c];
  auto* px = reinterpret_cast<quint32*>(bits + y * stride) + x;
  for (int i = 0; i < length; ++i) px[i] = v + ui::pixel::byteMul(px[i], rest);
}

// The flat outline in `s.flat` filled as the engine fills it: points put on
// its grid, cells walked, coverage blended as it blends a solid colour's
// spans, within its clip.
bool rasterise(const QPainter& painter, const Target& target, Scratch& s, bool oddEven,
               const QColor& colour, bool acrossEdges) {
  const Flat& flat = s.flat;
  if (flat.points.empty()) return true;
  const QTransform& t = target.t;
  const double scale = t.m11();
  s.grid.resize(flat.points.size() * 2);
  std::int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (std::size_t i = 0; i < flat.points.size(); ++i) {
    const QPointF& p = flat.points[i];
    const std::int64_t x = qRound((scale * p.x() + t.dx()) * 64);
    const std::int64_t y = qRound((scale * p.y() + t.dy()) * 64);
    s.grid[2 * i] = x;
    s.grid[2 * i + 1] = y;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  const QImage& image = *target.image;
  const int x0 = static_cast<int>(minX >> 6), y0 = static_cast<int>(minY >> 6);
  const int x1 = static_cast<int>((maxX + 63) >> 6), y1 = static_cast<int>((maxY + 63) >> 6);
  if (x1 - x0 > kMaxSide || y1 - y0 > kMaxSide) return false;
  if (!acrossEdges && (x0 < 1 || y0 < 1 || x1 >= image.width() || y1 >= image.height())) {
    return false;
  }
  // The part within the image, as the engine's rasteriser cuts its box.
  const int minX0 = std::max(x0, 0), minY0 = std::max(y0, 0);
  const int maxX1 = std::min(x1, image.width()), maxY1 = std::min(y1, image.height());
  if (maxX1 <= minX0 || maxY1 <= minY0) return true;
  QRegion clip;
  bool wholeImage = false;
  if (!engineClip(painter, image, clip, wholeImage)) return false;

  Cells& cells = s.cells;
  cells.begin(minX0 - 1, minY0, maxX1 - minX0 + 1, maxY1 - minY0);
  const std::size_t n = flat.points.size();
  const std::int64_t* const g = s.grid.data();
  for (std::size_t c = 0; c < flat.starts.size(); ++c) {
    const auto from = static_cast<std::size_t>(flat.starts[c]);
    const std::size_t to =
        c + 1 < flat.starts.size() ? static_cast<std::size_t>(flat.starts[c + 1]) : n;
    // On the cells' grid of 1/256 pixel.
    cells.moveTo(g[2 * from] * 4, g[2 * from + 1] * 4);
    for (std::size_t i = from + 1; i < to; ++i) cells.lineTo(g[2 * i] * 4, g[2 * i + 1] * 4);
    cells.lineTo(g[2 * from] * 4, g[2 * from + 1] * 4);
  }

  const quint32 src = qPremultiply(colour.rgba64()).toArgb32();
  if (++s.stamp == 0) {
    s.stamps.fill(0);
    s.stamp = 1;
  }
  uchar* const bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  const QRect box(minX0, minY0, maxX1 - minX0, maxY1 - minY0);
  const QRect bounds = wholeImage ? image.rect() : clip.boundingRect();
  const bool one = wholeImage || clip.rectCount() == 1;
  const bool inside = one && bounds.contains(box);
  const int left = bounds.left(), right = bounds.right(), top = bounds.top();
  const int bottom = bounds.bottom();
  // Runs this long or longer are laid eight pixels at a time.
  constexpr int kRowRun = 8;
  cells.sweep(oddEven, [&](int x, int y, int length, int coverage) {
    if (!inside) {
      if (y < top || y > bottom) return;
      if (!one) {
        for (int i = 0; i < length; ++i) {
          if (clip.contains(QPoint(x + i, y))) blendAt(s, bits, stride, src, x + i, y, 1, coverage);
        }
        return;
      }
      const int from = std::max(x, left), to = std::min(x + length - 1, right);
      if (from > to) return;
      x = from, length = to - from + 1;
    }
    if (length >= kRowRun) {
      ui::pixel::overRow(reinterpret_cast<quint32*>(bits + y * stride) + x, length,
                         coverage == 255 ? src : ui::pixel::byteMul(src, coverage));
      return;
    }
    blendAt(s, bits, stride, src, x, y, length, coverage);
  });
  return true;
}

}  // namespace

void RasterFill::setEnabled(bool enabled) noexcept {
  fillEnabled = enabled;
}

bool RasterFill::line(QPainter& painter, const QLineF& line, const QColor& colour, double width) {
  const auto target = targetOf(painter);
  if (!target || width * target->t.m11() <= 1 || line.p1() == line.p2()) return false;
  Scratch& s = scratch();
  Flat& flat = s.flat;
  flat.begin(0.25 / target->t.m11());
  ui::RoundStroke stroke(flat);
  const QPointF ends[2] = {line.p1(), line.p2()};
  if (!stroke.polyline(ends, 2, width)) return false;
  // The stroker's outline is filled winding.
  return rasterise(painter, *target, s, false, colour, false);
}

bool RasterFill::path(QPainter& painter, const QPainterPath& path, const QColor& colour,
                      bool acrossEdges) {
  const auto target = targetOf(painter);
  if (!target) return false;
  Scratch& s = scratch();
  Flat& flat = s.flat;
  flat.begin(0.25 / target->t.m11());
  const int count = path.elementCount();
  for (int i = 0; i < count; ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        if (i + 1 < count) flat.moveTo(e);
        break;
      case QPainterPath::LineToElement:
        flat.lineTo(e);
        break;
      case QPainterPath::CurveToElement:
        if (i + 2 >= count) return false;
        flat.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
        i += 2;
        break;
      case QPainterPath::CurveToDataElement:
        return false;
    }
  }
  return rasterise(painter, *target, s, path.fillRule() == Qt::OddEvenFill, colour, acrossEdges);
}

bool RasterFill::stroke(QPainter& painter, const QPainterPath& path, const QColor& colour,
                        double width) {
  const auto target = targetOf(painter);
  if (!target || width * target->t.m11() <= 1) return false;
  Scratch& s = scratch();
  Flat& flat = s.flat;
  flat.begin(0.25 / target->t.m11());
  ui::RoundStroke stroke(flat);
  const int count = path.elementCount();
  for (int first = 0; first < count;) {
    if (path.elementAt(first).type != QPainterPath::MoveToElement) return false;
    int end = first + 1;
    while (end < count && path.elementAt(end).type != QPainterPath::MoveToElement) ++end;
    stroke.elements(path, first, end, width);
    first = end;
  }
  // The stroker's outline is filled winding.
  return rasterise(painter, *target, s, false, colour, false);
}

bool RasterFill::disc(QPainter& painter, QPointF centre, double radius, const QColor& colour,
                      bool acrossEdges) {
  const auto target = targetOf(painter);
  if (!target) return false;
  Scratch& s = scratch();
  Flat& flat = s.flat;
  flat.begin(0.25 / target->t.m11());
  // The four quarter cubics QPainterPath::addEllipse puts round its
  // bounding rectangle, counter-clockwise from the right, point for point.
  constexpr double kKappa = 0.5522847498;
  const double x = centre.x() - radius, y = centre.y() - radius, w = 2 * radius, h = 2 * radius;
  const double w2 = w / 2, h2 = h / 2, w2k = w2 * kKappa, h2k = h2 * kKappa;
  flat.moveTo({x + w, y + h2});
  flat.cubicTo({x + w, y + h2 + h2k}, {x + w2 + w2k, y + h}, {x + w2, y + h});
  flat.cubicTo({x + w2 - w2k, y + h}, {x, y + h2 + h2k}, {x, y + h2});
  flat.cubicTo({x, y + h2 - h2k}, {x + w2 - w2k, y}, {x + w2, y});
  flat.cubicTo({x + w2 + w2k, y}, {x + w, y + h2 - h2k}, {x + w, y + h2});
  return rasterise(painter, *target, s, true, colour, acrossEdges);
}

}  // namespace qv::stage
