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
#include <QPointF>
#include <QRect>

#include <array>
#include <cstddef>
#include <optional>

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
// s over d.
inline quint32 over(quint32 d, quint32 s) {
  const quint32 a = s >> 24;
  if (a == 255) return s;
  if (s == 0) return d;
  return s + byteMul(d, 255 - a);
}
}  // namespace pixel

// Premultiplied colours along a radius (0 at the centre, 1 at the rim),
// sampled as Qt samples its gradient tables, so a fill through the profile
// shows the colours Qt's radial gradient of the same stops shows.
class RadialProfile {
 public:
  static constexpr int kSize = 1024;

  RadialProfile() = default;
  explicit RadialProfile(const QGradientStops& stops) { set(stops); }
  // Stops as QGradient keeps them: positions in 0..1, ascending.
  void set(const QGradientStops& stops);
  const quint32* table() const noexcept { return table_.data(); }

 private:
  std::array<quint32, kSize> table_{};
};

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

  // A disc of `radius` about `centre` (the painter's coordinates) filled
  // with the profile and no anti-aliasing, as QPainter fills an ellipse
  // with a radial gradient of that centre and radius whose rim is
  // transparent (there is no edge to smooth). False, drawing nothing, for
  // the discs whose pixels Qt picks by other rules (the caller lets Qt
  // draw those).
  bool fillRadial(QPointF centre, double radius, const RadialProfile& profile) const;

  // An anti-aliased fill of the path in one colour, with the coverage
  // Qt's rasteriser gives each pixel: the curves flattened as Qt flattens
  // them, the exact share of every pixel inside, Qt's fill rules.
  bool fillPath(const QPainterPath& path, const QColor& colour) const;
  // The outline a solid pen draws along the path (Qt's own stroker),
  // filled as above. False for what Qt draws otherwise: pens a device
  // pixel wide or less and single straight segments (its line
  // rasterisers), dashes and brushes other than a colour.
  bool strokePath(const QPainterPath& path, const QPen& pen) const;

  // Lays the pixels of `rect` of `layer` (premultiplied) over the
  // canvas, source-over, where the painter puts each layer pixel on one
  // device pixel (a whole-pixel offset and the scale `layerScale`). False,
  // touching nothing, when the painter is not so aligned.
  bool composite(const QImage& layer, double layerScale, const QRect& rect) const;
  // Whether the painter puts each pixel of a layer of that scale on one
  // device pixel.
  bool aligned(double layerScale) const noexcept;

 private:
  friend struct SpanCanvasRows;  // the row loops (span_rows.h)
  static constexpr int kMaxRects = 8;

  SpanCanvas() = default;
  // The device rectangle of the logical one, cut to the clip, by clip piece.
  template <class Rows>
  void forRows(const QRectF& device, Rows&& rows) const;

  uchar* bits_ = nullptr;
  qsizetype stride_ = 0;
  bool plus_ = false;
  double scale_ = 1;
  QPointF offset_;
  std::array<QRect, kMaxRects> clip_{};
  int clipCount_ = 0;
};

}  // namespace qv::ui
