#pragma once
// The cook game's start screen for playing alone: the campaign by theme
// with stars and bests, endless runs on any open level, the daily kitchen
// and the chef looks, with the difficulty and bot choice shared by the
// first three tabs. Starting a game pushes the play page and rebuilds the
// screen when it closes, so new bests and openings show at once.
#include <QWidget>

#include <optional>
#include <string>

#include "base/lifetime_guard.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_cook/ui/cook_screen_env.h"

class QTabBar;
class QVBoxLayout;

namespace qv::ui {
class Route;
}

namespace qv::games::cook {

inline constexpr const char* kDailyNote =
    ". The same kitchen and orders for everyone today. Your score is saved with your games data.";

class CookSoloPage : public QWidget {
 public:
  enum Tab { campaign, endless, daily, chefs };

  explicit CookSoloPage(CookScreenEnv env, QWidget* parent = nullptr);
  static std::unique_ptr<ui::Route> route(CookScreenEnv env);

  void rebuild();
  void setTab(int tab);
  int tab() const noexcept { return tab_; }
  // Pushes the play page and rebuilds once it closes.
  void play(const CookLevel& level, CookMode mode = CookMode::campaign, std::string day = {});

  CookDifficulty difficulty() const noexcept { return difficulty_; }
  bool withBot() const noexcept { return withBot_; }
  CookBotSkill botSkill() const noexcept { return botSkill_; }
  // The level the Endless tab shows.
  const CookLevel* endlessLevel() const;

 private:
  QWidget* topRow();
  QWidget* diffBar(QWidget* parent);
  QWidget* campaignPage();
  QWidget* endlessPage();
  QWidget* dailyPage();
  QWidget* chefsPage();

  CookScreenEnv env_;
  int tab_ = campaign;
  CookDifficulty difficulty_ = CookDifficulty::of(CookDifficulty::normal);
  std::optional<std::string> endlessLevelId_;
  bool withBot_ = false;
  CookBotSkill botSkill_ = CookBotSkill::relaxed;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::games::cook
