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

}  // namespace qv::stage
