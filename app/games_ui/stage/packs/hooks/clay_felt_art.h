// The clay felt look's art: stitched copies of outlines, the felt finish
// of every surface (fibres, press dent, seam), felt bits and buttons, the
// hero plate's squash and seam, card buttons and discs, the placement
// wave, and the painter of the felt backdrop's woven texture, drifting bits
// and stitched border. Scatter comes from the clay hash, so the same
// inputs always draw the same picture.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <memory>
#include <vector>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/kept_sprites.h"
#include "games_ui/stage/style/pack_art.h"

namespace qv::base {
template <class T>
class ValueNotifier;
}

namespace qv::stage {

class AmbientDrive;
struct AmbientFrame;

inline constexpr Argb kClayDark = 0xFF3A2A22;
inline constexpr Argb kClayFibre = 0xFF5A3A22;
inline constexpr Argb kClayWeave = 0xFF8A6A3A;
inline constexpr Argb kClayBorder = 0xFF9C3A6B;
inline constexpr Argb kClayBlue = 0xFF2F5F9E;
inline constexpr Argb kClayOchre = 0xFFD9962B;
inline constexpr Argb kClayButtonHole = 0xFF1E3A66;
inline constexpr Argb kClayBitColours[5] = {0xFF9C3A6B, 0xFF2F5F9E, 0xFF0B6A66, 0xFFD9962B,
                                            0xFFC73E22};

// U(a, b) in [0, 1] on wrapping 64-bit arithmetic.
double clayHash(std::int64_t a, std::int64_t b) noexcept;
// Separate stitches: the pieces [d, d + on] of every contour for d = 0,
// on + off, …, each starting with a move.
QPainterPath clayDashed(const QPainterPath& path, double on, double off);
// clayDashed of the circle about `centre`, for a circle that changes every
// frame: cut without a path or measure of its own. The result is kept per
// thread until the next call.
const QPainterPath& clayDashedCircle(const QPointF& centre, double radius, double on, double off);
// The outline the raster engine fills when it strokes `stitches` with the
// felt's thread (1.3 px, round caps and joins) under a move alone: filled
// there, it gives the stroke's pixels without the stroker.
QPainterPath clayThreadOutline(const QPainterPath& stitches);
// The outline with its curves flattened into lines as the raster engine
// flattens them at a scale of one: filled under a move, the same bytes as
// the outline, without flattening it again.
QPainterPath clayFlattened(const QPainterPath& outline);
// The clay outline of a rectangle (the clay shape language's rounded
// rectangle).
QPainterPath clayOutline(const QRectF& rect);

// Fibres, press dent and stitched seam over a surface's body.
void paintClayFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                     const LiquidLook& look, bool fill);
int clayFibreCount(double w, double h) noexcept;
// Index 4, 9, 14, … a two-holed button, the others felt dots of radius 3.2,
// 4.0 or 4.8.
void clayBit(QPainter& canvas, int index, const QPointF& centre, Argb colour, double alpha,
             double angle);
double clayBitRadius(int index) noexcept;
// Pop, antiphase squash and, after a miss, a sag that peaks at about
// 4.23 px and eases back.
LgPose clayPlatePose(bool good, double t) noexcept;
void clayPlateSeam(QPainter& canvas, const QPointF& centre, Argb colour, const LiquidLang& lang,
                   double w, double h, double alpha);
void clayCardBack(QPainter& canvas, const QPointF& centre, const PackPalette& palette, double s);
void clayCardFaceDeco(QPainter& canvas, const QRectF& rect, const QPointF& centre, Argb colour,
                      const PackPalette& palette, double s);
// 35 % of the way from `primary` to `surface`.
Argb clayThread(const PackPalette& palette) noexcept;
// A stitched ring to 0.6 s and hopping bits to 0.9 s of wave age.
void clayWave(QPainter& canvas, const QPointF& centre, int seed, const PackPalette& palette,
              bool lite, double size, double age, double alpha, double k);
int clayWaveBits(bool lite, double k) noexcept;

// What the felt backdrop keeps between frames: its woven texture and its
// border, recorded again only for another size, pixel ratio or gain.
struct ClayAmbientLayers {
  QImage weave, border;
  // Where the border's picture holds anything: the rest is clear, and
  // laying clear pixels over others leaves them as they are.
  std::vector<QRect> borderParts;
  // Both pictures as the runs of their rows that hold anything: laid so
  // on a raster image, a frame passes over no clear pixel of either.
  SparsePicture weaveRuns, borderRuns;
  QSize pixels;
  double ratio = 0;
  double gain = -1;
  int records = 0;
  // Each bit's stitches about its own centre, for the size they were cut
  // for: the bits drift, their stitches do not change.
  std::vector<QPainterPath> stitches;
  std::vector<QRectF> stitchBounds;  // with the thread's width
  // Their outlines as the raster engine's stroker gives them at a scale of
  // one, flattened as it flattens them: a picture drawn again fills the
  // outline's lines instead of stroking and flattening anew.
  std::vector<QPainterPath> stitchOutlines;
  QSizeF stitchSize;
  // On the raster engine each bit's stitches are laid down from a picture
  // of them, drawn again when the bit has drifted to another sixteenth of
  // a device pixel or its thread has changed colour.
  KeptSprites stitchPictures{10};
};

// The felt backdrop's painter: woven texture and stitched border (not at
// minimal quality) and 2 to 10 buttons, pills and discs drifting on the
// ambient time, fainter toward the centre.
class ClayAmbientPainter {
 public:
  using Clock = base::ValueNotifier<double>;
  // `clock` null under reduced motion; without `layers` everything is drawn
  // afresh.
  ClayAmbientPainter(const Clock* clock, StageQuality quality, AmbientDrive& drive,
                     ClayAmbientLayers* layers = nullptr)
      : clock_(clock), quality_(quality), drive_(drive), layers_(layers) {}
  void paint(QPainter& canvas, const QSizeF& size);
  // clamp(round(8.24 × density), 2, 10).
  static int bitsFor(double density) noexcept;
  static void paintWeave(QPainter& canvas, const QSizeF& size, double gain);
  static void paintBorder(QPainter& canvas, const QSizeF& size, double gain);
  // Where the stitches of a bit centred at `centre` are laid down from
  // their picture: the centre moved to the nearest sixteenth of a device
  // pixel (within 2 levels of the drawing in place at the threads' alpha).
  static QPointF stitchPlace(const QPainter& canvas, const QPointF& centre);

 private:
  void paintBits(QPainter& canvas, const QSizeF& size, const AmbientFrame& frame);

  const Clock* clock_;
  StageQuality quality_;
  AmbientDrive& drive_;
  ClayAmbientLayers* layers_;
};

// The pack art the clay felt pack is installed with.
std::unique_ptr<PackArt> clayFeltArt();

}  // namespace qv::stage
