#pragma once
// The set-up of a cook match before the invitation, shown under the cook
// entry of a call's game picker: the level among the open ones, the
// difficulty, campaign or endless rules, who plays which chef, and tip
// jars. The invite button hands the choice as a setup map, which the host's
// kitchen is built from, so the map is a wire format. Nothing is stored: a
// new lobby starts from normal, campaign, no swap, no tips, the last open
// level.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "games_core/json.h"
#include "games_engine_cook/sim/cook_sim.h"

class QVBoxLayout;

namespace qv::games::cook {

class CookLobby : public QWidget {
 public:
  using OnStart = std::function<void(const Json& setup)>;

  explicit CookLobby(OnStart onStart, QWidget* parent = nullptr);

  // The setup of the current choice: "level" and "diff" always; "mode"
  // "endless", "swap" 1 and "scoring" "competitive" only when on.
  Json setup() const;
  // The open level the drop-down shows: the chosen one while it is open,
  // else the last open level.
  const CookLevel* shownLevel() const;
  void invite();

  CookDifficulty difficulty() const noexcept { return difficulty_; }
  bool endlessMode() const noexcept { return endless_; }
  bool swap() const noexcept { return swap_; }
  bool tips() const noexcept { return tips_; }
  void setLevel(std::string id);
  void setDifficulty(CookDifficulty::Value value);
  void setEndless(bool on);
  void setSwap(bool on);
  void setTips(bool on);

 private:
  void rebuild();
  void openSettings();

  OnStart onStart_;
  CookDifficulty difficulty_ = CookDifficulty::of(CookDifficulty::normal);
  bool endless_ = false;
  bool swap_ = false;
  bool tips_ = false;
  std::optional<std::string> levelId_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace qv::games::cook
