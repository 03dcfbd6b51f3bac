// The cosmic banner: words that zoom in with star streaks rushing toward
// them.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <optional>

#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

// Star streaks around the cosmic banner; drawn anew from seed 7 on every
// paint, so they keep their places.
class TrailsPainter {
 public:
  double progress = 0;
  int streakCount = 36;
  double streakLength = 160;
  Argb color = 0xFFFFFFFF;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const TrailsPainter& old) const noexcept { return progress != old.progress; }
};

class CosmicText final : public StageTextStyle {
 public:
  static const CosmicText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The words' scale at t (from 2.5, or 1.75 for a turn, down to 1).
  static double scaleAt(StageBannerKind kind, double t) noexcept;
  static int streaksFor(StageQuality quality) noexcept;
  // The streaks the banner paints behind its words at t; none at minimal.
  static TrailsPainter trailsFor(const StageBannerSpec& spec, double t);
};

}  // namespace qv::stage
