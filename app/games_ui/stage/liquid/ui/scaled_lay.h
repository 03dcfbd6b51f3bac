// A kept picture laid down under a scale with smooth sampling, the bytes
// Qt's raster engine (6.4) gives for QPainter::drawImage(target, picture)
// when it blends each row's spans together (a row fetched once from its
// first span): its rasteriser's coverage of the rect, its 16.16 bilinear
// steps from each row's first pixel and its source-over. Laid straight
// into the image's rows, with no painter, clip, band or hand-off, and
// without reading the picture's empty ends of each row.
#pragma once

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <vector>

class QPainter;

namespace qv::stage {

class ScaledLay {
 public:
  ScaledLay() = default;
  // `picture` is ARGB32 premultiplied; anything else is never laid.
  explicit ScaledLay(const QImage& picture);

  // Draws the picture over `target` (the painter's coordinates) and
  // returns true where the canvas is a premultiplied raster image under a
  // uniform scale that is not a bare translation (a blit Qt draws
  // otherwise), anti-aliased and smooth, source-over at full opacity,
  // with no clip of the painter's own and a system clip of at most one
  // rectangle, and the span loops are on. Elsewhere it draws nothing and
  // returns false: the caller lets Qt draw.
  bool lay(QPainter& canvas, const QRectF& target) const;

  // Off, lays on this thread take one pixel at a time even where the
  // processor takes eight: the other half of what tests hold to Qt.
  static void setWide(bool wide) noexcept;

 private:
  QImage picture_;
  // Per picture row, its first and last pixel that is not transparent
  // (first > last for an empty row): what lies outside blends to nothing.
  std::vector<std::int32_t> first_, last_;
};

}  // namespace qv::stage
