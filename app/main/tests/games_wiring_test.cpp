// The games module in the product: the whole root with the product's module
// list, where a two-person friend call shows the games chip and the
// full-screen game lists the catalogue's games.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "base/ui/navigator.h"
#include "base/ui/scope.h"
#include "feature_api/feature_host.h"
#include "feature_api/ui/web/tests/screens.h"
#include "games_catalog/games_catalog.h"
#include "games_ui/module/games_module.h"
#include "games_ui/module/ui/games_widget_screens.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/ui/shell/game_dock.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/toy_wiring.h"
#include "root_rig.h"
#include "run_loop.h"
#include "session/lean_call_media_connector.h"
#include "terms/terms_store.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::app {
namespace {

using testing::eventually;

struct RootGames : ::testing::Test, testing::RootRig {
  RootGames() {
    LiveModuleOptions o;
    o.messenger = &host.messenger();
    o.toyBackend = [this]() -> std::unique_ptr<toys::ToyBackend> {
      return std::make_unique<toys::DemoDeviceBackend>(
          std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(clock), scheduler));
    };
    o.awake = nullptr;
    modules = buildLiveModules(std::move(o));
    props.featureModules = modules.list();
    props.extraLocalizations = {std::make_shared<toys_ui::ToysUiLocalizationsDelegate>(),
                                std::make_shared<games::GamesUiLocalizationsDelegate>()};
  }
  ~RootGames() override {
    for (const char* key : {"module.toys.state.v1", "module.games.state.v1"}) {
      QCoro::waitFor(plain.remove(key));
    }
  }
  // A developer build's games settings offer self-play of the word, canvas
  // and play games; each opens its own board on one device, over the
  // settings, and leaving it shows the settings again.
  void walkSelfPlay(QuorvantaApp& view, QuorvantaAppState& state) {
    state.featureHost()->setDevBuild(true);
    state.mainScreen()->actions().openSettings();
    ASSERT_TRUE(eventually([&] { return shown(view, "dev-selfplay") != nullptr; }));
    const std::vector<std::string> games = {"wordrace", "hangman", "pictionary",
                                            "jigsaw",   "escape",  "rhythm"};
    for (const std::string& id : games) {
      EXPECT_NE(shown<QAbstractButton>(view, ("selfplay-" + id).c_str()), nullptr) << id;
    }
    // The grab shows the section: the settings scroll to it.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QWidget* section = shown(view, "dev-selfplay");
    for (QWidget* w = section->parentWidget(); w != nullptr; w = w->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(section, 0, 0);
    }
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    web::testing::saveGrab(view, "root_selfplay_list");

    for (const std::string& id : games) {
      auto* tile = shown<QAbstractButton>(view, ("selfplay-" + id).c_str());
      ASSERT_NE(tile, nullptr) << id;
      tile->click();
      QWidget* page = nullptr;
      QWidget* board = nullptr;
      ASSERT_TRUE(eventually([&] {
        page = shown(view, "selfplay-page");
        board = page != nullptr ? shown(*page, (id + "-view").c_str()) : nullptr;
        return board != nullptr;
      })) << id;
      EXPECT_EQ(shown(view, "games-settings"), nullptr) << id << ": the page covers the settings";
      EXPECT_EQ(modules.games->controller()->gameId(), std::nullopt)
          << "self-play runs on a controller of its own";
      for (int i = 0; i < 30; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
      web::testing::saveGrab(view, ("root_selfplay_" + id).c_str());
      // Leaving the page ends self-play and shows the settings again.
      ui::Navigator* nav = ui::Navigator::of(page);
      ASSERT_NE(nav, nullptr);
      EXPECT_TRUE(nav->popIfTopHolds(page));
      ASSERT_TRUE(eventually([&] {
        return shown(view, "selfplay-page") == nullptr && shown(view, "dev-selfplay") != nullptr;
      })) << id;
    }
  }
  template <class T = QWidget>
  T* shown(QWidget& root, const char* id) {
    for (QWidget* w : root.findChildren<QWidget*>(id)) {
      if (auto* t = dynamic_cast<T*>(w); t != nullptr && w->isVisible()) return t;
    }
    return nullptr;
  }
  LiveModules modules;
};

// A friend call's module messages travel on its peer links, a live room's
// through the room; with the channels swapped the games' hello of a friend
// call never reached the friend.
TEST_F(RootGames, EachMediaPathCarriesItsOwnExtensionChannel) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  // The modules finish attaching before the root goes.
  ASSERT_TRUE(eventually([&] { return modules.games->controller() != nullptr; }));
  feature::FeatureHost& features = *state.featureHost();
  ASSERT_NE(state.friendCallConnector(), nullptr);
  ASSERT_NE(state.liveSpeakerConnector(), nullptr);
  EXPECT_EQ(state.friendCallConnector()->extensions(), &features.peerExtensions());
  EXPECT_EQ(state.liveSpeakerConnector()->extensions(), &features.liveExtensions());
  state.dispose();
}

