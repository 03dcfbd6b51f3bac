/*
 * Draws folded paper: a clipped card outline with its facets, a spinning shard, a crane, and a
 * backdrop of slowly breathing triangles. The backdrop painter rebuilds its mesh when size,
 * quality or seed changes, steps the ambient drive, then lays paper, mesh, crane and vignette in
 * that order. On a plain raster image the mesh turns its triangles into runs of pixels and blends
 * them by hand, keeping the last frame so that just the changed facets are redone. Anywhere else
 * it falls back to ordinary painter calls. Both ways share one alpha per facet, so colours are set
 * before either draws.
 */
#include "games_ui/stage/packs/hooks/origami_art.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ui/paint_pool.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;
// The cosine and the sine of 45°: (kDiagonal, kDiagonal) is a step of length one, right and down.
constexpr double kDiagonal = 0.70710678;

// Leaves the painter without a pen and with the triangle's brush, so callers wrap it in save and
// restore.
void fillTriangle(QPainter& canvas, QPointF a, QPointF b, QPointF c, const QColor& colour) {
  const QPointF points[3] = {a, b, c};
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(colour);
  canvas.drawPolygon(points, 3, Qt::WindingFill);
}

// The crane fold table: three corners in crane units and the share of ink.
struct Fold {
  double x[3], y[3];
  double shade;
};
// Corners span x from 1 to 11 and y from -2 to 7. The order is the paint order, and with a
// translucent colour any overlap shows darker.
constexpr Fold kCrane[8] = {
    {{3, 6, 6}, {4, 1, 7}, 0.0},   {{6, 9, 6}, {1, 4, 7}, 0.22},  {{3, 1, 3}, {4, 2, 2}, 0.1},
    {{9, 11, 9}, {4, 2, 2}, 0.16}, {{6, 9, 9}, {1, -2, 1}, 0.06}, {{6, 3, 3}, {1, -2, 1}, 0.2},
    {{3, 6, 6}, {4, 7, 4}, 0.3},   {{9, 6, 6}, {4, 7, 4}, 0.12},
};

}  // namespace

// Cuts the top-left and bottom-right corners at 45° and leaves the other two sharp. For a 100 by
// 60 rect at the origin and c = 10 the points run (10,0), (100,0), (100,50), (90,60), (0,60),
// (0,10).
QPainterPath origamiPath(const QRectF& rect, double c) {
  const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  QPainterPath p = windingPath();
  p.moveTo(l + c, t);
  p.lineTo(r, t);
  p.lineTo(r, b - c);
  p.lineTo(r - c, b);
  p.lineTo(l, b);
  p.lineTo(l, t + c);
  p.closeSubpath();
  return p;
}

