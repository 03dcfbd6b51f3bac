// Two friends' modules in one call on virtual time, each with the product's
// screens in a window of its own: one picks tic-tac-toe, the other's dock
// opens on the invitation, "Accept", both click the board to the result,
// "Rematch" starts again, and the community holds the mirrored session.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/testing/linked_transport.h"
#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_catalog/games_catalog.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/ui/cook_coop_view.h"
#include "games_engine_grid/battleship/ui/battleship_view.h"
#include "games_engine_play/ui/escape_view.h"
#include "games_ui/module/games_module.h"
#include "games_ui/module/ui/games_widget_screens.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/shell/game_dock.h"
#include "safety/ui/reduced_motion.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::games {
namespace {

using v2::testing::capture;
using v2::testing::ConvFakeCommunity;
using v2::testing::FakeV2Port;

class NoPersistence final : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

struct Friend {
  Friend(base::VirtualScheduler& scheduler, std::string self, std::string peer)
      : id(std::move(self)),
        peerId(std::move(peer)),
        linkStats(scheduler.clock()),
        watch(scheduler.clock()),
        programs(std::make_unique<fx::FxPrograms>(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {})) {
    server.selfId = id;
    port.answer = server.handler();
    port.setState(v2::V2Ready{});
    server.push = [this](const proto::AnyMessage& m) { port.deliver(m); };
    GameScreenEnv env{motion, [this, &scheduler] {
                        return stage::StageEnv{.scheduler = scheduler,
                                               .clock = scheduler.clock(),
                                               .programs = programs.get(),
                                               .flashes = &flashes,
                                               .flashTime = [this] { return watch.seconds(); },
                                               .settings = &style,
                                               .loadDecisions = [] { return fx::FxDecisions{}; },
                                               .seed = 7};
                      }};
    GamesModule::Options o;
    for (const GameDefinition* d : buildGamesCatalog()) o.definitions.push_back(*d);
    o.views = buildGameViewBuilders();
    // The catalogue hands the cues to the process's player; no device here.
    GameSounds::setCueHook({});
    o.screens = std::make_shared<GamesWidgetScreens>(env);
    o.linkStats = &linkStats;
    o.suspendGate = &gate;
    o.style = &style;
    module = std::make_shared<GamesModule>(scheduler.clock(), scheduler, std::move(o));
    host = std::make_unique<feature::FeatureHost>(
        std::vector<feature::FeatureHost::ModulePtr>{module}, std::make_shared<NoPersistence>(),
        scheduler.clock());
    host->setGameStatePort(&client);
    capture(host->attach());
    states =
        host->signalingService().incoming().subscribe([this](const feature::InboundSignal& sig) {
          if (sig.type == "GAME_STATE")
            largestState = std::max(largestState, sig.payload.dump().size());
        });
    provideGamesUiLocalizations(&window, &texts);
    window.resize(900, 760);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0x10, 0x17, 0x22));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
  }
  ~Friend() {
    states.cancel();
    delete dock;
    host->setGameStatePort(nullptr);
    module.reset();
  }
  void joinCall() {
    feature::CallSync call;
    call.roomId = "room-1";
    call.participants = {{id, id, true, false}, {peerId, peerId, false, false}};
    host->syncCall(feature::ActivityKind::friendsCall, call);
    const auto slots = module->callDocks();
    dock = dynamic_cast<GameDock*>(slots.at(0).builder(&window, *host, {}));
    ASSERT_NE(dock, nullptr);
    dock->setGeometry(window.rect());
    window.show();
    dock->show();
  }
  template <class T = QWidget>
  T* shown(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : window.findChildren<QWidget*>(name)) {
      if (auto* t = dynamic_cast<T*>(w); t != nullptr && w->isVisible()) return t;
    }
    return nullptr;
  }
  GamesController& games() { return *module->controller(); }

  std::string id, peerId;
  FakeV2Port port;
  ConvFakeCommunity server;
  v2::GamesClient client{port, [](const std::string& peer) -> std::optional<std::string> {
                           if (peer == "alice" || peer == "bob") return "d-ab";
                           return std::nullopt;
                         }};
  feature::LinkStatsHub linkStats;
  feature::BackgroundSuspendGate gate;
  stage::StyleSettings style;
  safety_ui::FixedMotionPreference motion;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch;
  std::unique_ptr<fx::FxPrograms> programs;
  GamesUiLocalizationsEn texts;
  QWidget window;
  GameDock* dock = nullptr;
  std::unique_ptr<feature::FeatureHost> host;
  std::shared_ptr<GamesModule> module;
  base::Subscription states;
  std::size_t largestState = 0;
};

