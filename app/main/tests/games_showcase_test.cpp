// The stage showcase in the product: from the main screen, the settings'
// "Games" section, a long press on "Game sounds" opens the style lab, its
// "Showcase" opens the showcase page and "Play match" plays the scripted
// match to its win on the product's stage, in the blueprint pack. The
// stages' time is virtual: the match's 20 s pass in a moment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QScopeGuard>

#include <memory>
#include <string>

#include "base/ui/navigator.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/tests/screens.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/showcase/showcase_page.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/toy_wiring.h"
#include "root_rig.h"
#include "run_loop.h"
#include "terms/terms_store.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::app {
namespace {

using testing::eventually;

struct RootShowcase : ::testing::Test, testing::RootRig {
  RootShowcase() {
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
  ~RootShowcase() override {
    for (const char* key : {"module.toys.state.v1", "module.games.state.v1"}) {
      QCoro::waitFor(plain.remove(key));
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

TEST_F(RootShowcase, SettingsGamesLongPressLabShowcasePlayMatch) {
  // Declared first, so every stage made meanwhile goes before them.
  base::VirtualClock stageClock;
  base::VirtualScheduler stageTime(stageClock);
  stage::StageEnv::setProcessTime(&stageTime, &stageClock);
  const auto realTime = qScopeGuard([] { stage::StageEnv::setProcessTime(nullptr, nullptr); });
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.resize(1280, 800);
  view.show();
  ASSERT_TRUE(eventually([&] { return modules.games->controller() != nullptr; }));
  ui::Navigator& nav = *state.home()->navigator();
  // Signed out, the welcome page comes over the main screen (it waits for a
  // frame when the navigator is not there yet); close it.
  ASSERT_TRUE(eventually([&] {
    frames();
    return nav.top() && nav.top()->name() == "welcome";
  }));
  nav.popUntil([](const ui::Route&) { return false; });
  ASSERT_TRUE(eventually([&] { return nav.depth() == 1u; }));

  // The settings' games section lists the thirteen packs to choose from.
  state.mainScreen()->actions().openSettings();
  QWidget* row = nullptr;
  ASSERT_TRUE(eventually([&] { return (row = shown(view, "games-sounds")) != nullptr; }));
  // A long press on "Game sounds" (a context-menu request) opens the lab.
  QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(row, &press);
  QAbstractButton* showcase = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return (showcase = shown<QAbstractButton>(view, "lab-showcase")) != nullptr; }));
  EXPECT_TRUE(showcase->isEnabled());
  showcase->click();
  stage::ShowcasePage* page = nullptr;
  ASSERT_TRUE(
      eventually([&] { return (page = shown<stage::ShowcasePage>(view, "showcase")) != nullptr; }));
  // Every pack the page offers is installed in the product.
  for (const auto& chip : stage::ShowcasePage::chips()) {
    EXPECT_EQ(stage::StylePacks::resolve(chip.id).id(), chip.id);
  }
  auto* blueprint = shown<QAbstractButton>(view, "showcase-pack-blueprint");
  ASSERT_NE(blueprint, nullptr);
  blueprint->click();
  EXPECT_EQ(page->director().packId(), "blueprint");
  auto* play = shown<QAbstractButton>(view, "showcase-play");
  ASSERT_NE(play, nullptr);
  play->click();
  // The scripted match runs about 20 s to its win: up to 60 s of stage time
  // in steps of three frames, the loop turned after each.
  const auto won = [&] {
    return page->model().phase == stage::StagePhase::finished && page->line().size() == 3u;
  };
  for (int step = 0; step < 1200 && !won(); ++step) {
    stageTime.advance(base::Millis(50));
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(won());
  EXPECT_EQ(page->model().outcome, stage::StageOutcome::win);
  // A second of the win's closing show before the picture.
  for (int i = 0; i < 60; ++i) {
    stageTime.advance(base::Millis(16));
    QApplication::processEvents();
  }
  QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/../screens/showcase"));
  web::testing::saveGrab(view, QStringLiteral("showcase/root_blueprint"));
  state.dispose();
}

}  // namespace
}  // namespace qv::app
