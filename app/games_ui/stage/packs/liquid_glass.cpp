/*
 * Forwards the glass pack's effect recipes and turn transitions to the glass motion functions, and
 * returns a shared banner style by address, which callers must not delete.
 */
#include "games_ui/stage/packs/liquid_glass.h"

#include "games_ui/stage/packs/motion/glass_motion.h"

namespace qv::stage {

std::optional<FxRecipe> LiquidGlassPack::fxRecipe(std::string_view name,
                                                  const StageFxCtx& ctx) const {
  return glassFx(name, ctx);
}

QWidget* LiquidGlassPack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                         double t) const {
  return glassTurnTransition(parent, spec, t);
}

const StageTextStyle* LiquidGlassPack::bannerStyle() const {
  return &GlassText::instance();
}

}  // namespace qv::stage
