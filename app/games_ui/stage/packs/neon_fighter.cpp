/*
 * Connects the pack's interface to the neon motion code by passing each call straight on, without
 * state of its own.
 */
#include "games_ui/stage/packs/neon_fighter.h"

#include "games_ui/stage/packs/motion/neon_motion.h"

namespace qv::stage {

std::optional<FxRecipe> NeonFighterPack::fxRecipe(std::string_view name,
                                                  const StageFxCtx& ctx) const {
  return neonFx(name, ctx);
}

QWidget* NeonFighterPack::turnTransition(QWidget* parent, const StageTurnSpec& spec,
                                         double t) const {
  return neonTurnTransition(parent, spec, t);
}

// Points at a shared instance, which the caller must not delete.
const StageTextStyle* NeonFighterPack::bannerStyle() const {
  return &NeonText::instance();
}

}  // namespace qv::stage
