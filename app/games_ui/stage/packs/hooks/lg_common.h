// What the cosmic, holo and ink packs share: their four easings, what their
// burst hooks are handed, and the base of their ambient painters (the view
// that stacks one over the calm backdrop is `LgAmbient`, beside the pack
// classes).
#pragma once

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>

#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/style/pack_art.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

using LgClock = base::ValueNotifier<double>;

// c = clamp(x, 0, 1): (c − 1)³ + 1.
double lgOutCubic(double x) noexcept;
// c = clamp(x, 0, 1), b = c − 1: 1 + 1.9 b³ + 0.9 b² (a small overshoot).
double lgOutBack(double x) noexcept;
// Smoothstep between 0.3 and 0.85.
double lgSmooth(double x) noexcept;
// How much ambient detail shows at a point: 0.12 near the centre, where
// the board sits, rising to 1 toward the edges; 1 for an empty area.
double lgDamp(QPointF point, QSizeF size) noexcept;

// A card hook's inputs: the card painter's side of a memory card.
using LgCard = MemoryCardArt;

// A placement burst as its hook draws it.
struct LgBurst {
  QPointF center;
  double size = 0;
  double age = 0;  // seconds, not clamped
  PackPalette palette{};
  double alpha = 1;
  double intensity = 1;
  bool lite = false;
  // Deterministic 0..1 per key for this wave.
  std::function<double(int)> rnd;

  // From the placement painter's wave; `fallback` when the wave carries no
  // full palette.
  static LgBurst of(const ArtWave& wave, const PackPalette& fallback);
};

// Fill, top sheen (none: the liquid default) and rim of a memory card.
using LgCardFill = MemoryCardBody;

// Base of the family's ambient painters: steps the stage's ambient drive
// once per paint and hands the frame to the pack's scene.
class LgAmbientPainter {
 public:
  // `clock` null: reduced motion (the ambient time stands still).
  LgAmbientPainter(const PackPalette& palette, const LgClock* clock, StageQuality quality,
                   AmbientDrive& drive) noexcept
      : palette_(&palette), clock_(clock), quality_(quality), drive_(&drive) {}
  virtual ~LgAmbientPainter() = default;

  // Nothing for an empty size, and then the drive is not stepped.
  void paint(QPainter& canvas, QSizeF size);
  // Where the last paint drew (the painter's coordinates, a pen's width
  // included), when the scene tells; nothing lies outside it. Empty when
  // it does not tell.
  const QRectF& reach() const noexcept { return reach_; }
  // Another palette object, quality or clock.
  bool shouldRepaint(const LgAmbientPainter& old) const noexcept;

  const PackPalette& palette() const noexcept { return *palette_; }
  const LgClock* clock() const noexcept { return clock_; }
  StageQuality quality() const noexcept { return quality_; }
  bool minimal() const noexcept { return quality_ == StageQuality::minimal; }
  AmbientDrive& drive() const noexcept { return *drive_; }

 protected:
  virtual void paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) = 0;
  // A scene that tells where it draws adds each part's box.
  void reaches(const QRectF& box) noexcept { reach_ = reach_.isEmpty() ? box : reach_ | box; }

 private:
  QRectF reach_;
  const PackPalette* palette_;
  const LgClock* clock_;
  StageQuality quality_;
  AmbientDrive* drive_;
};

// A pack's `ambient` hook.
using LgAmbientMaker = std::unique_ptr<LgAmbientPainter> (*)(const PackPalette& palette,
                                                             const LgClock* clock,
                                                             StageQuality quality,
                                                             AmbientDrive& drive);

namespace lg {

// Drawings that stand still from one paint to the next (a background at
// minimal quality, or without a clock): once their key comes twice
// running they are laid from Qt's kept runs of their pixels (exactly Qt's
// over a transparent layer, as the background view gives its painter);
// drawn by Qt while they move. `draw(painter, i)` as `KeptRuns` takes it.
class Still {
 public:
  template <class Draw>
  void paint(QPainter& canvas, std::uint64_t key, int count, const Draw& draw) {
    const bool again = key == last_;
    last_ = key;
    if (again && runs_.paint(canvas, key, count, draw)) return;
    for (int i = 0; i < count; ++i) draw(canvas, i);
  }

 private:
  KeptRuns runs_;
  std::uint64_t last_ = 0;
};

// A brush and a pen of the colour, kept per thread and recoloured in
// place: one that neither the painter nor the raster engine still holds,
// so changing it copies nothing. Valid until the next call.
QBrush& keptBrush(const QColor& colour);
QPen& keptPen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join);

// A path a hook builds and hands on at once, kept per thread so building
// it allocates nothing once warm. Empty; valid until the next call.
QPainterPath& keptPath();
// The path stroked with the painter's pen by the row loops (Qt's pixels
// within 2 levels), where they take the painter and the pen (on a raster
// image, smooth) and Qt would hand long fills to its pool (off the global
// pool's threads). False, drawing nothing, elsewhere.
bool strokeByRows(QPainter& canvas, const QPainterPath& path);
// The same on any thread (the row loops allocate nothing once warm).
bool strokeRows(QPainter& canvas, const QPainterPath& path);

// Pens and fills the family's hooks draw with: the colour with its alpha
// replaced by `alpha`.
void pen(QPainter& canvas, Argb colour, double alpha, double width,
         Qt::PenCapStyle cap = Qt::RoundCap, Qt::PenJoinStyle join = Qt::RoundJoin);
void disc(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha);
// A circle's outline `width` wide, as drawEllipse strokes it with pen()
// of the colour; on a raster image, smooth, the outline Qt's stroker gives
// is filled row by row (Qt's pixels within 2 levels): Qt hands a fill that
// tall to its pool, and each hand-off allocates. Leaves that pen set.
void ring(QPainter& canvas, QPointF centre, double radius, Argb colour, double alpha, double width);
// The ellipse's outline with the painter's pen, as drawEllipse strokes it:
// a pen a device pixel wide through the row loops' hairlines (Qt's very
// pixels, without its stroker's set-up for every call), Qt elsewhere.
void outline(QPainter& canvas, QPointF centre, double rx, double ry);
// Two strokes through p, 2h long each, with the current pen.
void cross(QPainter& canvas, QPointF p, double h);
// A circle filled from the colour at `alpha` in the centre to transparent
// at the rim.
void glow(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha);
// A glow drawn every frame (across much of the stage, or on a card):
// where the radial glow walk takes the painter, row by row with one blend
// per run of equal pixels (within a level of glow()), allocating nothing;
// glow() elsewhere.
void wash(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha);
// The arc of the circle about `centre`, from `start` sweeping `sweep`
// (radians, clockwise on screen), stroked as ring() strokes its circle.
void arc(QPainter& canvas, QPointF centre, double radius, double start, double sweep);

}  // namespace lg
}  // namespace qv::stage
