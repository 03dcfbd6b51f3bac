// Board tests' screens: one player's games view container over a
// package's view builders on the stage's dark ground, with the games texts
// and frames the test draws; and two players' boards over real sessions (a
// host and a guest controller on virtual time) with hand-made host states
// for views the rules never give.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "base/ui/frames.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games::testing {

inline std::vector<GameDefinition> copiesOf(const std::vector<const GameDefinition*>& defs) {
  std::vector<GameDefinition> out;
  for (const GameDefinition* d : defs) out.push_back(*d);
  return out;
}

struct BoardScreen {
  BoardScreen(GamesController& controller, const GameViewBuilders& builders, int width,
              int height) {
    provideGamesUiLocalizations(&root, &texts);
    ui::setFrameSource(&root, &frames);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new GameViewContainer(controller, builders, {}, false, &root);
    layout->addWidget(container);
    layout->addStretch(1);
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
    return findTyped<T>(container);
  }
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  QWidget root;
  GameViewContainer* container;
};

struct PairGame {
  PairGame(std::vector<GameDefinition> defs, const GameViewBuilders& builders,
           const std::string& gameId, Json setup = Json::object(), int width = 700,
           int height = 700)
      : rig(std::move(defs)) {
    rig.join();
    if (!rig.a.controller->invite(gameId, false, setup)) ADD_FAILURE() << "invite " << gameId;
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
    host = std::make_unique<BoardScreen>(*rig.a.controller, builders, width, height);
    guest = std::make_unique<BoardScreen>(*rig.b.controller, builders, width, height);
  }
  // The screen of the player to act, and the other one.
  BoardScreen& toAct() { return rig.a.controller->turn() == rig.a.id ? *host : *guest; }
  BoardScreen& waiting() { return rig.a.controller->turn() == rig.a.id ? *guest : *host; }
  void settle(int ms = 300) {
    rig.settle(ms);
    // A board that grew asks each level above for room in turn.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    // Boards retire their old pages with deleteLater, which the product's
    // event loop runs every turn; here no loop turns, so they would pile up
    // and every widget operation would walk them all.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A state from the host as a peer would send it, shown on the guest.
  void hostState(const Json& view, const std::string& turn, int settleMs = 300) {
    sendHostState(rig.a, view, turn, seq++);
    settle(settleMs);
  }

  Rig rig;
  std::unique_ptr<BoardScreen> host;
  std::unique_ptr<BoardScreen> guest;
  std::int64_t seq = 5000;
};

}  // namespace qv::games::testing
