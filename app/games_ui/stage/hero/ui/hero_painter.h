// Draws every hero moment of a stage at the hero clock's time: charges
// closing in, then plates with their rings, particle bursts, body, glyph
// and streak label, each in the look of the stage's liquid style (neon for
// a stage without one). All motion is a function of each moment's age, so
// nothing is kept between frames; particles are reseeded from the plate's
// serial on every frame.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

class PackArt;
struct LiquidLang;
struct PackPalette;

class HeroPainter {
 public:
  explicit HeroPainter(const HeroChoreo& choreo) : choreo_(choreo) {}

  void paint(QPainter& canvas, const QSizeF& size) const;

  // The stage's style, neon when it has none, and what follows from it.
  LiquidStyle style() const;
  const PackPalette& palette() const;
  Argb verdict(const HeroPlate& plate) const;
  // Intensity × the placement factor, within [0.15, 1.6].
  static double strength(const HeroPlate& plate);
  // The plate outline: liquidPath of a w × h rectangle around `centre`.
  QPainterPath shape(QPointF centre, double w, double h, bool fold = false) const;
  // The glyph in unit coordinates (blueprint through its pack).
  QPainterPath glyphPath(HeroGlyph glyph) const;
  // The painter's own glyph outlines.
  static QPainterPath ownGlyphPath(HeroGlyph glyph);

 private:
  void plate(QPainter& canvas, const HeroPlate& plate, double age) const;
  void plateBody(QPainter& canvas, const HeroPlate& plate, QPointF centre, double sx, double size,
                 double alpha, double progress, double age, double sy, double flash) const;
  void rings(QPainter& canvas, const HeroPlate& plate, QPointF centre, Argb colour, double age,
             double k) const;
  void particles(QPainter& canvas, const HeroPlate& plate, QPointF centre, Argb colour, double age,
                 double k) const;
  void charge(QPainter& canvas, const HeroCharge& charge, double age) const;
  void glyph(QPainter& canvas, const HeroPlate& plate, QPointF centre, Argb colour, double scale,
             double alpha, double progress) const;
  void streakLabel(QPainter& canvas, const HeroPlate& plate, QPointF centre, Argb colour,
                   double size, double h, double alpha, double age) const;

  const HeroChoreo& choreo_;
};

}  // namespace qv::stage
