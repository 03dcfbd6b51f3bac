// The cosmic pack's art: a night sky of twinkling stars, two slow nebulae
// and two tilted orbits behind the board; star sparks, orbit rings and
// cross sparkles for its moments. Every hook keeps no state: the same
// arguments draw the same picture.
#pragma once

#include <QPainter>
#include <QPointF>

#include <memory>

#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/packs/hooks/lg_common.h"

namespace qv::stage {

class CosmicArt {
 public:
  // One segment of a flight trail; `along` = j / n.
  static void trail(QPainter& canvas, QPointF from, QPointF to, int index, Argb roleColour,
                    const PackPalette& palette, double along, double pieceSize);
  // A star spark of a hero moment; `colours` holds four.
  static void particle(QPainter& canvas, QPointF centre, const Argb* colours, int index,
                       double angle, double fade, double plateSize, double travel, double t);
  // A pop, then a slow breath; a bad beat sinks.
  static LgPose pose(bool good, double t);
  static void charge(QPainter& canvas, QPointF centre, Argb colour, double size, double p,
                     double alpha, double width);
  static void back(const LgCard& card);
  static void face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect, double iconSide);
  static LgCardFill cardFill(const PackPalette& palette, bool faceUp, Argb accent);
  static std::pair<Argb, Argb> pair(std::pair<Argb, Argb> colours);
  static void popBit(const LgCard& card, QPointF at, Argb colour, double alpha, double v);
  static void burst(QPainter& canvas, const LgBurst& burst);
  static std::unique_ptr<LgAmbientPainter> ambient(const PackPalette& palette, const LgClock* clock,
                                                   StageQuality quality, AmbientDrive& drive);
  static PiecePose jolt(double t, double decay, double strength);
  static PiecePose defeat(bool mine, double u);

  // The star count of a frame's density.
  static int starCount(double density) noexcept;
  // Sparks of a burst.
  static int sparkCount(bool lite, double intensity) noexcept;
};

class CosmicAmbient final : public LgAmbientPainter {
 public:
  using LgAmbientPainter::LgAmbientPainter;

 protected:
  void paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) override;
};

// The cosmic hooks where the stage's painters reach them.
class CosmicPackArt final : public InterimArt {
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
  void cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour, double alpha, double v,
                  double angle, double eased, int index) const override;
  bool burst(QPainter& canvas, const ArtWave& wave) const override;
  PiecePose jolt(double v, double k, double g) const override;
  PiecePose defeat(bool mine, double u) const override;
};

}  // namespace qv::stage