// Lays three translucent layers over a card already filled by the caller: sheen, fold and crease,
// with `k` scaling their alphas together. Boxes under 12 in either direction get none of them.
void paintOrigamiFacets(QPainter& canvas, const QPainterPath& path, const LiquidLook& look,
                        double k) {
  const QRectF box = path.boundingRect();
  const double bw = box.width(), bh = box.height();
  if (bw < 12 || bh < 12) return;
  const Argb tone = lerpArgb(look.rimColor, kOrigamiInk, 0.5);
  const double left = box.left(), top = box.top(), right = box.right();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setPen(Qt::NoPen);

  // The sheen from the top-left corner.
  QLinearGradient sheen(QPointF(left, top),
                        QPointF(left, top) + bw * kDiagonal * QPointF(kDiagonal, kDiagonal));
  // The gradient ends half the box's width right and down of the corner, since 0.7071 squared is
  // 0.5: a box 100 wide fades out at (+50, +50) and stays transparent beyond.
  sheen.setColorAt(0, qcolor(kWhite, 0.22 * k));
  sheen.setColorAt(1, QColor::fromRgba(0x00FFFFFF));
  canvas.setBrush(sheen);
  canvas.drawPath(path);

  // The fold: everything below the 45° line down-left from the top-right.
  const double a = bw + bh;
  // A triangle whose long side passes through the box's top-right corner. Reaching out by width
  // plus height puts its other sides beyond the box, so the long side alone cuts the shape: a 100
  // by 40 card is shaded from 40 left of its bottom-right corner.
  QPainterPath below = windingPath();
  below.moveTo(right + a, top - a);
  below.lineTo(right - a, top + a);
  below.lineTo(right + a, top + a);
  below.closeSubpath();
  QLinearGradient fold(QPointF(right, top),
                       QPointF(right, top) + (bh * kDiagonal + 6) * QPointF(kDiagonal, kDiagonal));
  // The shading runs at right angles to the crease and ends 6 past the bottom-right corner. With a
  // height of 40 that corner lies 28.3 along a run of 34.3, so the tint is still fading there.
  fold.setColorAt(0, qcolor(tone, 0.13 * k));
  fold.setColorAt(1, qcolor(tone, 0.05 * k));
  canvas.setBrush(fold);
  canvas.drawPath(path.intersected(below));

  // The crease along the fold, inside the shape.
  canvas.setClipPath(path, Qt::IntersectClip);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(qcolor(tone, 0.42 * k), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  // Both ends lie well outside the shape and the clip trims them. The clip intersects the caller's
  // own, and the restore below removes it again.
  canvas.drawLine(QPointF(right + a, top - a), QPointF(right - a, top + a));
  canvas.restore();
}

// Paints the lower-left half of a square of side 2r, folded from its corner to its centre, with
// the second triangle darker. `angle` and `flip` are in radians.
void paintOrigamiShard(QPainter& canvas, const QPointF& centre, Argb colour, double r, double angle,
                       double flip, double alpha) {
  // Written as a negation so that a NaN alpha is turned away as well.
  if (!(alpha > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.translate(centre);
  canvas.rotate(angle * 180 / kPi);
  // The squeeze applies before the rotation, so it narrows the shard along its own axis. A flip of
  // π/2 has cosine 0 and would leave nothing to see; the floor keeps 12% of the width.
  canvas.scale(std::max(std::abs(std::cos(flip)), 0.12), 1);
  fillTriangle(canvas, {-r, r}, {-r, -r}, {0, 0}, qcolor(colour, alpha));
  fillTriangle(canvas, {-r, r}, {r, r}, {0, 0}, qcolor(lerpArgb(colour, kOrigamiInk, 0.28), alpha));
  canvas.restore();
}

void paintOrigamiCrane(QPainter& canvas, const QRectF& rect, Argb colour, double alpha) {
  // One unit for both axes keeps the proportions in a 12 by 9 frame. A 120 by 120 rect gives
  // min(10, 13.3) = 10, and the bottom 30 stay free because the figure hangs from the top-left.
  const double u = std::min(rect.width() / 12, rect.height() / 9);
  // The wing tips sit at y = -2; adding 2 brings them to the rect's top edge.
  const auto at = [&](double x, double y) {
    return QPointF(rect.left() + u * x, rect.top() + u * (2 + y));
  };
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  for (const Fold& f : kCrane) {
    fillTriangle(canvas, at(f.x[0], f.y[0]), at(f.x[1], f.y[1]), at(f.x[2], f.y[2]),
                 qcolor(lerpArgb(colour, kOrigamiInk, f.shade), alpha));
  }
  canvas.restore();
}

Argb origamiCraneColour(std::int64_t seed) noexcept {
  // |seed| mod 4 without forming |seed|, which has no value for the most
  // negative seed.
  const std::int64_t m = seed % 4;
  // Seed -7 leaves -3 and picks entry 3, the same as seed 7.
  return kOrigamiPaperSet[static_cast<std::size_t>(m < 0 ? -m : m)];
}

// Gives each cell a repeatable step from 0 to 4. The 10 outweighs two negative remainders: k = 1,
// j = 2, seed = -3 gives 3 - 3 + 10 = 10, so step 0.
int origamiPhaseStep(int k, int j, std::int64_t seed) noexcept {
  const std::int64_t m = (static_cast<std::int64_t>(7 * k + 13 * j) % 5 + seed % 5 + 10) % 5;
  return static_cast<int>(m);
}

// The cell's side; larger cells mean fewer facets to fill. An area of 1120 by 560 takes 21 × 11
// cells (462 facets) at full quality and 11 × 6 (132) at minimal.
double OrigamiMesh::cellOf(StageQuality quality) noexcept {
  switch (quality) {
    case StageQuality::full:
      return 56;
    case StageQuality::lite:
      return 84;
    case StageQuality::minimal:
      return 120;
  }
  return 56;
}

// True when the mesh was built anew. An empty size leaves the previous mesh as it was, and
// unchanged inputs cost just these comparisons.
bool OrigamiMesh::ensure(const QSizeF& size, StageQuality quality, std::int64_t seed) {
  if (!(size.width() > 0 && size.height() > 0)) return false;
  const double cell = cellOf(quality);
  if (size == builtFor_ && cell == cell_ && seed == seed_) return false;
  build(size, cell, seed);
  return true;
}

// Lays two facets per cell, row by row, so cell (k, j) owns facets 2(j × cols_ + k) and the next
// one; drawFacets finds them by that formula. A facet takes six floats of position, three colours,
// and one phase, weight and alpha.
void OrigamiMesh::build(const QSizeF& size, double a, std::int64_t seed) {
  const double w = size.width(), h = size.height();
  const int cols = static_cast<int>(std::ceil(w / a));
  const int rows = static_cast<int>(std::ceil(h / a));
  const std::size_t cells = static_cast<std::size_t>(cols + 1) * static_cast<std::size_t>(rows + 1);
  positions_.assign(12 * cells, 0.f);
  colors_.assign(6 * cells, 0u);
  phases_.assign(2 * cells, 0.f);
  weights_.assign(2 * cells, 0.f);
  alphas_.assign(2 * cells, 0);
  // Every cell's top and left edges join into whole lines across the grid;
  // the diagonals stay one per cell.
  creases_.clear();
  // Room for rows + 1 horizontal lines, cols + 1 vertical ones and a diagonal per cell, so the
  // loops below never regrow the list.
  creases_.reserve(std::size_t(rows + cols + 2) + cells);
  const double right = (cols + 1) * a, bottom = (rows + 1) * a;
  for (int j = 0; j <= rows; ++j) creases_.emplace_back(0, j * a, right, j * a);
  for (int k = 0; k <= cols; ++k) creases_.emplace_back(k * a, 0, k * a, bottom);
  std::size_t f = 0;
  for (int j = 0; j <= rows; ++j) {
    for (int k = 0; k <= cols; ++k) {
      const double x0 = k * a, x1 = x0 + a, y0 = j * a, y1 = y0 + a;
      // Odd cells are cut from top-right to bottom-left, even ones the other way; the crease must
      // follow the same choice as the triangles below.
      const bool odd = (k + j) % 2 == 1;
      if (odd) {
        creases_.emplace_back(x1, y0, x0, y1);
      } else {
        creases_.emplace_back(x0, y0, x1, y1);
      }
      // The split alternates like a checkerboard.
      const double oddTris[2][6] = {{x0, y0, x1, y0, x0, y1}, {x1, y0, x1, y1, x0, y1}};
      const double evenTris[2][6] = {{x0, y0, x1, y1, x0, y1}, {x0, y0, x1, y0, x1, y1}};
      const auto& tris = odd ? oddTris : evenTris;
      const double offset = 0.15 * origamiPhaseStep(k, j, seed);
      for (const auto& t : tris) {
        for (int v = 0; v < 6; ++v) positions_[6 * f + std::size_t(v)] = float(t[v]);
        // The facet's centroid as a share of the area. It can pass 1 in the extra row and column
        // that overhang the edges.
        const double cx = (t[0] + t[2] + t[4]) / 3 / w;
        const double cy = (t[1] + t[3] + t[5]) / 3 / h;
        // From the top-left to the bottom-right corner the phase grows by 3π, one and a half waves
        // running diagonally. The cell's step adds up to 0.6 to roughen the front.
        phases_[f] = float((cx + cy) * 1.5 * kPi + offset);
        // Facets are faintest in the middle, at 0.3, and reach full weight about 0.48 of the area
        // from it, so the middle of an edge is already at 1.
        weights_[f] = float(0.3 + 0.7 * std::min(1.0, 2.1 * std::hypot(cx - 0.5, cy - 0.5)));
        ++f;
      }
    }
  }
  creasePen_ = QPen(qcolor(kOrigamiInk, 0.05), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);

  // The pixel runs describe the old triangles. Dropping them also retires the kept frame, because
  // rebuilding the runs raises the count that paintOverWith compares.
  runsValid_ = false;
  cols_ = cols + 1;
  rows_ = rows + 1;
  builtFor_ = size;
  cell_ = a;
  seed_ = seed;
  ++builds_;
}

namespace {

// The raster engine's premultiplied colour of the ink at each alpha: its
// own fill of each onto a transparent pixel.
const std::array<std::uint32_t, 256>& inkByAlpha() {
  // Built once, on first use. Letting the engine do the fills gives its own rounding instead of a
  // formula that might differ by a level.
  static const std::array<std::uint32_t, 256> table = [] {
    QImage row(256, 1, QImage::Format_ARGB32_Premultiplied);
    row.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the row's pixels are read.
      QPainter p(&row);
      for (int a = 0; a < 256; ++a)
        p.fillRect(QRect(a, 0, 1, 1),
                   QColor(redOf(kOrigamiInk), greenOf(kOrigamiInk), blueOf(kOrigamiInk), a));
    }
    std::array<std::uint32_t, 256> out{};
    const auto* bits = reinterpret_cast<const std::uint32_t*>(row.constScanLine(0));
    for (std::size_t a = 0; a < 256; ++a) out[a] = bits[a];
    return out;
  }();
  return table;
}

// A premultiplied colour over `length` pixels, as the engine's solid
// source-over does it; the one-pixel crossings of a crease inline.
void blendSolid(std::uint32_t* d, int length, std::uint32_t colour) noexcept {
  if (length < 8) {
    for (int i = 0; i < length; ++i) d[i] = ui::pixel::over(d[i], colour);
    return;
  }
  ui::pixel::overRow(d, length, colour);
}

// `length` words of `colour`, four at a time, the last four stored where
// they end (storing a word twice does no harm).
void fillInk(std::uint32_t* d, int length, std::uint32_t colour) noexcept {
#if defined(__SSE2__)
  if (length >= 4) {
    const __m128i c = _mm_set1_epi32(int(colour));
    // The stores need no alignment. For six words the loop writes 0 to 3 and the final store 2 to
    // 5; for exactly four the loop is skipped.
    for (int i = 0; i + 4 < length; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + length - 4), c);
    return;
  }
#endif
  for (int i = 0; i < length; ++i) d[i] = colour;
}

}  // namespace

// Tells whether the mesh may write straight into the painter's image, and brings the pixel runs up
// to date when it may. blendRuns and remakeSpan rely on a true answer first.
bool OrigamiMesh::fillsByRuns(QPainter& canvas) {
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = canvas.device();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  // Direct writes bypass the painter, so clip, opacity and blend mode must be the plain ones. A
  // shared image would be copied away from the painter on writing, and runs hold x and length in
  // 16 bits, hence the width limit.
  if (image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached() ||
      canvas.hasClipping() || canvas.opacity() < 1 ||
      canvas.compositionMode() != QPainter::CompositionMode_SourceOver || image->width() > 65535)
    return false;
  const QTransform map = canvas.deviceTransform();
  // The runs depend on geometry, image size and transform, not on colours, so they survive from
  // frame to frame while the facets breathe.
  if (runsValid_ && runsDevice_ == image->size() && runsMap_ == map) return true;
  // Each facet filled by the engine in a colour of its own, as the facets
  // are drawn: which facet owns each pixel.
  QImage owners(image->size(), QImage::Format_RGB32);
  owners.fill(0);
  {
    QPainter p(&owners);
    p.setTransform(map);
    p.setPen(Qt::NoPen);
    for (std::size_t f = 0; f < phases_.size(); ++f) {
      const float* q = &positions_[6 * f];
      const QPointF corners[3] = {{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}};
      // Numbers start at 1 so that 0 can mean no facet. Facet 299 is painted as 300, or 0x00012C,
      // opaque so that the value lands unblended.
      p.setBrush(QColor::fromRgb(QRgb(0xFF000000u | std::uint32_t(f + 1))));
      p.drawPolygon(corners, 3, Qt::WindingFill);
    }
  }
  // Every crease line adds one where the engine draws it.
  QImage crossings(image->size(), QImage::Format_RGB32);
  crossings.fill(0);
  {
    QPainter p(&crossings);
    p.setTransform(map);
    // Adding blue 1 per line turns the low byte into a count of lines over that pixel. Keeping the
    // crease pen's width and cap makes the same pixels count as would be drawn.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    QPen pen = creasePen_;
    pen.setColor(QColor(0, 0, 1));
    p.setPen(pen);
    p.drawLines(creases_.data(), static_cast<int>(creases_.size()));
  }
  // Packs an image into runs of equal non-zero values. A row 0 0 5 5 5 0 7 becomes {2, 3, 5} and
  // {6, 1, 7}, and row y owns the runs from starts[y] up to starts[y + 1].
  const auto runsOf = [](const QImage& from, std::vector<std::uint32_t>& starts,
                         std::vector<Run>& runs, std::uint32_t mask) {
    starts.assign(std::size_t(from.height()) + 1, 0);
    runs.clear();
    for (int y = 0; y < from.height(); ++y) {
      starts[std::size_t(y)] = std::uint32_t(runs.size());
      const auto* row = reinterpret_cast<const std::uint32_t*>(from.constScanLine(y));
      int x = 0;
      while (x < from.width()) {
        const std::uint32_t value = row[x] & mask;
        int end = x + 1;
        while (end < from.width() && (row[end] & mask) == value) ++end;
        if (value != 0) runs.push_back({std::uint16_t(x), std::uint16_t(end - x), value});
        x = end;
      }
    }
    // One entry past the last row, so that row's end is found like any other.
    starts.back() = std::uint32_t(runs.size());
  };
  runsOf(owners, rowStarts_, runs_, 0xFFFFFFu);
  // Back to indices from 0, to look up alphas_ directly. Crease runs keep their value, since there
  // it is a count.
  for (Run& run : runs_) --run.facet;
  runsOf(crossings, creaseStarts_, creaseRuns_, 0xFFu);
  runsDevice_ = image->size();
  // Scratch for one row, sized here so that blending a frame need not allocate it.
  rowInk_.assign(std::size_t(image->width()), 0u);
  runsMap_ = map;
  runsValid_ = true;
  ++runsBuilds_;
  return true;
}

// Needs runs matching this image and alphas already set by setColours. Facet ink goes down first,
// creases over it.
void OrigamiMesh::blendRuns(QImage& image) const {
  const auto& ink = inkByAlpha();
  const std::uint32_t crease = ink[std::size_t(creasePen_.color().alpha())];
  const int width = image.width();
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    const auto at = std::size_t(y);
    // The row's ink laid out first and blended in one pass: the runs are
    // short, the pass is long.
    std::uint32_t* ink0 = rowInk_.data();
    int x = 0;
    for (std::uint32_t r = rowStarts_[at]; r < rowStarts_[at + 1]; ++r) {
      const Run& run = runs_[r];
      // Gaps between runs must be cleared to transparent, as the scratch row still holds the ink
      // of the row before.
      if (run.x > x) fillInk(ink0 + x, run.x - x, 0);
      fillInk(ink0 + run.x, run.length, ink[alphas_[run.facet]]);
      x = run.x + run.length;
    }
    if (width > x) fillInk(ink0 + x, width - x, 0);
    ui::pixel::layRow(ink0, row, width);
    for (std::uint32_t r = creaseStarts_[at]; r < creaseStarts_[at + 1]; ++r) {
      const Run& run = creaseRuns_[r];
      // For a crease run `facet` is the number of lines crossing there. A count of 3 blends the
      // ink three times, which comes out darker than once, as three separate strokes would.
      for (std::uint32_t k = 0; k < run.facet; ++k) blendSolid(row + run.x, run.length, crease);
    }
  }
}

