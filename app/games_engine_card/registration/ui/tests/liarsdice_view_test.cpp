/*
 * Checks the Liar's Dice board: the bidding helpers, a game played by taps on both screens, and
 * hand-made views sent through the host. The main path is a bid, a call, then a reveal, during
 * which the board holds the old dice and shows the new roll only when the reveal is over, so the
 * tests advance a clock and compare delays. Two tests put the board on a stage, where flips take
 * time and texts take the stage's ink. Others cover a press held through an update, headings,
 * views the board cannot show and screen pictures.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

#include "games_engine_card/liarsdice/ui/liarsdice_view.h"
#include "games_engine_card/registration/ui/tests/card_board_rig.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::card::dice_tests {
namespace {

using testing::CardGame;
using testing::drawnWhole;
using testing::press;

TEST(DiceBoardParts, PickerStartsAtTheSmallestRaise) {
  // A raise steps to the next face, and after a six to one more die of face 1: 4 x 2 gives 4 x 3,
  // and 3 x 6 gives 4 x 1. Once the count is at the total, nothing is higher than a six; 10 x 6
  // then gives 10 x 1, which is only a starting point for the picker and does not beat the
  // standing bid.
  struct Case {
    std::optional<std::pair<int, int>> standing;
    int total;
    std::pair<int, int> next;
  };
  for (const Case& c :
       {Case{std::nullopt, 10, {1, 1}}, Case{{{3, 6}}, 10, {4, 1}}, Case{{{4, 2}}, 10, {4, 3}},
        Case{{{10, 6}}, 10, {10, 1}}, Case{{{9, 6}}, 9, {9, 1}}}) {
    EXPECT_EQ(diceNextBid(c.standing, c.total), c.next);
  }
  EXPECT_TRUE(diceBeats(1, 1, std::nullopt));
  EXPECT_TRUE(diceBeats(3, 5, {{3, 4}}));
  EXPECT_TRUE(diceBeats(4, 1, {{3, 4}}));
  EXPECT_FALSE(diceBeats(3, 4, {{3, 4}}));
  EXPECT_FALSE(diceBeats(3, 3, {{3, 4}}));
  EXPECT_FALSE(diceBeats(10, 1, {{10, 6}}));
  // The arguments are the die, the bid's face and whether ones are wild. Wild ones count for
  // another face too, but a four does not count for a bid on ones.
  EXPECT_TRUE(diceCounts(4, 4, false));
  EXPECT_FALSE(diceCounts(1, 4, false));
  EXPECT_TRUE(diceCounts(1, 4, true));
  EXPECT_TRUE(diceCounts(1, 1, true));
  EXPECT_FALSE(diceCounts(4, 1, true));
  EXPECT_TRUE(diceWide(1000, 500));
  EXPECT_FALSE(diceWide(700, 900));
}

struct DiceGame : ::testing::Test {
  explicit DiceGame(Json setup = Json::object()) : game("liarsdice", std::move(setup)) {}
  LiarsDiceBoard* boardOf(games::testing::BoardScreen& s) { return s.find<LiarsDiceBoard>(); }
  CardGame game;
};

TEST_F(DiceGame, PlayedToTheEndWithBidsAndCalls) {
  LiarsDiceBoard* opener = boardOf(game.toAct());
  LiarsDiceBoard* other = boardOf(game.waiting());
  ASSERT_NE(opener, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(opener->deal(), 1) << "a fresh game's dice fly in";
  EXPECT_EQ(opener->header()->text(), "You: 5 dice    Friend bob: 5 dice");
  EXPECT_EQ(opener->bidBanner()->text(), "No bid yet");
  EXPECT_FALSE(opener->callButton()->isEnabled());
  EXPECT_EQ(opener->bidButton()->text(), "Bid 1 x 1");
  EXPECT_FALSE(opener->minusButton()->isEnabled());
  EXPECT_EQ(other->bidButton(), nullptr);
  EXPECT_TRUE(opener->myTray()->accessibleName().startsWith("Dice: "));

  int calls = 0;
  // The seat to act calls whenever it may and otherwise bids 1 x 6, so a round is one bid and one
  // call. The 200 steps only guard against a game that does not end.
  for (int step = 0; step < 200 && !game.rig.a.controller->finished(); ++step) {
    LiarsDiceBoard* b = boardOf(game.toAct());
    ASSERT_NE(b, nullptr);
    if (b->callButton()->isEnabled()) {
      const std::vector<int> before = DiceSnap::of(game.rig.a.controller->view()).myDice;
      press(b->callButton());
      game.settle();
      ++calls;
      // The last call brings no new roll, so the checks on holding and the next deal do not apply.
      if (game.rig.a.controller->finished()) break;
      // The old dice stay while the reveal plays, then the new roll flies in.
      LiarsDiceBoard* host = boardOf(*game.host);
      ASSERT_NE(host->reveal(), nullptr);
      EXPECT_TRUE(host->holding());
      // The deal number must be read while the board still holds, since it goes up by one when the
      // new roll is shown.
      const int deal = host->deal();
      game.settle(4000);
      EXPECT_FALSE(host->holding());
      EXPECT_EQ(host->deal(), deal + 1);
      EXPECT_TRUE(host->reveal()->verdict());
      (void)before;
    } else {
      press(b->faceButton(6));
      EXPECT_EQ(b->bidButton()->text(), "Bid 1 x 6");
      press(b->bidButton());
      game.settle();
      for (auto* s : {game.host.get(), game.guest.get()}) {
        EXPECT_EQ(boardOf(*s)->reveal(), nullptr) << "the next bid clears the reveal";
      }
    }
  }
  ASSERT_TRUE(game.rig.a.controller->finished());
  // Each player starts with five dice and a call costs one, so nobody can be out before the fifth
  // call.
  EXPECT_GE(calls, 5);
  for (auto* s : {game.host.get(), game.guest.get()}) {
    LiarsDiceBoard* b = boardOf(*s);
    ASSERT_NE(b->reveal(), nullptr);
    EXPECT_EQ(b->myTray(), nullptr) << "the end shows only the header and the reveal";
    EXPECT_EQ(b->hiddenTray(), nullptr);
    EXPECT_EQ(b->bidButton(), nullptr);
  }
  game.settle(4000);
  for (auto* s : {game.host.get(), game.guest.get()}) {
    LiarsDiceBoard* b = boardOf(*s);
    EXPECT_TRUE(drawnWhole(b->reveal()->findChild<QWidget*>("liarsdice-verdict"), b));
  }
  QDir().mkpath(QV_SCREENS_DIR "/games/card");
  EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/games/card/liarsdice_over.png"));
}

// A state that comes while a bid is held down (here the waiting seat's
// refused move, which the host answers to both) used to build the picker
// again under the press: the release reached a new button that never saw
// it, and no bid was made though the press had landed on "Bid 1 x 1".
TEST(DiceHeldPress, ABidHeldDownThroughAStateIsMadeOnRelease) {
  const auto boardOf = [](games::testing::BoardScreen& s) { return s.find<LiarsDiceBoard>(); };
  for (bool hostActs : {true, false}) {
    CardGame g("liarsdice");
    // Gives each seat a turn at acting: when the opener is not the wanted one, a first bid passes
    // the turn.
    if ((g.rig.a.controller->turn() == g.rig.a.id) != hostActs) {
      press(boardOf(g.toAct())->bidButton());
      g.settle();
    }
    games::testing::BoardScreen& s = g.toAct();
    QAbstractButton* bid = boardOf(s)->bidButton();
    ASSERT_NE(bid, nullptr);
    const QString label = bid->text();
    const Json before = g.rig.a.controller->view()["bid"];
    // Events go to the window and not to the button, so Qt itself picks the widget that gets the
    // release, as with a real mouse. The point is mapped to root because the window's coordinates
    // are root's.
    QWindow* window = s.root.windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint at = bid->mapTo(&s.root, bid->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    ASSERT_TRUE(bid->isDown());
    GamesController& waiter = &s == g.host.get() ? *g.rig.b.controller : *g.rig.a.controller;
    waiter.play(GameAction("bid", Json{{"count", 6}, {"face", 6}}));
    g.settle();
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    g.settle();
    const Json now = g.rig.a.controller->view()["bid"];
    EXPECT_NE(now, before) << hostActs << ": " << label.toStdString() << " was pressed";
    EXPECT_TRUE(now.is_object()) << hostActs;
  }
}

// Builds bob's view with bob to act. The counts stay at five each and the total at 10, even when a
// test passes fewer dice.
Json diceView(Json bid, Json reveal, int round, Json myDice = {2, 3, 4, 5, 6}) {
  return {{"wildOnes", true}, {"round", round},
          {"turn", "bob"},    {"finished", false},
          {"total", 10},      {"counts", {{"alice", 5}, {"bob", 5}}},
          {"bid", bid},       {"reveal", reveal},
          {"myDice", myDice}, {"timer", Json::object()}};
}

TEST_F(DiceGame, ThePickerFollowsTheStandingBid) {
  struct Case {
    int count, face;
    QString button;
    bool enabled;
  };
  int round = 2;
  for (const Case& c : {Case{3, 6, "Bid 4 x 1", true}, Case{4, 2, "Bid 4 x 3", true},
                        Case{10, 6, "Raise the count or face", false}}) {
    game.hostState(
        diceView({{"count", c.count}, {"face", c.face}, {"by", "alice"}}, nullptr, round++),
        game.rig.b.id);
    LiarsDiceBoard* b = boardOf(*game.guest);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bidButton()->text(), c.button);
    EXPECT_EQ(b->bidButton()->isEnabled(), c.enabled);
    EXPECT_TRUE(b->callButton()->isEnabled());
    EXPECT_EQ(b->bidBanner(), nullptr) << "a banner piece holds the bid";
  }
  LiarsDiceBoard* b = boardOf(*game.guest);
  EXPECT_FALSE(b->plusButton()->isEnabled()) << "count at the total";
  press(b->minusButton());
  EXPECT_EQ(b->count(), 9);
  EXPECT_EQ(b->bidButton()->text(), "Raise the count or face");
  // The same bid in a later round is a new bid for the banner.
  const int seq = b->bidSeq();
  game.hostState(diceView({{"count", 10}, {"face", 6}, {"by", "alice"}}, nullptr, round),
                 game.rig.b.id);
  EXPECT_EQ(boardOf(*game.guest)->bidSeq(), seq + 1);
  EXPECT_EQ(boardOf(*game.guest)->count(), 9) << "the player's choice stays for the same bid";
}

TEST_F(DiceGame, ARevealTurnsCountsAndNamesTheLoserOnItsBeat) {
  game.hostState(diceView({{"count", 4}, {"face", 4}, {"by", "bob"}}, nullptr, 3), game.rig.b.id);
  // Against 4 x 4 with wild ones, alice has a 4 and a 1 and bob has one 4, so 3 dice count, one
  // short, and the bidder bob loses.
  const Json reveal = {{"dice", {{"alice", {4, 1, 2, 3, 5}}, {"bob", {4, 6, 6, 2, 3}}}},
                       {"count", 4},
                       {"face", 4},
                       {"bidder", "bob"},
                       {"caller", "alice"},
                       {"actual", 3},
                       {"loser", "bob"}};
  // The four ones are bob's next roll. Until the reveal is over, his tray must go on showing the 2
  // to 6 of the view before.
  game.hostState(diceView(nullptr, reveal, 4, {1, 1, 1, 1}), game.rig.b.id, 0);
  LiarsDiceBoard* b = boardOf(*game.guest);
  ASSERT_NE(b->reveal(), nullptr);
  EXPECT_TRUE(b->holding());
  EXPECT_EQ(b->myTray()->accessibleName(), "Dice: 2, 3, 4, 5, 6") << "the old dice stay";
  RevealCard* card = b->reveal();
  EXPECT_EQ(card->spoken(), "Friend alice called bluff on 4 x 4. There were 3. You lost a die.");
  ASSERT_EQ(card->all().size(), 10u);
  EXPECT_FALSE(card->all()[0].mine) << "the peer's dice turn first";
  const std::int64_t start = game.rig.clock.monotonicMs();
  std::vector<QString> lines;
  // Steps of 10 ms catch each change of the count line, and a line is stored only when it differs
  // from the last. The verdict is due at 1100 + 220 + 450 + 260 = 2030 ms, well inside the limit
  // of 3000.
  for (int t = 0; t < 3000 && !card->verdict(); t += 10) {
    game.rig.settle(10);
    if (lines.empty() || lines.back() != card->countLine()->text()) {
      lines.push_back(card->countLine()->text());
    }
  }
  ASSERT_TRUE(card->verdictAt());
  // Off the stage a flip ends at once: ten turns, the pause, three counts
  // (4, 1 wild, 4), the pause before the verdict.
  EXPECT_EQ(*card->verdictAt() - start, 110 * 10 + 220 + 150 * 3 + 260);
  const std::vector<QString> want = {"Counted 0 of the 4 x 4 bid", "Counted 1 of the 4 x 4 bid",
                                     "Counted 2 of the 4 x 4 bid", "Counted 3 of the 4 x 4 bid"};
  EXPECT_EQ(lines, want);
  // Indices run through alice's dice first, 0 to 4, then bob's, 5 to 9: 0 is her 4, 1 is her wild
  // one and 5 is his 4.
  EXPECT_EQ(card->counted(), (std::set<int>{0, 1, 5}));
  EXPECT_TRUE(b->holding());
  game.settle(900);
  EXPECT_FALSE(b->holding());
  EXPECT_EQ(b->myTray()->accessibleName(), "Dice: 1, 1, 1, 1");
  QDir().mkpath(QV_SCREENS_DIR "/games/card");
  EXPECT_TRUE(game.guest->root.grab().save(QV_SCREENS_DIR "/games/card/liarsdice_reveal.png"));

  // A screen first shown while the reveal is on shows its end at once.
  games::testing::BoardScreen late(*game.rig.b.controller, cardViewBuilders(), 700, 900);
  LiarsDiceBoard* fresh = late.find<LiarsDiceBoard>();
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh->reveal(), nullptr);
  EXPECT_TRUE(fresh->reveal()->verdict());
  EXPECT_EQ(fresh->reveal()->tallied(), 3);
  EXPECT_EQ(fresh->reveal()->countLine()->text(), "Counted 3 of the 4 x 4 bid");
  EXPECT_EQ(fresh->deal(), 0) << "mid-game dice appear without flight";
}

// On a stage each flip runs its 460 ms and the count waits for the last
// one: ten flips 110 ms apart, the last flip, the pause, three counts and
// the pause before the verdict.
TEST_F(DiceGame, OnAStageTheCountWaitsForTheLastFlip) {
  using namespace std::chrono_literals;
  stage::testing::StageRig stage("neon", "liarsdice", 5, {700, 900});
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  provideGamesUiLocalizations(stage.board, &texts);
  ui::setFrameSource(stage.board, &frames);
  auto* layout = new QVBoxLayout(stage.board);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* container =
      new GameViewContainer(*game.rig.b.controller, cardViewBuilders(), {}, false, stage.board);
  layout->addWidget(container);
  container->show();
  stage.drain();
  game.hostState(diceView({{"count", 4}, {"face", 4}, {"by", "bob"}}, nullptr, 3), game.rig.b.id);
  stage.scheduler.advance(1500ms);
  const Json reveal = {{"dice", {{"alice", {4, 1, 2, 3, 5}}, {"bob", {4, 6, 6, 2, 3}}}},
                       {"count", 4},
                       {"face", 4},
                       {"bidder", "bob"},
                       {"caller", "alice"},
                       {"actual", 3},
                       {"loser", "bob"}};
  game.hostState(diceView(nullptr, reveal, 4, {1, 1, 1, 1}), game.rig.b.id, 0);
  auto* b = games::testing::findTyped<LiarsDiceBoard>(container);
  ASSERT_NE(b, nullptr);
  RevealCard* card = b->reveal();
  ASSERT_NE(card, nullptr);
  const std::int64_t start = game.rig.clock.monotonicMs();
  // The session's loop and the stage's run side by side, 10 ms at a time.
  for (int t = 0; t < 4000 && !card->verdict(); t += 10) {
    // The flips run on the stage's scheduler and the verdict is timed by the rig's clock, so both
    // must move in small equal steps for the count to follow the last flip at the right moment.
    game.rig.settle(10);
    stage.scheduler.advance(10ms);
  }
  ASSERT_TRUE(card->verdictAt());
  // This is 2030 ms plus the 460 of the last flip, 2490 in all; the earlier flips overlap and add
  // only their 110 ms spacing. The 20 ms of slack below allow for the 10 ms steps of two clocks.
  const std::int64_t want = 110 * 10 + 460 + 220 + 150 * 3 + 260;
  EXPECT_GE(*card->verdictAt() - start, want);
  EXPECT_LE(*card->verdictAt() - start, want + 20);
  EXPECT_EQ(card->counted(), (std::set<int>{0, 1, 5}));
}

// On a light pack every text of the board is in the stage's ink: labels
// made before their column is placed under the board used to keep the
// light text of the look off the stage.
TEST_F(DiceGame, OnALightPackTheTextsTakeTheStagesInk) {
  stage::testing::StageRig stage("paper", "liarsdice", 5, {700, 900});
  GamesUiLocalizationsEn texts;
  provideGamesUiLocalizations(stage.board, &texts);
  auto* layout = new QVBoxLayout(stage.board);
  auto* container =
      new GameViewContainer(*game.rig.a.controller, cardViewBuilders(), {}, false, stage.board);
  layout->addWidget(container);
  container->show();
  stage.drain();
  QApplication::processEvents();
  auto* b = games::testing::findTyped<LiarsDiceBoard>(container);
  ASSERT_NE(b, nullptr);
  const stage::GameColorScheme& scheme = gameThemeOf(b).scheme;
  // The pack must be light for the test to mean anything: on a dark one, light text would be
  // right.
  ASSERT_EQ(scheme.brightness, stage::Brightness::light);
  const QColor ink = argbColor(scheme.onSurface);
  int shown = 0;
  for (QLabel* l : b->findChildren<QLabel*>()) {
    // Hidden and empty labels draw no text, so their colour does not matter. The count after the
    // loop makes sure that some labels were compared.
    if (!l->isVisibleTo(b) || l->text().isEmpty()) continue;
    EXPECT_EQ(l->palette().color(QPalette::WindowText), ink) << l->text().toStdString();
    ++shown;
  }
  EXPECT_GE(shown, 4) << "header, the two section labels and the count at least";
}

// The section headings are headings by their own role, and were nameless
// to a screen reader: "Your dice" could not be found.
TEST_F(DiceGame, SectionHeadingsReadTheirText) {
  LiarsDiceBoard* b = boardOf(*game.host);
  ASSERT_NE(b, nullptr);
  int headings = 0;
  for (QLabel* l : b->findChildren<QLabel*>()) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l);
    // Qt may give no interface for a widget, and labels without the heading role are passed over.
    // The count of two after the loop keeps the test from passing on none.
    if (a == nullptr || a->role() != QAccessible::Heading) continue;
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), l->text().toStdString());
    ++headings;
  }
  EXPECT_EQ(headings, 2) << "the partner's dice and your dice";
}

TEST_F(DiceGame, ViewsBeyondTheGameShowThePlaceholder) {
  // The first view has no counts, the second gives alice six dice, and the third puts six in the
  // player's own tray though the count fits. Five is the most the board takes for a player.
  for (const Json& view : {Json::object(), Json{{"counts", {{"alice", 6}, {"bob", 5}}}},
                           Json{{"counts", {{"alice", 5}}}, {"myDice", {1, 2, 3, 4, 5, 6}}}}) {
    game.hostState(view, game.rig.b.id);
    EXPECT_EQ(boardOf(*game.guest), nullptr) << view.dump();
    EXPECT_NE(game.guest->find<MissingGameView>(), nullptr) << view.dump();
  }
}

TEST(DiceScreens, Grabs) {
  for (const QSize s : {QSize(1000, 540), QSize(640, 900)}) {
    CardGame game("liarsdice", Json{{"variant", "wild"}}, s.width(), s.height());
    // Gives the dice of the first deal time to land, since their final places are checked below.
    game.settle(1500);
    LiarsDiceBoard* b = game.toAct().find<LiarsDiceBoard>();
    ASSERT_NE(b, nullptr);
    // The board is as tall as its column needs at the column's width.
    for (QWidget* die : b->myTray()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_TRUE(drawnWhole(die, b)) << s.width();
    }
    for (int face = 1; face <= 6; ++face) EXPECT_TRUE(drawnWhole(b->faceButton(face), b));
    EXPECT_TRUE(drawnWhole(b->bidButton(), b));
    QDir().mkpath(QV_SCREENS_DIR "/games/card");
    EXPECT_TRUE(game.toAct().root.grab().save(
        QStringLiteral(QV_SCREENS_DIR "/games/card/liarsdice_%1x%2.png")
            .arg(s.width())
            .arg(s.height())));
  }
}

}  // namespace
}  // namespace qv::games::card::dice_tests
