/*
 * Forwards the paper pack's effects, turn transition and banner style to the paper motion code.
 * The banner style is a shared instance, so callers must not delete the pointer.
 */
#include "games_ui/stage/packs/paper_craft.h"

#include "games_ui/stage/packs/motion/paper_motion.h"

namespace qv::stage {

std::optional<FxRecipe> PaperCraftPack::fxRecipe(std::string_view name,
                                                 const StageFxCtx& ctx) const {
  return paperFx(name, ctx);
}

QWidget* PaperCraftPack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                        double t) const {
  return paperTurnTransition(parent, spec, t);
}

const StageTextStyle* PaperCraftPack::bannerStyle() const {
  return &PaperText::instance();
}

}  // namespace qv::stage
