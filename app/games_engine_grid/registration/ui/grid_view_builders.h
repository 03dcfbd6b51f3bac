// The grid games' boards as the games shell looks them up: game id to view
// builder. Built once on first use, never changed.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "games_ui/ui/board/follow_view.h"
#include "games_ui/ui/board/game_view_context.h"

class QWidget;

namespace qv::games::grid {

// "memory" alone.
const GameViewBuilders& memoryViewBuilders();
// Every entry of memoryViewBuilders, then the other grid games that have a
// board.
const GameViewBuilders& gridViewBuilders();

// Holds one child at its own width and the child's height for it, so a
// layout above asks the child's height-for-width (Qt asks a widget with a
// layout of its own only that layout).
class SizedByWidth final : public QWidget {
 public:
  explicit SizedByWidth(QWidget* parent = nullptr);
  void setChild(QWidget* child);
  QWidget* child() const noexcept { return child_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_ = nullptr;
};

// The board of a grid game, following the session while
// `gridBoardCanShow` takes its view.
GameViewBuilder followView(std::string gameId, GameViewBuilder build);

}  // namespace qv::games::grid