// Remakes n pixels of the kept frame from the bare paper up. Blending new ink over the old would
// add to it, so the paper is copied back first and everything crossing the span is laid again.
void OrigamiMesh::remakeSpan(int y, int x, int n) {
  const auto& ink = inkByAlpha();
  const std::uint32_t crease = ink[std::size_t(creasePen_.color().alpha())];
  auto* row = reinterpret_cast<std::uint32_t*>(kept_.scanLine(y)) + x;
  const auto* paper = reinterpret_cast<const std::uint32_t*>(under_.constScanLine(y)) + x;
  std::memcpy(row, paper, std::size_t(n) * 4);
  const auto at = std::size_t(y);
  // The facets' ink, then every crease over it, as blendRuns lays them.
  for (std::uint32_t r = rowStarts_[at]; r < rowStarts_[at + 1]; ++r) {
    const Run& run = runs_[r];
    // Cuts the run to the span: a run over 10 to 19 against a span of 10 pixels from 15 leaves 15
    // to 19.
    const int from = std::max(int(run.x), x), to = std::min(int(run.x) + int(run.length), x + n);
    if (from >= to) continue;
    blendSolid(row + (from - x), to - from, ink[alphas_[run.facet]]);
  }
  for (std::uint32_t r = creaseStarts_[at]; r < creaseStarts_[at + 1]; ++r) {
    const Run& run = creaseRuns_[r];
    const int from = std::max(int(run.x), x), to = std::min(int(run.x) + int(run.length), x + n);
    if (from >= to) continue;
    for (std::uint32_t k = 0; k < run.facet; ++k) blendSolid(row + (from - x), to - from, crease);
  }
}

