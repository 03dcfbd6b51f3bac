// The grid games' boards as the games shell looks them up: game id to view
// builder. Built once on first use, never changed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

#include "games_ui/ui/board/game_view_context.h"

class QWidget;

namespace qv::games::grid {

// "memory" alone.
const GameViewBuilders& memoryViewBuilders();
// Every entry of memoryViewBuilders, then the other grid games that have a
// board.
const GameViewBuilders& gridViewBuilders();

// A board that draws the current view again in place, keeping its pieces
// (and so their animations).
class FollowingBoard {
 public:
  virtual ~FollowingBoard() = default;
  virtual void refresh() = 0;
};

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

// The shell builds a game's view once per game, possibly before the first
// state arrives: this view holds what `build` gives (the placeholder while
// the view cannot be shown) and builds it again whenever that changes;
// otherwise it refreshes the board in place. `canShow` tells whether the
// board can draw a view map of its game (the grid games' rule by default).
using BoardCanShow = std::function<bool(std::string_view gameId, const Json& view)>;
GameViewBuilder followView(std::string gameId, GameViewBuilder build,
                           BoardCanShow canShow = {});

}  // namespace qv::games::grid
