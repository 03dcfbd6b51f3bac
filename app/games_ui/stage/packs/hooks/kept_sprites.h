// Pictures of drawings that only move. On the raster engine an outline of
// many short round-capped stitches costs far more to fill than its pixels
// cost to lay down, and the same stitches come back every frame and on
// every surface of a size. A drawing whose pixels depend only on a key and
// on where its bounds fall within a device pixel is drawn once into a
// picture in device pixels and then blitted: the coverage is the same, so
// the pixels are those of drawing it in place, give or take a level of
// rounding where its parts overlap.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRectF>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::stage {

class KeptSprites {
 public:
  // Where a drawing falls on the canvas's device.
  struct Place {
    double scale = 1;  // device pixels per unit, both ways
    double fx = 0;     // the bounds' corner within its device pixel
    double fy = 0;
    QPoint at;         // that pixel
    QSize pixels;      // the picture's size
    QTransform local;  // user space to the picture's pixels
  };

  explicit KeptSprites(std::size_t capacity) : capacity_(capacity) {}

  // Lays `draw` down at `bounds` (user space; everything drawn lies within)
  // from the picture kept for `key`, drawing it first when there is none.
  // False, and nothing drawn, where a picture would not give the drawing's
  // pixels: another engine than the raster one (recorders see the drawing
  // itself), a transform other than a move and an even scale, an opacity
  // below 1, another composition than source-over, or bounds larger than
  // `maxPixels` device pixels. The picture is laid down at `opacity`.
  template <class Draw>
  bool paint(QPainter& canvas, const QRectF& bounds, std::uint64_t key, Draw&& draw,
             double opacity = 1, int maxPixels = 512 * 512) {
    Place place;
    if (!placeOf(canvas, bounds, maxPixels, place)) return false;
    bool fresh = false;
    QImage& image = pictureFor(place, bounds.size(), key, fresh);
    if (fresh) {
      QPainter p(&image);
      p.setRenderHints(canvas.renderHints());
      p.setTransform(place.local);
      draw(p);
    }
    blit(canvas, image, place.at, opacity);
    return true;
  }

  // Where `bounds` would be drawn from; false where no picture may be used.
  static bool placeOf(const QPainter& canvas, const QRectF& bounds, int maxPixels, Place& out);
  // `image`'s top-left pixel (or `source`'s, when given) on device pixel
  // `at`, unsmoothed.
  static void blit(QPainter& canvas, const QImage& image, QPoint at, double opacity = 1,
                   const QRect& source = QRect());

  // Pictures drawn so far.
  int draws() const noexcept { return draws_; }
  std::size_t size() const noexcept { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::uint64_t key;
    double w, h, scale, fx, fy;
    QImage image;
    std::uint64_t used;
  };
  QImage& pictureFor(const Place& place, const QSizeF& size, std::uint64_t key, bool& fresh);

  std::size_t capacity_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
  int draws_ = 0;
};

// A picture that is mostly clear (a weave of one-pixel threads across the
// stage), laid by the runs of each row that hold anything. Laid source-over,
// a clear pixel leaves the one beneath as it was, so these are the bytes
// drawImage gives, without its pass over every clear pixel.
class SparsePicture {
 public:
  // Keeps `image` (premultiplied) and the runs of its rows.
  void take(const QImage& image);
  void clear();
  // The picture taken from `image`, drawn with its top-left at `at` (the
  // painter's coordinates), as drawImage draws it: where the painter
  // writes straight into a raster image's rows (a move onto whole pixels,
  // full opacity, source-over, no clip of its own but one rectangle on
  // whole pixels; the engine's system clip is kept) and the picture is a
  // pixel a device pixel. False,
  // drawing nothing, elsewhere, or for an image it was not taken from.
  bool lay(QPainter& canvas, QPointF at, const QImage& image) const;
  // Runs kept over every row, lone pixels among them.
  std::size_t runs() const noexcept { return runs_.size() + lone_.size(); }

 private:
  struct Run {
    int x0, x1;  // x1 one past the last; clear pixels among them
    bool operator==(const Run&) const = default;
  };
  // A pixel with clear ones either side (a thread across the rows), kept
  // with its colour: eight are laid together, wherever they lie.
  struct Lone {
    std::vector<int> x;
    std::vector<quint32> colour;
    std::size_t size() const noexcept { return x.size(); }
  };
  void layRows(QImage& into, QPoint origin, const QRect& rect) const;

  QImage image_;
  // Each row's runs and lone pixels; a row like the one above shares its
  // (a weave's rows between threads are all alike), so what is read each
  // frame stays small.
  struct Row {
    int run = 0, runs = 0, lone = 0, lones = 0;
  };
  std::vector<Row> rows_;
  std::vector<Run> runs_;
  Lone lone_;
};

// Folds a value into a sprite key.
inline std::uint64_t spriteKey(std::uint64_t seed, std::uint64_t value) noexcept {
  seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
  return seed;
}
std::uint64_t spriteKey(std::uint64_t seed, double value) noexcept;

}  // namespace qv::stage
