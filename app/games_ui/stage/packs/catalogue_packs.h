// The thirteen style pack classes with their theme rules, each in a header
// of its own beside the views it draws.
#pragma once

#include "games_ui/stage/packs/blueprint.h"
#include "games_ui/stage/packs/candy_jelly.h"
#include "games_ui/stage/packs/catalogue_pack.h"
#include "games_ui/stage/packs/clay_felt.h"
#include "games_ui/stage/packs/cosmic_storm.h"
#include "games_ui/stage/packs/holo_wireframe.h"
#include "games_ui/stage/packs/ink_brush.h"
#include "games_ui/stage/packs/liquid_glass.h"
#include "games_ui/stage/packs/neon_fighter.h"
#include "games_ui/stage/packs/origami.h"
#include "games_ui/stage/packs/paper_craft.h"
#include "games_ui/stage/packs/retro_handheld.h"
#include "games_ui/stage/packs/stained_glass.h"
#include "games_ui/stage/packs/sunset_synthwave.h"

namespace qv::stage {

// The blueprint and sunset palettes their schemes are made of.
const PackPalette& blueprintThemePalette();
const PackPalette& sunsetThemePalette();

}  // namespace qv::stage
