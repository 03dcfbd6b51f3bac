// The stained glass look: lancet outlines, arched windows, lens-shaped
// shards of glass, light glowing through panes held in black lead. Plain
// drawing routines that keep no state, and the pack art that hands them to
// the stage's painters.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>
#include <cstdint>

#include "games_ui/stage/packs/hooks/art_hooks.h"

namespace qv::stage {

struct PackPalette;

inline constexpr Argb kStainedLead = 0xFF07050D;   // every came and outline
inline constexpr Argb kStainedFrame = 0xFF05030A;  // a nave window's outer frame
// Ruby, sapphire, emerald, amber, amethyst, teal.
inline constexpr std::array<Argb, 6> kStainedJewels = {0xFFC9304F, 0xFF2D63D6, 0xFF1F9E73,
                                                       0xFFE0A526, 0xFF7B3FC4, 0xFF1F9CB5};

// The stage's scatter hash, 0..1.
double stainedHash(std::int64_t a, std::int64_t b) noexcept;
// The jewel colour of pane key k in window i.
Argb stainedJewel(int window, int key) noexcept;
// Glass lightened toward white.
Argb stainedLift(Argb colour, double t) noexcept;

// A pointed arch whose four corners are concave notches of radius
// min(r, shorter side / 3.2).
QPainterPath stainedLancetPath(const QRectF& rect, double r);
// An arched window: straight sides, an arch of min(h / 2, springFrac × w).
QPainterPath stainedWindowPath(const QRectF& rect, double springFrac = 0.62);
// A lens `length` long and `width` thick at its middle, turned by `angle`.
QPainterPath stainedShard(const QPointF& centre, double length, double width, double angle);

void paintStainedGlow(QPainter& canvas, const QPainterPath& path, const QRectF& rect, Argb colour,
                      bool emphasised, double alpha);
// One shard of a burst: flies out along `angle` by `dist`, falls, spins.
void paintStainedShard(QPainter& canvas, const QPointF& centre, int i, Argb colour, double size,
                       double t, double life, double angle, double dist, double alpha);
// Nothing outside 0 < t < 1.6.
void paintStainedBloom(QPainter& canvas, const QPointF& centre, Argb colour, bool dimmed,
                       double size, double t, double intensity);
void paintStainedCharge(QPainter& canvas, const QPointF& centre, Argb colour, double size,
                        double stroke, double alpha);
// A rose window for a face-down memory card.
void paintStainedCardBack(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                          const PackPalette& palette, double size);
void paintStainedCardFace(QPainter& canvas, const QPointF& centre, Argb colour, double size);
// A lancet ring and seven shards of a placement; gone from 1.1 s of age.
// `colours` are primary, secondary and good.
void paintStainedImpact(QPainter& canvas, const QPointF& centre, const std::array<Argb, 3>& colours,
                        int seed, double size, double age, double alpha);

class StainedGlassArt : public InterimArt {
 public:
  bool stainedLancetPath(QPainterPath& out, const QRectF& rect, double corner) const override;
  void paintStainedGlow(QPainter& canvas, const QPainterPath& outline, const QRectF& rect,
                        Argb colour, bool emphasised, double dim) const override;
  void paintStainedBloom(QPainter& canvas, const QPointF& centre, Argb colour, bool calm,
                         double plateSize, double age, double strength) const override;
  void paintStainedShard(QPainter& canvas, const HeroParticle& particle,
                         Argb colour) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  bool impact(QPainter& canvas, const ArtWave& wave) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  void cardBack(const MemoryCardArt& card) const override;
  void cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour, double alpha, double v,
                  double angle, double eased, int index) const override;
};

}  // namespace qv::stage
