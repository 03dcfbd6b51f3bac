/*
 * Converts a player's action to and from JSON, strict when reading and lenient when writing.
 */
#include "games_core/game_action.h"

#include "games_core/errors.h"

namespace qv::games {

Json GameAction::toJson() const {
  Json j = Json::object();
  j["type"] = type;
  // data is a public field and can hold any JSON. A list or number is written as an empty object,
  // since fromJson would refuse it.
  j["data"] = data.is_object() ? data : Json::object();
  return j;
}

GameAction GameAction::fromJson(const Json& value) {
  if (!value.is_object()) throw FormatError("action must be an object");
  GameAction a;
  if (auto it = value.find("type"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) throw FormatError("bad action type");
    a.type = it->get<std::string>();
  }
  if (auto it = value.find("data"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) throw FormatError("bad action data");
    a.data = *it;
  }
  return a;
}

}  // namespace qv::games