// Draws the underlay and the mesh over it, calling `drawUnder` only when there is no kept frame to
// reuse. `underKey` must change whenever the underlay would look different, or the old one stays
// on show.
void OrigamiMesh::paintOverWith(QPainter& canvas, double time, double gain, std::uint64_t underKey,
                                void (*drawUnder)(const void*), const void* with) {
  // fillsByRuns comes before the test of runsBuilds_ below because it may rebuild the runs and
  // raise that count.
  if (phases_.empty() || !fillsByRuns(canvas)) {
    drawUnder(with);
    paint(canvas, time, gain);
    return;
  }
  setColours(time, gain);
  auto& image = *static_cast<QImage*>(canvas.device());
  if (keptRuns_ != runsBuilds_ || underKey != underKey_ || kept_.size() != image.size()) {
    drawUnder(with);
    // Taken between the paper and the ink, since remakeSpan needs the paper alone. A deep copy
    // leaves the painter's image unshared, which fillsByRuns demands next time.
    under_ = image.copy();
    blendRuns(image);
    kept_ = image.copy();
    keptAlphas_ = alphas_;
    keptRuns_ = runsBuilds_;
    underKey_ = underKey;
    ++keptBuilds_;
    return;
  }
  // Only the runs of facets whose colour changed are made again.
  for (int y = 0; y < kept_.height(); ++y) {
    const auto at = std::size_t(y);
    for (std::uint32_t r = rowStarts_[at]; r < rowStarts_[at + 1]; ++r) {
      const Run& run = runs_[r];
      // Alphas are whole levels, so few change per frame: at full weight and gain 1 they move
      // between 5 and 13 over half a breath of 20 time units.
      if (alphas_[run.facet] != keptAlphas_[run.facet]) remakeSpan(y, run.x, run.length);
    }
  }
  keptAlphas_ = alphas_;
  const std::size_t bytes = std::size_t(image.width()) * 4;
  // Whole rows are replaced, so anything drawn on the image before this call is gone; later layers
  // have to come after it.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(image.scanLine(y), kept_.constScanLine(y), bytes);
}

