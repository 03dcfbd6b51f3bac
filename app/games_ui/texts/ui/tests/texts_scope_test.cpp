/*
 * Checks that a texts table provided on a root widget is found from its grandchild, and that the
 * same lookup throws beforehand.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <stdexcept>

#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace qv::games {
namespace {

TEST(GamesUiTextsScope, FoundFromAnyViewBelowTheProvider) {
  // Declared before root, so it outlives the widgets that refer to it.
  const GamesUiLocalizationsEn texts;
  QWidget root;
  QWidget* board = new QWidget(new QWidget(&root));
  EXPECT_THROW((void)gamesUiLocalizationsOf(board), std::logic_error);
  provideGamesUiLocalizations(&root, &texts);
  // Comparing addresses proves it is the same table, not a copy.
  EXPECT_EQ(&gamesUiLocalizationsOf(board), &texts);
  EXPECT_EQ(gamesUiLocalizationsOf(board).stageRound(3), "ROUND 3");
}

}  // namespace
}  // namespace qv::games
