// The running game's board as the shell shows it: the current game's view
// from the builder table (or a placeholder when this app has none), fitted
// to narrow windows, with the leave row below it, all inside a viewport.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "games_ui/ui/board/game_view_context.h"

class QVBoxLayout;

namespace qv::games {

class FitGameView;
class GameButton;
class GameViewport;
class LiveText;

// What shows in place of a game this version of the app cannot draw.
class MissingGameView final : public QWidget {
 public:
  static constexpr const char* kText = "This game cannot be shown in this version of the app.";
  explicit MissingGameView(QWidget* parent = nullptr);
};

class GameViewContainer final : public QWidget {
 public:
  static constexpr int kMinHeight = 160;

  GameViewContainer(GamesController& controller, const GameViewBuilders& builders, ArtBuilder art,
                    bool showLeave, QWidget* parent);

  void setShowLeave(bool showLeave);
  // Follows the controller: another game gets its own view; the row's
  // buttons follow self-play.
  void refresh();

  GameViewport* viewport() const noexcept { return viewport_; }
  // The game's view, or the placeholder.
  QWidget* gameView() const;
  GameButton* leaveButton() const noexcept { return leave_; }
  GameButton* switchButton() const noexcept { return switch_; }

 private:
  void buildView();

  GamesController& controller_;
  const GameViewBuilders& builders_;
  ArtBuilder art_;
  bool showLeave_;
  QWidget* column_;
  QVBoxLayout* columnLayout_;
  FitGameView* fit_ = nullptr;
  QWidget* row_;
  GameButton* switch_;
  GameButton* leave_;
  GameViewport* viewport_;
  std::optional<std::string> builtFor_;
  bool built_ = false;
};

}  // namespace qv::games
