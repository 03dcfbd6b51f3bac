// The glass pack: its calm backdrop, the liquid band transition, slow and
// damped particles and the rising, glossed banner letters.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class LiquidGlassPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "glass";
  GameTheme themeFor(const GameTheme& base) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
