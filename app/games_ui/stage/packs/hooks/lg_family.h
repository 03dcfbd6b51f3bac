// The art the cosmic, holo and ink packs are installed with.
#pragma once

#include <memory>

#include "games_ui/stage/style/pack_art.h"

namespace qv::stage {

// Null for a style outside the family.
std::unique_ptr<PackArt> familyArtOf(LiquidStyle style);

}  // namespace qv::stage
