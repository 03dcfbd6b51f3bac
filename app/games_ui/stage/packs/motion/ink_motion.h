// The ink banner: words wiped on with the brush while the ink bleeds and
// sharpens and a brush underline follows.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <optional>

#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {
// The brush underline of the ink banner.
class BrushStroke {
 public:
  double progress = 0;
  Argb color = 0xFF000000;
  bool rtl = false;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const BrushStroke& old) const noexcept { return progress != old.progress; }
  // The brush's shape in a box; empty at progress 0.
  QPainterPath shape(QSizeF size) const;
};

class InkText final : public StageTextStyle {
 public:
  static const InkText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The blur radius of the bleeding ink at t.
  static double bleedRadius(const StageBannerSpec& spec, double t) noexcept;
  // The ink: the style's colour, black when it has none.
  static Argb inkOf(const StageBannerSpec& spec) noexcept;
  static double wipeAt(double t) noexcept;
  // The underline's progress at t; none where the banner draws none.
  static std::optional<double> strokeAt(const StageBannerSpec& spec, double t) noexcept;
};

}  // namespace qv::stage
