// Installs the thirteen style packs, in list order, each with the art of
// its liquid style. The composition root calls it once at start-up.
#pragma once

#include <memory>

#include "games_ui/stage/style/pack_art.h"

namespace qv::stage {

// The art a style's pack is installed with: its own where the pack draws
// it, else the interim art.
std::unique_ptr<PackArt> packArtOf(LiquidStyle style);

// Every pack installed; false if any was refused.
bool installStylePacks();

}  // namespace qv::stage
