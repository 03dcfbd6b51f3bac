// The sunset synthwave look: striped suns cut by path difference, ridges,
// palms, the finish of a liquid surface, the hero and card hooks and the
// placement wave; and the pack art that hands them to the stage's painters.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

#include "games_ui/stage/packs/hooks/art_hooks.h"

namespace qv::stage {

struct PackPalette;

inline constexpr Argb kSunsetNight = 0xFF160A38;
inline constexpr Argb kSunsetPlum = 0xFF4A1458;
inline constexpr Argb kSunsetMagenta = 0xFFB02E7A;
inline constexpr Argb kSunsetCoral = 0xFFF0703F;
inline constexpr Argb kSunsetYellow = 0xFFFFD36B;
inline constexpr Argb kSunsetOrange = 0xFFFF8A3D;
inline constexpr Argb kSunsetPink = 0xFFE8337F;
inline constexpr Argb kSunsetGridPink = 0xFFFF5FB0;
inline constexpr Argb kSunsetGridAmber = 0xFFFFB04D;
inline constexpr Argb kSunsetFarRidge = 0xFF2E0F58;
inline constexpr Argb kSunsetNearRidge = 0xFF1B0A3C;
inline constexpr Argb kSunsetFloorTop = 0xFF2A0F4F;
inline constexpr Argb kSunsetFloorBottom = 0xFF12061F;
inline constexpr Argb kSunsetPalm = 0xFF0F0526;
inline constexpr Argb kSunsetShade = 0xFF12041F;
inline constexpr Argb kSunsetTeal = 0xFF46EBD2;
inline constexpr Argb kSunsetViolet = 0xFF1A0B3D;

// The wave's scatter hash: the stage hash's form with its own multipliers.
double sunsetHash(std::int64_t a, std::int64_t b) noexcept;

// The disc with n stripes cut out of its lower part (none for n ≤ 0).
QPainterPath sunDiscPath(const QPointF& centre, int n, double radius);
// The disc minus one slit at least 1 px high.
QPainterPath miniSunPath(const QPointF& centre, double r);

void paintSunDisc(QPainter& canvas, const QPointF& centre, int n, double radius, double alpha = 1);
void paintMiniSun(QPainter& canvas, const QPointF& centre, Argb colour, double r, double alpha);
void paintSunsetSpark(QPainter& canvas, const QPointF& origin, int i, Argb colour, double t,
                      double v, double angle, double fade);
void paintSunsetPlateFinish(QPainter& canvas, const QPainterPath& path, const QPointF& centre,
                            Argb colour, double width, double height, double opacity);
void paintSunsetCharge(QPainter& canvas, const QPainterPath& path, Argb colour, double alpha,
                       double width);
void paintSunsetCardBack(QPainter& canvas, const QRectF& rect, const QPointF& centre,
                         const PackPalette& palette, double s);
void paintSunsetCardFace(QPainter& canvas, const QRectF& iconRect, const QPointF& centre, double s);
void paintSunsetPalm(QPainter& canvas, const QPointF& base, double height, double lean,
                     double sway);
QPainterPath sunsetRidge(const QSizeF& size, double y0, double amplitude, double phase,
                         double shift);
// Glow, horizon band, gradient rim and sheen, in place of the common rim.
void paintSunsetFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                       const LiquidLang& lang, const LiquidLook& look, bool filled, double k);
void paintSunsetWave(QPainter& canvas, const QPointF& centre, const PackPalette& palette, bool lite,
                     int n, double b, double t, double alphaFactor, double intensity);

class SunsetArt : public InterimArt {
 public:
  void paintSunsetFinish(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                         const LiquidLang& lang, const LiquidLook& look, bool fill,
                         double dim) const override;
  void paintSunsetPlateFinish(QPainter& canvas, const QPainterPath& outline, const QPointF& centre,
                              Argb colour, double w, double h, double opacity) const override;
  void paintSunsetSpark(QPainter& canvas, const HeroParticle& particle, Argb colour) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  bool wave(QPainter& canvas, const ArtWave& wave) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  void cardBack(const MemoryCardArt& card) const override;
  void cardPopBit(const MemoryCardArt& card, const QPointF& at, Argb colour, double alpha, double v,
                  double angle, double eased, int index) const override;
};

}  // namespace qv::stage
