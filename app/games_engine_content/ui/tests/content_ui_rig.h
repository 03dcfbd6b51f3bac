// One person playing both seats of a conversation game on this device: a
// games controller in self-play on virtual time, over the real rules (or a
// scripted view for maps the rules never give), showing the seat's board
// from the content view builders in a games view container.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "games_core/game_bests.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_content/ui/content_board.h"
#include "games_engine_content/ui/content_view_builders.h"
#include "games_engine_content/ui/testing/scripted_game.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games::content::testing {

inline constexpr const char* kA = "selfplay-a";
inline constexpr const char* kB = "selfplay-b";

inline std::vector<GameDefinition> contentDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : contentDefinitions()) defs.push_back(*d);
  return defs;
}

struct SelfPlayBoard {
  // The real rules of the game.
  explicit SelfPlayBoard(const std::string& gameId, int width = 440, int height = 900)
      : SelfPlayBoard(gameId, contentDefs(), width, height) {}
  // The scripted map under the game's id.
  SelfPlayBoard(const std::string& gameId, const Json* script, int width = 440, int height = 900)
      : SelfPlayBoard(gameId, {scriptedDefinition(gameId, script)}, width, height) {}

  SelfPlayBoard(const std::string& gameId, std::vector<GameDefinition> defs, int width, int height)
      : rig(std::move(defs)) {
    rig.a.host.setDevBuild(true);
    if (!c().startSelfPlay(gameId)) ADD_FAILURE() << "self-play " << gameId;
    provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new GameViewContainer(c(), contentViewBuilders(), {}, false, &root);
    layout->addWidget(container);
    root.resize(width, height);
    root.show();
    QApplication::processEvents();
  }
  ~SelfPlayBoard() {
    c().dispose();
    GameBests::setMuted(false);
  }

  GamesController& c() { return *rig.a.controller; }
  const Json& view() { return c().view(); }
  ScriptedGame* script() { return dynamic_cast<ScriptedGame*>(c().session()); }
  // Shows the scripted map as it is now.
  void poke() {
    c().play(GameAction("poke", Json::object()));
    QApplication::processEvents();
  }

  template <class T>
  T* find() const {
    return games::testing::findTyped<T>(container);
  }
  // The board shown, which the test expects to be of this kind.
  template <class T>
  T* board() const {
    T* board = find<T>();
    if (board == nullptr) ADD_FAILURE() << "another board is shown";
    return board;
  }
  // The device shows this seat.
  void seat(const std::string& id) {
    if (c().selfId() != id) c().selfPlaySwitchSeat();
    QApplication::processEvents();
    EXPECT_EQ(c().selfId(), id);
  }
  void settle(int ms) {
    rig.settle(ms);
    QApplication::processEvents();
  }
  // A click as the person gives it; false when the button cannot take it.
  static bool click(QAbstractButton* button) {
    if (button == nullptr) return false;
    QApplication::processEvents();
    if (!button->isVisible() || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    QApplication::processEvents();
    return true;
  }

  // build/screens/<name>.png of the board on the ground of its theme.
  void grab(const QString& name) {
    QApplication::processEvents();
    QWidget* board = container->gameView();
    ASSERT_NE(board, nullptr);
    QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
    const QSize size(board->width(), std::max(board->height(), board->sizeHint().height()));
    board->resize(size);
    QApplication::processEvents();
    QPixmap pix(size);
    pix.fill(argbColor(gameThemeOf(board).scheme.surface));
    board->render(&pix, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(pix.save(QStringLiteral(QV_SCREENS_DIR "/") + name + QStringLiteral(".png")))
        << name.toStdString();
  }

  games::testing::Rig rig;
  GamesUiLocalizationsEn texts;
  QWidget root;
  GameViewContainer* container;
};

// Buttons under `root` whose text or spoken label is `label`.
inline QAbstractButton* buttonNamed(const QWidget* root, const QString& label) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (!b->isVisible()) continue;
    if (b->text() == label || b->accessibleName() == label) return b;
  }
  return nullptr;
}

}  // namespace qv::games::content::testing
