/*
 * Drives the game view container over two joined controllers. The fixture has a invite b to a
 * tapper game and b accept it; each test then puts one or both sides in a Screen. A click sends a
 * move through the view's context, and rig.settle has to run before the new state can be read from
 * the labels. Other tests cover a game that has no view, the leave row and the scaling in a narrow
 * window.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/fit_game_view.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_viewport.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games {
namespace {

using testing::Rig;

struct Screen {
  Screen(GamesController& controller, const GameViewBuilders& builders, bool showLeave = true,
         int width = 360) {
    provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    container = new GameViewContainer(controller, builders, {}, showLeave, &root);
    layout->addWidget(container);
    // The stretch takes the spare height, so the container is not pulled to the full 600.
    layout->addStretch(1);
    root.resize(width, 600);
    root.show();
    QApplication::processEvents();
  }
  // Declared before root, so it is destroyed after the widgets that were given its address.
  GamesUiLocalizationsEn texts;
  QWidget root;
  GameViewContainer* container;
};

struct GameViewContainerTest : ::testing::Test {
  GameViewContainerTest() : rig({testing::testGameDefinition(3)}) {
    rig.join();
    EXPECT_TRUE(rig.a.controller->invite("tapper"));
    // The invitation must reach b before b can accept it, and the acceptance needs the second wait
    // to get back to a.
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
  }
  Rig rig;
};

TEST_F(GameViewContainerTest, TheGamesViewSendsMovesThroughItsContext) {
  const GameViewBuilders builders = testing::tapperBuilders();
  Screen a(*rig.a.controller, builders);
  Screen b(*rig.b.controller, builders);
  auto* taps = a.container->findChild<QLabel*>("tapper-taps");
  ASSERT_NE(taps, nullptr);
  EXPECT_EQ(taps->text(), "taps 0:0 mine");
  a.container->findChild<QPushButton*>("tapper-tap")->click();
  rig.settle(300);
  // Read through the pointer found before the move, so this also shows that the board was updated
  // in place and not rebuilt.
  EXPECT_EQ(taps->text(), "taps 1:0 theirs");
  EXPECT_EQ(b.container->findChild<QLabel*>("tapper-taps")->text(), "taps 1:0 mine");
  // The guest's move goes to the host and back.
  b.container->findChild<QPushButton*>("tapper-tap")->click();
  rig.settle(500);
  EXPECT_EQ(taps->text(), "taps 1:1 mine");
}

TEST_F(GameViewContainerTest, AGameWithoutAViewShowsThePlaceholderWithTheLeaveRow) {
  // An empty table has no builder for the running game, which is what brings up the placeholder.
  const GameViewBuilders none;
  Screen a(*rig.a.controller, none);
  auto* missing = testing::findTyped<MissingGameView>(a.container);
  ASSERT_NE(missing, nullptr);
  auto* text = missing->findChild<QLabel*>("missing-game-text");
  EXPECT_EQ(text->text(), "This game cannot be shown in this version of the app.");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  // The leave row sits below the board, at the end of the line.
  GameButton* leave = a.container->leaveButton();
  ASSERT_TRUE(leave->isVisible());
  EXPECT_FALSE(a.container->switchButton()->isVisible());
  EXPECT_GE(leave->width(), 44);
  EXPECT_GE(leave->height(), 44);
  EXPECT_GT(leave->mapTo(&a.root, QPoint()).y(), missing->mapTo(&a.root, QPoint()).y());
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(leave);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), "Leave game");
  leave->click();
  // Leaving takes effect on this side at once, with no settle in between.
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::idle);
}

TEST_F(GameViewContainerTest, WithoutTheLeaveRowTheViewportHoldsTheBoardAlone) {
  const GameViewBuilders builders = testing::tapperBuilders();
  Screen a(*rig.a.controller, builders, false);
  // The button still exists without the row; it is only hidden.
  EXPECT_FALSE(a.container->leaveButton()->isVisible());
  EXPECT_GE(a.container->viewport()->height(), GameViewContainer::kMinHeight);
}

TEST_F(GameViewContainerTest, NarrowWindowsScaleTheBoardAndTheViewIsBuiltOnce) {
  const GameViewBuilders builders = testing::tapperBuilders();
  // 280 + 18 = 298, just under the 300 checked on the next line.
  Screen a(*rig.a.controller, builders, true, 280 + 18);
  ASSERT_LT(a.container->width(), 300);
  auto* fit = testing::findTyped<FitGameView>(a.container);
  ASSERT_NE(fit, nullptr);
  EXPECT_LT(fit->scale(), 1);
  QWidget* view = a.container->gameView();
  a.container->refresh();
  // The same pointer means that the refresh kept the view and whatever state it holds.
  EXPECT_EQ(a.container->gameView(), view);
  // Zoomed in, the board is drawn through both transforms.
  a.container->viewport()->zoomAbout({40, 40}, 1.6);
  QDir().mkpath(QV_SCREENS_DIR "/games");
  EXPECT_TRUE(a.root.grab().save(QV_SCREENS_DIR "/games/viewport-zoomed.png"));
}

}  // namespace
}  // namespace qv::games