// Colours are set first, as both ways of drawing read alphas_. An unbuilt mesh draws nothing.
void OrigamiMesh::paint(QPainter& canvas, double time, double gain) {
  if (phases_.empty()) return;
  setColours(time, gain);
  if (fillsByRuns(canvas)) {
    blendRuns(*static_cast<QImage*>(canvas.device()));
    return;
  }
  drawFacets(canvas);
}

void OrigamiMesh::setColours(double time, double gain) {
  const std::size_t n = phases_.size();
  const double wave = time * kPi / 20;
  for (std::size_t f = 0; f < n; ++f) {
    // Breath swings between 0.02 and 0.05 with a period of 40 time units. At weight 0.3 and gain 1
    // that gives alphas from 2 to 4.
    const double breath = (0.5 + 0.5 * std::sin(double(phases_[f]) + wave)) * 0.03 + 0.02;
    // The clamp keeps a large or negative gain within the byte that alphas_ stores and the 256
    // entries of the ink table.
    const int alpha = std::clamp(
        static_cast<int>(std::lround(255 * breath * double(weights_[f]) * gain)), 0, 255);
    const std::uint32_t word = (std::uint32_t(alpha) << 24) | (kOrigamiInk & 0xFFFFFFu);
    colors_[3 * f] = colors_[3 * f + 1] = colors_[3 * f + 2] = word;
    alphas_[f] = static_cast<std::uint8_t>(alpha);
  }
}

