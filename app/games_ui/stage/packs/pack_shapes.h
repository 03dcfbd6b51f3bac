// Plain control shapes of the pack themes: a rounded rectangle and a
// stadium, without a border side.
#pragma once

#include <optional>

#include "games_ui/stage/style/game_theme.h"

namespace qv::stage {

class RoundedShape final : public SurfaceShape {
 public:
  // radius < 0: fully rounded (a stadium). `fill` paints the body; none
  // leaves the body to the control's colour.
  explicit RoundedShape(double radius, std::optional<Argb> fill = std::nullopt)
      : radius_(radius), fill_(fill) {}
  void paint(QPainter& canvas, const QRectF& rect) const override;
  void outerPath(QPainterPath& out, const QRectF& rect) const override;
  double inset() const override { return 0; }
  std::shared_ptr<const SurfaceShape> copy() const override {
    return std::make_shared<RoundedShape>(*this);
  }
  double radius() const noexcept { return radius_; }
  std::optional<Argb> fill() const noexcept { return fill_; }

 private:
  double radius_;
  std::optional<Argb> fill_;
};

}  // namespace qv::stage
