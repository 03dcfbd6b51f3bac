// The in-game screen of the dock and of the self-play page: for each status
// of the session the one thing to do next (wait, read that the friend cannot
// play, pick a game, answer an invitation, play with whose turn it is and
// the turn timer, see the result), with a notice of why the last game ended.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "base/subscription.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/ui/board/game_view_context.h"

class QVBoxLayout;

namespace qv::games {

class ElidedLabel;
class EndNotice;
class GamePicker;
class GameViewContainer;
class LiveText;
class ResultBar;
class TurnIndicator;
class TurnTimerDisplay;

// The board with the result card over it once the game is finished.
class GameArea final : public QWidget {
 public:
  GameArea(QWidget* base, QWidget* parent);
  void setResult(QWidget* result);
  QWidget* result() const noexcept { return result_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* base_;
  QWidget* result_ = nullptr;
};

class GameShell final : public QWidget {
 public:
  static constexpr int kFinishedMinHeight = 300;

  GameShell(GamesController& controller, const GameViewBuilders& builders, ArtBuilder art,
            QWidget* parent = nullptr);

  // Follows the controller and the window (the compact layout).
  void refresh();
  bool compact() const noexcept { return compact_; }
  GameViewContainer* container() const noexcept { return container_; }

 private:
  void clearMain();
  QWidget* buildCompactBar();

  GamesController& controller_;
  const GameViewBuilders& builders_;
  ArtBuilder art_;
  QVBoxLayout* layout_;
  bool compact_ = false;
  ElidedLabel* header_ = nullptr;
  EndNotice* notice_ = nullptr;
  // The status part.
  std::string mainKey_;
  QWidget* main_ = nullptr;
  GamePicker* picker_ = nullptr;
  // Playing or finished.
  std::string turnKey_;
  QWidget* turnArea_ = nullptr;
  TurnIndicator* indicator_ = nullptr;
  TurnTimerDisplay* timer_ = nullptr;
  LiveText* refusal_ = nullptr;
  std::uint64_t refusalShown_ = 0;
  GameArea* area_ = nullptr;
  // The result's actions under a board that shows its own result.
  QWidget* resultRow_ = nullptr;
  GameViewContainer* container_ = nullptr;
  bool resultShown_ = false;
  base::Subscription sub_;
};

}  // namespace qv::games
