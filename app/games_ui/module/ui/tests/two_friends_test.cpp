// Two friends' modules in one call on virtual time, each with the product's
// screens in a window of its own: one picks tic-tac-toe, the other's dock
// opens on the invitation, "Accept", both click the board to the result,
// "Rematch" starts again, and the community holds the mirrored session.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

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

}  // namespace
}  // namespace qv::games
