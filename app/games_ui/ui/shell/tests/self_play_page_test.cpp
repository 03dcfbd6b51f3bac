/*
 * Covers self-play, where one device plays both seats, from two sides. The first suite pushes a
 * real page onto a navigator, taps and switches seats on its board, then leaves and checks that
 * the page is gone and the global mute on best results is lifted. The second builds the developer
 * section from four definitions and records what its tiles and version menu ask to open, without
 * starting a game.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui/navigator.h"
#include "games_core/game_bests.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"
#include "games_ui/ui/shell/game_shell.h"
#include "games_ui/ui/shell/self_play_page.h"
#include "games_ui/ui/shell/tests/shell_rig.h"

namespace qv::games {
namespace {

using testing::Rig;

// The rig lends its services here and its two controllers are not joined, since self-play runs on
// a controller of its own. The window is declared after the rig, kit and builders, so the page
// inside it is destroyed before the things it refers to.
struct SelfPlayPageTest : ::testing::Test {
  SelfPlayPageTest() : rig({testing::testGameDefinition(3)}), kit(rig.scheduler) {
    rig.a.host.setDevBuild(true);
    builders = testing::tapperBuilders();
    nav = new ui::Navigator(window.root.get());
    auto* layout = new QVBoxLayout(window.root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(nav);
    // A page underneath gives the navigator something to return to: depth is 2 while self-play is
    // open and 1 after it closes.
    nav->push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                          [](QWidget* parent) { return new QWidget(parent); }));
    window.root->show();
  }
  // The mute is global state, so it is reset here in case a test stops before its page has ended
  // self-play.
  ~SelfPlayPageTest() override { GameBests::setMuted(false); }

  // Starts self-play on a new controller and hands it to a page on the navigator. The result is
  // nullptr if the controller refuses to start, so callers check it before use.
  SelfPlayPage* open() {
    auto controller = std::make_unique<GamesController>(
        std::vector<GameDefinition>{testing::testGameDefinition(3)},
        GamesController::Services{rig.a.host, rig.scheduler.clock(), rig.scheduler, rig.a.linkStats,
                                  rig.a.gate, rig.a.sounds, rig.a.style});
    if (!controller->startSelfPlay("tapper")) return nullptr;
    SelfPlayPage* page = nullptr;
    nav->push(std::make_unique<ui::Route>(
        "selfplay", ui::Route::Kind::page, [&, c = controller.release()](QWidget* parent) mutable {
          // A captured unique_ptr would make the lambda impossible to copy, so the raw pointer is
          // carried and the page takes ownership of it. The builder must therefore run once only,
          // and before open() returns, because it writes to the local page variable.
          page = new SelfPlayPage(std::unique_ptr<GamesController>(c), builders, {}, kit.env(),
                                  parent);
          return page;
        }));
    QApplication::processEvents();
    return page;
  }

  Rig rig;
  testing::StageKit kit;
  GameViewBuilders builders;
  testing::Window window{{420, 640}};
  ui::Navigator* nav;
};

TEST_F(SelfPlayPageTest, BothSeatsPlayOnOneBoardUntilTheGameIsLeft) {
  SelfPlayPage* page = open();
  ASSERT_NE(page, nullptr);
  auto* taps = page->findChild<QLabel*>("tapper-taps");
  ASSERT_NE(taps, nullptr);
  EXPECT_EQ(taps->text(), "taps 0:0 mine");
  GameViewContainer* container = page->shell()->container();
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(container->switchButton()->isVisibleTo(window.root.get()));
  page->findChild<QPushButton*>("tapper-tap")->click();
  // The tap by seat a makes the score 1:0 and passes the turn to b. The controller's own id
  // follows the turn, which is why the board still says "mine".
  EXPECT_EQ(page->controller().selfId(), "selfplay-b");
  EXPECT_EQ(taps->text(), "taps 1:0 mine") << "the device shows the seat to move";
  rig.settle(1500);  // the board's entrance on the stage
  EXPECT_TRUE(testing::saveScreen(window.root.get(), "selfplay-page"));

  // Switching by hand goes back to seat a while b is to move, so the same 1:0 now reads "theirs".
  container->switchButton()->click();
  EXPECT_EQ(page->controller().selfId(), "selfplay-a");
  EXPECT_EQ(taps->text(), "taps 1:0 theirs");

  EXPECT_TRUE(GameBests::muted());
  container->leaveButton()->click();
  EXPECT_TRUE(page->closing());
  EXPECT_EQ(nav->depth(), 2u) << "closes after the current turn";
  // Closing takes three steps: the scheduler runs what is due now, Qt handles its events, and the
  // deferred deletions are sent explicitly because processEvents() does not deliver them here.
  // Without the last step the page and its controller would live on and the mute would stay. The
  // page, container and label pointers must not be used after this.
  rig.settle(0);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(nav->depth(), 1u);
  EXPECT_FALSE(GameBests::muted()) << "the page's controller ended self-play";
}

TEST(DevSelfPlaySection, TilesPerGameWithTheirVersions) {
  testing::Window window;
  std::vector<GameDefinition> defs = {testing::testGameDefinition(3)};
  GameDefinition versions = testing::testGameDefinition(3, nullptr, "versions");
  versions.title = "Versions";
  versions.variants = {{"short", "Short", ""}, {"long", "Long", ""}};
  defs.push_back(versions);
  GameDefinition cook;
  cook.id = "cook";
  cook.title = "Cook";
  cook.kind = GameKind::realtime;
  defs.push_back(cook);
  // This is an ordinary turn game like tapper. What disables its tile is its id in the list passed
  // to the section, whereas cook is disabled for being realtime.
  GameDefinition solo = testing::testGameDefinition(3, nullptr, "solo");
  defs.push_back(solo);
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;
  auto* section = new DevSelfPlaySection(
      defs, {"solo"},
      [&](QWidget*, const GameDefinition& d, std::optional<std::string> v) {
        opened.emplace_back(d.id, v);
      },
      window.root.get());
  auto* layout = new QVBoxLayout(window.root.get());
  layout->addWidget(section);
  window.root->show();
  auto tile = [&](const char* name) { return window.root->findChild<GameListTile*>(name); };
  EXPECT_EQ(tile("selfplay-tapper")->subtitle(), "Play both sides (test)");
  EXPECT_EQ(tile("selfplay-versions")->subtitle(), "Play both sides (test), default: Short");
  for (const char* na : {"selfplay-na-cook", "selfplay-na-solo"}) {
    ASSERT_NE(tile(na), nullptr) << na;
    EXPECT_FALSE(tile(na)->isEnabled());
    EXPECT_EQ(tile(na)->subtitle(),
              "Single-player game: not applicable (use \"Play ... alone\" above).");
  }
  // Clicking a tile passes no version, even for versions, whose subtitle names Short as the
  // default. A version is passed only when its menu action is triggered, here without opening the
  // menu.
  tile("selfplay-tapper")->click();
  tile("selfplay-versions")->click();
  window.root->findChild<QAction*>("selfplay-variant-versions-long")->trigger();
  using Opened = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(opened, (Opened{{"tapper", std::nullopt},
                            {"versions", std::nullopt},
                            {"versions", std::string("long")}}));
  EXPECT_EQ(
      testing::accessibleName(window.root->findChild<GameButton*>("selfplay-variant-versions")),
      "Variant");
}

}  // namespace
}  // namespace qv::games
