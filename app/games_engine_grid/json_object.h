#pragma once
// Views and snapshots are built member by member. An object's members are
// pairs with a const key, which its vector copies, values and all, each
// time it grows; an object made with room for all its members never does.
#include <cstddef>

#include "games_core/json.h"

namespace qv::games {

inline Json reservedObject(std::size_t members) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(members);
  return j;
}

}  // namespace qv::games
