// A board that stages its own moments attaches its ChoreoOwned member to
// the stage it sits on whenever it is shown or moved.
#pragma once

#include "games_ui/stage/choreo/choreo_owner.h"

class QWidget;

namespace qv::stage {

// Counts `owned`'s board for the stage `context` sits on; off the stage it
// counts for none.
void attachToStage(ChoreoOwned& owned, const QWidget* context);

}  // namespace qv::stage
