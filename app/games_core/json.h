#pragma once
// JSON as the game model exchanges it: objects keep their member order, so
// views and snapshots come out in the order each game defines.
#include <nlohmann/json.hpp>

namespace qv::games {

using Json = nlohmann::ordered_json;

}  // namespace qv::games
