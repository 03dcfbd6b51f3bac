// The holo pack: a turning wireframe globe and edge scan glows over the calm
// backdrop, and the banner words scanned in as an outline.
#pragma once

#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class HoloWireframePack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "holo";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