struct TwoFriendsUi : ::testing::Test {
  static void SetUpTestSuite() { stage::installStylePacks(); }
  TwoFriendsUi() {
    alice.server.shareGamesWith(bob.server);
    alice.host->attachPeerTransport(pair.end(0));
    bob.host->attachPeerTransport(pair.end(1));
  }
  ~TwoFriendsUi() override { GameBests::clear(); }
  void settle(int ms = 400) {
    for (int i = 0; i < ms / 20; ++i) {
      scheduler.advance(base::Millis(20));
      QApplication::processEvents();
    }
  }
  bool click(Friend& f, const QString& name) {
    auto* button = f.shown<QAbstractButton>(name);
    if (button == nullptr) return false;
    button->click();
    settle();
    return true;
  }
  // Both join the call and alice picks `game` in her dock.
  bool pick(const QString& game) {
    alice.joinCall();
    bob.joinCall();
    settle(3000);
    return click(alice, "game-chip") && click(alice, game);
  }
  // The mover taps a cell of the board in its own window.
  bool tapCell(Friend& f, int index) {
    const QString name = QString::fromStdString(TileGridBoard::cellId(index / 3, index % 3));
    QWidget* cell = f.shown(name);
    if (cell == nullptr) return false;
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    settle();
    return true;
  }
  void playToTheResult() {
    for (int cell : {0, 3, 1, 4, 2}) {
      Friend& mover = alice.games().isMyTurn() ? alice : bob;
      ASSERT_TRUE(tapCell(mover, cell)) << cell;
    }
    ASSERT_EQ(alice.games().status(), GamesStatus::finished);
    ASSERT_EQ(bob.games().status(), GamesStatus::finished);
    EXPECT_NE(alice.shown("result-rematch"), nullptr);
    EXPECT_NE(bob.shown("result-rematch"), nullptr);
  }
  // What the call screen does when the window is made smaller and then
  // given its size back (the reach check's sizes): the dock's slot is asked
  // again with the taller header's inset, and the dock takes each size.
  QWidget* layOutAgain(Friend& f) {
    const auto slots = f.module->callDocks();
    QWidget* built = slots.at(0).builder(&f.window, *f.host, {.topInset = 72});
    for (const QSize size : {QSize(640, 480), QSize(900, 760)}) {
      f.window.resize(size);
      f.dock->setGeometry(f.window.rect());
      settle(200);
    }
    return built;
  }
  // The names of the accessible nodes under the window that show and are
  // selected (a screen reader's walk).
  static std::vector<QString> selectedNodes(QWidget* root) {
    std::vector<QString> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                               int depth) {
      if (node == nullptr || depth > 40) return;
      const QAccessible::State state = node->state();
      if (state.invisible) return;
      if (state.selected) out.push_back(node->text(QAccessible::Name));
      for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return out;
  }
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  feature::testing::LinkedTransportPair pair{scheduler, clock, "alice", "bob", 1, {}};
  Friend alice{scheduler, "alice", "bob"};
  Friend bob{scheduler, "bob", "alice"};
};

