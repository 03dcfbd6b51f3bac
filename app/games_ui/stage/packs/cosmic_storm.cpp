/*
 * Supplies the cosmic pack's background, an ambient widget in the cosmic style painted through
 * CosmicArt::ambient, and a pointer to the shared banner text style.
 */
#include "games_ui/stage/packs/cosmic_storm.h"

#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/lg_ambient.h"
#include "games_ui/stage/packs/motion/cosmic_motion.h"

namespace qv::stage {

QWidget* CosmicStormPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new LgAmbient(ctx, LiquidStyle::cosmic, &CosmicArt::ambient, parent);
}

const StageTextStyle* CosmicStormPack::bannerStyle() const {
  return &CosmicText::instance();
}

}  // namespace qv::stage
