// What boards keep of a move not yet sent (answer picks, the ship selected),
// for the running session. The games screens own it and the dock installs
// it as a scope, so a board built again (the game folded into its chip and
// opened, a page over the call and back) takes up what a person had begun.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/ui/scope.h"
#include "games_core/json.h"

namespace qv::games {

class BoardMemory {
 public:
  // The value kept under `key` in `session`, or null. Values of another
  // session are forgotten, so a rematch starts clean.
  const Json* find(const std::optional<std::string>& session, const std::string& key) {
    enter(session);
    const auto it = values_.find(key);
    return it != values_.end() ? &it->second : nullptr;
  }
  void keep(const std::optional<std::string>& session, const std::string& key, Json value) {
    enter(session);
    if (session) values_[key] = std::move(value);
  }

  // The nearest from `widget` up, or null.
  static BoardMemory* of(const QWidget* widget) { return ui::findScope<BoardMemory>(widget); }

 private:
  void enter(const std::optional<std::string>& session) {
    if (session == session_) return;
    session_ = session;
    values_.clear();
  }

  std::optional<std::string> session_;
  std::map<std::string, Json> values_;
};

}  // namespace qv::games