TEST_F(TwoFriendsUi, PickAcceptPlayByClickingAndRematch) {
  ASSERT_TRUE(pick("picker-game-tictactoe"));
  // Tic-tac-toe has versions: the first is chosen, then played.
  ASSERT_TRUE(click(alice, "variant-play"));
  ASSERT_EQ(bob.games().status(), GamesStatus::invited);
  EXPECT_EQ(bob.dock->face(), GameDock::Face::game);  // opened on the invitation
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(1000);
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  playToTheResult();
  QDir().mkpath(QV_SCREENS_DIR);
  alice.window.grab().save(QStringLiteral(QV_SCREENS_DIR "/two_friends_alice.png"));
  bob.window.grab().save(QStringLiteral(QV_SCREENS_DIR "/two_friends_bob.png"));
  ASSERT_EQ(alice.server.sessions.size(), 1u);
  EXPECT_EQ(alice.server.sessions.begin()->second.record.gameId.toString(), "tictactoe");

  ASSERT_TRUE(click(alice, "result-rematch"));
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(1000);
  EXPECT_EQ(alice.games().status(), GamesStatus::playing);
  EXPECT_EQ(bob.games().status(), GamesStatus::playing);
  // Every state fits the friend link's control texts.
  EXPECT_GT(bob.largestState, 0u);
  EXPECT_LT(bob.largestState, GamesController::kFriendLinkMaxUnits);
  EXPECT_LT(alice.largestState, GamesController::kFriendLinkMaxUnits);
}

// A tap that plays nothing says why in the seat that tapped, by the same
// clicks as a move; the dock that shows the board stays the same one.
TEST_F(TwoFriendsUi, ATapThatPlaysNothingSaysWhy) {
  ASSERT_TRUE(pick("picker-game-tictactoe"));
  ASSERT_TRUE(click(alice, "variant-play"));
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(1000);
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  Friend& mover = alice.games().isMyTurn() ? alice : bob;
  Friend& waiting = &mover == &alice ? bob : alice;
  QWidget* dock = mover.shown("full-screen-game");
  ASSERT_NE(dock, nullptr);
  auto refusal = [](Friend& f) {
    auto* line = f.shown<QLabel>("refusal");
    return line != nullptr ? line->text() : QStringLiteral("(no line)");
  };
  ASSERT_TRUE(tapCell(waiting, 4));
  EXPECT_EQ(refusal(waiting), "It's not your turn.");
  EXPECT_EQ(refusal(mover), "");
  ASSERT_TRUE(tapCell(mover, 0));
  EXPECT_EQ(refusal(waiting), "") << "the next accepted move empties the line";
  ASSERT_TRUE(tapCell(waiting, 0));
  EXPECT_EQ(refusal(waiting), "That place is taken.");
  EXPECT_EQ(mover.shown("full-screen-game"), dock) << "states do not build the dock again";
}