void OrigamiMesh::drawFacets(QPainter& canvas) {
  // Every facet is one colour, so the mesh is plain fills without
  // anti-aliasing: a run of cells whose facets all share an alpha is one
  // rectangle, any other facet its own triangle. Each call is small, which
  // leaves the rasteriser's buffers as they are: a frame asks the heap for
  // nothing.
  const bool aa = canvas.testRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setPen(Qt::NoPen);
  const auto brushOf = [&](int alpha) -> const QBrush& {
    // Brushes are made on the first use of an alpha and kept, so later frames reuse them.
    QBrush& brush = brushes_[std::size_t(alpha)];
    if (brush.style() == Qt::NoBrush) {
      brush = QBrush(QColor(redOf(kOrigamiInk), greenOf(kOrigamiInk), blueOf(kOrigamiInk), alpha));
    }
    return brush;
  };
  const auto triangle = [&](std::size_t f) {
    if (alphas_[f] == 0) return;
    const float* p = &positions_[6 * f];
    const QPointF corners[3] = {{p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}};
    canvas.setBrush(brushOf(alphas_[f]));
    canvas.drawPolygon(corners, 3, Qt::WindingFill);
  };
  for (int j = 0; j < rows_; ++j) {
    int k = 0;
    while (k < cols_) {
      const std::size_t f = 2 * (std::size_t(j) * std::size_t(cols_) + std::size_t(k));
      const std::uint8_t a = alphas_[f];
      // Two alphas in one cell cannot share a rectangle, so the halves are drawn apart and the
      // scan moves on by one cell.
      if (alphas_[f + 1] != a) {
        triangle(f);
        triangle(f + 1);
        ++k;
        continue;
      }
      int end = k + 1;
      // Extends the rectangle while both halves of the next cell match. Three cells of side 56 at
      // one alpha become a single fill 168 wide.
      while (end < cols_) {
        const std::size_t g = 2 * (std::size_t(j) * std::size_t(cols_) + std::size_t(end));
        if (alphas_[g] != a || alphas_[g + 1] != a) break;
        ++end;
      }
      if (a != 0) {
        canvas.fillRect(QRectF(k * cell_, j * cell_, (end - k) * cell_, cell_), brushOf(a));
      }
      k = end;
    }
  }
  // Creases go over the facets, still without anti-aliasing, as in the image the crease runs are
  // counted from.
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(creasePen_);
  canvas.drawLines(creases_.data(), static_cast<int>(creases_.size()));
  canvas.setRenderHint(QPainter::Antialiasing, aa);
}

