/*
 * Checks the dock that shows a game over a call screen, as a chip when collapsed and as a full
 * game when open. The fixture joins two controllers and puts both call screens side by side in one
 * window, so a test can act on one seat and read the other. Steps usually change a controller or a
 * collapsed flag, let time pass with settle, then look at the dock's face, its widgets by object
 * name and what the controller reports. Docks are built anew through CallScreen::build or moved
 * with place, and several tests turn on the difference between the two.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "feature_api/call_types.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"
#include "games_ui/ui/shell/game_dock.h"
#include "games_ui/ui/shell/game_shell.h"
#include "games_ui/ui/shell/shell_parts.h"
#include "games_ui/ui/shell/tests/shell_rig.h"

namespace qv::games {
namespace {

using testing::accessibleName;
using testing::Rig;

// One side's call screen with its dock over it.
struct CallScreen {
  // The callbacks capture this, so a CallScreen must not move once built; the fixture keeps each
  // one behind a unique_ptr.
  CallScreen(GamesController& controller, testing::StageKit& kit, const GameViewBuilders& builders,
             QWidget* parent, bool onTop = true)
      : controller(controller), kit(kit), builders(builders) {
    area = new QWidget(parent);
    area->setMinimumSize(100, 100);
    // Stores what the collapsed flag says at the moment the chat opens, which lets a test check
    // the order of the two steps and not just their outcome.
    chrome.openChat = [this] { chatSawCollapsed = collapsed.value(); };
    chrome.openSettings = [this] { ++settings; };
    chrome.hangUp = [this] { ++hangUps; };
    build(onTop);
  }
  // Replaces the dock but keeps the collapsed flag, the chrome and the counters, which belong to
  // the screen. The old dock goes before the new one is made; a test that wants both alive sets
  // dock to null first, which turns the delete into a no-op.
  void build(bool onTop, double haptic = 0) {
    delete dock;
    dock =
        new GameDock(GameDockInputs{.controller = controller,
                                    .builders = builders,
                                    .topInset = 0,
                                    .hapticSwitchBottom = haptic,
                                    .mainViewOnTop = onTop,
                                    .chrome = &chrome,
                                    .setSoundMuted = [this](bool m) { controller.soundMuted = m; },
                                    .collapsed = collapsed,
                                    .art = {},
                                    .env = kit.env()},
                     area);
    dock->setGeometry(area->rect());
    dock->show();
  }
  // The dock is in no layout, so it has to be given the area's size by hand after each change of
  // the window.
  void fit() {
    dock->setGeometry(area->rect());
    QApplication::processEvents();
  }
  // Gives null when the dock holds no such widget, which is how the tests check that a button is
  // absent.
  template <class T = QWidget>
  T* find(const char* name) {
    return dock->findChild<T*>(name);
  }
  GamesController& controller;
  testing::StageKit& kit;
  const GameViewBuilders& builders;
  QWidget* area;
  GameDock* dock = nullptr;
  base::ValueNotifier<bool> collapsed{true};
  feature::CallChrome chrome;
  // Empty until the chat has been opened, so a callback that never ran fails the check too.
  std::optional<bool> chatSawCollapsed;
  int settings = 0;
  int hangUps = 0;
};

struct GameDockTest : ::testing::Test {
  GameDockTest() : GameDockTest({testing::testGameDefinition(2)}) {}
  // Takes the game definitions so that a derived fixture can run the same two screens with another
  // game. The builders are filled before the screens are made, since each screen builds its dock
  // at once.
  explicit GameDockTest(std::vector<GameDefinition> defs)
      : rig(std::move(defs)), kit(rig.scheduler), window({1000, 700}) {
    builders = testing::tapperBuilders();
    rig.join();
    auto* row = new QHBoxLayout(window.root.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    a = std::make_unique<CallScreen>(*rig.a.controller, kit, builders, window.root.get());
    b = std::make_unique<CallScreen>(*rig.b.controller, kit, builders, window.root.get());
    row->addWidget(a->area);
    row->addWidget(b->area);
    window.root->show();
    QApplication::processEvents();
    a->fit();
    b->fit();
  }
  // Time passes on the rig first and Qt's events are handled after it, so the widgets have caught
  // up with the change when a test looks at them.
  void settle(int ms) {
    rig.settle(ms);
    QApplication::processEvents();
  }
  Rig rig;
  testing::StageKit kit;
  GameViewBuilders builders;
  testing::Window window;
  std::unique_ptr<CallScreen> a;
  std::unique_ptr<CallScreen> b;
};

TEST(GamePlacement, TheToyLaneKeepsItsPlace) {
  struct Case {
    double width, top, haptic, left, gameTop;
  };
  // The first two cases lie on either side of the 1108 limit, below which the game starts at the
  // left edge. There the top is the lower of the inset and 4 under the haptic switch: 120 + 4 =
  // 124 beats 60, but 200 beats 124. A switch bottom of 0 leaves the inset of 60.
  for (const Case c : {Case{1108, 60, 120, 780, 60}, Case{1107.9, 60, 120, 0, 124},
                       Case{1107.9, 200, 120, 0, 200}, Case{900, 60, 0, 0, 60}}) {
    const GamePlacement p = GamePlacement::of(c.width, c.top, c.haptic);
    EXPECT_EQ(p.left, c.left) << c.width;
    EXPECT_EQ(p.top, c.gameTop) << c.width;
  }
}

TEST_F(GameDockTest, TheChipNamesTheGameAndWhenTheUserIsWanted) {
  ASSERT_EQ(a->dock->face(), GameDock::Face::chip);
  GameChip* chip = a->dock->chip();
  EXPECT_EQ(accessibleName(chip), "Back to game: Games");
  EXPECT_EQ(testing::accessibleRole(chip), QAccessible::Button);
  EXPECT_LE(chip->width(), GameChip::kMaxWidth);
  EXPECT_GE(chip->height(), GameChip::kMinHeight);
  // QRect::right() and bottom() name the last pixel inside, hence the + 1. The chip ends 8 from
  // the dock's right edge and 84 from its bottom.
  EXPECT_EQ(chip->geometry().right() + 1, a->dock->width() - 8);
  EXPECT_EQ(chip->geometry().bottom() + 1, a->dock->height() - 84);
  // The idle colour is kept for comparison: the invitation later has to change it.
  const QColor plain = chip->targetFill();
  EXPECT_TRUE(testing::saveScreen(a->area, "dock-chip-idle"));

  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  // The friend's dock opened on the invitation; collapsed it reads so.
  EXPECT_EQ(b->dock->face(), GameDock::Face::game);
  b->find<GameButton>("game-back")->click();
  EXPECT_EQ(b->dock->face(), GameDock::Face::chip);
  EXPECT_EQ(accessibleName(b->dock->chip()), "Back to game: Tapper, Invitation");
  EXPECT_NE(b->dock->chip()->targetFill(), plain);
  EXPECT_TRUE(testing::saveScreen(b->area, "dock-chip-invitation"));
  // Leaves time for the dock to open again by mistake after the user has collapsed it.
  settle(1000);
  EXPECT_EQ(b->dock->face(), GameDock::Face::chip) << "an invitation opens once";

  rig.b.controller->accept();
  settle(300);
  EXPECT_EQ(accessibleName(a->dock->chip()), "Back to game: Tapper, Your turn");
  EXPECT_EQ(accessibleName(b->dock->chip()), "Back to game: Tapper");
  EXPECT_TRUE(testing::saveScreen(a->area, "dock-chip-your-turn"));
  a->dock->chip()->click();
  EXPECT_FALSE(a->collapsed.value());
  EXPECT_EQ(a->dock->face(), GameDock::Face::game);
}

TEST_F(GameDockTest, TheDockReportsWhetherTheGameIsReallyShown) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  // b opened on the invitation; a opens by hand.
  a->collapsed.set(false);
  EXPECT_TRUE(rig.a.controller->wantsFullStage());
  EXPECT_TRUE(rig.b.controller->wantsFullStage());
  // A page pushed over the call screen hides the game and reports it.
  a->build(false);
  EXPECT_EQ(a->dock->face(), GameDock::Face::hidden);
  EXPECT_FALSE(rig.a.controller->wantsFullStage());
  a->build(true);
  EXPECT_TRUE(rig.a.controller->wantsFullStage()) << "collapsed is unchanged";
  // The call ends: games are unavailable, the dock shows nothing.
  rig.a.endCall();
  a->dock->refresh();
  EXPECT_EQ(a->dock->face(), GameDock::Face::none);
  EXPECT_EQ(a->dock->chip(), nullptr);
  EXPECT_EQ(a->dock->game(), nullptr);
  EXPECT_FALSE(rig.a.controller->wantsFullStage());
}

// New insets (a window made smaller grows the call's header) reach the
// dock in place: the game and its board stay, moved under the new inset.
TEST_F(GameDockTest, NewInsetsKeepTheGameAndItsBoard) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  a->collapsed.set(false);
  // A QPointer turns null when its widget is deleted, so a rebuilt game cannot pass for the old
  // one by landing on the same address. The assertion below rules out that null is compared with
  // null.
  QPointer<QWidget> game = a->dock->game();
  QPointer<GameShell> shell = a->dock->shell();
  ASSERT_FALSE(game.isNull());
  a->dock->place({.topInset = 90, .hapticSwitchBottom = 0, .callPageOnTop = true});
  QApplication::processEvents();
  EXPECT_EQ(a->dock->game(), game.data());
  EXPECT_EQ(a->dock->shell(), shell.data());
  EXPECT_EQ(game->geometry().top(), 90);
  EXPECT_TRUE(rig.a.controller->wantsFullStage());
  // A page over the call hides the game as before.
  a->dock->place({.topInset = 90, .hapticSwitchBottom = 0, .callPageOnTop = false});
  EXPECT_EQ(a->dock->face(), GameDock::Face::hidden);
  EXPECT_FALSE(rig.a.controller->wantsFullStage());
  a->dock->place({.topInset = 90, .hapticSwitchBottom = 0, .callPageOnTop = true});
  EXPECT_EQ(a->dock->face(), GameDock::Face::game);
}

// The call screen builds its new docks before the old ones go (they are
// deleted on a later turn): the old dock's last word must not hide the game
// the new one shows, nor uncover the call's stage under it.
TEST_F(GameDockTest, AReplacedDockGoingLeavesTheNewOnesGameShown) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  a->collapsed.set(false);
  ASSERT_TRUE(rig.a.controller->wantsFullStage());
  GameDock* old = a->dock;
  a->dock = nullptr;  // built again with the old one still alive
  a->build(true);
  delete old;
  EXPECT_TRUE(rig.a.controller->dockExpanded());
  EXPECT_TRUE(rig.a.controller->wantsFullStage());
  EXPECT_TRUE(rig.a.cover.covered());
  // Collapsing afterwards shows that the new dock still drives both the controller and the cover,
  // and did not merely leave them as they were.
  a->collapsed.set(true);
  EXPECT_FALSE(rig.a.controller->dockExpanded());
  EXPECT_FALSE(rig.a.cover.covered());
}

TEST_F(GameDockTest, TheTopBarOffersTheCallsOwnButtons) {
  a->collapsed.set(false);
  GameTopBar* bar = a->dock->topBar();
  ASSERT_NE(bar, nullptr);
  struct Row {
    const char* id;
    const char* name;
  };
  for (const Row r : {Row{"game-back", "Back to call"}, Row{"game-sound", "Mute game sounds"},
                      Row{"game-chat", "Chat"}, Row{"game-settings", "Settings"},
                      Row{"game-end-call", "End call"}}) {
    auto* button = a->find<GameButton>(r.id);
    ASSERT_NE(button, nullptr) << r.id;
    EXPECT_EQ(accessibleName(button), r.name);
    EXPECT_GE(button->width(), 44);
    EXPECT_GE(button->height(), 44);
  }
  EXPECT_EQ(a->find<GameButton>("game-back")->text(), "Back to call") << "wide enough for text";
  a->find<GameButton>("game-sound")->click();
  EXPECT_TRUE(rig.a.controller->soundMuted);
  // The mute callback writes a plain field of the controller, which tells nobody, so the button's
  // new name needs a refresh by hand.
  a->dock->refresh();
  EXPECT_EQ(accessibleName(a->find<GameButton>("game-sound")), "Unmute game sounds");
  a->find<GameButton>("game-chat")->click();
  EXPECT_EQ(a->chatSawCollapsed, true) << "the game collapses before the chat opens";
  // Opening the chat collapsed the game, so it is expanded again. End call comes before settings
  // because it leaves the game open, while settings collapses it.
  a->collapsed.set(false);
  a->find<GameButton>("game-end-call")->click();
  EXPECT_EQ(a->hangUps, 1);
  EXPECT_FALSE(a->collapsed.value()) << "hanging up leaves the game as it is";
  a->find<GameButton>("game-settings")->click();
  EXPECT_EQ(a->settings, 1);
  EXPECT_TRUE(a->collapsed.value());

  // Without the call's callbacks only back and sound remain.
  a->chrome = {};
  a->build(true);
  a->collapsed.set(false);
  EXPECT_EQ(a->find("game-chat"), nullptr);
  EXPECT_EQ(a->find("game-settings"), nullptr);
  EXPECT_EQ(a->find("game-end-call"), nullptr);
  EXPECT_NE(a->find("game-sound"), nullptr);
}

// On the stage the turn display hides while nobody holds the turn; a clock
// that runs then (a window both may answer in, a timed round) still shows,
// counts down and reads out its seconds.
TEST_F(GameDockTest, AClockOfAnOpenTurnShowsOnTheStage) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  rig.b.controller->accept();
  settle(300);
  b->collapsed.set(false);
  settle(1500);
  // Messages written by hand go out from the first seat, each with the next sequence number: 50
  // for the open turn, 51 for the held one.
  std::int64_t seq = 50;
  auto state = [&](const Json& turn) {
    testing::rawSend(
        rig.a,
        Json{{"v", 1},
             {"gameId", "tapper"},
             {"sessionId", *rig.a.controller->sessionId()},
             {"seq", seq++},
             {"type", "GAME_STATE"},
             {"payload",
              {{"view", Json::object()},
               {"turn", turn},
               {"timer",
                {{"active", true}, {"running", true}, {"remainingMs", 15000}, {"totalMs", 15000}}},
               {"resync", true}}}});
    // Delivers the message without letting time pass, so the clock still reads its full 15
    // seconds.
    settle(0);
  };
  // A null turn is one that nobody holds, the case in which the stage's own display stays away.
  state(nullptr);
  auto* timer = testing::findTyped<TurnTimerDisplay>(b->dock);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isVisible());
  EXPECT_EQ(timer->text(), "15 seconds left");
  settle(4000);
  // 15000 ms less the 4000 that passed leaves 11000. No new state was sent, so this is the
  // display's own countdown and not a figure from the host.
  EXPECT_EQ(timer->text(), "11 seconds left");
  auto* label = testing::findTyped<ElidedLabel>(timer);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(accessibleName(label), "11 seconds left");
  EXPECT_TRUE(testing::saveScreen(b->area, "dock-open-turn-clock"));
  // A turn someone holds: the stage's own display carries its clock.
  state("alice");
  EXPECT_FALSE(timer->isVisible());
}

// The host's clock of an open turn shows too, from the game's start.
testing::TestGameSwitches& openTurn() {
  // The definition takes the address of these switches. The static keeps it valid for the whole
  // run, and it exists before the fixture's base is constructed, which a member of the fixture
  // would not.
  static testing::TestGameSwitches switches{.openTurn = true};
  return switches;
}

struct OpenTurnDockTest : GameDockTest {
  OpenTurnDockTest() : GameDockTest({testing::testGameDefinition(2, &openTurn())}) {}
};

TEST_F(OpenTurnDockTest, BothSeatsShowTheClockFromTheStart) {
  a->collapsed.set(false);
  settle(100);
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  rig.b.controller->accept();
  settle(1500);
  for (CallScreen* side : {a.get(), b.get()}) {
    auto* timer = testing::findTyped<TurnTimerDisplay>(side->dock);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isVisible()) << (side == a.get() ? "host" : "guest");
    // The seconds are rounded up, so this holds for 3001 to 4000 ms left, and host and guest need
    // not agree to the millisecond.
    EXPECT_EQ(timer->text(), "4 seconds left") << (side == a.get() ? "host" : "guest");
  }
}

TEST_F(GameDockTest, ShortWindowsGetTheCompactBarAndNarrowOnesAnIconBack) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  rig.b.controller->accept();
  settle(300);
  a->collapsed.set(false);
  struct Case {
    int height;
    int bar;
    int top;
    int bottom;
  };
  // The two heights are neighbours around the limit: 459 gives the compact bar and tighter
  // margins, 460 the regular ones.
  for (const Case c : {Case{459, 44, 4, 8}, Case{460, 52, 8, 20}}) {
    window.root->resize(1000, c.height);
    QApplication::processEvents();
    // The layout has to resize the area first, which is why events are handled before the dock is
    // fitted to it.
    a->fit();
    EXPECT_EQ(a->dock->topBar()->height(), c.bar) << c.height;
    const QMargins m = a->dock->scrollContent()->layout()->contentsMargins();
    EXPECT_EQ(m.top(), c.top) << c.height;
    EXPECT_EQ(m.bottom(), c.bottom) << c.height;
    if (c.height == 459) {
      settle(1500);  // the board's entrance on the stage
      EXPECT_TRUE(testing::saveScreen(window.root.get(), "dock-459-high"));
    }
  }
  // Two screens share the 700, so each dock gets about 350, under the 400 asserted below. The
  // height is ample, so the missing text comes from the width alone.
  window.root->resize(700, 700);
  QApplication::processEvents();
  a->fit();
  ASSERT_LT(a->dock->width(), 400);
  auto* back = a->find<GameButton>("game-back");
  EXPECT_TRUE(back->text().isEmpty());
  EXPECT_EQ(back->toolTip(), "Back to call");
}

// A resize that leaves what the top bar shows alone keeps the bar, and the
// keyboard focus on its buttons with it; one that makes it compact builds
// it again.
TEST_F(GameDockTest, AResizeKeepsTheTopBarAndTheFocusOnIt) {
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  settle(100);
  rig.b.controller->accept();
  settle(300);
  a->collapsed.set(false);
  // hasFocus() is true only in the active window, so the window is activated before the button
  // takes the focus.
  window.root->activateWindow();
  QPointer<GameTopBar> bar = a->dock->topBar();
  auto* back = a->find<GameButton>("game-back");
  ASSERT_NE(back, nullptr);
  back->setFocus(Qt::TabFocusReason);
  // Both heights are above the compact limit and each dock stays about 500 wide, so nothing the
  // bar shows depends on the change.
  for (const QSize size : {QSize(1000, 600), QSize(1000, 700)}) {
    window.root->resize(size);
    QApplication::processEvents();
    a->fit();
    a->dock->place({.topInset = 40, .hapticSwitchBottom = 0, .callPageOnTop = true});
    // Checked ahead of the focus: `back` is a plain pointer into the bar and may be used only
    // while the bar is alive.
    ASSERT_FALSE(bar.isNull()) << size.height();
    EXPECT_EQ(a->dock->topBar(), bar.data()) << size.height();
    EXPECT_TRUE(back->hasFocus()) << size.height();
  }
  window.root->resize(700, 700);
  QApplication::processEvents();
  a->fit();
  ASSERT_LT(a->dock->width(), 400);
  EXPECT_NE(a->dock->topBar(), bar.data()) << "compact: the icon back";
}

TEST_F(GameDockTest, TwoFriendsPlayByMouseToTheResult) {
  a->collapsed.set(false);
  settle(0);
  testing::Pointer mouseA(window.root.get());
  // Clicks the middle of a widget, mapped into the window that both screens share, so one pointer
  // serves both seats. A failed assertion leaves only this lambda: the test is marked failed but
  // runs on.
  auto clickOn = [&](QWidget* w, std::uint64_t t) {
    ASSERT_NE(w, nullptr);
    mouseA.click(w->mapTo(window.root.get(), QPointF(w->width() / 2.0, w->height() / 2.0)), t);
    settle(200);
  };
  settle(1500);
  EXPECT_TRUE(testing::saveScreen(window.root.get(), "dock-game-picker"));
  clickOn(a->find("picker-game-tapper"), 100);
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::inviting);
  ASSERT_EQ(b->dock->face(), GameDock::Face::game) << "the invitation opened the friend's game";
  settle(1500);
  EXPECT_TRUE(testing::saveScreen(window.root.get(), "dock-game-invitation"));
  clickOn(b->find("invite-accept"), 1000);
  ASSERT_EQ(rig.a.controller->status(), GamesStatus::playing);
  settle(1500);
  EXPECT_TRUE(testing::saveScreen(window.root.get(), "dock-game-playing"));
  std::uint64_t t = 2000;
  // The status ends the loop as soon as a tap finishes the game. The limit of 4 keeps a game that
  // does not advance from looping for ever, and the assertions after it then report that.
  for (int i = 0; i < 4 && rig.a.controller->status() == GamesStatus::playing; ++i) {
    // The tap goes to the seat that holds the turn, so the two screens are used in whatever order
    // the rules ask for.
    CallScreen& side = rig.a.controller->isMyTurn() ? *a : *b;
    clickOn(side.find("tapper-tap"), t += 500);
    settle(300);
  }
  ASSERT_EQ(rig.a.controller->status(), GamesStatus::finished);
  ASSERT_EQ(rig.b.controller->status(), GamesStatus::finished);
  EXPECT_NE(a->find("result-card"), nullptr);
  EXPECT_NE(b->find("result-card"), nullptr);
  // The same result is worded for each seat: the winner is addressed directly and the other reads
  // the winner's name.
  EXPECT_EQ(a->find<QLabel>("result-text")->text(), "You won!");
  EXPECT_EQ(b->find<QLabel>("result-text")->text(), "Friend alice won.");
  settle(1500);
  EXPECT_TRUE(testing::saveScreen(window.root.get(), "dock-game-result"));
}

}  // namespace
}  // namespace qv::games
