// The play games' boards on the shared two-seat rig, a click that goes
// through the window like the user's, and a board on a test stage.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <string>

#include "base/ui/frames.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_play/ui/play_view_builders.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/testing/board_screen.h"

namespace qv::games::play::testing {

using games::testing::BoardScreen;

struct PlayGame : games::testing::PairGame {
  explicit PlayGame(const std::string& gameId, int width = 700, int height = 900)
      : PairGame(games::testing::copiesOf(playDefinitions()), playViewBuilders(), gameId,
                 Json::object(), width, height) {}
  // Runs what is due now, without moving the clock.
  void now() { settle(0); }
};

inline void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QApplication::processEvents();
}

inline void grab(QWidget& w, const QString& name) {
  QDir().mkpath(QV_SCREENS_DIR "/play");
  // Grabs are pictures only, looked at by hand.
  EXPECT_TRUE(w.grab().save(QStringLiteral(QV_SCREENS_DIR "/play/") + name + ".png"));
}

// One player's board on a liquid stage, in a container over that player's
// controller; frames are drawn by hand.
struct StagedBoard {
  StagedBoard(GamesController& controller, std::string pack, std::string game,
              QSize size = {900, 900})
      : stage(std::move(pack), std::move(game), 5, size) {
    provideGamesUiLocalizations(stage.board, &texts);
    ui::setFrameSource(stage.board, &frames);
    auto* layout = new QVBoxLayout(stage.board);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new GameViewContainer(controller, playViewBuilders(), {}, false, stage.board);
    layout->addWidget(container);
    container->show();
    stage.drain();
    // Past the board's entrance.
    stage.scheduler.advance(std::chrono::milliseconds(1500));
    QApplication::processEvents();
  }
  template <class T>
  T* find() const {
    return games::testing::findTyped<T>(container);
  }
  stage::testing::StageRig stage;
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  GameViewContainer* container;
};

}  // namespace qv::games::play::testing
