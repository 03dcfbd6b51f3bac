/*
 * Picks one of three art classes with a plain switch; each call for those styles allocates a new
 * object the caller owns, and other styles fall to the null branch.
 */
#include "games_ui/stage/packs/hooks/lg_family.h"

#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/hooks/ink_art.h"

namespace qv::stage {

std::unique_ptr<PackArt> familyArtOf(LiquidStyle style) {
  switch (style) {
    case LiquidStyle::cosmic:
      return std::make_unique<CosmicPackArt>();
    case LiquidStyle::holo:
      return std::make_unique<HoloPackArt>();
    case LiquidStyle::ink:
      return std::make_unique<InkPackArt>();
    default:
      return nullptr;
  }
}

}  // namespace qv::stage
