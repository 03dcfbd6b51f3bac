// Which moments of which games have a hero beat, and how each looks and
// behaves.
#pragma once

#include <optional>
#include <string_view>

#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct HeroProfiles {
  // None for a game without a profile or a moment it lists no beat for.
  static std::optional<HeroBeat> of(std::string_view gameId, StageEvent event);
};

}  // namespace qv::stage
