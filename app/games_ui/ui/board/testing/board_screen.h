// One player's screen in board tests: a games view container over the
// given builder table on the stage's dark ground, the games texts, and
// frames the test draws.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include "base/ui/frames.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games::testing {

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
    return findTyped<T>(container);
  }
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  QWidget root;
  GameViewContainer* container;
};

}  // namespace qv::games::testing
