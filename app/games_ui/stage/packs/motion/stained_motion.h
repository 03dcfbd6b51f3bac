// The stained glass pack's motion: its particle tuning and its banner
// lettering, whose letters rise one by one, each glowing amber as it lands.
#pragma once

#include <optional>
#include <string_view>

#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::stage {

// 30 % slower, 60 % longer lived, 20 % larger, drag 1.3; none for a name
// without a recipe.
std::optional<FxRecipe> stainedFx(std::string_view name, const StageFxCtx& ctx);

class StainedText final : public StageTextStyle {
 public:
  static constexpr Argb kGlow = 0xFFF2B33D;

  static const StainedText& instance();

  base::Millis entry(const StageBannerSpec& spec) const override;
  void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
             double t) const override;

  // The amber shadow's opacity at t: 0 at 0 and 1, 0.45 at 0.5.
  static double glowAlpha(double t) noexcept;
  // Its blur radius for a style.
  static double glowBlur(const StageTypeStyle& style) noexcept;
};

}  // namespace qv::stage
