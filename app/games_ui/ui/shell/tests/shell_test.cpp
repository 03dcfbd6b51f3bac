/*
 * Drives two game shells, one for each seat of a connected pair, and checks the words, buttons and
 * layout they show while a game is invited, played, refused, finished or closed. A Rig holds the
 * two controllers and moves messages and time along; Shells puts a window with a shell over each
 * controller. A test acts by clicking a widget found by its object name or by calling a
 * controller, lets settle carry the effect across, and then reads the labels in both seats.
 * Skipping a settle would leave the other seat reading its old state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"
#include "games_ui/ui/shell/game_shell.h"
#include "games_ui/ui/shell/shell_parts.h"
#include "games_ui/ui/shell/tests/shell_rig.h"

namespace qv::games {
namespace {

using testing::accessibleName;
using testing::Rig;

// The three endless-draw games differ in id and category alone, so the result card test can tell
// the wording by category. The ids are what the tests pass to invite.
std::vector<GameDefinition> shellCatalogue() {
  std::vector<GameDefinition> defs = {testing::testGameDefinition(2)};
  defs.push_back(testing::endlessDrawDefinition("coop", GameCategory::cooperative));
  defs.push_back(testing::endlessDrawDefinition("duel", GameCategory::competitive));
  defs.push_back(testing::endlessDrawDefinition("talk", GameCategory::bonding));
  return defs;
}

// The shells are handed references to the rig's controllers, so the Rig has to outlive this
// object; tests declare it first or take the fixture's.
struct Shells {
  Shells(Rig& rig, QSize size) : a(size), b(size) {
    builders = testing::tapperBuilders();
    for (auto* w : {&a, &b}) {
      auto* layout = new QVBoxLayout(w->root.get());
      layout->setContentsMargins(8, 8, 8, 8);
      GamesController& c = w == &a ? *rig.a.controller : *rig.b.controller;
      // The window's root is the parent and so the owner; shellA and shellB merely point at the
      // shells and must not be deleted.
      auto* shell = new GameShell(c, builders, {}, w->root.get());
      layout->addWidget(shell);
      layout->addStretch(1);
      (w == &a ? shellA : shellB) = shell;
      w->root->show();
    }
    // Lets the pending show and layout events run, so that a test may read sizes and visibility
    // straight after construction.
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* inA(const char* name) {
    // Returns null when no child has both this name and this type. A hidden widget is still found,
    // so a null result proves that the widget is gone from the tree, not just out of sight.
    return a.root->findChild<T*>(name);
  }
  template <class T = QWidget>
  T* inB(const char* name) {
    return b.root->findChild<T*>(name);
  }
  // Declared before the windows, so it is destroyed after them and after the shells they own.
  GameViewBuilders builders;
  testing::Window a;
  testing::Window b;
  GameShell* shellA = nullptr;
  GameShell* shellB = nullptr;
};

struct GameShellTest : ::testing::Test {
  GameShellTest() : rig(shellCatalogue()) { rig.join(); }
  // Seat a invites and so hosts; the first settle lets the invitation arrive before seat b accepts
  // it. A failed ASSERT leaves this helper only, and the calling test runs on.
  void start(const char* game) {
    ASSERT_TRUE(rig.a.controller->invite(game));
    rig.settle(100);
    rig.b.controller->accept();
    rig.settle(300);
  }
  Rig rig;
};

TEST_F(GameShellTest, InvitationsAreAnsweredFromTheBanners) {
  Shells s(rig, {420, 640});
  EXPECT_EQ(s.inA<ElidedLabel>("opponent-header")->text(), "Playing with Friend bob");
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  EXPECT_EQ(s.inA<QLabel>("outgoing-invite-text")->text(),
            "Waiting for your friend to join Tapper...");
  EXPECT_EQ(s.inB<QLabel>("incoming-invite-text")->text(),
            "Friend alice invites you to play Tapper.");
  EXPECT_TRUE(testing::saveScreen(s.b.root.get(), "shell-invited"));
  // Declining ends the invitation in both seats, but only the host gets a notice, as the guest
  // already knows.
  s.inB<GameButton>("invite-decline")->click();
  rig.settle(200);
  // The host reads why; the notice stays above the picker until dismissed.
  EXPECT_EQ(s.inA<QLabel>("end-notice-text")->text(), "Your friend declined the game.");
  EXPECT_NE(s.inA("game-picker"), nullptr);
  EXPECT_EQ(s.inB("end-notice"), nullptr) << "the guest declined quietly";
  s.inA<GameButton>("end-notice-dismiss")->click();
  EXPECT_EQ(s.inA("end-notice"), nullptr);

  rig.settle(1000);
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  ASSERT_EQ(rig.b.controller->status(), GamesStatus::invited);
  s.inA<GameButton>("invite-cancel")->click();
  rig.settle(200);
  // Here the guest did not end it, so unlike after its own decline it is told.
  ASSERT_EQ(rig.b.controller->endNotice(), GameEndReason::left);
  ASSERT_NE(s.inB<QLabel>("end-notice-text"), nullptr);
  EXPECT_EQ(s.inB<QLabel>("end-notice-text")->text(), "The game was closed.");
  rig.settle(1000);
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  ASSERT_EQ(rig.b.controller->status(), GamesStatus::invited);
  ASSERT_NE(s.inB("invite-accept"), nullptr);
  // The guest's notice from the cancelled invitation was not dismissed by a click, so its absence
  // below comes from the game having started.
  s.inB<GameButton>("invite-accept")->click();
  rig.settle(300);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::playing);
  EXPECT_EQ(s.inB("end-notice"), nullptr) << "hidden while playing";
  EXPECT_EQ(s.inB("opponent-header"), nullptr);
}

TEST_F(GameShellTest, TheTurnDisplayNamesWhoseTurnItIsAndCountsDown) {
  start("tapper");
  // Built after the game began, so the displays must take their first text from the controller's
  // present state instead of from a change they witnessed.
  Shells s(rig, {420, 640});
  auto* turnA = testing::findTyped<TurnIndicator>(s.a.root.get());
  auto* turnB = testing::findTyped<TurnIndicator>(s.b.root.get());
  ASSERT_NE(turnA, nullptr);
  EXPECT_EQ(turnA->text(), "Your turn");
  EXPECT_EQ(turnB->text(), "Friend alice's turn");
  auto* timer = testing::findTyped<TurnTimerDisplay>(s.b.root.get());
  EXPECT_EQ(timer->text(), "5 seconds left");

  // Timer maps as the host sends them; later ones of the host's are older.
  std::int64_t seq = 50;
  // Sends a state message from seat a past its controller, which lets the test choose the timer
  // values. The sequence number grows with each call, since a state older than the last one seen
  // would not count. Settling by 0 delivers the message without using up any of the time it
  // grants.
  auto state = [&](const Json& timerMap) {
    testing::rawSend(rig.a, Json{{"v", 1},
                                 {"gameId", "tapper"},
                                 {"sessionId", *rig.a.controller->sessionId()},
                                 {"seq", seq++},
                                 {"type", "GAME_STATE"},
                                 {"payload",
                                  {{"view", Json::object()},
                                   {"turn", "alice"},
                                   {"timer", timerMap},
                                   {"resync", true}}}});
    rig.settle(0);
  };
  state({{"active", true}, {"running", true}, {"remainingMs", 5000}, {"totalMs", 5000}});
  // 5000 - 3999 leaves 1001 ms. Rounded up that reads 2 seconds, where rounding down or to the
  // nearest would read 1; the progress is 1001 / 5000 = 0.2002.
  rig.settle(3999);
  timer->refresh();
  EXPECT_EQ(timer->text(), "2 seconds left") << "1001 ms round up";
  ASSERT_TRUE(timer->progress().has_value());
  EXPECT_NEAR(*timer->progress(), 1001.0 / 5000, 1e-9);
  // 3999 + 1001 makes exactly 5000 ms, the moment the count reaches 0. The 2000 ms after it would
  // read -2 if the count were not held at 0.
  rig.settle(1001);
  EXPECT_EQ(timer->text(), "0 seconds left");
  rig.settle(2000);
  EXPECT_EQ(timer->text(), "0 seconds left") << "never below 0";

  // A paused timer holds still between updates; without a total, no bar.
  rig.settle(600);
  state({{"active", true}, {"running", false}, {"remainingMs", 3000}});
  EXPECT_EQ(timer->text(), "3 seconds left");
  EXPECT_FALSE(timer->progress().has_value());
  // A running timer would have 3000 - 2500 = 500 ms left by now and read 1 second.
  rig.settle(2500);
  EXPECT_EQ(timer->text(), "3 seconds left");
  rig.settle(600);
  state({{"active", false}});
  // The timer is hidden and not deleted: the pointer taken at the start of the test is still in
  // use here.
  EXPECT_FALSE(timer->isVisible());
}

// A refused move is said in words in the seat that made it, and the line
// empties with the next accepted move.
TEST_F(GameShellTest, ARefusedMoveSaysWhy) {
  // The shells exist before the game starts, so the refusal line has to appear through a live
  // change of state.
  Shells s(rig, {420, 640});
  start("tapper");
  ASSERT_TRUE(rig.a.controller->isMyTurn());
  ASSERT_NE(s.inB<QLabel>("refusal"), nullptr);
  EXPECT_EQ(s.inB<QLabel>("refusal")->text(), "");
  // It is seat a's turn, so this tap is refused, and the words must show in seat b alone.
  s.inB<QPushButton>("tapper-tap")->click();
  rig.settle(2000);
  EXPECT_EQ(s.inB<QLabel>("refusal")->text(), "It's not your turn.");
  EXPECT_EQ(s.inA<QLabel>("refusal")->text(), "");
  s.inA<QPushButton>("tapper-tap")->click();
  rig.settle(2000);
  EXPECT_EQ(s.inB<QLabel>("refusal")->text(), "");

  // A clock that passed the turn is said on the same line, in both seats.
  rig.settle(5000 + 100);
  // Seat b has had the turn since seat a's tap, for 2000 + 5100 = 7100 ms against a clock of 5000.
  // It ran out about 2100 ms ago, which leaves seat a's next turn still running, so the line names
  // one timeout and not two.
  EXPECT_EQ(s.inB<QLabel>("refusal")->text(), "Your time ran out.");
  EXPECT_EQ(s.inA<QLabel>("refusal")->text(),
            QString::fromStdString(rig.a.controller->peerName()) + "'s time ran out.");

  struct Case {
    const char* reason;
    const char* words;
  };
  // The remaining reasons are checked on the mapping itself, without having to bring about each
  // refusal in a game.
  for (const Case& c :
       {Case{"not_your_turn", "It's not your turn."}, Case{"occupied", "That place is taken."},
        Case{"unavailable", "That can't be played now."}, Case{"time_up", "Time is up."},
        Case{"bad_data", "That move isn't allowed."}}) {
    EXPECT_EQ(refusalWords(c.reason).toStdString(), c.words) << c.reason;
  }
}

TEST_F(GameShellTest, AShortWindowSwapsTheTurnDisplayForTheCompactBar) {
  start("tapper");
  struct Case {
    int height;
    bool compact;
  };
  // Two neighbouring heights pin the limit: 459 is compact and 460 is not. Each pass builds new
  // windows over the same running game.
  for (const Case c : {Case{459, true}, Case{460, false}}) {
    Shells s(rig, {420, c.height});
    s.shellA->refresh();
    EXPECT_EQ(s.shellA->compact(), c.compact) << c.height;
    EXPECT_EQ(s.inA("compact-bar") != nullptr, c.compact) << c.height;
    EXPECT_EQ(testing::findTyped<TurnIndicator>(s.a.root.get()) != nullptr, !c.compact);
    // The leave button stays in the tree in both layouts, so its visibility is asked for; the turn
    // display above is tested by whether it exists.
    EXPECT_EQ(s.shellA->container()->leaveButton()->isVisibleTo(s.a.root.get()), !c.compact);
    if (c.compact) {
      auto* leave = s.inA<GameButton>("compact-leave");
      EXPECT_EQ(accessibleName(leave), "Leave game");
      EXPECT_EQ(leave->toolTip(), "Leave game");
      EXPECT_GE(leave->width(), 44);
      QWidget* swap = s.inA("selfplay-switch-player");
      // Both a missing button and a hidden one pass, because this game has a real opponent.
      EXPECT_TRUE(swap == nullptr || !swap->isVisibleTo(s.a.root.get())) << "only in self-play";
    }
  }
}

TEST_F(GameShellTest, TheResultCardReadsByWinnerAndCategory) {
  struct Case {
    const char* game;
    const char* text;  // empty: no title line
  };
  for (const Case c :
       {Case{"coop", ""}, Case{"duel", "It's a draw."}, Case{"talk", "Game finished."}}) {
    // All three games run on the one rig, so each pass has to leave its game before the next can
    // be invited.
    start(c.game);
    rig.a.controller->play(GameAction("end", Json::object()));
    rig.settle(300);
    ASSERT_EQ(rig.b.controller->status(), GamesStatus::finished) << c.game;
    Shells s(rig, {420, 640});
    ASSERT_NE(s.inB("result-card"), nullptr);
    auto* text = s.inB<QLabel>("result-text");
    // An empty text expects no label at all, not a label without words.
    if (*c.text == '\0') {
      EXPECT_EQ(text, nullptr) << c.game;
    } else {
      ASSERT_NE(text, nullptr) << c.game;
      EXPECT_EQ(text->text(), c.text);
    }
    rig.a.controller->leave();
    rig.settle(300);
  }
}

TEST_F(GameShellTest, WinningShowsTheCardOverADimmedBoardWithRematchAndStats) {
  start("tapper");
  Shells s(rig, {420, 640});
  // The seats must alternate, beginning with seat a, because a tap out of turn is refused. Each
  // settle carries the move across before the other seat plays.
  for (int i = 0; i < 2; ++i) {
    rig.a.controller->play(GameAction("tap", Json::object()));
    rig.settle(300);
    rig.b.controller->play(GameAction("tap", Json::object()));
    rig.settle(300);
  }
  ASSERT_EQ(rig.a.controller->status(), GamesStatus::finished);
  QApplication::processEvents();
  EXPECT_EQ(s.inA<QLabel>("result-text")->text(), "You won!");
  EXPECT_EQ(s.inB<QLabel>("result-text")->text(), "Friend alice won.");
  auto* area = testing::findTyped<GameArea>(s.a.root.get());
  EXPECT_GE(area->height(), GameShell::kFinishedMinHeight);
  auto* card = s.inA("result-card");
  EXPECT_LE(card->width(), 320);
  EXPECT_EQ(testing::accessibleRole(s.inA("result-bar")), QAccessible::Dialog);
  // Read as modal: the board it dims is out of reach, for a screen reader
  // and for the reach check alike.
  auto* bar = s.inA("result-bar");
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(bar)->state().modal);

  // A tap on the dimmed board reaches nothing below.
  const int movesBefore = rig.a.controller->view().value("moves", 0);
  testing::Pointer pointer(s.a.root.get());
  // Six pixels in from the bar's corner, mapped to the root because the pointer was made for that
  // widget.
  pointer.click(bar->mapTo(s.a.root.get(), QPointF(6, 6)), 100);
  rig.settle(100);
  EXPECT_EQ(rig.a.controller->view().value("moves", 0), movesBefore);
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::finished);

  auto* stats = s.inA<GameButton>("result-stats");
  EXPECT_EQ(stats->text(), "View stats");
  // No settle follows the click: the label and the score strip have to change within it. The
  // second click removes the strip from the tree.
  stats->click();
  EXPECT_EQ(stats->text(), "Hide stats");
  EXPECT_EQ(s.inA<QLabel>("score-you")->text(), "You: 1");
  EXPECT_EQ(s.inA<QLabel>("score-peer")->text(), "Friend bob: 0");
  EXPECT_EQ(testing::accessibleRole(s.inA("score-strip")), QAccessible::Grouping);
  EXPECT_TRUE(testing::saveScreen(s.a.root.get(), "shell-result"));
  stats->click();
  EXPECT_EQ(s.inA("score-strip"), nullptr);

  // The guest of the first game asks for the rematch, so the roles swap: seat b now invites and
  // seat a is invited.
  s.inB<GameButton>("result-rematch")->click();
  rig.settle(100);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::inviting);
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::invited);
}

TEST_F(GameShellTest, CheckingAndAnUnsupportedFriendAreSaid) {
  // A rig of its own in which only seat a joins, so that nobody answers the check. After 3100 ms
  // the silence counts as an unsupported friend.
  Rig lonely(shellCatalogue());
  lonely.a.joinCall();
  Shells s(lonely, {420, 640});
  EXPECT_EQ(s.inA<QLabel>("checking")->text(), "Checking whether your friend can play...");
  lonely.settle(3100);
  ASSERT_EQ(lonely.a.controller->status(), GamesStatus::peerUnsupported);
  EXPECT_NE(s.inA("peer-unsupported"), nullptr);
  EXPECT_EQ(s.inA("checking"), nullptr);
}

TEST(EndNoticeText, EveryReasonHasItsText) {
  // A new reason needs a row here to be checked, as the loop covers just the rows listed.
  const std::vector<std::pair<GameEndReason, const char*>> table = {
      {GameEndReason::declined, "Your friend declined the game."},
      {GameEndReason::left, "The game was closed."},
      {GameEndReason::blocked, "The game ended."},
      {GameEndReason::callEnded, "The call ended, so the game ended."},
      {GameEndReason::removedByFlag, "This game is not available right now."},
      {GameEndReason::unsupportedPeer, "Your friend's app cannot play this game."},
      {GameEndReason::completed, "Game over."},
      {GameEndReason::versionMismatch, "Your friend's app has a different version of this game."},
      {GameEndReason::timeout, "Your friend did not answer in time."},
      {GameEndReason::tooSlow,
       "The connection is too slow for this game live. Try Fix connection, or play alone."},
  };
  for (const auto& [reason, text] : table) EXPECT_EQ(endNoticeText(reason), text);
}

}  // namespace
}  // namespace qv::games
