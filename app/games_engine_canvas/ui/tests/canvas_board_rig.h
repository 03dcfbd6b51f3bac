// The canvas games' boards for two players over real sessions.
#pragma once

#include <QPoint>
#include <QWidget>

#include <string>
#include <vector>

#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_canvas/ui/canvas_view_builders.h"
#include "games_ui/ui/board/testing/board_screen.h"

namespace qv::games::canvas::testing {

inline std::vector<GameDefinition> canvasDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : canvasDefinitions()) defs.push_back(*d);
  return defs;
}

using games::testing::BoardScreen;

struct CanvasGame : games::testing::PairGame {
  CanvasGame(const std::string& gameId, Json setup = Json::object(), int width = 700,
             int height = 800)
      : PairGame(canvasDefs(), canvasViewBuilders(), gameId, std::move(setup), width, height) {}
};

// A point of `w` in its window's root, for the pointer.
inline QPointF inRoot(const QWidget* w, QPointF local) {
  return w->mapTo(w->window(), local.toPoint()) + (local - local.toPoint());
}

}  // namespace qv::games::canvas::testing
