// A game that shows a map its owner holds, for views the rules never give:
// every view (for both seats) is that map as it is when asked, and every
// action is taken and kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content::testing {

class ScriptedGame final : public GameSession {
 public:
  ScriptedGame(const SessionParams& p, const Json* view)
      : GameSession(p.players, p.seed, *p.clock), view_(view) {}
  ActionResult apply(const GameAction& action, const std::string&) override {
    actions.push_back(action);
    return ActionResult::accepted();
  }
  Json viewFor(const std::string&) const override { return *view_; }
  Json snapshot() const override { return *view_; }
  void restore(const Json&) override {}
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return false; }
  std::vector<GameAction> actions;

 private:
  const Json* view_;
};

inline GameDefinition scriptedDefinition(const std::string& id, const Json* view) {
  GameDefinition d;
  d.id = id;
  d.title = "Scripted";
  d.category = GameCategory::bonding;
  d.factory = [view](const SessionParams& p) -> std::unique_ptr<GameSession> {
    return std::make_unique<ScriptedGame>(p, view);
  };
  return d;
}

}  // namespace qv::games::content::testing
