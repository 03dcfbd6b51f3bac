#pragma once
// The marker of a game's view map: the key whose presence, with the right
// kind of value, tells a board that the view is its game's. A board shows
// the shared placeholder instead while it is missing (an empty map before
// the first state arrives) or of another kind.
#include <string_view>

#include "games_core/json.h"
#include "games_core/json_read.h"

namespace qv::games {

enum class MarkerKind {
  nonEmptyList,  // a list with at least one entry
  present,       // any value but null
  integer,       // a JSON integer
  object,        // a map
};

struct ViewMarker {
  std::string_view gameId;
  std::string_view key;
  MarkerKind kind;
};

inline bool matchesMarker(MarkerKind kind, const Json* value) noexcept {
  if (value == nullptr || value->is_null()) return false;
  switch (kind) {
    case MarkerKind::nonEmptyList:
      return value->is_array() && !value->empty();
    case MarkerKind::present:
      return true;
    case MarkerKind::integer:
      return integerOf(*value).has_value();
    case MarkerKind::object:
      return value->is_object();
  }
  return false;
}

inline bool hasMarker(const ViewMarker& marker, const Json& view) noexcept {
  return matchesMarker(marker.kind, member(view, marker.key));
}

}  // namespace qv::games
