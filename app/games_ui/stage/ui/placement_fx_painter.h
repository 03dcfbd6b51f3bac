// Draws a stage's placement effects from their start times: the glow
// lines, each wave in the look of the style (neon, glass, candy and paper
// here, the other styles through their pack's art hooks) and the strike
// over a winning line. Scatter comes from the stage hash of the wave's
// list position, so a wave's bits stay put from frame to frame.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSizeF>

#include <optional>

#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct PackPalette;

class PlacementFxPainter {
 public:
  static constexpr double kLiteAlpha = 0.65;

  PlacementFxPainter(PlacementFx& fx, std::optional<LiquidStyle> style, bool reduced, bool lite);
  void paint(QPainter& canvas, const QSizeF& size);
  // Where a paint can draw now: each live wave's box, the most its style
  // covers at any age, until the age it stops drawing, and the strike's;
  // nullopt for the whole layer (the glow lines, and what the packs' art
  // hooks draw, whose extent is theirs). Prunes as a paint would.
  std::optional<QRegion> reach();

 private:
  struct Wave {
    QPointF c;
    double s = 0, t = 0;
    int seed = 0;
  };
  double h(int seed, int n) const;
  void flash(QPainter& canvas, const Wave& w);
  void neon(QPainter& canvas, const Wave& w);
  void glass(QPainter& canvas, const Wave& w);
  void candy(QPainter& canvas, const Wave& w);
  void paper(QPainter& canvas, const Wave& w);
  void artWave(QPainter& canvas, const Wave& w);
  void strike(QPainter& canvas, QPointF from, QPointF to, std::int64_t ageMs);
  void strikeLines(QPainter& canvas, QPointF from, QPointF to, double q);
  int count(int full, int lite) const;

  PlacementFx& fx_;
  std::optional<LiquidStyle> style_;
  const PackPalette* palette_;
  bool reduced_;
  bool lite_;
  double a_ = 1, k_ = 1, kc_ = 1;
  bool calm_ = false;
  QPen pen_;
};

}  // namespace qv::stage
