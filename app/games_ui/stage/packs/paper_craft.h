// The paper pack: its calm backdrop, the sliding paper strip, falling petals
// and the banner words on flipping cards.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class PaperCraftPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "paper";
  GameTheme themeFor(const GameTheme& base) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
