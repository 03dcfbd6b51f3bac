// The holo pack's art: a slowly turning wireframe globe and scan glows down
// the screen edges behind the board; diamonds, dashed outlines and 45°
// sparks for its moments; pieces that collapse like a switched-off screen.
// Every hook keeps no state: the same arguments draw the same picture.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>

#include <memory>

#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/lg_common.h"

namespace qv::stage {

class HoloArt {
 public:
  // The holo diamond (one definition, in the interim art).
  static QPainterPath diamond(QPointF centre, double r);
  // Each contour as dashes `on` long with gaps `off`, the last cut at the
  // contour's end; drawn with `pen`.
  static void dashed(QPainter& canvas, const QPainterPath& path, const QPen& pen, double on = 5,
                     double off = 4);
  // The dashes of `diamond`(centre, r), without building a path.
  static void dashedDiamond(QPainter& canvas, QPointF centre, double r, const QPen& pen, double on,
                            double off);
  // Strokes the diamond with the canvas's pen (no path is built).
  static void drawDiamond(QPainter& canvas, QPointF centre, double r);

  // Only segments ending at even points: a dashed trail.
  static void trail(QPainter& canvas, QPointF from, QPointF to, int index, Argb roleColour,
                    const PackPalette& palette, double along);
  // A diamond spark flying in one of eight directions.
  static void particle(QPainter& canvas, QPointF centre, const Argb* colours, int index,
                       double angle, double fade, double plateSize, double travel, double t);
  // A scan-in: the plate opens sideways, then vertically; a bad beat
  // glitches.
  static LgPose pose(bool good, double t);
  // `shape` is the hero plate's outline at the charge size.
  static void charge(QPainter& canvas, QPointF centre, Argb colour, const QPainterPath& shape,
                     double size, double alpha, double width);
  static void back(const LgCard& card);
  static void face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect, double iconSide);
  static LgCardFill cardFill(const PackPalette& palette, bool faceUp, Argb accent);
  static std::pair<Argb, Argb> pair(std::pair<Argb, Argb> colours);
  static void burst(QPainter& canvas, const LgBurst& burst);
  static std::unique_ptr<LgAmbientPainter> ambient(const PackPalette& palette, const LgClock* clock,
                                                   StageQuality quality, AmbientDrive& drive);
  static PiecePose jolt(double t, double decay, double strength);
  static PiecePose defeat(double u);
  static PiecePose hurt(double m, double strength);

  // The angle snapped to the nearest eighth of a turn.
  static double snapped(double angle) noexcept;
  static int sparkCount(bool lite, double intensity) noexcept;

  static constexpr Argb kScan = 0xFF39F2FF;
};

class HoloAmbient final : public LgAmbientPainter {
 public:
  using LgAmbientPainter::LgAmbientPainter;

 protected:
  void paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) override;
};

// The holo hooks where the stage's painters reach them.
class HoloPackArt final : public InterimArt {
 public:
  void trail(QPainter& canvas, const QPointF& previous, const QPointF& point, int index,
             Argb roleColour, const PackPalette& palette, double t,
             double pieceSize) const override;
  void particle(QPainter& canvas, const HeroParticle& particle) const override;
  LgPose pose(bool good, double age) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  void cardBack(const MemoryCardArt& card) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  bool cardBody(MemoryCardBody& out, const PackPalette& palette, bool front,
                Argb main) const override;
  bool cardPair(Argb& main, Argb& second, Argb a, Argb b) const override;
  bool burst(QPainter& canvas, const ArtWave& wave) const override;
  PiecePose jolt(double v, double k, double g) const override;
  PiecePose defeat(bool mine, double u) const override;
  PiecePose hurt(double tau, double k, double decay) const override;
};

}  // namespace qv::stage
