// The ink pack: ink washes, brush waves and a seal sun over the calm
// backdrop, and the banner words wiped on with the brush.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class InkBrushPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "ink";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
