/*
 * Shows real game screens in the style packs, either saved as PNG files by runBoardPages or held
 * in a window by serveBoardPages, which takes its commands from standard input. A Scene plays an
 * invitation between two controllers on virtual time and puts the inviting side's dock in a
 * window; a LabScene does the same for the style lab without a call. Both draw their stage
 * environment from a StageParts, which must outlive the widget using it. The style packs have to
 * be installed before the first scene is built.
 */
#include "board_pages.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "feature_api/call_types.h"
#include "feature_api/hubs.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_art/ui/art.h"
#include "games_catalog/games_catalog.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/stage/lab/style_lab_page.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/shell/game_dock.h"
#include "safety/ui/reduced_motion.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;

std::vector<games::GameDefinition> catalogue() {
  std::vector<games::GameDefinition> out;
  for (const games::GameDefinition* d : games::buildGamesCatalog()) out.push_back(*d);
  return out;
}

// Built on first use and kept until the program ends, so the reference stays good for each dock
// made from it.
const games::GameViewBuilders& builders() {
  static const games::GameViewBuilders views = games::buildGameViewBuilders();
  return views;
}

// What a stage needs beside its scheduler: no programs or shader compiled
// (no device), the flashes and the pack settings of the page.
struct StageParts {
  // The bundles are empty and the device is null, so the stage gets its program and shader objects
  // with nothing to compile them on.
  explicit StageParts(base::VirtualScheduler& scheduler)
      : scheduler(scheduler),
        programs(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {}),
        shader(
            scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
            [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {}),
        watch(scheduler.clock()) {}
  // The result points into this object and its flashTime captures `this`, so the object must stay
  // in place as long as a stage uses it. The fixed seed gives each page the same start.
  stage::StageEnv env() {
    return stage::StageEnv{.scheduler = scheduler,
                           .clock = scheduler.clock(),
                           .programs = &programs,
                           .liquidShader = &shader,
                           .flashes = &flashes,
                           .flashTime = [this] { return watch.seconds(); },
                           .settings = &settings,
                           .loadDecisions = [] { return fx::FxDecisions{}; },
                           .seed = 7};
  }

  base::VirtualScheduler& scheduler;
  fx::FxPrograms programs;
  stage::LiquidShader shader;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch;
  stage::StyleSettings settings;
};

// One game in one pack: the inviting side's full-screen game over a call of
// two controllers on virtual time, the friend having accepted.
struct Scene {
  // The order matters: the pack is pinned, the sides join, one invites and the other accepts, and
  // only then is the dock built over a game already under way.
  Scene(const std::string& game, const std::string& pack, QSize size)
      : rig(catalogue()), parts(rig.scheduler) {
    // Pinned for the page's own settings and for both sides before the invitation, so that the
    // pack is in place when the game starts.
    for (stage::StyleSettings* s : {&parts.settings, &rig.a.style, &rig.b.style}) {
      s->mode = stage::StyleMode::pin;
      s->pin = pack;
    }
    rig.join();
    // When the invitation is refused the window is still built; the callers look at `started` to
    // report it.
    started = rig.a.controller->invite(game, false, games::Json::object());
    // Virtual time has to pass here so that the invitation can arrive before the other side
    // accepts it.
    rig.settle(200);
    rig.b.controller->accept();
    rig.settle(2000);
    root.setWindowTitle(QStringLiteral("Stage gallery"));
    root.setObjectName(QStringLiteral("stage-gallery-board"));
    games::provideGamesUiLocalizations(&root, &texts);
    // The call screen's dark page.
    QPalette ground = root.palette();
    ground.setColor(QPalette::Window, QColor(0x05, 0x08, 0x10));
    root.setPalette(ground);
    root.setAutoFillBackground(true);
    // The page has no call around it, so the dock's call actions do nothing.
    chrome.openChat = [] {};
    chrome.openSettings = [] {};
    chrome.hangUp = [] {};
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    dock = new games::GameDock(
        games::GameDockInputs{
            .controller = *rig.a.controller,
            .builders = builders(),
            .chrome = &chrome,
            .setSoundMuted = [this](bool m) { rig.a.controller->soundMuted = m; },
            .collapsed = collapsed,
            .art = [](const QString& key, int skin) { return games_art::art(key, skin); },
            .env = games::GameScreenEnv{motion, [this] { return parts.env(); }}},
        &root);
    layout->addWidget(dock);
    root.resize(size);
    root.show();
    // Past the board's entrance and the stage's first moves.
    for (int i = 0; i < 6; ++i) {
      // Qt's events and virtual time take turns, so that layout and painting set off by one step
      // are done before the next.
      QApplication::processEvents();
      rig.settle(500);
    }
    QApplication::processEvents();
    // processEvents leaves deleteLater requests alone when called outside an event loop, so
    // widgets already dismissed would still be in the picture without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The dock goes first, while the rig, parts, chrome and texts it works with still exist.
  // Deleting a child also takes it off its parent, so root does not delete it again.
  ~Scene() {
    delete dock;
    dock = nullptr;
  }

  // Declared before `parts`, which is built over the rig's scheduler and must be destroyed before
  // it.
  games::testing::Rig rig;
  StageParts parts;
  safety_ui::FixedMotionPreference motion;
  games::GamesUiLocalizationsEn texts;
  feature::CallChrome chrome;
  base::ValueNotifier<bool> collapsed{false};
  QWidget root;
  games::GameDock* dock = nullptr;
  bool started = false;
};

// The style lab in one pack, as the program shows it beside the rail: its
// stage with the sample board and the controls under it, in a window.
struct LabScene {
  LabScene(const std::string& pack, QSize size) : parts(scheduler) {
    root.setWindowTitle(QStringLiteral("Stage gallery"));
    root.setObjectName(QStringLiteral("stage-gallery-lab"));
    games::provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new stage::StyleLabPage(
        stage::StyleLabPage::Inputs{parts.env(), gate, parts.settings, nullptr}, &root);
    layout->addWidget(page);
    // An unknown pack leaves the lab in the pack it started with. The page is shown all the same,
    // and serveBoardPages answers "refused".
    known = stage::StylePacks::isPackId(pack);
    if (known) page->director().setPack(pack);
    page->refresh();
    root.resize(size);
    root.show();
    // Six steps of 500 ms take the lab through 3 s of virtual time without waiting for them.
    for (int i = 0; i < 6; ++i) {
      QApplication::processEvents();
      scheduler.advance(std::chrono::milliseconds(500));
    }
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // As in Scene, the page is deleted while the parts, gate and texts it was given are still there.
  ~LabScene() {
    delete page;
    page = nullptr;
  }

  // Must stay ahead of `parts`, which keeps a reference to it.
  base::VirtualScheduler scheduler;
  StageParts parts;
  feature::BackgroundSuspendGate gate;
  games::GamesUiLocalizationsEn texts;
  QWidget root;
  stage::StyleLabPage* page = nullptr;
  bool known = false;
};

std::vector<std::string> packs() {
  std::vector<std::string> out;
  for (const std::string_view id : stage::StylePacks::kIds) out.emplace_back(id);
  return out;
}

// The game's id and the size, so that one game at several sizes gets a file for each: at 1280 by
// 720 the name ends in -1280x720.
QString pageName(const std::string& game, QSize size) {
  return QStringLiteral("%1-%2x%3")
      .arg(QString::fromStdString(game))
      .arg(size.width())
      .arg(size.height());
}

}  // namespace

std::vector<std::string> boardGames() {
  std::vector<std::string> out;
  for (const games::GameDefinition* d : games::buildGamesCatalog()) out.push_back(d->id);
  return out;
}

// Writes one file for each pack, game and size, under boards/ and the pack's id. Returns how many
// pages failed.
int runBoardPages(const QString& out, const std::vector<QSize>& sizes) {
  stage::installStylePacks();
  int failures = 0;
  for (const std::string& pack : packs()) {
    const QString dir =
        QDir(out).filePath(QStringLiteral("boards/") + QString::fromStdString(pack));
    if (!QDir().mkpath(dir)) return 1;
    for (const std::string& game : boardGames()) {
      for (const QSize size : sizes) {
        // A new scene for each page, so no game state carries over; it is destroyed before the
        // next one is built.
        Scene scene(game, pack, size);
        const QString path = QDir(dir).filePath(pageName(game, size) + QStringLiteral(".png"));
        // A game that did not start is not grabbed or saved. Either failure is counted and the run
        // goes on.
        if (!scene.started || !scene.root.grab().save(path)) {
          std::fprintf(stderr, "%s in %s: %s\n", game.c_str(), pack.c_str(),
                       scene.started ? "cannot write the page" : "the game did not start");
          ++failures;
          continue;
        }
        std::printf("%s\n", qPrintable(path));
      }
    }
  }
  stage::StylePacks::resetForTest();
  return failures;
}

int serveBoardPages() {
  stage::installStylePacks();
  // One page at a time in a window of its own, for a check that reads it
  // through the accessibility tree: "show GAME PACK WxH" answers "shown"
  // once the page is laid out and past its entrance, "games" and "packs"
  // list what there is, "lab PACK WxH" shows the style lab in a pack,
  // "quit" ends.
  stage::installStageTurnLayer();
  // Held outside the handler so that a page stays on screen between commands. At most one of the
  // two is set.
  std::unique_ptr<Scene> scene;
  std::unique_ptr<LabScene> lab;
  // Watching descriptor 0 from the event loop keeps the window painting and answering while no
  // command is waiting.
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    // The end of input counts as "quit", so the program does not outlive the check that drives it.
    if (!std::getline(std::cin, line) || line == "quit") {
      scene.reset();
      lab.reset();
      QApplication::quit();
      return;
    }
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "games" || verb == "packs") {
      for (const std::string& id : verb == "games" ? boardGames() : packs())
        std::printf("%s\n", id.c_str());
      // Marks the end of the list, as its length is not announced.
      std::printf("end\n");
    } else if (verb == "show") {
      std::string game, pack;
      int w = 0, h = 0;
      char x = 0;
      // The single character takes the x between the numbers: 1280x720 gives w = 1280 and h = 720.
      words >> game >> pack >> w >> x >> h;
      // Both are emptied before the new page is built; assigning alone would keep the old window
      // open until the new one was ready.
      lab.reset();
      scene.reset();
      scene = std::make_unique<Scene>(game, pack, QSize(w, h));
      std::printf(scene->started ? "shown %s\n" : "refused %s\n", line.c_str() + 5);
    } else if (verb == "lab") {
      std::string pack;
      int w = 0, h = 0;
      char x = 0;
      words >> pack >> w >> x >> h;
      scene.reset();
      lab.reset();
      lab = std::make_unique<LabScene>(pack, QSize(w, h));
      std::printf(lab->known ? "shown %s\n" : "refused %s\n", line.c_str() + 4);
    } else {
      std::printf("unknown %s\n", line.c_str());
    }
    // Output to a pipe is buffered, so without this the reader would wait for an answer that has
    // not left the program.
    std::fflush(stdout);
  });
  // Sent once the handler is connected, to tell the reader that commands can be given.
  std::printf("ready\n");
  std::fflush(stdout);
  const int code = QApplication::exec();
  stage::StylePacks::resetForTest();
  return code;
}
