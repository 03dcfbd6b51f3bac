// Span loops of our own for the few shapes the effect painters draw by the
// hundred each frame, where Qt's generic paths cost many times the pixels
// they touch: discs filled with a radial gradient and thin anti-aliased
// rings. They write into the premultiplied image a QPainter draws on, with
// Qt's own blend arithmetic, and match Qt's drawing within 2 levels.
#pragma once

#include <QColor>
#include <QGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <algorithm>

#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <vector>

namespace qv::ui {

// Premultiplied pixel arithmetic with Qt's raster engine's rounding.
namespace pixel {
// x × a / 255 on each channel.
inline quint32 byteMul(quint32 x, quint32 a) {
  quint32 t = (x & 0xFF00FFu) * a;
  t = ((t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
  x = ((x >> 8) & 0xFF00FFu) * a;
  x = (x + ((x >> 8) & 0xFF00FFu) + 0x800080u) & 0xFF00FF00u;
  return x | t;
}
// A factor m with (c × m + 2¹⁴) >> 15 equal to byteMul's c × a / 255 for
// every byte c, so one rounding multiply a channel serves; −1 for the five
// values of a that have none.
short byteMulFactor(quint32 a) noexcept;
// s over d.
inline quint32 over(quint32 d, quint32 s) {
  const quint32 a = s >> 24;
  if (a == 255) return s;
  if (s == 0) return d;
  return s + byteMul(d, 255 - a);
}
// The premultiplied colour s laid source-over along n pixels from `line`,
// eight at a time where the processor has AVX2.
void overRow(quint32* line, int n, quint32 s) noexcept;
// The same with each pixel's coverage: s × cover[x] / 255 laid on line[x]
// (what Qt's solid fill lays for that coverage), four at a time.
void coverRow(quint32* line, const uchar* cover, int n, quint32 s) noexcept;
// from[x] laid source-over on line[x] for x < n, skipping empty groups.
void layRow(const quint32* from, quint32* line, int n) noexcept;
// The same for a row mirrored: from[n − 1 − x] on line[x].
void layRowReversed(const quint32* from, quint32* line, int n) noexcept;
// Whether the eight-pixel loops run on this thread (AVX2, and not turned
// off by SpanCanvas::setWideLoops).
bool wideLoops() noexcept;
}  // namespace pixel

// The raster image under a painter whose drawing of a picture placed at
// `at` may be written straight into the image's rows with the engine's own
// source-over: the raster engine over a premultiplied or RGB32 image of
// one pixel a pixel, source-over, no clip of the painter's own, and a move
// only, landing `at` on a whole pixel. The opacity is the caller's to check.
struct WholePixelTarget {
  QImage* image = nullptr;
  QPoint origin;   // where `at` lands, in device pixels
  QRegion system;  // the engine's system clip, empty for none
};
std::optional<WholePixelTarget> wholePixelTarget(const QPainter& painter, QPointF at = {});
// The same, and under a clip of the painter's own too where that clip is
// one rectangle on whole device pixels: it is folded into `system`. None
// where the two leave nothing.
std::optional<WholePixelTarget> wholePixelTargetWithin(const QPainter& painter, QPointF at = {});

// The premultiplied or RGB32 image the raster engine under `painter` draws
// on, or null.
QImage* rasterImage(const QPainter& painter);

// Premultiplied colours along a gradient (0 at its start or centre, 1 at
// its end or rim), sampled as Qt samples its gradient tables, so a fill
// through the table shows the colours Qt's gradient of the same stops
// shows.
class GradientTable {
 public:
  static constexpr int kSize = 1024;

  GradientTable() = default;
  explicit GradientTable(const QGradientStops& stops) { set(stops); }
  // Stops as QGradient keeps them: positions in 0..1, ascending.
  void set(const QGradientStops& stops);
  const quint32* table() const noexcept { return table_.data(); }

 private:
  std::array<quint32, kSize> table_{};
};

// A path and the shape of the pen that strokes it (not its colour), as
// they were, to tell the same stroke again to the bit (QPainterPath's own
// comparison forgives small differences).
class KeptStroke {
 public:
  void set(const QPainterPath& path, const QPen& pen);
  bool same(const QPainterPath& path, const QPen& pen) const noexcept;

 private:
  std::vector<QPainterPath::Element> elements_;
  qreal width_ = 0;
  qreal miter_ = 0;
  Qt::PenCapStyle cap_ = Qt::FlatCap;
  Qt::PenJoinStyle join_ = Qt::MiterJoin;
};

// The painter state a kept picture is made for: the device scale and
// offset, the image's rectangle and the clip's rectangles.
struct CanvasState {
  static constexpr int kMaxRects = 8;

  double scale = 0;
  QPointF offset;
  QRect device;
  std::array<QRect, kMaxRects> clip{};
  int clipCount = 0;

  // The same image rectangle and clip, whatever the transform: enough for
  // what is kept in device pixels.
  bool sameTarget(const CanvasState& other) const noexcept {
    return device == other.device && clipCount == other.clipCount &&
           std::equal(clip.begin(), clip.begin() + clipCount, other.clip.begin());
  }
  bool operator==(const CanvasState& other) const noexcept {
    return scale == other.scale && offset == other.offset && sameTarget(other);
  }
};

// What SpanCanvas::drawScaled laid, row by row, before it was blended (the
// filtered colours), and the image, target and painter state it was made
// for: laid again by SpanCanvas::layScaled for the same, it gives the
// bytes filtering afresh gives.
class ScaledPicture {
 public:
  bool empty() const noexcept { return rows_.empty(); }
  // The memory it holds, in pixels.
  std::size_t pixels() const noexcept { return pixels_.capacity(); }
  // Holds nothing from here on, and gives its memory back.
  void clear() noexcept;

 private:
  friend class SpanCanvas;
  struct Row {
    int y, x0, x1;
    std::size_t at;  // of its first pixel in `pixels_`
  };
  std::vector<Row> rows_;
  std::vector<quint32> pixels_;
  qint64 image_ = 0;  // the image's cache key
  QRectF target_;
  CanvasState state_;
};

// Which pixels of an image have been drawn on, as runs of 16-pixel chunks
// per row: what a layer must fade, lay down and clear again, far fewer
// pixels than the rectangle around the shapes when they are thin.
class TouchedRows {
 public:
  static constexpr int kChunk = 16;

  // Nothing marked, for an image of `size`.
  void reset(QSize size);
  void mark(int y, int x0, int x1) noexcept;
  void mark(const QRect& r) noexcept;
  bool empty() const noexcept { return top_ > bottom_; }
  // Marks the chunks of `image` that hold a pixel that is not transparent.
  void markShown(const QImage& image);
  // fn(y, x0, x1) for every run of marked chunks, row by row, the pixels
  // cut to the image. Runs apart by no more than `bridge` unmarked chunks
  // are given as one, for callers whose cost is more per run than per
  // pixel.
  template <class Fn>
  void forRuns(Fn&& fn, int bridge = 0) const;

 private:
  // The first chunk from `chunk` on (up to `chunks`) whose bit is `set`.
  static int nextChunk(const quint64* row, int chunk, int chunks, bool set) noexcept {
    while (chunk < chunks) {
      const quint64 word = (set ? row[chunk / 64] : ~row[chunk / 64]) >> (chunk % 64);
      if (word != 0) return std::min(chunk + __builtin_ctzll(word), chunks);
      chunk = (chunk / 64 + 1) * 64;
    }
    return chunks;
  }

  int width_ = 0;
  int height_ = 0;
  int words_ = 0;  // per row
  int top_ = INT_MAX;
  int bottom_ = INT_MIN;
  std::vector<quint64> bits_;
};

// While it lives, what the span loops draw into `image` on this thread is
// marked in `rows`.
class TouchRecorder {
 public:
  TouchRecorder(const QImage& image, TouchedRows& rows) noexcept;
  ~TouchRecorder();
  TouchRecorder(const TouchRecorder&) = delete;
  TouchRecorder& operator=(const TouchRecorder&) = delete;

 private:
  const uchar* previousBits_;
  TouchedRows* previousRows_;
};

template <class Fn>
void TouchedRows::forRuns(Fn&& fn, int bridge) const {
  const int chunks = (width_ + kChunk - 1) / kChunk;
  for (int y = std::max(top_, 0); y <= std::min(bottom_, height_ - 1); ++y) {
    const quint64* row = bits_.data() + static_cast<std::size_t>(y) * words_;
    int chunk = nextChunk(row, 0, chunks, true);
    while (chunk < chunks) {
      int end = nextChunk(row, chunk, chunks, false);
      int next = nextChunk(row, end, chunks, true);
      while (next < chunks && next - end <= bridge) {
        end = nextChunk(row, next, chunks, false);
        next = nextChunk(row, end, chunks, true);
      }
      fn(y, chunk * kChunk, std::min(end * kChunk, width_) - 1);
      chunk = next;
    }
  }
}

// The pixels a painter draws on, when its state is one the loops handle:
// the raster engine on a 32-bit premultiplied (or opaque) image, a uniform
// scale and a translation, full opacity, a plain or additive composition
// and a clip of at most a few rectangles. Everything else is left to Qt.
class SpanCanvas {
 public:
  static std::optional<SpanCanvas> of(const QPainter& painter);
  // Off, every painter on this thread draws with Qt alone: the reference
  // the loops are held to.
  static void setEnabled(bool enabled) noexcept;
  // Off, the loops take four pixels at a time on this thread even where
  // the processor takes eight: the other half of what tests hold to Qt.
  static void setWideLoops(bool enabled) noexcept;

  // A disc of `radius` about `centre` (the painter's coordinates) filled
  // with the profile and no anti-aliasing, as QPainter fills an ellipse
  // with a radial gradient of that centre and radius whose rim is
  // transparent (there is no edge to smooth). False, drawing nothing, for
  // the discs whose pixels Qt picks by other rules (the caller lets Qt
  // draw those).
  bool fillRadial(QPointF centre, double radius, const GradientTable& profile) const;
  // fillRadial for a disc its caller may draw again unchanged (a glow that
  // keeps its place, size and colours from frame to frame): the colours of
  // a disc met a second time are kept on this thread and laid again while
  // its centre, radius and table on the device, the clip and the image's
  // size stay the same: the bytes a fresh fill gives.
  bool fillRadialStill(QPointF centre, double radius, const GradientTable& profile) const;

  // An anti-aliased fill of the path in one colour, with the coverage
  // Qt's rasteriser gives each pixel: the curves flattened as Qt flattens
  // them, the exact share of every pixel inside, Qt's fill rules.
  bool fillPath(const QPainterPath& path, const QColor& colour) const;
  // The same with a brush: a colour, or a linear or radial gradient (its
  // focal point at its centre) that pads and is given in the painter's
  // coordinates, whose colours `table` holds (built from the gradient's
  // stops). False, drawing nothing, for any other brush.
  bool fillPath(const QPainterPath& path, const QBrush& brush, const GradientTable& table) const;
  // Whether fillPath takes the brush.
  static bool takes(const QBrush& brush) noexcept;
  // The outline a solid pen draws along the path (Qt's own stroker),
  // filled as above. False for what Qt draws otherwise: pens a device
  // pixel wide or less and single straight segments (its line
  // rasterisers), dashes and brushes other than a colour.
  bool strokePath(const QPainterPath& path, const QPen& pen) const;
  // strokePath for an outline its caller draws unchanged frame after frame
  // (a ring that keeps its centre and radius; only the pen's colour may
  // change): the coverage of the last few such outlines is kept on this
  // thread and laid again with the pen's colour, the bytes a fresh stroke
  // gives. The outline, the pen's shape, the painter's scale, offset and
  // clip and the image's size pick the kept coverage.
  bool strokeStill(const QPainterPath& path, const QPen& pen) const;

  // `rect` (the painter's coordinates) filled with the colour source-over,
  // as QPainter::fillRect fills a rectangle on whole device pixels: the
  // same bytes, and no hand-off to Qt's pool for a tall one. False,
  // drawing nothing, for a rectangle off whole device pixels or an
  // additive canvas.
  bool fillRect(const QRectF& rect, const QColor& colour) const;
  // `image` (premultiplied) drawn over `target` (the painter's
  // coordinates) with bilinear filtering, as drawImage draws it under a
  // smooth transform, blended source-over or added. False, drawing
  // nothing, unless the target starts on a whole device pixel and spans a
  // whole number of device pixels per image pixel.
  bool drawScaled(const QImage& image, const QRectF& target) const;
  // The same, its filtered rows kept in `picture` where it filters (more
  // than one device pixel per image pixel).
  bool drawScaled(const QImage& image, const QRectF& target, ScaledPicture& picture) const;
  // `picture` laid as drawScaled laid it, blended with this canvas's
  // blend. False, drawing nothing, when it holds nothing or was made for
  // another image, target, transform, image size or clip.
  bool layScaled(const QImage& image, const QRectF& target, const ScaledPicture& picture) const;
  // `image` (premultiplied, larger than one pixel) drawn over `target`
  // (the painter's coordinates) at `opacity`, as drawImage draws it on a
  // painter without SmoothPixmapTransform: each device pixel whose centre
  // the target covers takes the image pixel Qt's nearest-pixel scaling
  // picks from the pixel the target starts on within the clip, scaled by
  // the opacity's alpha (imageAlpha) and laid source-over. False, drawing
  // nothing, for an additive canvas, a clip of more than one rectangle, an
  // opacity of 1 or more, or a scale Qt lays by another path.
  bool layUnsmoothed(const QImage& image, const QRectF& target, double opacity) const;
  // What a picture kept for this canvas is known by.
  CanvasState state() const noexcept { return {scale_, offset_, device_, clip_, clipCount_}; }
  // Whether the painter puts each pixel of a layer of that scale on one
  // device pixel.
  bool aligned(double layerScale) const noexcept;
  // Pixels x0..x1 of row y of such a layer (premultiplied, its scan line
  // `from`, its top left at `at` in the painter's whole pixels) laid over
  // the canvas, source-over; empty groups of four are skipped.
  void compositeRow(const quint32* from, int y, int x0, int x1, QPoint at = {}) const noexcept;
  // The same with each layer pixel first scaled by alpha / 255, as the
  // raster engine lays an image under an opacity (see imageAlpha).
  void compositeRow(const quint32* from, int y, int x0, int x1, QPoint at,
                    quint32 alpha) const noexcept;
  // Asks for the canvas pixels compositeRow(…, y, x0, x1, at) blends, so
  // that they are in the cache by the time it runs.
  void prefetchRow(int y, int x0, int x1, QPoint at = {}) const noexcept;
  // The alpha the raster engine scales an image by under `opacity`.
  static quint32 imageAlpha(double opacity) noexcept;
  // All of `layer` so laid, where `shown` marks what it holds.
  void composite(const QImage& layer, const TouchedRows& shown, QPoint at = {}) const noexcept;

 private:
  friend struct SpanCanvasRows;  // the row loops (span_rows.h)
  static constexpr int kMaxRects = CanvasState::kMaxRects;

  SpanCanvas() = default;
  // The device rectangle of the logical one, cut to the clip, by clip piece.
  template <class Rows>
  void forRows(const QRectF& device, Rows&& rows) const;
  // span(y, x0, x1, dy², line) for the pixels of each row whose centre
  // lies inside the circle (device coordinates), marked as touched when
  // `mark` is set.
  template <class Span>
  void forDiscRows(double cx, double cy, double r, bool mark, Span&& span) const;
  // The path's coverage laid down with the colours `paint` gives.
  template <class Paint>
  void fillCells(const QPainterPath& path, Paint& paint) const;
  // Whether strokePath draws this pen along this path itself.
  bool strokes(const QPainterPath& path, const QPen& pen) const noexcept;
  bool scaled(const QImage& image, const QRectF& target, ScaledPicture* picture) const;

  uchar* bits_ = nullptr;
  qsizetype stride_ = 0;
  QRect device_;                    // the whole image
  TouchedRows* touched_ = nullptr;  // marks what is drawn, when recorded
  bool plus_ = false;
  double scale_ = 1;
  QPointF offset_;
  std::array<QRect, kMaxRects> clip_{};
  int clipCount_ = 0;
};

}  // namespace qv::ui