TEST_F(RootGames, AFriendCallShowsTheGamesChipAndThePickerAndADeveloperBuildSelfPlay) {
  ASSERT_EQ(props.featureModules.size(), 3u);
  EXPECT_EQ(props.featureModules[0]->id(), "toys");
  EXPECT_EQ(props.featureModules[1]->id(), "vision");
  EXPECT_EQ(props.featureModules[2]->id(), "games");
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  // The games texts are provided for every view below the root.
  EXPECT_NE(ui::findScope<games::GamesUiLocalizations>(view.mainArea()), nullptr);
  ASSERT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.resize(1280, 720);
  view.show();
  ASSERT_TRUE(eventually([&] { return modules.games->controller() != nullptr; }));
  // The call chrome the root fills is there for the game's top bar.
  feature::CallChrome& chrome = state.featureHost()->callChrome();
  EXPECT_TRUE(chrome.hangUp && chrome.openChat && chrome.openSettings);

  // The call's page on top (signed out, the welcome page is over it). A
  // signed-out state known before the home's navigator (a warm store, as
  // after another test) shows the welcome on the next frame: the host
  // draws frames meanwhile, as an engine does.
  ui::Navigator& nav = *state.home()->navigator();
  ASSERT_TRUE(eventually([&] {
    frames();
    return nav.top() && nav.top()->name() == "welcome";
  }));
  nav.popUntil([](const ui::Route&) { return false; });
  ASSERT_TRUE(eventually([&] { return nav.depth() == 1u; }));

  // No call: no dock.
  EXPECT_EQ(shown(view, "game-chip"), nullptr);
  FeatureCallState call;
  call.activity = FeatureCallState::Activity::live;
  call.roomId = "call-0123456789abcdef0123456789abcdef";
  call.participants = {{"me", "Me", false}, {"ann", "Ann", false}};
  call.localParticipantId = "me";
  // Ann's side of the peer link: her app answers the games' hello with the
  // same games.
  feature::LiveExtensionChannel& link = state.featureHost()->peerExtensions();
  link.bind([] { return true; }, [](const feature::Json&) { return true; }, this,
            [&link](feature::Json message) -> QCoro::Task<> {
              if (message.value("type", "") == "GAME_HELLO" &&
                  !message["e"]["payload"].contains("reply")) {
                message.erase("to");
                message["e"]["payload"]["reply"] = true;
                QTimer::singleShot(0, [&link, message] { link.deliver("ann", message); });
              }
              co_return;
            });
  state.syncFeatureHost(call);
  games::GameChip* chip = nullptr;
  ASSERT_TRUE(eventually([&] { return (chip = shown<games::GameChip>(view, "game-chip")); }));
  EXPECT_EQ(chip->title(), "Games");
  EXPECT_NE(shown(view, "dock-games-games-dock"), nullptr);
  chip->click();
  QLabel* title = nullptr;
  ASSERT_TRUE(eventually([&] {
    QApplication::processEvents();
    return shown(view, "full-screen-game") != nullptr &&
           (title = shown<QLabel>(view, "picker-title")) != nullptr;
  }));
  EXPECT_EQ(title->text(), "Pick a game");
  EXPECT_FALSE(modules.games->collapsed().value());
  // Every game of the catalogue that two people play turn by turn is listed.
  int listed = 0;
  for (const games::GameDefinition* def : games::buildGamesCatalog()) {
    if (def->kind != games::GameKind::turnBased) continue;
    auto* tile = shown<QAbstractButton>(view, ("picker-game-" + def->id).c_str());
    ASSERT_NE(tile, nullptr) << def->id;
    EXPECT_EQ(tile->text().toStdString(), def->title);
    ++listed;
  }
  EXPECT_GE(listed, 3);  // memory, tic-tac-toe and battleship at least
  // Memory match heads the list, and the cook match is offered with its
  // lobby.
  QWidget* picker = shown(view, "game-picker");
  ASSERT_NE(picker, nullptr);
  QWidget* first = nullptr;
  for (QWidget* w : picker->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->objectName().startsWith("picker-game-")) continue;
    if (first == nullptr || w->mapTo(picker, QPoint()).y() < first->mapTo(picker, QPoint()).y())
      first = w;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "picker-game-memory");
  auto* cook = shown<QAbstractButton>(view, "picker-game-cook");
  ASSERT_NE(cook, nullptr);
  cook->click();
  ASSERT_TRUE(eventually([&] { return shown(view, "cook-lobby") != nullptr; }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_NE(shown(view, "picker-title"), nullptr);
  web::testing::saveGrab(view, "root_games_picker");

  // The call's end folds the game back into its chip for the next call.
  state.syncFeatureHost(FeatureCallState{});
  ASSERT_TRUE(eventually([&] { return shown(view, "full-screen-game") == nullptr; }));
  EXPECT_TRUE(modules.games->collapsed().value());

  // The settings show the "Games" section.
  state.mainScreen()->actions().openSettings();
  ASSERT_TRUE(eventually([&] { return shown(view, "games-settings") != nullptr; }));
  EXPECT_NE(shown(view, "games-sounds"), nullptr);
  // Cook is played alone from there; its page shows over the settings,
  // which wait hidden below it.
  QAbstractButton* solo = nullptr;
  ASSERT_TRUE(eventually([&] { return (solo = shown<QAbstractButton>(view, "games-solo-cook")); }));
  solo->click();
  ASSERT_TRUE(eventually([&] {
    return shown(view, "cook-solo-page") != nullptr && shown(view, "games-settings") == nullptr;
  }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(view, "root_cook_solo");
  ui::Navigator::of(shown(view, "cook-solo-page"))->pop();
  ASSERT_TRUE(eventually([&] { return shown(view, "games-settings") != nullptr; }));
  EXPECT_EQ(shown(view, "dev-selfplay"), nullptr) << "no developer options";
  ui::Navigator* settingsNav = ui::Navigator::of(shown(view, "games-settings"));
  ASSERT_NE(settingsNav, nullptr);
  settingsNav->pop();
  ASSERT_TRUE(eventually([&] { return shown(view, "games-settings") == nullptr; }));
  walkSelfPlay(view, state);
  state.dispose();
}

}  // namespace
}  // namespace qv::app
