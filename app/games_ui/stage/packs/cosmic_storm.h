// The cosmic pack: a night sky over the calm backdrop and the zooming
// banner words with their star streaks.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class CosmicStormPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "cosmic";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
