// Boards that follow the running session in place: a board that refreshes
// itself on a new view (keeping its pieces and so their animations), the
// frame the shell holds it in, and a holder that lays a child out by its
// height for width.
#pragma once

#include <functional>
#include <string>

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

// A board whose height for its width changed asks every widget above it to
// lay out again: the frames the shell holds boards in size them by that
// height, and a changed child alone does not reach them.
void relayoutAbove(QWidget* board);

// Whether a view map holds what a game's board needs.
using CanShow = std::function<bool(const Json& view)>;

// The shell builds a game's view once per game, possibly before the first
// state arrives: this view holds what `build` gives (the placeholder while
// `canShow` refuses the view) and builds it again whenever that changes;
// otherwise it refreshes the board in place. `frameName` is the frame's
// object name.
GameViewBuilder followView(QString frameName, CanShow canShow, GameViewBuilder build);

}  // namespace qv::games
