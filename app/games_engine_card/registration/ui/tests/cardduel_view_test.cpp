/*
 * Checks the Card Duel board at three levels: the pure helpers that decide targets and texts, a
 * full game played by tapping both players' screens, and hand-made views pushed through the host
 * to one screen. In the played game a press on a hand card selects it, the board marks lanes as
 * valid, and a press on a lane or button makes the move, after which the rig must settle before
 * the next view is read. In the hand-made tests the board is judged by how it goes from one view
 * to the next. The last test saves pictures.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>

#include "games_engine_card/cardduel/ui/cardduel_view.h"
#include "games_engine_card/registration/ui/card_board_parts.h"
#include "games_engine_card/registration/ui/tests/card_board_rig.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::card::duel_tests {
namespace {

using testing::CardGame;
using testing::drawnWhole;
using testing::press;

const DuelCard* card(std::string_view id) {
  return duelCardById(id);
}

TEST(DuelBoardParts, LaneTargetsPerCardKind) {
  // The rows pin one rule per card kind: a creature (cub) needs an empty lane in its own row,
  // starshot an occupied lane in the other row, rally an occupied lane in its own. Mend, volley
  // and insight take no lane. The fourth cub row has the right lane but not the energy.
  struct Case {
    const char* card;
    bool affordable, theirRow, occupied, valid;
  };
  for (const Case& c :
       {Case{"cub", true, false, false, true}, Case{"cub", true, false, true, false},
        Case{"cub", true, true, false, false}, Case{"cub", false, false, false, false},
        Case{"starshot", true, true, true, true}, Case{"starshot", true, true, false, false},
        Case{"starshot", true, false, true, false}, Case{"rally", true, false, true, true},
        Case{"rally", true, false, false, false}, Case{"rally", true, true, true, false},
        Case{"mend", true, false, false, false}, Case{"volley", true, true, true, false},
        Case{"insight", true, false, true, false}}) {
    EXPECT_EQ(duelValidTarget(card(c.card), c.affordable, c.theirRow, c.occupied), c.valid)
        << c.card << " " << c.theirRow << " " << c.occupied;
  }
  EXPECT_FALSE(duelValidTarget(nullptr, true, false, false));
}

TEST(DuelBoardParts, PromptsLogLinesAndPlates) {
  EXPECT_EQ(duelPrompt(false, false, nullptr, false), "Waiting for the other player.");
  // A finished game outranks the rest: a card is still chosen and the turn is not this player's,
  // yet neither shows in the text.
  EXPECT_EQ(duelPrompt(false, true, card("cub"), true), "Game over.");
  EXPECT_EQ(duelPrompt(true, false, nullptr, false), "Choose a card from your hand.");
  EXPECT_EQ(duelPrompt(true, false, card("cub"), true),
            "Cub, cost 1, Creature 2 attack, 1 health. Quick but fragile. Tap a lane marked "
            "\"Tap\".");
  EXPECT_EQ(duelPrompt(true, false, card("drake"), false),
            "Bolt Drake, cost 6, Creature 7 attack, 5 health. The strongest creature. Not "
            "enough energy.");
  EXPECT_EQ(duelPrompt(true, false, card("mend"), true),
            "Mend, cost 2, Spell. Restore 5 life (up to 20). Press Play card.");
  EXPECT_EQ(duelLogText({{"p", "me"}, {"t", "play"}, {"c", "ember"}}, "me", "Bo"),
            "You played Ember.");
  // Entries may lack fields: without n and k both numbers read 0, and the card is null because
  // ending a turn names none.
  EXPECT_EQ(duelLogText({{"p", "bo"}, {"t", "end"}, {"c", nullptr}}, "me", "Bo"),
            "Bo ended the turn: 0 damage to life, 0 creatures defeated.");
  EXPECT_EQ(duelLogText({{"p", "bo"}, {"t", "end"}, {"n", 5}, {"k", 2}}, "me", "Bo"),
            "Bo ended the turn: 5 damage to life, 2 creatures defeated.");
  EXPECT_EQ(
      duelPlateLabel(
          "You",
          {{"life", 17}, {"energy", 2}, {"maxEnergy", 3}, {"handCount", 4}, {"deckCount", 11}}),
      "You  Life 17  Energy 2/3  Hand 4  Deck 11");
  EXPECT_EQ(duelPlateLabel("Bo", Json::object()), "Bo  Life 0  Energy 0/0  Hand 0  Deck 0");
  EXPECT_TRUE(duelWide(1000, 500));
  EXPECT_FALSE(duelWide(1000, 560));
  EXPECT_FALSE(duelWide(600, 500));
}

struct DuelGame : ::testing::Test {
  DuelGame() : game("cardduel") {}
  DuelBoard* boardOf(games::testing::BoardScreen& s) { return s.find<DuelBoard>(); }
  CardGame game;
};

// Plays the cheapest playable card into a lane it fits, else ends the turn.
bool playOnce(CardGame& game) {
  const std::string turn = game.rig.a.controller->turn().value_or("");
  if (turn.empty()) return false;
  games::testing::BoardScreen& s = game.screenOf(turn);
  DuelBoard* b = s.find<DuelBoard>();
  if (b == nullptr) return false;
  // Energy and hand stand under "me", so the view must come from the acting player's own
  // controller to match the cards on that screen.
  const Json& view = (turn == game.rig.a.id ? game.rig.a : game.rig.b).controller->view();
  const int energy = view["me"]["energy"].get<int>();
  const Json& hand = view["me"]["hand"];
  // Hand order decides: the first card that costs no more than the energy and finds a valid lane
  // or a play button is played. With energy 3 and a hand of drake (6) and mend (2), the drake is
  // skipped without a press and mend is played.
  for (int i = 0; i < static_cast<int>(hand.size()); ++i) {
    const DuelCard* c = duelCardById(hand[i].get<std::string>());
    if (c == nullptr || c->cost > energy) continue;
    press(b->hand()->cardAt(i));
    // The press has to come first, because lanes are marked valid for the selected card. Own lanes
    // (m) are tried before the other player's (o).
    for (const char* row : {"m", "o"}) {
      for (int lane = 0; lane < 3; ++lane) {
        DuelSlot* slot = b->slot(row + std::to_string(lane));
        if (!slot->data().valid) continue;
        QTest::mouseClick(slot, Qt::LeftButton);
        // The move must arrive before anyone reads the turn again. Energy and hand were read
        // before it, so the function returns instead of trying another card.
        game.settle();
        return true;
      }
    }
    if (b->playButton() != nullptr) {
      press(b->playButton());
      game.settle();
      return true;
    }
    press(b->hand()->cardAt(i));  // no target: put it back
  }
  press(b->endButton());
  game.settle();
  return true;
}

TEST_F(DuelGame, PlayedToTheEndByTappingBothBoards) {
  DuelBoard* first = boardOf(game.toAct());
  DuelBoard* second = boardOf(game.waiting());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->prompt()->text(), "Choose a card from your hand.");
  EXPECT_EQ(second->prompt()->text(), "Waiting for the other player.");
  EXPECT_FALSE(second->endButton()->isEnabled());
  EXPECT_EQ(first->plate(true)->label().left(17), "You  Life 20  Ene");

  // A selected card lights only the lanes it may go to.
  const Json& view = game.rig.a.controller->view();
  // The index comes from player a's hand but is used on the board of whoever acts first, so this
  // step relies on a opening the game. It stays -1 when the hand holds no creature of cost 1 or
  // less, and the lane checks are then skipped; with several, the last is taken.
  int creature = -1;
  for (int i = 0; i < static_cast<int>(view["me"]["hand"].size()); ++i) {
    const DuelCard* c = duelCardById(view["me"]["hand"][i].get<std::string>());
    if (c->kind == DuelKind::creature && c->cost <= 1) creature = i;
  }
  if (creature >= 0) {
    press(first->hand()->cardAt(creature));
    EXPECT_EQ(first->selection(), creature);
    for (int lane = 0; lane < 3; ++lane) {
      EXPECT_TRUE(first->slot("m" + std::to_string(lane))->data().valid);
      EXPECT_FALSE(first->slot("o" + std::to_string(lane))->data().valid);
      EXPECT_TRUE(first->slot("m" + std::to_string(lane))->label().endsWith(", valid target"));
    }
    press(first->hand()->cardAt(creature));
    EXPECT_EQ(first->selection(), std::nullopt) << "a second tap clears it";
  }

  // The bound keeps a game that does not end from hanging the run; the assertion after the loop
  // reports it.
  int actions = 0;
  while (!game.rig.a.controller->finished() && actions < 600) {
    ASSERT_TRUE(playOnce(game)) << actions;
    ++actions;
  }
  ASSERT_TRUE(game.rig.a.controller->finished());
  const Json& end = game.rig.a.controller->view();
  for (auto* s : {game.host.get(), game.guest.get()}) {
    DuelBoard* b = boardOf(*s);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->banner(), nullptr);
    EXPECT_EQ(b->prompt()->text(), "Game over.");
    EXPECT_FALSE(b->endButton()->isEnabled());
  }
  if (end["winner"].is_string()) {
    const std::string winner = end["winner"].get<std::string>();
    EXPECT_EQ(boardOf(game.screenOf(winner))->banner()->text(), "You win!");
  }
  // The banner on top takes its room: nothing below is squeezed.
  DuelBoard* shown = boardOf(*game.host);
  for (const char* key : {"o0", "o1", "o2", "m0", "m1", "m2"}) {
    EXPECT_TRUE(drawnWhole(shown->slot(key), shown)) << key;
  }
  EXPECT_TRUE(drawnWhole(shown->endButton(), shown));
  QDir().mkpath(QV_SCREENS_DIR "/games/card");
  EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/games/card/cardduel_over.png"));
}

Json unit(const char* card, int atk, int hp, bool fresh = false) {
  return {{"card", card}, {"atk", atk}, {"hp", hp}, {"fresh", fresh}};
}

// A null hand is left out of the result, as for the opponent's side here. Energy, deck and hand
// counts are the same for each side built.
Json side(int life, Json lanes, Json hand = nullptr) {
  Json s = {{"life", life},    {"energy", 3},    {"maxEnergy", 3},
            {"deckCount", 10}, {"handCount", 2}, {"lanes", std::move(lanes)}};
  if (!hand.is_null()) s["hand"] = std::move(hand);
  return s;
}

// Hand-made views on the guest (bob): the peer's attacks and spells.
TEST_F(DuelGame, ReactionsFollowTheMoveWithTheirTimings) {
  const Json none = nullptr;
  Json before = {
      {"me", side(20, {none, unit("cub", 2, 1), none}, {"cub", "mend"})},
      {"opp", side(20, {unit("ember", 3, 2), unit("moonowl", 4, 3), unit("sprout", 1, 3, true)})},
      {"log", Json::array()},
      {"finished", false}};
  game.hostState(before, game.rig.a.id);
  DuelBoard* b = boardOf(*game.guest);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->logLine()->text(), "");
  EXPECT_EQ(b->slot("o2")->label(),
            "Friend alice lane 3, Sprout, attack 1, health 3, cannot attack yet");

  // Alice ends: lane 0 hits bob's life, lane 1 kills the cub, the fresh
  // sprout stays put.
  Json after = before;
  after["me"] = side(17, {none, none, none}, {"cub", "mend"});
  after["log"] = Json::array({{{"p", "alice"}, {"t", "end"}, {"c", nullptr}, {"n", 3}, {"k", 1}}});
  game.hostState(after, game.rig.b.id, 1);
  // The new view already has the lane empty, so its label says so at once while the ghost keeps
  // the cub's piece on screen for the blow.
  EXPECT_TRUE(b->ghosts().count("m1")) << "the cub stays until its defeat";
  EXPECT_EQ(b->slot("m1")->label(), "Your lane 2, empty");
  EXPECT_TRUE(b->slot("m1")->piece() != nullptr);
  game.settle(400);
  EXPECT_FALSE(b->ghosts().count("m1"));
  EXPECT_EQ(b->slot("m1")->piece(), nullptr);
  // Each step is a kind, a target and a delay in ms, with the two attacking lanes 150 ms apart.
  // Ember's 3 attack meets an empty lane at 0 and takes life from 20 to 17; moonowl's 4 kills the
  // 1-health cub at 150; the fresh sprout makes no step.
  const std::vector<std::string> steps = {"lunge o0 0", "hurt myPlate 0", "lunge o1 150",
                                          "defeat m1 150"};
  EXPECT_EQ(b->steps(), steps);
  EXPECT_EQ(b->logLine()->text(),
            "Friend alice ended the turn: 3 damage to life, 1 creatures defeated.");

  // A volley hurts bob's plate at half the time to impact; a strike on
  // the cub placed again kills it at the same beat; a rally boosts.
  auto play = [&](const char* card, Json mine, Json theirs, int life) {
    // Each call starts from the last view sent and adds one log entry, so the board sees one move
    // at a time. The life passed in is bob's; alice's stays 20.
    Json v = after;
    v["me"] = side(life, std::move(mine), {"cub", "mend"});
    v["opp"] = side(20, std::move(theirs));
    v["log"].push_back({{"p", "alice"}, {"t", "play"}, {"c", card}, {"n", -1}, {"k", 0}});
    after = v;
    game.hostState(v, game.rig.b.id);
  };
  const Json alice = {unit("ember", 3, 2), unit("moonowl", 4, 3), unit("sprout", 1, 3)};
  play("volley", {none, none, none}, alice, 14);
  EXPECT_EQ(b->steps().back(), "hurt myPlate 161");
  play("cub", {none, unit("cub", 2, 1, true), none}, alice, 14);
  EXPECT_EQ(b->arrivals("m1"), 2) << "no step: the card only arrived";
  EXPECT_EQ(b->steps().back(), "hurt myPlate 161");
  play("starshot", {none, none, none}, alice, 14);
  EXPECT_EQ(b->steps().back(), "defeat m1 161");
  play("rally", {none, none, none},
       {unit("ember", 5, 2), unit("moonowl", 4, 3), unit("sprout", 1, 3)}, 14);
  EXPECT_EQ(b->steps().back(), "boost o0 120");
  play("mend", {none, none, none},
       {unit("ember", 5, 2), unit("moonowl", 4, 3), unit("sprout", 1, 3)}, 19);
  // Alice's life is 20 before and after, so the boost on her plate cannot come from a change in
  // her life; it goes with the mend entry in the log.
  EXPECT_EQ(b->steps().back(), "boost oppPlate 120");
  EXPECT_EQ(b->logLine()->text(), "Friend alice played Mend.");

  // A reaction still pending when the board goes does not run.
  Json volley = after;
  volley["me"]["life"] = 13;
  volley["log"].push_back({{"p", "alice"}, {"t", "play"}, {"c", "volley"}, {"n", -1}, {"k", 0}});
  game.hostState(volley, game.rig.b.id, 1);
  // The volley's hurt step is due at 161 ms, so it is still waiting here.
  EXPECT_EQ(b->pendingTimers(), 1u);
  // A QPointer turns null when its object is destroyed, whereas b dangles after the reset and must
  // not be used again.
  QPointer<DuelBoard> gone = b;
  game.guest.reset();
  EXPECT_TRUE(gone.isNull());
  game.settle(400);  // the step would have run on the removed board
}

TEST_F(DuelGame, SelectionsFollowEnergyAndTheTurn) {
  const Json none = nullptr;
  Json view = {{"me", side(20, {none, unit("cub", 2, 1), none}, {"drake", "mend", "starshot"})},
               {"opp", side(20, {none, unit("ember", 3, 2), none})},
               {"log", Json::array()},
               {"finished", false}};
  game.hostState(view, game.rig.b.id);
  DuelBoard* b = boardOf(*game.guest);
  ASSERT_NE(b, nullptr);
  // The drake costs 6 against an energy of 3, so no lane is marked, though m0 and m2 are empty.
  press(b->hand()->cardAt(0));
  EXPECT_TRUE(b->prompt()->text().endsWith("Not enough energy."));
  EXPECT_EQ(b->playButton(), nullptr);
  for (const char* key : {"m0", "m1", "m2", "o0", "o1", "o2"}) {
    EXPECT_FALSE(b->slot(key)->data().valid) << key;
  }
  // Another card can be chosen without clearing the first. Starshot needs an occupied lane across,
  // and only o1 holds a unit.
  press(b->hand()->cardAt(2));
  EXPECT_EQ(b->slot("o1")->label(), "Friend alice lane 2, Ember, attack 3, health 2, valid target");
  EXPECT_FALSE(b->slot("o0")->data().valid) << "a strike needs a unit there";
  EXPECT_FALSE(b->slot("m1")->data().valid) << "and never hits its own row";
  press(b->hand()->cardAt(1));
  ASSERT_NE(b->playButton(), nullptr);
  EXPECT_TRUE(b->prompt()->text().endsWith("Press Play card."));

  // Off turn the choice is not shown; on the next turn it is back.
  game.hostState(view, game.rig.a.id);
  EXPECT_EQ(b->selection(), std::nullopt);
  EXPECT_EQ(b->playButton(), nullptr);
  EXPECT_EQ(b->prompt()->text(), "Waiting for the other player.");
  game.hostState(view, game.rig.b.id);
  // No press came in between: the choice of index 1 was hidden off turn, not dropped.
  EXPECT_EQ(b->selection(), 1);
  EXPECT_NE(b->playButton(), nullptr);
}

TEST(DuelScreens, Grabs) {
  struct Size {
    int w, h;
    bool wide;
  };
  for (const Size s : {Size{1000, 540, true}, Size{640, 900, false}}) {
    CardGame game("cardduel", Json::object(), s.w, s.h);
    game.settle(500);
    DuelBoard* b = game.toAct().find<DuelBoard>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->wide(), s.wide);
    press(b->hand()->cardAt(0));
    game.settle(0);
    // Faces of 80 pixels are drawn scaled down on the wide layout's smaller
    // cards, whole.
    for (int i = 0; b->hand()->cardAt(i) != nullptr; ++i) {
      // Takes the first scaler among the card's descendants. The loop over the cards ends at the
      // index where cardAt gives null.
      ScaledToFit* face = nullptr;
      for (QWidget* w : b->hand()->cardAt(i)->findChildren<QWidget*>()) {
        if (face == nullptr) face = dynamic_cast<ScaledToFit*>(w);
      }
      ASSERT_NE(face, nullptr);
      // The scaled face must fit the height of its widget, with half a pixel allowed for rounding.
      EXPECT_LE(face->scale() * face->sizeHint().height(), face->height() + 0.5) << i;
      EXPECT_EQ(face->scale() < 1, s.wide) << i;
    }
    QDir().mkpath(QV_SCREENS_DIR "/games/card");
    EXPECT_TRUE(game.toAct().root.grab().save(
        QStringLiteral(QV_SCREENS_DIR "/games/card/cardduel_%1x%2.png").arg(s.w).arg(s.h)));
  }
}

}  // namespace
}  // namespace qv::games::card::duel_tests
