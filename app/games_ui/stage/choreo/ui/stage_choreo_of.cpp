// Where the choreography meets the stage scope.
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

// Gives nothing unless the scope has both a placement and a director; make() then has its own say,
// so callers must test the result.
std::optional<StageChoreo> StageChoreo::of(const QWidget* context) {
  StageScope* scope = StageScope::maybeOf(context);
  if (scope == nullptr || scope->placement() == nullptr || scope->director() == nullptr) {
    return std::nullopt;
  }
  return make(*scope->placement(), *scope->director());
}

// Off the stage it passes null to attach(), so a board moved away is not left counted for its
// former director.
void attachToStage(ChoreoOwned& owned, const QWidget* context) {
  StageScope* scope = StageScope::maybeOf(context);
  owned.attach(scope != nullptr ? scope->director() : nullptr);
}

}  // namespace qv::stage