// The cook match: Alice unfolds cook in the picker, sets the match up in
// its lobby and invites; Bob accepts, and both docks show the kitchen.
TEST_F(TwoFriendsUi, ACookMatchStartsFromTheLobbyAndPlaysInBothDocks) {
  ASSERT_TRUE(pick("picker-game-cook"));
  ASSERT_NE(alice.shown("cook-lobby"), nullptr);
  ASSERT_TRUE(click(alice, "cook-lobby-relaxed"));
  QWidget* lobby = alice.shown("cook-lobby");
  for (QWidget* up = lobby; up != nullptr; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(lobby, 0, 0);
  }
  settle(100);
  QDir().mkpath(QV_SCREENS_DIR);
  alice.window.grab().save(QStringLiteral(QV_SCREENS_DIR "/two_friends_cook_lobby.png"));
  ASSERT_TRUE(click(alice, "cook-lobby-invite"));
  ASSERT_EQ(bob.games().status(), GamesStatus::invited);
  EXPECT_EQ(bob.games().setup(), (Json{{"level", "tutorial-01"}, {"diff", "relaxed"}}));
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(4000);  // the link probe, then the start
  // The kitchen waits for both to have read the controls card.
  for (Friend* f : {&alice, &bob}) {
    auto* view = f->shown<cook::CookCoopView>("cook-coop-view");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->awaitingReady()) << f->id;
    ASSERT_TRUE(click(*f, "cook-ready")) << f->id;
  }
  settle(1000);
  for (Friend* f : {&alice, &bob}) {
    SCOPED_TRACE(f->id);
    RealtimeSessionRunner* runner = f->games().realtimeRunner();
    ASSERT_NE(runner, nullptr);
    EXPECT_TRUE(runner->started());
    auto* view = f->shown<cook::CookCoopView>("cook-coop-view");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->runner(), runner);
    ASSERT_NE(view->sim(), nullptr);
    EXPECT_EQ(view->sim()->level().id, "tutorial-01");
    EXPECT_EQ(view->status(), cook::RealtimeStatus::running);
  }
  // Bob walks: his chef moves on both screens.
  auto* bobView = bob.shown<cook::CookCoopView>("cook-coop-view");
  const int before = cook::cookSimOf(alice.games().realtimeRunner())->chefs[1].x;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, 40, 0x64, 0);
  QApplication::sendEvent(bobView, &press);
  settle(600);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, 40, 0x64, 0);
  QApplication::sendEvent(bobView, &release);
  settle(400);
  EXPECT_GT(cook::cookSimOf(alice.games().realtimeRunner())->chefs[1].x, before);
  alice.window.grab().save(QStringLiteral(QV_SCREENS_DIR "/two_friends_cook_alice.png"));
  bob.window.grab().save(QStringLiteral(QV_SCREENS_DIR "/two_friends_cook_bob.png"));
}

// A window made smaller and given its size back lays the call's docks out
// again: the dock, what was chosen in its picker and what was picked on a
// board before it was sent all stay, and a screen reader still finds them.
TEST_F(TwoFriendsUi, ThePickersChoiceStaysThroughANewLayout) {
  ASSERT_TRUE(pick("picker-game-tictactoe"));
  GameDock* dock = alice.dock;
  ASSERT_NE(alice.shown("variant-chooser"), nullptr);
  const auto chips = alice.window.findChildren<QAbstractButton*>(QRegularExpression("^variant-"));
  QString second;
  for (QAbstractButton* chip : chips) {
    if (chip->objectName() != "variant-play" && chip->objectName() != "variant-classic" &&
        chip->isVisible()) {
      second = chip->objectName();
      break;
    }
  }
  ASSERT_FALSE(second.isEmpty());
  ASSERT_TRUE(click(alice, second));
  auto* play = alice.shown<QAbstractButton>("variant-play");
  ASSERT_NE(play, nullptr);
  const QString playText = play->text();
  EXPECT_NE(playText, "Play Classic");

  EXPECT_EQ(layOutAgain(alice), dock) << "the slot hands back the dock it shows";
  ASSERT_NE(alice.shown("variant-chooser"), nullptr) << "the unfolded game stays";
  play = alice.shown<QAbstractButton>("variant-play");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->text(), playText) << "and so does the version chosen in it";
  play->click();
  settle();
  EXPECT_EQ(bob.games().status(), GamesStatus::invited);
}

