/*
 * Forwards effect lookups, the turn transition and the banner style to the candy motion module and
 * keeps no state; the style points to a shared instance that callers must not delete.
 */
#include "games_ui/stage/packs/candy_jelly.h"

#include "games_ui/stage/packs/motion/candy_motion.h"

namespace qv::stage {

std::optional<FxRecipe> CandyJellyPack::fxRecipe(std::string_view name,
                                                 const StageFxCtx& ctx) const {
  return candyFx(name, ctx);
}

QWidget* CandyJellyPack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                        double t) const {
  return candyTurnTransition(parent, spec, t);
}

const StageTextStyle* CandyJellyPack::bannerStyle() const {
  return &CandyText::instance();
}

}  // namespace qv::stage
