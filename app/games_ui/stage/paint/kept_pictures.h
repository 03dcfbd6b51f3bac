// Drawings that repeat unchanged, kept as pictures. On the raster engine a
// drawing is rendered once into an image at the canvas's scale and
// sub-pixel phase, and laid down pixel on pixel at every later call with
// the same key: the raster engine blends a premultiplied picture with the
// very arithmetic it blends the drawing's own spans with, so the result
// is the drawing's, within one level for rounding under an opacity.
// Other engines (print, vector, the test recorder) get the drawing itself.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::stage {

// Hashing of the inputs a drawing depends on (FNV-1a over exact bits).
class PictureKey {
 public:
  PictureKey& add(std::uint64_t v) noexcept;
  PictureKey& add(double v) noexcept;
  PictureKey& add(const QRectF& r) noexcept;
  // Every element of the path and its fill rule.
  PictureKey& add(const QPainterPath& path) noexcept;
  std::uint64_t value() const noexcept { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

class KeptPictures {
 public:
  // With `secondUse`, a drawing is kept only when its key comes again: a
  // drawing that changes on every call (an animation) then costs no more
  // than itself.
  explicit KeptPictures(std::size_t budgetBytes, bool secondUse = false)
      : budget_(budgetBytes), secondUse_(secondUse) {}

  // Draws what `draw` paints inside `bounds` (logical coordinates of the
  // canvas; nothing may fall outside). `key` must change whenever the
  // drawing would. Through a picture only on the raster engine, with a
  // transform that only scales and translates and SourceOver blending.
  void paint(QPainter& canvas, std::uint64_t key, const QRectF& bounds,
             const std::function<void(QPainter&)>& draw);

  std::size_t size() const noexcept { return entries_.size(); }
  int renders() const noexcept { return renders_; }
  void clear() {
    entries_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::uint64_t key = 0;
    std::uint64_t used = 0;
    QPoint offset;  // of the picture from the canvas's device origin, less the whole pixels
    QImage image;
  };
  std::size_t budget_;
  bool secondUse_;
  std::array<std::uint64_t, 128> seen_{};  // keys drawn once, newest at seenAt_
  std::size_t seenAt_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  int renders_ = 0;
  std::vector<Entry> entries_;
};

// Thin drawings that repeat unchanged over a whole image (a grid of
// hairlines under any transform), kept as the runs of pixels Qt laid.
// Each of `count` drawings is drawn by Qt on its own onto a transparent
// image of the canvas's size under the canvas's transform and kept as its
// rows' runs of pixels; laying the runs down source-over, drawing by
// drawing in order, gives Qt's pixels, overlaps between drawings included,
// at a cost of the pixels laid rather than the rasteriser's per span. A
// drawing must lay each of its pixels once: a curve under Qt's thin-pen
// stroker blends its segments' joins twice, which one laying cannot give.
class KeptRuns {
 public:
  // False, drawing nothing, unless the canvas is a whole unclipped image
  // the span loops take (any transform, full opacity, source-over): the
  // caller draws then. `key` must change whenever the drawings would; the
  // canvas's transform, size and hints are added to it here.
  // `draw(painter, i)` draws the i-th and returns the rectangle (the
  // painter's coordinates) its pixels lie within, less a pixel or two;
  // it is called only when the key changed.
  template <class Draw>
  bool paint(QPainter& canvas, std::uint64_t key, int count, const Draw& draw) {
    return paintWith(
        canvas, key, count,
        [](QPainter& p, int i, const void* d) -> QRectF {
          return (*static_cast<const Draw*>(d))(p, i);
        },
        &draw);
  }
  int renders() const noexcept { return renders_; }

 private:
  using DrawFn = QRectF (*)(QPainter&, int, const void*);
  bool paintWith(QPainter& canvas, std::uint64_t key, int count, DrawFn draw, const void* with);
  struct Run {
    int y, x0, x1;
    std::size_t at;  // of its first pixel in pixels_
  };
  void build(std::uint64_t key, const QImage& like, const QTransform& t,
             QPainter::RenderHints hints, int count, DrawFn draw, const void* with);

  std::uint64_t key_ = 0;
  std::vector<Run> runs_;
  std::vector<quint32> pixels_;
  int renders_ = 0;
};

// Small discs that stay where they are while their colours change from
// frame to frame (twinkling stars). Each disc's coverage, as Qt's
// rasteriser gives it, is kept; its colour of the frame is laid through
// it with the arithmetic Qt fills a solid colour with (the colour scaled
// by the coverage, laid source-over), so the pixels are Qt's drawEllipse
// with that brush and no pen, disc after disc.
class KeptDiscs {
 public:
  struct Disc {
    QPointF centre;
    double radius = 0;
  };
  // False, drawing nothing, unless the canvas is a whole unclipped image
  // the span loops take (any transform, full opacity, source-over): the
  // caller draws then, and on the first call with a key (kept from the
  // second call in a row with it). `key` must change whenever the discs
  // would; the canvas's transform, size and hints are added to it here.
  // `disc(i)` is asked only when the discs are kept anew; `colour(i)` on
  // every call that lays them (a transparent colour draws nothing).
  template <class DiscOf, class ColourOf>
  bool paint(QPainter& canvas, std::uint64_t key, int count, const DiscOf& disc,
             const ColourOf& colour) {
    return paintWith(
        canvas, key, count,
        [](int i, const void* d) -> Disc { return (*static_cast<const DiscOf*>(d))(i); }, &disc,
        [](int i, const void* c) -> QColor { return (*static_cast<const ColourOf*>(c))(i); },
        &colour);
  }
  int renders() const noexcept { return renders_; }

 private:
  using DiscFn = Disc (*)(int, const void*);
  using ColourFn = QColor (*)(int, const void*);
  bool paintWith(QPainter& canvas, std::uint64_t key, int count, DiscFn disc, const void* discs,
                 ColourFn colour, const void* colours);
  struct Run {
    int y, x0, n;
    std::size_t at;  // of its first coverage in coverage_
  };
  std::uint64_t key_ = 0;
  std::uint64_t asked_ = 0;
  int count_ = 0;
  std::vector<Run> runs_;
  std::vector<int> firstRun_;  // of each disc, and one past the last
  std::vector<uchar> coverage_;
  int renders_ = 0;
};

}  // namespace qv::stage
