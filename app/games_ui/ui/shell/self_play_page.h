// The developer page on which one person plays both seats: the shell in
// the game stage. The page owns its controller, closes itself once the game
// is left or self-play has ended, and ends self-play when it goes.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_core/game_definition.h"
#include "games_ui/ui/board/game_view_context.h"
#include "games_ui/ui/shell/game_screen_env.h"

namespace qv::stage {
class GameStage;
}

namespace qv::games {

class GameShell;
class GamesController;

class SelfPlayPage final : public QWidget {
 public:
  static constexpr int kMaxShellWidth = 960;

  SelfPlayPage(std::unique_ptr<GamesController> controller, const GameViewBuilders& builders,
               ArtBuilder art, GameScreenEnv env, QWidget* parent = nullptr);
  ~SelfPlayPage() override;

  GamesController& controller() const noexcept { return *controller_; }
  GameShell* shell() const noexcept { return shell_; }
  bool closing() const noexcept { return closing_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onChange();

  std::unique_ptr<GamesController> controller_;
  stage::GameStage* stage_ = nullptr;
  GameShell* shell_ = nullptr;
  bool closing_ = false;
  base::Subscription sub_;
  base::TimerHandle close_;
};

// The developer section of the games settings: every registered game to play
// both sides of, single-player and realtime games marked not applicable.
class DevSelfPlaySection final : public QWidget {
 public:
  using Open = std::function<void(QWidget* context, const GameDefinition& definition,
                                  std::optional<std::string> variantId)>;
  DevSelfPlaySection(const std::vector<GameDefinition>& definitions,
                     const std::vector<std::string>& soloIds, Open open, QWidget* parent = nullptr);
};

}  // namespace qv::games
