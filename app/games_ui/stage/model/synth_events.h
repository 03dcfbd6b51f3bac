// The stage moments that a change of the local player's game view stands
// for. Pure: holds nothing, changes nothing and never fails on any view.
#pragma once

#include <string_view>
#include <vector>

#include "games_core/json.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

std::vector<StageEvent> synthEvents(std::string_view gameId, const games::Json& previous,
                                    const games::Json& next);

// Content equality: maps compare by their entries whatever their order,
// numbers by value whatever their type.
bool sameContent(const games::Json& a, const games::Json& b) noexcept;

}  // namespace qv::stage
