// The word boards over real sessions: a host and a guest controller on
// virtual time, each board in a games view container whose frames the test
// draws; and a board on a test stage with a liquid pack, its flights
// stepped on the stage's virtual time.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

#include "base/ui/frames.h"
#include "games_engine_word/ui/word_view_builders.h"
#include "games_engine_word/word_definitions.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/testing/board_screen.h"
#include "games_ui/ui/board/testing/stage_ground.h"

namespace qv::games::word::testing {

using games::testing::inkContrast;

inline std::vector<GameDefinition> wordDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : wordDefinitions()) defs.push_back(*d);
  return defs;
}

inline QString accessibleName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a != nullptr ? a->text(QAccessible::Name) : QString();
}

inline void saveShot(QWidget* w, const QString& name) {
  // Each level of nested layouts settles on a later turn of the loop.
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  QDir().mkpath(QV_SCREENS_DIR "/word");
  w->grab().save(QStringLiteral(QV_SCREENS_DIR "/word/") + name + QStringLiteral(".png"));
}

// A player's screen over the word games' boards.
struct BoardScreen : games::testing::BoardScreen {
  BoardScreen(GamesController& controller, int width, int height)
      : games::testing::BoardScreen(controller, wordViewBuilders(), width, height) {}
};

struct WordGame {
  explicit WordGame(const std::string& gameId, int width = 420, int height = 800)
      : rig(wordDefs()) {
    rig.join();
    if (!rig.a.controller->invite(gameId, false, Json::object())) ADD_FAILURE() << gameId;
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
    host = std::make_unique<BoardScreen>(*rig.a.controller, width, height);
    guest = std::make_unique<BoardScreen>(*rig.b.controller, width, height);
  }
  void settle(int ms = 300) {
    rig.settle(ms);
    QApplication::processEvents();
    host->frames.drawFrame();
    guest->frames.drawFrame();
  }
  // A state from the host as a peer would send it, shown on the guest.
  void hostState(const Json& view, const std::string& turn = "") {
    games::testing::sendHostState(rig.a, view, turn, seq++);
    settle(300);
  }
  games::testing::Rig rig;
  std::unique_ptr<BoardScreen> host;
  std::unique_ptr<BoardScreen> guest;
  std::int64_t seq = 5000;
};

// A board of the host's on a liquid stage; the guest plays through its
// controller.
struct StageBoard {
  StageBoard(const std::string& gameId, std::string pack = "neon", QSize size = {420, 800})
      : stage(std::move(pack), gameId, 5, size), game(wordDefs()) {
    game.join();
    if (!game.a.controller->invite(gameId, false, Json::object())) ADD_FAILURE() << gameId;
    game.settle(100);
    game.b.controller->accept();
    game.settle(300);
    provideGamesUiLocalizations(stage.board, &texts);
    ui::setFrameSource(stage.board, &frames);
    context = std::make_unique<GameViewContext>(*game.a.controller, texts, ArtBuilder{});
    auto* layout = new QVBoxLayout(stage.board);
    layout->setContentsMargins(0, 0, 0, 0);
    frame = wordViewBuilders().at(gameId)(stage.board, *context);
    layout->addWidget(frame);
    stage.board->resize(size);
    QApplication::processEvents();
    frames.drawFrame();
  }
  template <class T>
  T* find() const {
    return games::testing::findTyped<T>(frame);
  }
  // Session time passes, then the board's next frame is drawn.
  void settle(int ms = 50) {
    game.settle(ms);
    QApplication::processEvents();
    frames.drawFrame();
  }
  void advance(int ms) { stage.scheduler.advance(base::Millis(ms)); }
  stage::ChoreoHost& host() { return stage.view->choreoLayer()->host(); }
  std::int64_t stageMs() { return stage.scheduler.clock().monotonicMs(); }

  stage::testing::StageRig stage;
  games::testing::Rig game;
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  std::unique_ptr<GameViewContext> context;
  QWidget* frame = nullptr;
};

}  // namespace qv::games::word::testing
