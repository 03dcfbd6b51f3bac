/*
 * Tells a board whether it may animate and keeps the shared counts of boards that claim the stage.
 * The counts belong to PlacementBoards, so all claims alive at one time add to the same numbers.
 */
#include "games_engine_grid/registration/ui/board_stage.h"

#include <algorithm>

#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::games {

stage::StageScope* movingStage(const QWidget* w) {
  stage::StageScope* scope = stage::StageScope::maybeOf(w);
  if (scope == nullptr || scope->placement() == nullptr || scope->values().scheduler == nullptr ||
      scope->values().time == nullptr) {
    return nullptr;
  }
  // A scope without a director counts as full motion.
  if (scope->director() != nullptr && scope->director()->reducedMotion()) return nullptr;
  return scope;
}

BoardClaim::BoardClaim(bool reactions) : reactions_(reactions) {
  ++stage::PlacementBoards::active();
  if (reactions_) ++stage::PlacementBoards::reacting();
}

BoardClaim::~BoardClaim() {
  int& active = stage::PlacementBoards::active();
  active = std::max(0, active - 1);
  // reactions_ is set once, so this takes back exactly what the constructor added.
  if (reactions_) {
    int& reacting = stage::PlacementBoards::reacting();
    reacting = std::max(0, reacting - 1);
  }
}

}  // namespace qv::games
