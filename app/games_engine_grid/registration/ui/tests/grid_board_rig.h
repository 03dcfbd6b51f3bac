// Two players' boards over real sessions: a host and a guest controller on
// virtual time, each with the grid games' view builders in a games view
// container, and hand-made host states for views the rules never give.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games::grid::testing {

inline std::vector<GameDefinition> gridDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : gridDefinitions()) defs.push_back(*d);
  return defs;
}

struct BoardScreen {
  BoardScreen(GamesController& controller, int width, int height,
              const GameViewBuilders& builders = gridViewBuilders()) {
    provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new GameViewContainer(controller, builders, {}, false, &root);
    layout->addWidget(container);
    layout->addStretch(1);
    // The boards sit on the stage's dark ground.
    QPalette ground = root.palette();
    ground.setColor(QPalette::Window, QColor(0x1b, 0x1f, 0x2a));
    root.setPalette(ground);
    root.setAutoFillBackground(true);
    root.resize(width, height);
    root.show();
    QApplication::processEvents();
  }
  template <class T>
  T* find() const {
    return games::testing::findTyped<T>(container);
  }
  GamesUiLocalizationsEn texts;
  QWidget root;
  GameViewContainer* container;
};

struct GridGame {
  GridGame(const std::string& gameId, Json setup = Json::object(), int width = 700,
           int height = 700, std::vector<GameDefinition> defs = gridDefs(),
           const GameViewBuilders& builders = gridViewBuilders())
      : rig(std::move(defs)) {
    rig.join();
    if (!rig.a.controller->invite(gameId, false, setup)) ADD_FAILURE() << "invite " << gameId;
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
    host = std::make_unique<BoardScreen>(*rig.a.controller, width, height, builders);
    guest = std::make_unique<BoardScreen>(*rig.b.controller, width, height, builders);
  }
  // The screen of the player to act, and the other one.
  BoardScreen& toAct() { return rig.a.controller->turn() == rig.a.id ? *host : *guest; }
  BoardScreen& waiting() { return rig.a.controller->turn() == rig.a.id ? *guest : *host; }
  void settle(int ms = 300) {
    rig.settle(ms);
    // A board that grew asks each level above for room in turn.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }
  // A state from the host as a peer would send it, shown on the guest.
  void hostState(const Json& view, const std::string& turn, int settleMs = 300) {
    games::testing::rawSend(rig.a, Json{{"v", 1},
                                        {"gameId", *rig.a.controller->gameId()},
                                        {"sessionId", *rig.a.controller->sessionId()},
                                        {"seq", seq++},
                                        {"type", "GAME_STATE"},
                                        {"payload",
                                         {{"view", view},
                                          {"turn", turn},
                                          {"timer", Json::object()},
                                          {"resync", true}}}});
    settle(settleMs);
  }

  games::testing::Rig rig;
  std::unique_ptr<BoardScreen> host;
  std::unique_ptr<BoardScreen> guest;
  std::int64_t seq = 5000;
};

}  // namespace qv::games::grid::testing
