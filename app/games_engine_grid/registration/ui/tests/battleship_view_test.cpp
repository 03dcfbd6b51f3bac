/*
 * Plays Battleship through its widgets and checks what both players see, from placing the ships to
 * the last shot. Sentence, layout and shot-reading helpers are tested first on plain values. The
 * game tests then tap or click widgets of a host and a guest screen, let virtual time pass so the
 * new state reaches both, and read the widgets and the controllers' views. The own-waters map and
 * the placing cell run alone on a stage rig, whose scheduler is moved by hand to catch their
 * animation beats. The last tests cover button sizes, saved pictures and text contrast.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QScrollArea>
#include <QTest>

#include "games_engine_grid/battleship/ui/battleship_view.h"
#include "games_engine_grid/registration/ui/tests/grid_board_rig.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/stage_ground.h"

namespace qv::games::grid {
namespace {

using namespace battleship_ui;
using testing::BoardScreen;
using testing::GridGame;

// The click goes to the root at the widget's centre, so the widget must lie inside the window to
// be hit. The assertion on null leaves only this helper; the calling test goes on.
void tap(BoardScreen& s, QWidget* w) {
  ASSERT_NE(w, nullptr);
  games::testing::Pointer pointer(&s.root);
  pointer.click(w->mapTo(&s.root, w->rect().center()), 1000);
}

QString textOf(LiveText* t) {
  return t != nullptr ? t->text() : QStringLiteral("<none>");
}

TEST(BattleshipTexts, LastShotSentenceLayoutAndMapSide) {
  struct Case {
    Json last;
    QString text;
  };
  for (const Case& c : {
           Case{nullptr, "Battle started. Hunt for the other fleet."},
           Case{{{"by", "me"}, {"cell", 47}, {"result", "miss"}}, "You missed at row 5, column 8."},
           Case{{{"by", "them"}, {"cell", 0}, {"result", "hit"}},
                "Bo hit a ship at row 1, column 1."},
           Case{{{"by", "them"}, {"cell", 99}, {"result", "sunk"}, {"len", 2}},
                "Bo sank a ship of 2 squares at row 10, column 10."},
       }) {
    // Cells count from 0 and the sentence from 1: cell 47 is 47 / 10 + 1 = row 5 and 47 % 10 + 1 =
    // column 8. A shot that is not by "me" is told with the peer's name.
    EXPECT_EQ(lastText(Json{{"last", c.last}}, "me", "Bo"), c.text);
  }
  struct Size {
    double w, h;
    bool wide;
  };
  // The sizes sit close to the limits. At a width of 700 the change falls between heights 608 and
  // 609. 900 counts as wide even in a taller room, and 639 does not, though it is more than twice
  // its height.
  for (const Size& s : {Size{1000, 800, true}, Size{700, 700, false}, Size{900, 1000, true},
                        Size{639, 300, false}, Size{700, 609, false}, Size{700, 608, true}}) {
    EXPECT_EQ(wideLayout(s.w, s.h), s.wide) << s.w << "x" << s.h;
  }
  // The side follows the room between bounds: a height of 400 gives 160, 1000 x 1000 stops at 280,
  // and a width of 50 still gives 120, more than the room itself has.
  EXPECT_EQ(miniMapSide(std::nullopt, 1000), 240);
  EXPECT_EQ(miniMapSide(1000, 1000), 280);
  EXPECT_EQ(miniMapSide(1000, 400), 160);
  EXPECT_EQ(miniMapSide(50, 1000), 120);
}

TEST(BattleshipTexts, EnemyKindsAndIncomingShots) {
  // Cells 2 and 3 are both in the hits and in the sunk ship, and 9 is the one ship cell never hit.
  // The misses also hold a string and a number beyond the 100 cells, which must not disturb the
  // reading of cell 4.
  const BattleRead r = readBattleView({{"phase", "done"},
                                       {"hits", {1, 2, 3}},
                                       {"misses", {4, "x", 500}},
                                       {"oppSunk", {{{"len", 2}, {"cells", {2, 3}}}}},
                                       {"oppShips", {{1, 2, 3, 9}}}});
  EXPECT_EQ(enemyKind(r, 1), ShotKind::hit);
  EXPECT_EQ(enemyKind(r, 2), ShotKind::sunk) << "a hit later sunk shows sunk";
  EXPECT_EQ(enemyKind(r, 4), ShotKind::miss);
  EXPECT_EQ(enemyKind(r, 9), ShotKind::revealed);
  EXPECT_EQ(enemyKind(r, 5), ShotKind::water);
  // Only the phase differs in this copy, which shows that the phase alone decides whether the
  // unhit cell 9 is given away.
  BattleRead during = r;
  during.phase = "battle";
  EXPECT_EQ(enemyKind(during, 9), ShotKind::water) << "revealed only at the end";
  // Only a shot by the other player with a numeric cell counts as incoming. The flag next to the
  // cell says that the shot sank a ship.
  EXPECT_EQ(incomingShot({{"last", {{"by", "me"}, {"cell", 3}}}}, "me"), std::nullopt);
  EXPECT_EQ(incomingShot({{"last", {{"by", "x"}, {"cell", 3}, {"result", "sunk"}}}}, "me"),
            (Incoming{3, true}));
  EXPECT_EQ(incomingShot({{"last", {{"by", "x"}, {"cell", "3"}}}}, "me"), std::nullopt);
}

// Holds one started game and the ways to act in it. The constructor of the game has already sent
// and accepted the invitation, so a test begins with both screens placing. Side a of the rig is
// the host and side b the guest. The two view getters return references to the controllers' state,
// so copy what must outlast the next action.
struct BattleGame : ::testing::Test {
  BattleshipView* viewOf(BoardScreen& s) { return s.find<BattleshipView>(); }
  const Json& hostView() { return game.rig.a.controller->view(); }
  const Json& guestView() { return game.rig.b.controller->view(); }
  // The cell is looked up anew for each tap because the board is rebuilt when a view arrives.
  // Settling afterwards lets the state reach both screens before the test reads them.
  void tapCell(BoardScreen& s, int row, int col) {
    tap(s, viewOf(s)->board()->cellAt(row, col));
    game.settle();
  }
  // Buttons below the rig's window are clicked rather than tapped.
  void press(BoardScreen&, QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    // A disabled button ignores click(), so a press can pass without effect; tests that depend on
    // one check its result or its enabled state.
    b->click();
    game.settle();
  }
  GridGame game{"battleship"};
};

// Buttons go by index here: 0 turns the ship, 1 places the fleet automatically, 2 removes the
// selected ship, 3 clears the board and 4 declares the player ready. The steps build on each
// other, since every placement also moves the selection.
TEST_F(BattleGame, PlacementByTapsWithLocalChecksAndSelectionCycling) {
  BoardScreen& s = *game.host;
  BattleshipView* v = viewOf(s);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->placing());
  EXPECT_EQ(textOf(v->headline()),
            "Place your fleet: pick a ship, then tap the board for its first square.");
  ASSERT_EQ(v->chips().size(), 5u);
  EXPECT_EQ(v->chips()[0]->accessibleName(), "Ship 1, 5 squares, not placed");
  EXPECT_FALSE(v->button(2)->isEnabled()) << "remove: nothing placed";
  EXPECT_FALSE(v->button(3)->isEnabled()) << "clear: nothing placed";
  EXPECT_FALSE(v->button(4)->isEnabled()) << "ready: not all placed";
  EXPECT_EQ(v->peerLine(), nullptr);

  // The orientation button names the next placement's orientation.
  EXPECT_EQ(v->button(0)->text(), "Horizontal");
  press(s, v->button(0));
  EXPECT_EQ(v->button(0)->text(), "Vertical");
  // Ship 0 is 5 long, so down from row 8 it would end in row 12. The host's view stays empty
  // because the local check stops the tap before it becomes a move.
  tapCell(s, 8, 0);
  EXPECT_EQ(textOf(v->notice()), "That ship does not fit there.");
  EXPECT_TRUE(hostView()["myShips"][0].empty()) << "nothing sent";
  press(s, v->button(0));

  tapCell(s, 0, 0);
  EXPECT_EQ(hostView()["myShips"][0], Json({0, 1, 2, 3, 4}));
  EXPECT_EQ(v->notice(), nullptr) << "cleared by a good check";
  EXPECT_EQ(v->selectedShip(), 1);
  EXPECT_EQ(v->chips()[0]->accessibleName(), "Ship 1, 5 squares, placed");
  EXPECT_EQ(v->board()->cellAt(0, 4)->accessibleName(), "Row 1, column 5, your ship");
  EXPECT_EQ(v->board()->cellAt(1, 4)->accessibleName(), "Row 2, column 5, open water");
  // The ship's number is drawn on its first cell; the other cells are merely occupied.
  EXPECT_EQ(v->placeCell(0)->inputs().number, 1);
  EXPECT_TRUE(v->placeCell(4)->inputs().occupied);

  press(s, v->button(0));  // vertical: ship 1 down from (0, 2) crosses ship 0
  tapCell(s, 0, 2);
  EXPECT_EQ(textOf(v->notice()), "Ships cannot overlap.");
  EXPECT_TRUE(hostView()["myShips"][1].empty());

  // Ships 2 and 3 by chip, then ship 0 again: the selection moves to ship 1.
  press(s, v->chips()[2]);
  // Still vertical: ship 2 takes 20, 30 and 40. The next empty ship after it is 3, so the
  // following tap at (2, 1) places that one on 21, 31 and 41.
  tapCell(s, 2, 0);
  EXPECT_EQ(v->selectedShip(), 3);
  tapCell(s, 2, 1);
  EXPECT_EQ(v->selectedShip(), 4);
  press(s, v->chips()[0]);
  EXPECT_TRUE(v->button(2)->isEnabled()) << "remove: ship 0 is placed";
  // Ship 0 moves as a whole from 0..4 to column 9, and its old cells do not stay behind. The
  // selection then goes to ship 1, the first empty one after it.
  tapCell(s, 2, 9);
  EXPECT_EQ(hostView()["myShips"][0], Json({29, 39, 49, 59, 69}));
  EXPECT_EQ(v->selectedShip(), 1);

  // Remove and clear.
  press(s, v->chips()[0]);
  press(s, v->button(2));
  EXPECT_TRUE(hostView()["myShips"][0].empty());
  press(s, v->button(3));
  for (const Json& ship : hostView()["myShips"]) EXPECT_TRUE(ship.empty());
  EXPECT_FALSE(v->button(3)->isEnabled());
}

// The placement clock lays what is missing and starts the battle by
// itself: both screens say so before, and say whose fleet it laid when it
// does, until the first shot.
TEST_F(BattleGame, ThePlacementClockIsSaidBeforeAndWhenItPlacesTheFleets) {
  BattleshipView* host = viewOf(*game.host);
  BattleshipView* guest = viewOf(*game.guest);
  EXPECT_EQ(textOf(host->clockLine()),
            "When time runs out, the ships you have not placed are placed for you and the battle "
            "starts.");
  // The guest finishes and the host does not, so the clock has just the host's fleet to complete
  // and each screen needs its own wording.
  press(*game.guest, guest->button(1));  // auto-place
  press(*game.guest, guest->button(4));  // ready
  ASSERT_TRUE(guestView()["myReady"].get<bool>());
  EXPECT_EQ(textOf(viewOf(*game.guest)->clockLine()),
            "When time runs out, Friend alice's fleet is placed for them and the battle starts.");
  tapCell(*game.host, 0, 0);  // one ship of five, then the clock
  // These 180 seconds are virtual time, enough for the placement clock to run out. The one ship
  // the host laid must survive, and only the four empty ones are filled in.
  game.settle(180 * 1000);
  host = viewOf(*game.host);
  guest = viewOf(*game.guest);
  ASSERT_FALSE(host->placing());
  ASSERT_FALSE(guest->placing());
  EXPECT_EQ(hostView()["myShips"][0], Json({0, 1, 2, 3, 4})) << "kept what was placed";
  EXPECT_EQ(textOf(host->clockLine()),
            "Time ran out: your fleet was placed for you. The battle has begun.");
  EXPECT_EQ(textOf(guest->clockLine()),
            "Time ran out: Friend alice's fleet was placed for them. The battle has begun.");
  // The test asks the session whose turn it is instead of assuming that the host begins.
  BoardScreen& shooter = game.toAct();
  tap(shooter, viewOf(shooter)->board()->cellAt(9, 9));
  game.settle();
  EXPECT_EQ(viewOf(*game.host)->clockLine(), nullptr) << "gone with the first shot";
  EXPECT_EQ(viewOf(*game.guest)->clockLine(), nullptr);
}

TEST_F(BattleGame, HoldingACellPreviewsTheSelectedShip) {
  BoardScreen& s = *game.host;
  BattleshipView* v = viewOf(s);
  tapCell(s, 0, 0);  // ship 0 on 0..4; ship 1 (4 long) selected
  // Ship 1 across from column 7 would need columns 7 to 10. The cells 17 to 19 that are on the
  // board show as blocked, and 16 before them stays bare.
  QWidget* cell = v->board()->cellAt(1, 7);
  QTest::mousePress(cell, Qt::LeftButton, {}, cell->rect().center());
  EXPECT_EQ(v->placeCell(17)->inputs().ghost, 2) << "7..10 leaves the board";
  EXPECT_EQ(v->placeCell(19)->inputs().ghost, 2);
  EXPECT_EQ(v->placeCell(16)->inputs().ghost, 0);
  // Letting go inside the cell is what makes the tap, so the notice comes only now, and the
  // preview ends with it.
  QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->rect().center());
  game.settle();
  EXPECT_EQ(v->placeCell(17)->inputs().ghost, 0);
  EXPECT_EQ(textOf(v->notice()), "That ship does not fit there.");
  // Take the cell from the board again after settling; the earlier pointer may belong to cells
  // that were replaced.
  cell = v->board()->cellAt(1, 0);
  QTest::mousePress(cell, Qt::LeftButton, {}, cell->rect().center());
  for (int i : {10, 11, 12, 13}) EXPECT_EQ(v->placeCell(i)->inputs().ghost, 1) << i;
  QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->rect().center());
  game.settle();
}

TEST_F(BattleGame, AutoReadyOnBothSidesThenShotsByTapsToTheEnd) {
  BattleshipView* host = viewOf(*game.host);
  BattleshipView* guest = viewOf(*game.guest);
  const QString hostSeesPeer = qstr(game.rig.a.controller->peerName());
  const QString guestSeesPeer = qstr(game.rig.b.controller->peerName());
  // The guest gets ready first so that the waiting state can be checked on both screens. The
  // battle starts only once the host is ready too.
  press(*game.guest, guest->button(1));
  ASSERT_EQ(guestView()["myShips"].size(), 5u);
  for (const Json& ship : guestView()["myShips"]) EXPECT_FALSE(ship.empty());
  ASSERT_TRUE(guest->button(4)->isEnabled());
  press(*game.guest, guest->button(4));
  EXPECT_EQ(guest->button(4)->text(), "Ready");
  EXPECT_FALSE(guest->button(4)->isEnabled());
  EXPECT_EQ(textOf(guest->headline()),
            QString("Fleet locked in. Waiting for %1.").arg(guestSeesPeer));
  EXPECT_EQ(textOf(guest->peerLine()), QString("%1 is still placing.").arg(guestSeesPeer));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guest->button(i)->isEnabled()) << i;
  EXPECT_FALSE(guest->chips()[0]->isEnabled());
  EXPECT_FALSE(guest->board()->tappable());
  EXPECT_EQ(textOf(host->peerLine()), QString("%1 is ready.").arg(hostSeesPeer));

  press(*game.host, host->button(1));
  press(*game.host, host->button(4));
  ASSERT_FALSE(host->placing());
  ASSERT_FALSE(guest->placing());
  EXPECT_EQ(textOf(host->headline()), "Battle started. Hunt for the other fleet.");
  EXPECT_EQ(textOf(host->countLine()),
            QString("Your ships afloat: 5 of 5. %1: 5 of 5.").arg(hostSeesPeer));
  EXPECT_FALSE(host->wide()) << "700 x 700";

  // Who begins is left to the session. Only the screen to act invites a tap and accepts one; the
  // other shows the same board without either.
  BattleshipView* actor = viewOf(game.toAct());
  BattleshipView* idle = viewOf(game.waiting());
  EXPECT_EQ(actor->boardLabel()->property("text").toString(), "Enemy waters: tap to fire");
  EXPECT_EQ(idle->boardLabel()->property("text").toString(), "Enemy waters");
  EXPECT_FALSE(idle->board()->tappable()) << "no handler off turn";

  // Shots by taps until the end; a tap on a cell already shot sends
  // nothing. The first to act aims at the other fleet, every third shot
  // into open water that holds no ship; the other fires at the first open
  // water. Every board rebuilds its cells on each shot, so the game is
  // kept to some fifty taps, with misses, hits and sinks on the way.
  BattleshipView* hunter = actor;
  int shots = 0;
  int hunterShots = 0;
  bool triedShotCell = false;
  // Each side has 100 cells to shoot at, so 200 shots bound any game. The limit keeps the loop
  // from running for ever if the phase never changes.
  while (game.rig.a.controller->view()["phase"] == "battle" && shots < 200) {
    BoardScreen& s = game.toAct();
    BattleshipView* v = viewOf(s);
    const bool hosts = s.container == game.host->container;
    const Json before = hosts ? hostView() : guestView();
    const auto fired = before["hits"].size() + before["misses"].size();
    // The target fleet is read from the opponent's own view, where it stands as myShips.
    const Json& otherFleet = (hosts ? guestView() : hostView())["myShips"];
    const auto holdsShip = [&](int cell) {
      for (const Json& ship : otherFleet) {
        if (std::count(ship.begin(), ship.end(), cell) > 0) return true;
      }
      return false;
    };
    // Of each three hunter shots the first two aim and the third misses on purpose. A fleet has 17
    // cells, so 8 such groups give 16 hits and the 25th shot sinks the last cell; with turns
    // alternating that is 25 + 24 = 49 shots.
    const bool aimed = v == hunter && hunterShots % 3 != 2;
    // This runs once, at the first turn of a player who has already fired. If there are no misses,
    // a positive count means there is a hit to take instead, so the index 0 below exists.
    if (!triedShotCell && fired > 0) {
      triedShotCell = true;
      const int done =
          before["misses"].empty() ? before["hits"][0].get<int>() : before["misses"][0].get<int>();
      tapCell(s, done / 10, done % 10);
      const Json& after = s.container == game.host->container ? hostView() : guestView();
      EXPECT_EQ(after["hits"].size() + after["misses"].size(), fired);
      EXPECT_EQ(viewOf(game.toAct()), v) << "still this player's turn";
    }
    int target = -1;
    for (int i = 0; i < 100 && target < 0; ++i) {
      // The hunter takes the lowest open cell that holds a ship when aiming and the lowest one
      // without a ship otherwise. The other player takes the lowest open cell whatever it holds.
      if (v->shotCell(i)->kind() == ShotKind::water && (v != hunter || holdsShip(i) == aimed)) {
        target = i;
      }
    }
    ASSERT_GE(target, 0);
    tapCell(s, target / 10, target % 10);
    ++shots;
    if (v == hunter) ++hunterShots;
    const Json& after = s.container == game.host->container ? hostView() : guestView();
    ASSERT_EQ(after["hits"].size() + after["misses"].size(), fired + 1) << "one tap, one shot";
    // The final shot replaces the headline with the result, so the shot sentence is checked only
    // while the battle goes on.
    if (after["phase"] == "battle") {
      const bool hit = std::count(after["hits"].begin(), after["hits"].end(), target) > 0;
      const QString place = QString("row %1, column %2").arg(target / 10 + 1).arg(target % 10 + 1);
      if (!hit) {
        EXPECT_EQ(textOf(v->headline()), QString("You missed at %1.").arg(place));
      } else {
        // A hit may read as a hit or as a sunk ship, so only the start and the place at the end
        // are compared.
        EXPECT_TRUE(textOf(v->headline()).startsWith("You "))
            << textOf(v->headline()).toStdString();
        EXPECT_TRUE(textOf(v->headline()).endsWith(QString(" at %1.").arg(place)));
      }
      EXPECT_EQ(v->shotCell(target)->cell()->inputs().raised, true) << "own last shot outlined";
    }
  }
  ASSERT_EQ(hostView()["phase"], "done");
  const std::string winner = hostView()["winner"];
  BattleshipView* won = winner == game.rig.a.id ? host : guest;
  BattleshipView* lost = won == host ? guest : host;
  EXPECT_EQ(won, hunter);
  EXPECT_EQ(textOf(won->headline()), "You sank the whole enemy fleet. Victory!");
  // The headline names the winner as the loser's controller knows them, so the name comes from the
  // losing side.
  const QString loserSeesPeer =
      qstr((won == host ? game.rig.b : game.rig.a).controller->peerName());
  EXPECT_EQ(textOf(lost->headline()), QString("%1 sank your whole fleet.").arg(loserSeesPeer));
  EXPECT_EQ(lost->boardLabel()->property("text").toString(), "Enemy waters");
  EXPECT_FALSE(lost->board()->tappable());
  int revealed = 0;
  // Each comparison adds 1 or 0. The exact count depends on where the fleet was laid, so the test
  // asks only for more than none.
  for (int i = 0; i < 100; ++i) revealed += lost->shotCell(i)->kind() == ShotKind::revealed;
  EXPECT_GT(revealed, 0) << "the winner's unhit ship cells";
  // 17 is the whole fleet: 5 + 4 + 3 + 3 + 2 squares.
  EXPECT_NE(lost->miniMap()->accessibleName().indexOf("17 of your squares hit"), -1)
      << lost->miniMap()->accessibleName().toStdString();
}

TEST_F(BattleGame, ViewsBeyondTheGameShowThePlaceholder) {
  // A copy, because every state sent below replaces the guest's view. Each broken view differs
  // from this one in a single field.
  const Json good = guestView();
  ASSERT_NE(viewOf(*game.guest), nullptr);
  // The fleets are wrong in one way each: a ship too few, a length of 6, a length of 1, and a ship
  // too many.
  for (const Json& fleet : {Json({5, 4, 3, 3}), Json({5, 4, 3, 3, 6}), Json({5, 4, 3, 3, 1}),
                            Json({5, 4, 3, 3, 2, 2})}) {
    Json view = good;
    view["fleet"] = fleet;
    game.hostState(view, game.rig.b.id);
    EXPECT_NE(game.guest->find<MissingGameView>(), nullptr) << fleet.dump();
    EXPECT_EQ(viewOf(*game.guest), nullptr) << fleet.dump();
  }
  Json noPhase = good;
  noPhase.erase("phase");
  game.hostState(noPhase, game.rig.b.id);
  EXPECT_NE(game.guest->find<MissingGameView>(), nullptr);
  // The placeholder is not final: the next valid state brings the board back.
  game.hostState(good, game.rig.b.id);
  EXPECT_NE(viewOf(*game.guest), nullptr);
}

// The own waters on a stage: an incoming shot lands at 46 % of its flight,
// once; under reduced motion it lands at once; the own shot never flies.
TEST(BattleshipMiniMap, IncomingShotsLandOnceAtTheirBeat) {
  using namespace std::chrono_literals;
  struct Case {
    bool reduced;
    Json last;
    int impactsAtOnce, impactsAfter;
  };
  for (const Case& c : {
           Case{false, {{"by", "them"}, {"cell", 12}, {"result", "hit"}}, 0, 1},
           Case{false, {{"by", "them"}, {"cell", 12}, {"result", "miss"}}, 0, 1},
           Case{false, {{"by", "me"}, {"cell", 12}, {"result", "hit"}}, 0, 0},
           Case{true, {{"by", "them"}, {"cell", 12}, {"result", "hit"}}, 1, 1},
       }) {
    stage::testing::StageRig rig;
    rig.settings.rm = c.reduced;
    rig.settings.notify();
    auto* map = new MiniMap(rig.board);
    map->setGeometry(20, 20, 200, 200);
    map->show();
    rig.drain();
    // The first update is a battle without a shot, so the second one brings a shot the map has not
    // seen.
    map->update(Json{{"phase", "battle"}}, "me");
    map->update(Json{{"phase", "battle"}, {"last", c.last}}, "me");
    EXPECT_EQ(map->impacts(), c.impactsAtOnce) << c.last.dump();
    // The clock stands at 340 ms here and at 760 ms after the next step. A flying shot has to land
    // between the two, while under reduced motion the count is already 1 and must stay there.
    rig.scheduler.advance(340ms);
    EXPECT_EQ(map->impacts(), c.impactsAtOnce) << c.last.dump();
    rig.scheduler.advance(420ms);
    EXPECT_EQ(map->impacts(), c.impactsAfter) << c.last.dump();
    map->update(Json{{"phase", "battle"}, {"last", c.last}}, "me");
    rig.scheduler.advance(800ms);
    EXPECT_EQ(map->impacts(), c.impactsAfter) << "the same shot again";
  }
}

// A placed cell waits for its pop's delay, pops in over 320 ms and, when
// big, lands one impact; under reduced motion it just appears.
TEST(BattleshipPlaceCell, PopsAfterItsDelayWithOneImpact) {
  using namespace std::chrono_literals;
  for (bool reduced : {false, true}) {
    stage::testing::StageRig rig;
    rig.settings.rm = reduced;
    rig.settings.notify();
    auto* cell = new PlaceCellView(33, rig.board);
    cell->setGeometry(20, 20, 40, 40);
    cell->show();
    rig.drain();
    // The pop waits 90 ms and is a big one, so with motion on it owes one impact.
    cell->setInputs({.occupied = true, .number = 1, .ghost = 0, .pop = Pop{33, 90, true}});
    if (reduced) {
      EXPECT_EQ(cell->c(), 1);
      // Even a big pop has no impact under reduced motion, however long one waits.
      rig.scheduler.advance(600ms);
      EXPECT_FALSE(cell->impacted());
      continue;
    }
    EXPECT_EQ(cell->c(), 0);
    rig.scheduler.advance(89ms);
    EXPECT_EQ(cell->c(), 0) << "waits for its delay";
    // At 189 ms the pop is 99 ms into its 320, so the cell is partly grown and has not landed. The
    // next step reaches 509 ms, past the end at 90 + 320 = 410.
    rig.scheduler.advance(100ms);
    EXPECT_GT(cell->c(), 0);
    EXPECT_FALSE(cell->impacted());
    rig.scheduler.advance(320ms);
    EXPECT_EQ(cell->c(), 1);
    EXPECT_TRUE(cell->impacted());
    // Staying occupied does not pop again.
    cell->setInputs({.occupied = true, .number = 1, .ghost = 1, .pop = std::nullopt});
    EXPECT_EQ(cell->c(), 1);
  }
}

// The placing buttons wrap to a second line in the small room; every line
// keeps its height (a row capped at its one-line hint left "Clear" none).
TEST(BattleshipScreens, PlacingButtonsKeepTheirHeightWhenTheyWrap) {
  struct Room {
    int w, h;
  };
  for (const Room room : {Room{568, 372}, Room{1048, 607}, Room{360, 640}}) {
    GridGame game("battleship", Json::object(), room.w, room.h);
    BattleshipView* v = game.host->find<BattleshipView>();
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 4; ++i) {
      QWidget* b = v->button(i);
      ASSERT_NE(b, nullptr);
      SCOPED_TRACE(::testing::Message() << room.w << "x" << room.h << " button " << i);
      // The height must equal the button's own wish, and the button must lie inside its parent.
      // Together they catch a row that squeezes its second line or pushes it out.
      EXPECT_EQ(b->height(), b->sizeHint().height());
      EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry()));
    }
  }
}

TEST(BattleshipScreens, LayoutsAndGrabs) {
  struct Size {
    int w, h;
    bool wide;
  };
  // Saving a picture does not create folders, so the path has to exist before the first grab.
  QDir().mkpath(QV_SCREENS_DIR "/games/grid");
  for (const Size& sz : {Size{1000, 800, true}, Size{700, 700, false}, Size{900, 1000, true}}) {
    GridGame game("battleship", Json::object(), sz.w, sz.h);
    BattleshipView* host = game.host->find<BattleshipView>();
    BattleshipView* guest = game.guest->find<BattleshipView>();
    ASSERT_NE(host, nullptr);
    tap(*game.host, host->board()->cellAt(0, 0));
    game.settle();
    QWidget* cell = host->board()->cellAt(3, 3);  // the board is new after each view
    // The button stays down during the grab so that the picture shows the preview of ship 1 on 33
    // to 36. The release further down then places that ship.
    QTest::mousePress(cell, Qt::LeftButton, {}, cell->rect().center());
    QApplication::processEvents();
    // A widget's width is a whole number while the computed one may not be, so half a pixel of
    // rounding is allowed.
    EXPECT_LE(host->board()->width(), boardWidth(sz.w, sz.h, false) + 0.5);
    // Grabs are pictures only, looked at by hand.
    EXPECT_TRUE(game.host->root.grab().save(
        QStringLiteral(QV_SCREENS_DIR "/games/grid/battleship_place_%1x%2.png")
            .arg(sz.w)
            .arg(sz.h)));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->rect().center());
    game.settle();
    for (BattleshipView* v : {guest, host}) {
      v->button(1)->click();
      game.settle();
      v->button(4)->click();
      game.settle();
    }
    ASSERT_FALSE(host->placing());
    EXPECT_EQ(host->wide(), sz.wide) << sz.w << "x" << sz.h;
    for (int k = 0; k < 6; ++k) {
      BattleshipView* v = game.toAct().find<BattleshipView>();
      // The six shots go to 0, 13, 26, 39, 42 and 55. They are all different, so no tap is lost on
      // a cell that was already shot, whoever's turn it is.
      tap(game.toAct(), v->board()->cellAt(k, (k * 3) % 10));
      game.settle();
    }
    EXPECT_TRUE(game.host->root.grab().save(
        QStringLiteral(QV_SCREENS_DIR "/games/grid/battleship_battle_%1x%2.png")
            .arg(sz.w)
            .arg(sz.h)));
  }
}

// The outlined buttons' text is in the accent: it reads at 4.5:1 where the
// stage is darkest behind it in every pack (the primary alone read 3:1 on
// paper's hills).
TEST(BattleshipBoard, OutlinedButtonsReadOnTheStagesDarkestGroundInEveryPack) {
  for (int i = 0; i < stage::kLiquidStyleCount; ++i) {
    // The pack ids run one ahead of the liquid styles: style i belongs to id i + 1, and the first
    // id is left out.
    const std::string pack(stage::StylePacks::kIds[static_cast<std::size_t>(i) + 1]);
    stage::testing::StageRig rig(pack);
    const auto& s = gameThemeOf(rig.board).scheme;
    auto* ground = new games::testing::HillsGround(static_cast<stage::LiquidStyle>(i),
                                                   s.surfaceDim.value_or(s.surface), rig.board);
    ground->setGeometry(0, 0, 300, 600);
    auto* b = new BsButton(
        false, BsButton::Icon::rotate, QStringLiteral("Horizontal"), [] {}, ground);
    // The button sits near the foot of the 600 high ground, from 556 to 596. It is a child of the
    // ground, so the grab below holds both.
    b->setGeometry(20, 556, 180, 40);
    ground->show();
    QApplication::processEvents();
    // Cutting 4 pixels off each side keeps the outline out of the picture; the contrast is then
    // that of what is drawn inside the button.
    const QImage shot = ground->grab().toImage().copy(b->geometry().adjusted(4, 4, -4, -4));
    EXPECT_GE(games::testing::inkContrast(shot), 4.5) << pack;
  }
}

}  // namespace
}  // namespace qv::games::grid