TEST_F(TwoFriendsUi, EscapePicksNotYetTriedStayThroughANewLayout) {
  ASSERT_TRUE(pick("picker-game-escape"));
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(6000);  // past the round's intro
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  auto* view = alice.shown<play::EscapeView>("escape-view");
  ASSERT_NE(view, nullptr);
  const std::vector<int> picks{3, 1, 4};
  for (int pos = 0; pos < 3; ++pos) {
    play::EscapeOption* option = view->option(pos, picks[static_cast<std::size_t>(pos)]);
    ASSERT_NE(option, nullptr) << pos;
    QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
    settle(100);
  }
  const auto before = selectedNodes(&alice.window);
  EXPECT_EQ(before, (std::vector<QString>{"3", "1", "4"}));

  EXPECT_EQ(layOutAgain(alice), alice.dock);
  ASSERT_EQ(alice.shown<play::EscapeView>("escape-view"), view) << "the board is the same";
  for (int pos = 0; pos < 3; ++pos) {
    EXPECT_EQ(view->answer()[static_cast<std::size_t>(pos)], picks[static_cast<std::size_t>(pos)]);
    EXPECT_TRUE(view->option(pos, picks[static_cast<std::size_t>(pos)])->selected()) << pos;
  }
  EXPECT_FALSE(view->answer()[3].has_value());
  EXPECT_EQ(selectedNodes(&alice.window), before);

  // Folded into its chip and opened again, the game gets a new board,
  // which takes the picks up from the screens' memory.
  ASSERT_TRUE(click(alice, "game-back"));
  ASSERT_TRUE(click(alice, "game-chip"));
  auto* again = alice.shown<play::EscapeView>("escape-view");
  ASSERT_NE(again, nullptr);
  for (int pos = 0; pos < 3; ++pos) {
    EXPECT_EQ(again->answer()[static_cast<std::size_t>(pos)], picks[static_cast<std::size_t>(pos)]);
  }
  EXPECT_FALSE(again->answer()[3].has_value());
  EXPECT_EQ(selectedNodes(&alice.window), before);
}

// The placing screen is laid out again for each window size: the ship
// placed, the one selected and the direction stay, and the tree still
// holds the board's squares and the fleet's chips.
TEST_F(TwoFriendsUi, BattleshipPlacingStaysAndReadsThroughANewLayout) {
  ASSERT_TRUE(pick("picker-game-battleship"));
  ASSERT_TRUE(click(bob, "invite-accept"));
  settle(6000);
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  auto* view = alice.shown<grid::BattleshipView>("battleship-view");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->placing());
  ASSERT_TRUE(click(alice, "bs-chip-0"));
  ASSERT_NE(view->board(), nullptr);
  QWidget* cell = view->board()->cellAt(0, 0);
  ASSERT_NE(cell, nullptr);
  QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
  settle();
  const int selected = view->selectedShip();
  const bool horizontal = view->horizontal();
  auto named = [this](const QString& start) {
    int n = 0;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                               int depth) {
      if (node == nullptr || depth > 40 || node->state().invisible) return;
      if (node->text(QAccessible::Name).startsWith(start)) ++n;
      for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(&alice.window), 0);
    return n;
  };
  ASSERT_EQ(named("Ship 1, "), 1);
  const int placedBefore = named("Ship 1, 5 squares, placed") + named("Ship 1, 4 squares, placed") +
                           named("Ship 1, 3 squares, placed") + named("Ship 1, 2 squares, placed");
  ASSERT_EQ(placedBefore, 1);
  const int squares = named("Row ");
  ASSERT_GE(squares, 100);

  EXPECT_EQ(layOutAgain(alice), alice.dock);
  ASSERT_EQ(alice.shown<grid::BattleshipView>("battleship-view"), view);
  EXPECT_TRUE(view->placing());
  EXPECT_EQ(view->selectedShip(), selected);
  EXPECT_EQ(view->horizontal(), horizontal);
  EXPECT_EQ(named("Ship 1, 5 squares, placed") + named("Ship 1, 4 squares, placed") +
                named("Ship 1, 3 squares, placed") + named("Ship 1, 2 squares, placed"),
            1);
  EXPECT_EQ(named("Row "), squares);

  // Vertical, with the third ship selected: a board built again (the game
  // folded into its chip and opened) shows both.
  ASSERT_TRUE(click(alice, "bs-chip-2"));
  view->button(0)->click();
  settle();
  ASSERT_FALSE(view->horizontal());
  ASSERT_TRUE(click(alice, "game-back"));
  ASSERT_TRUE(click(alice, "game-chip"));
  auto* again = alice.shown<grid::BattleshipView>("battleship-view");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->selectedShip(), 2);
  EXPECT_FALSE(again->horizontal());
}

}  // namespace
}  // namespace qv::games
