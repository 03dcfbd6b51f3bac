// A control border that paints the whole liquid surface inside the rect,
// 5.5 in from each side.
#pragma once

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/style/game_theme.h"

namespace qv::stage {

class LiquidBorder final : public SurfaceShape {
 public:
  static constexpr double kInset = 5.5;

  LiquidBorder(const LiquidLang& lang, LiquidLook look, bool fill = false)
      : lang_(&lang), look_(look), fill_(fill) {}

  void paint(QPainter& canvas, const QRectF& rect) const override;
  void outerPath(QPainterPath& out, const QRectF& rect) const override;
  double inset() const override { return kInset; }
  ShapePtr copy() const override { return std::make_shared<LiquidBorder>(*this); }

  const LiquidLang& lang() const noexcept { return *lang_; }
  const LiquidLook& look() const noexcept { return look_; }
  bool fill() const noexcept { return fill_; }

 private:
  const LiquidLang* lang_;
  LiquidLook look_;
  bool fill_;
};

}  // namespace qv::stage
