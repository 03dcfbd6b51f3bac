#include <gtest/gtest.h>

#include "games_engine_content/ui/tests/content_board_rig.h"

namespace qv::games::content {
namespace {

// Before any state, and for a view without "phase", each board is the
// placeholder; it turns into the board once a game runs.
TEST(ContentViewBuilders, EveryBoardIsThePlaceholderUntilItsViewHasAPhase) {
  games::testing::Rig rig(testing::contentDefs());
  rig.a.host.setDevBuild(true);
  GamesUiLocalizationsEn texts;
  for (const char* id : {"knowme", "wyr", "twotruths", "compliments"}) {
    ASSERT_TRUE(contentViewBuilders().count(id)) << id;
    QWidget root;
    provideGamesUiLocalizations(&root, &texts);
    const GameViewContext context(*rig.a.controller, texts, {});
    QWidget* frame = contentViewBuilders().at(id)(&root, context);
    ASSERT_NE(frame, nullptr) << id;
    EXPECT_NE(games::testing::findTyped<MissingGameView>(frame), nullptr) << id;
    ASSERT_TRUE(rig.a.controller->startSelfPlay(id)) << id;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(games::testing::findTyped<MissingGameView>(frame), nullptr) << id;
    rig.a.controller->endSelfPlay();
  }
  GameBests::setMuted(false);
}

}  // namespace
}  // namespace qv::games::content
