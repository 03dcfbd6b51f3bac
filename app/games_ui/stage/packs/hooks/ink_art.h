// The ink pack's art: faint ink washes, two brush-stroke waves and a red
// seal sun behind the board; ink drops, an open brush circle and an ensō
// for its moments; pieces that sink and tilt when defeated. Every hook keeps
// no state: the same arguments draw the same picture.
#pragma once

#include <QPainter>
#include <QPen>
#include <QPointF>

#include <memory>

#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/lg_common.h"

namespace qv::stage {

class InkArt {
 public:
  // An ink drop that falls as it flies.
  static void particle(QPainter& canvas, QPointF centre, const Argb* colours, int index,
                       double angle, double fade, double plateSize, double travel, double t);
  // A stamp: from 16 % large down to size; a bad beat sinks.
  static LgPose pose(bool good, double t);
  // An open brush circle that closes as the charge fills.
  static void charge(QPainter& canvas, QPointF centre, Argb colour, double size, double p,
                     double alpha, double width);
  // An ensō.
  static void back(const LgCard& card);
  static void face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect, double iconSide);
  static LgCardFill cardFill(const PackPalette& palette, bool faceUp);
  static void burst(QPainter& canvas, const LgBurst& burst);
  static std::unique_ptr<LgAmbientPainter> ambient(const PackPalette& palette, const LgClock* clock,
                                                   StageQuality quality, AmbientDrive& drive);
  static PiecePose jolt(double t, double decay, double strength);
  static PiecePose defeat(bool mine, double u);
  static PiecePose hurt(double m, double strength, double decay);

  static int dropCount(bool lite, double intensity) noexcept;
  // The ensō's stroke on a card of shorter side `size`.
  static double ensoWidth(double size) noexcept;
  // The points of one brush wave across a width.
  static int wavePoints(double width, bool full) noexcept;
  // A wave's line (a pen a device pixel wide) drawn with Qt's pixels by
  // the row loops where both its ends lie beyond the device (its caps
  // then change nothing); false, drawing nothing, elsewhere.
  static bool strokeWaveLine(QPainter& canvas, const QPointF* points, int count, const QPen& pen);
};

class InkAmbient final : public LgAmbientPainter {
 public:
  using LgAmbientPainter::LgAmbientPainter;

 protected:
  void paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) override;
};

// The ink hooks where the stage's painters reach them.
class InkPackArt final : public InterimArt {
 public:
  void particle(QPainter& canvas, const HeroParticle& particle) const override;
  LgPose pose(bool good, double age) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  void cardBack(const MemoryCardArt& card) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  bool cardBody(MemoryCardBody& out, const PackPalette& palette, bool front,
                Argb main) const override;
  bool burst(QPainter& canvas, const ArtWave& wave) const override;
  PiecePose jolt(double v, double k, double g) const override;
  PiecePose defeat(bool mine, double u) const override;
  PiecePose hurt(double tau, double k, double decay) const override;
};

}  // namespace qv::stage
