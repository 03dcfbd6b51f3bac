// The holo banner: words scanned in as an outline and then filled.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QSizeF>

#include <optional>

#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {
// The scan line riding on the edge of the holo banner's reveal.
class ScanPainter {
 public:
  double progress = 0;
  bool bold = false;
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const ScanPainter& old) const noexcept { return progress != old.progress; }
};

// The top `fraction` of a box.
struct FracClip {
  double fraction = 1;
  QRectF clip(QSizeF size) const { return {0, 0, size.width(), size.height() * fraction}; }
  bool shouldReclip(const FracClip& old) const noexcept { return fraction != old.fraction; }
};

class HoloText final : public StageTextStyle {
 public:
  static constexpr Argb kOutline = 0xFF39F2FF;
  static const HoloText& instance();
  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;
  static double revealAt(double t) noexcept;
};

}  // namespace qv::stage
