// Boards that follow their session in place: the frame the shell builds
// once per game holds the board (or the placeholder while the view cannot
// be shown) and, on every change, refreshes the board instead of building
// it again, so its pieces and their animations stay.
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

// Holds one child at its own width (at most the child's maximum width,
// centred) and the child's height for that width, so a layout above asks
// the child's height-for-width at the width the child gets (Qt asks a
// widget with a layout of its own only that layout, and at the full width
// even where the child is narrower).
class SizedByWidth final : public QWidget {
 public:
  explicit SizedByWidth(QWidget* parent = nullptr);
  void setChild(QWidget* child);
  QWidget* child() const noexcept { return child_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // The width the child gets in a holder this wide.
  int childWidth(int width) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeChild();

  QWidget* child_ = nullptr;
};

// A board whose height for its width changed asks every widget above it to
// lay out again: the frames the shell holds boards in size them by that
// height, and a changed child alone does not reach them.
void relayoutAbove(QWidget* board);

// Whether a view map has what the game's board needs.
using BoardCanShow = std::function<bool(const Json& view)>;

// The shell builds a game's view once per game, possibly before the first
// state arrives: this view holds what `build` gives (the placeholder while
// `shows` is false) and builds it again whenever that changes; otherwise it
// refreshes the board in place.
GameViewBuilder followView(GameViewBuilder build, BoardCanShow shows);

}  // namespace qv::games
