// Boards that follow the running session in place: the shell builds a
// game's view once per game, possibly before the first state arrives, so a
// frame holds what the board's builder gives (the placeholder while the
// view cannot be shown) and refreshes the board instead of rebuilding it.
#pragma once

#include <functional>

#include <QWidget>

#include "games_core/json.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games {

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

// Whether a view map holds what a game's board needs.
using BoardCanShow = std::function<bool(const Json& view)>;

// A frame over `build`'s board that builds it again whenever `canShow`
// changes its answer (or the child is no FollowingBoard) and otherwise
// refreshes it in place. The frame's object name is `frameName`.
GameViewBuilder followingView(const char* frameName, BoardCanShow canShow, GameViewBuilder build);

}  // namespace qv::games
