/*
 * Gives the ink pack its background, an LgAmbient built with the ink painter and owned by its Qt
 * parent, and a shared banner style.
 */
#include "games_ui/stage/packs/ink_brush.h"

#include "games_ui/stage/packs/hooks/ink_art.h"
#include "games_ui/stage/packs/lg_ambient.h"
#include "games_ui/stage/packs/motion/ink_motion.h"

namespace qv::stage {

QWidget* InkBrushPack::buildBackground(QWidget* parent, const StageBuildCtx& ctx) const {
  return new LgAmbient(ctx, LiquidStyle::ink, &InkArt::ambient, parent);
}

const StageTextStyle* InkBrushPack::bannerStyle() const {
  return &InkText::instance();
}

}  // namespace qv::stage
