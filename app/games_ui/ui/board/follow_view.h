// A game's board that follows the session: the shell builds a game's view
// once per game, possibly before the first state arrives, so the view it
// gets holds what the board's builder gives (the placeholder while the view
// cannot be shown) and builds it again whenever that changes; otherwise it
// refreshes the board in place.
#pragma once

#include <functional>

#include "games_core/json.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games {

// A board that draws the current view again in place, keeping its pieces
// (and so their animations, focus and announced texts).
class FollowingBoard {
 public:
  virtual ~FollowingBoard() = default;
  virtual void refresh() = 0;
};

// Whether a view map holds what the game's board needs.
using BoardCanShow = std::function<bool(const Json& view)>;

GameViewBuilder followView(BoardCanShow canShow, GameViewBuilder build);

}  // namespace qv::games
