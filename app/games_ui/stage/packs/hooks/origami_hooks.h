// The origami hooks the stage's hero, card, placement and reaction painters
// call, and the pack art that hands them over.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"

namespace qv::stage {

struct PackPalette;

// The pack's fold: overshoots to about 1.012 before it settles.
inline constexpr CubicBezier kOrigamiFold{0.2, 0.85, 0.3, 1.07};
inline constexpr double kOrigamiJoltPerspective = 0.0018;

void origamiHeroShard(QPainter& canvas, const QPointF& origin, int i, Argb colour, double angle,
                      double speed, double t, double u);
// The hero plate's vertical scale: unfolded within 0.18 s.
double origamiPlateOpen(double t) noexcept;
void origamiPlateFacets(QPainter& canvas, const QPainterPath& path, Argb colour, double opacity);
// A chamfered square snapping inward in four steps from 1.6 × size, and
// its shortening crease.
void origamiCharge(QPainter& canvas, const QPointF& centre, Argb colour, double size, double p,
                   double width, double alpha);
void paintOrigamiBack(QPainter& canvas, const QPointF& centre, const PackPalette& palette,
                      double s);
void paintOrigamiPop(QPainter& canvas, const QPointF& centre, Argb colour, double s, double e,
                     double p, double alpha, double angle);
void paintOrigamiPlate(QPainter& canvas, const QPointF& centre, Argb colour, double r);
// Horizontal scale of a placed mark: narrowed while it flies in, then a
// short damped wobble.
double origamiFoldX(double flight, double settle) noexcept;
// The O mark: the diamond of 1.2 r traced clockwise from its top, cut to
// the first `progress` of its length (an open path).
QPainterPath origamiMarkO(const QPointF& centre, double r, double progress);
// The placement wave of seed n around a cell of size b, t seconds in.
void origamiWave(QPainter& canvas, const QPointF& centre, int n, const PackPalette& palette,
                 bool lite, double b, double t, double alphaFactor, double intensity);
// A reacting view swung about its vertical axis.
PiecePose origamiJolt(double t, double decay, double strength) noexcept;

class OrigamiArt : public InterimArt {
 public:
  bool origamiPath(QPainterPath& out, const QRectF& rect, double corner) const override;
  void paintOrigamiFacets(QPainter& canvas, const QPainterPath& path, const LiquidLook& look,
                          double dim) const override;
  double origamiPlateOpen(double age) const override;
  void origamiPlateFacets(QPainter& canvas, const QPainterPath& outline, Argb colour,
                          double opacity) const override;
  void origamiHeroShard(QPainter& canvas, const HeroParticle& particle, Argb colour) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  bool wave(QPainter& canvas, const ArtWave& wave) const override;
  double foldX(double fall, double settle) const override;
  bool markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                double progress) const override;
  PiecePose jolt(double v, double k, double g) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  void cardBack(const MemoryCardArt& card) const override;
  void cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour, double alpha, double v,
                  double angle, double eased, int index) const override;
};

}  // namespace qv::stage