// Returns the top and bottom paper colours. The calm mood leaves the tint empty and gives the
// plain pair; in the others the bottom takes more tint, 0.16 against 0.1.
std::pair<Argb, Argb> OrigamiBackdropPainter::paperOf(StageMood mood) noexcept {
  std::optional<Argb> tint;
  switch (mood) {
    case StageMood::calm:
      break;
    case StageMood::tense:
      tint = kOrigamiAmber;
      break;
    case StageMood::victory:
      tint = kOrigamiTeal;
      break;
    case StageMood::defeat:
      tint = kOrigamiRed;
      break;
  }
  if (!tint) return {kOrigamiPaper, kOrigamiPaperShaded};
  return {lerpArgb(kOrigamiPaper, *tint, 0.1), lerpArgb(kOrigamiPaperShaded, *tint, 0.16)};
}

// The drive is kept by address, so it must outlive the paints that follow.
void OrigamiBackdropPainter::setInputs(StageMood mood, std::optional<double> clock,
                                       StageQuality quality, std::int64_t seed,
                                       AmbientDrive& drive) noexcept {
  mood_ = mood;
  clock_ = clock;
  quality_ = quality;
  seed_ = seed;
  drive_ = &drive;
}

// An empty size returns before the drive is stepped, so such a call does not advance the ambient
// time.
void OrigamiBackdropPainter::paint(QPainter& canvas, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  if (!(w > 0 && h > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  const auto [top, bottom] = paperOf(mood_);
  QLinearGradient paper(QPointF(w / 2, 0), QPointF(w / 2, h));
  paper.setColorAt(0, qcolor(top));
  paper.setColorAt(1, qcolor(bottom));
  // Wrapped in a lambda so that the mesh decides whether the paper is drawn at all; a reused frame
  // already contains it.
  const auto drawPaper = [&] { canvas.fillRect(QRectF(0, 0, w, h), paper); };

  mesh_.ensure(size, quality_, seed_);
  const AmbientFrame& frame = drive_->step(clock_, quality_);
  const double t = frame.time, g = frame.strength;
  // Translucent paper lets what lies beneath show through, which no key made of colours and size
  // could track, so it is drawn afresh each time.
  if ((top >> 24) == 0xFF && (bottom >> 24) == 0xFF) {
    // An opaque paper: its pixels are those of its colours and size alone.
    mesh_.paintOver(canvas, t, g,
                    PictureKey().add(w).add(h).add(std::uint64_t(top) << 32 | bottom).value(),
                    drawPaper);
  } else {
    drawPaper();
    mesh_.paint(canvas, t, g);
  }

  // Grows with the stage up to a width of 750, where 16% reaches 120.
  const double d = std::min(0.16 * w, 120.0);
  // Keeps 16 clear on the right and bobs 2 up and down over 60 time units. At d = 120 the frame's
  // bottom rests about 24 above the stage's. Its 4:3 shape matches the crane's 12 by 9 units.
  const QRectF crane(w - d - 16, h - 0.8 * d - 18 + 2 * std::sin(2 * kPi * t / 60), d, 0.75 * d);
  // Clear out to 55% of the radius. On a 1000 by 600 stage the radius is 750, shading starts 412.5
  // from the centre, and the corners, 583 away, get about half of it.
  QRadialGradient vignette(QPointF(w / 2, h / 2), 0.75 * std::max(w, h));
  vignette.setColorAt(0, Qt::transparent);
  vignette.setColorAt(0.55, Qt::transparent);
  vignette.setColorAt(1.0, QColor::fromRgba(kOrigamiVignette));
  // The crane and the stage-wide vignette from a pool thread, where the
  // raster engine keeps their fills on the thread that paints rather than
  // handing each to the pool and waiting. The same pixels.
  ui::drawUnsplit(canvas, [&](QPainter& p) {
    // The crane goes first so that the vignette shades it too. Its alpha follows the ambient
    // strength, while its colour depends on the seed alone.
    paintOrigamiCrane(p, crane, origamiCraneColour(seed_), 0.11 * g);
    p.fillRect(QRectF(0, 0, w, h), vignette);
  });
  canvas.restore();
}

}  // namespace qv::stage
