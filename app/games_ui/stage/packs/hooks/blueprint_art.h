// The blueprint pack's drawing vocabulary and the art hooks the stage's
// shared painters call for the blueprint look: hairlines instead of fills,
// registration crosses, dimension lines with arrowheads and end bars,
// motion snapped to a grid and easing quantised into steps. Every hook
// keeps no state and draws the same picture for the same arguments.
#pragma once

#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "games_ui/stage/packs/hooks/art_hooks.h"

class QPainter;

namespace qv::stage {

struct LiquidLook;
struct PackPalette;

namespace blueprint {

// A stroke of `width` in `colour` with its alpha replaced by `alpha`
// (clamped to 0..1): butt caps, mitred joins.
QPen hair(Argb colour, double width, double alpha = 1);
// Four 1 px arms from `gap` out to `size` from the centre.
void registrationCross(QPainter& canvas, QPointF centre, Argb colour, double size, double alpha,
                       double gap = 0);
// A line from a to b grown from its middle by p; from p ≥ 0.98, on a span
// of at least three heads, arrowheads pointing outward and end bars.
void dimensionLine(QPainter& canvas, QPointF a, QPointF b, Argb colour, double width, double alpha,
                   double head = 5, double p = 1);
// `step` × the whole number nearest to value / step (halves away from 0).
double snapTo(double value, double step);
// Ease-out quart and cubic of x clamped to 0..1.
double oq(double x);
double oc(double x);
// The blueprint outline of a rectangle: the liquid chamfer of the blueprint
// language, corners cut straight by min(6, shorter side / 2.2).
QPainterPath outline(const QRectF& rect);

}  // namespace blueprint

// The surface finish: hatching when disabled or losing, edge ticks when
// emphasised. `alpha` is 0.45 for a disabled look, else 1.
void paintBlueprintDetail(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                          const LiquidLook& look, Argb rim, bool emphasised, double alpha);
// A hero particle on one of eight directions, travelling on a 4 px grid.
void paintBlueprintParticle(QPainter& canvas, QPointF centre, Argb colour, int index, double angle,
                            double spread, double progress, double plateSize, double alpha);
// The plate's four-step pop and, for a bad beat, its square-wave shake.
BlueprintPose blueprintPose(bool good, double t);
// The glyph in unit coordinates, centred on the origin.
QPainterPath blueprintGlyphPath(HeroGlyph glyph);
// The plate's dimension line and its callout tag.
void paintBlueprintPlateDetail(QPainter& canvas, QPointF centre, Argb colour, double w, double h,
                               double alpha, double reveal);
// The converging outline before a moment: 8 px steps, never under 16 px.
void paintBlueprintCharge(QPainter& canvas, QPointF centre, Argb colour, double size, double alpha,
                          double progress, double width);
void paintBlueprintCardBack(QPainter& canvas, const QRectF& rect, QPointF centre,
                            const PackPalette& palette, double s);
void paintBlueprintCardFace(QPainter& canvas, const QRectF& rect, Argb colour,
                            const PackPalette& palette, double s);
// A placed mark flying in on the grid, with its guide, trail crosses,
// landing bump and lock-on frame; `symbol` 'X' or anything else (an O).
void paintBlueprintMark(QPainter& canvas, QSizeF size, Argb colour, char symbol, double settle,
                        double entry, double k, double angle);
QPainterPath blueprintMarkPath(char symbol, QPointF centre, double r, double p);
// The wave after a placement: ring, cross and four (lite) or eight rays.
void paintBlueprintWave(QPainter& canvas, QPointF centre, const PackPalette& palette, bool lite,
                        double size, double age, double alpha, double k);

// The hooks above as the painters reach them.
class BlueprintArt final : public InterimArt {
 public:
  bool paintMark(QPainter& canvas, double side, Argb colour, char mark, double settle, double fall,
                 double k, double angle) const override;
  bool markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                double progress) const override;
  bool wave(QPainter& canvas, const ArtWave& wave) const override;
  void paintBlueprintDetail(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                            const LiquidLook& look, Argb rim, bool emphasised,
                            double dim) const override;
  BlueprintPose blueprintPose(bool good, double age) const override;
  void paintBlueprintPlateDetail(QPainter& canvas, const QPointF& centre, Argb colour, double w,
                                 double h, double opacity, double progress) const override;
  bool blueprintGlyphPath(QPainterPath& out, HeroGlyph glyph) const override;
  void paintBlueprintParticle(QPainter& canvas, const HeroParticle& particle,
                              Argb colour) const override;
  void charge(QPainter& canvas, const HeroChargeArt& charge) const override;
  bool cardFace(const MemoryCardArt& card) const override;
  void cardBack(const MemoryCardArt& card) const override;
};

}  // namespace qv::stage
