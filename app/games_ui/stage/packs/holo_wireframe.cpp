/*
 * Supplies the holo pack's background, an ambient widget in the holo style painted through
 * HoloArt::ambient, and a pointer to the shared banner text style.
 */
#include "games_ui/stage/packs/holo_wireframe.h"

#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/lg_ambient.h"
#include "games_ui/stage/packs/motion/holo_motion.h"

namespace qv::stage {

QWidget* HoloWireframePack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new LgAmbient(ctx, LiquidStyle::holo, &HoloArt::ambient, parent);
}

const StageTextStyle* HoloWireframePack::bannerStyle() const {
  return &HoloText::instance();
}

}  // namespace qv::stage
