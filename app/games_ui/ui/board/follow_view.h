// A board that follows the running session: the shell builds a game's view
// once per game, possibly before the first state arrives, so the frame
// holds what the builder gives (the placeholder while the view cannot be
// shown) and builds it again whenever that changes; otherwise the board
// draws the new view in place, keeping its pieces and its own state.
#pragma once

#include <functional>

#include "games_core/json.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games {

// A board that draws the current view again in place.
class FollowingBoard {
 public:
  virtual ~FollowingBoard() = default;
  virtual void refresh() = 0;
};

// Whether the builder would give the board (not the placeholder) for a view.
using ViewCanShow = std::function<bool(const Json& view)>;

GameViewBuilder followView(ViewCanShow canShow, GameViewBuilder build);

}  // namespace qv::games
