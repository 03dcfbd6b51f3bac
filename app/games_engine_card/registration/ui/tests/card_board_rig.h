// The card games' boards over real sessions: the boards' two-player rig
// with the card games' definitions and view builders.
#pragma once

#include <QTest>

#include "games_engine_card/registration/card_registration.h"
#include "games_engine_card/registration/ui/card_view_builders.h"
#include "games_ui/ui/board/testing/board_screen.h"

namespace qv::games::card::testing {

inline std::vector<GameDefinition> cardDefs() {
  return games::testing::copiesOf(cardDefinitions());
}

struct CardGame : games::testing::PairGame {
  explicit CardGame(const std::string& gameId, Json setup = Json::object(), int width = 700,
                    int height = 900)
      : PairGame(cardDefs(), cardViewBuilders(), gameId, std::move(setup), width, height) {}
  games::testing::BoardScreen& screenOf(const std::string& id) {
    return id == rig.a.id ? *host : *guest;
  }
};

// Whether a part of a board is drawn whole: inside each widget above it up
// to the board, none of which the layout squeezed below what it holds.
inline bool drawnWhole(const QWidget* part, const QWidget* board) {
  if (part == nullptr) return false;
  for (const QWidget* w = part; w != board; w = w->parentWidget()) {
    const QWidget* above = w->parentWidget();
    if (above == nullptr || !above->rect().contains(w->geometry())) return false;
  }
  return true;
}

// Straight to the control: a board taller than the games viewport is
// scrolled there, not clipped.
inline void press(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isEnabled());
  QTest::mouseClick(w, Qt::LeftButton);
}

}  // namespace qv::games::card::testing
