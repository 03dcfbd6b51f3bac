#pragma once
// What crosses between a game view, the controller and a session: the
// player's action and the session's answer to it.
#include <optional>
#include <string>
#include <utility>

#include "games_core/json.h"

namespace qv::games {

struct GameAction {
  std::string type;  // empty when absent
  Json data = Json::object();

  GameAction() = default;
  explicit GameAction(std::string type, Json data = Json::object())
      : type(std::move(type)), data(std::move(data)) {}

  // {"type", "data"}, both keys always written.
  Json toJson() const;
  // Absent or null "type" gives the empty text and absent or null "data"
  // an empty object; a non-text "type", a non-object "data" or a value
  // that is not an object throw FormatError.
  static GameAction fromJson(const Json& value);

  friend bool operator==(const GameAction&, const GameAction&) = default;
};

struct ActionResult {
  bool ok = false;
  std::optional<std::string> reason;
  bool finished = false;
  std::optional<std::string> winner;

  static ActionResult accepted() { return {true, std::nullopt, false, std::nullopt}; }
  static ActionResult rejected(std::string reason) {
    return {false, std::move(reason), false, std::nullopt};
  }
  static ActionResult ended(std::optional<std::string> winner = std::nullopt) {
    return {true, std::nullopt, true, std::move(winner)};
  }

  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

}  // namespace qv::games
