// Compliment cards, two truths, would you rather and know me redrawn from
// a new view map: a self-play game on the real rules is brought to a busy
// phase, then every iteration hands the board the other seat's view (the
// switch computes it) and lets the board rebuild its column, retire the
// old one and lay the new one out. Goal: under 4 ms a rebuild, inside one
// frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/hubs.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_content/ui/content_view_builders.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"

namespace {

using qv::games::GameAction;
using qv::games::GamesController;
using qv::games::Json;

// Times how long a game board takes to redraw itself when the view under it changes to the other
// player's. A Screen joins a self-play controller to a real board widget, and rebuilds() lets a
// setUp callback play the game to a chosen phase before timing starts. From then on each iteration
// is one seat switch followed by settle(), which runs the pending widget deletions and events
// inside the measured time. The benchmark functions differ in the game they start and in the moves
// they play first.
std::vector<qv::games::GameDefinition> definitions() {
  std::vector<qv::games::GameDefinition> out;
  for (const auto* d : qv::games::content::contentDefinitions()) out.push_back(*d);
  return out;
}

// Member order matters here. Clock, scheduler, host and the services come before the controller
// built from them, and root comes last, so it is destroyed first and takes the board with it while
// the controller still exists.
struct Screen {
  explicit Screen(const std::string& gameId)
      : host({std::make_shared<qv::games::testing::GamesModule>()},
             std::make_shared<qv::games::testing::MemoryPersistence>(), clock),
        stats(clock),
        controller(definitions(),
                   GamesController::Services{host, clock, scheduler, stats, gate, sounds, style}) {
    host.setDevBuild(true);
    controller.startSelfPlay(gameId);
    qv::games::provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    // The container is a child of root, so Qt deletes it together with root and no separate
    // cleanup is needed.
    layout->addWidget(new qv::games::GameViewContainer(
        controller, qv::games::content::contentViewBuilders(), {}, false, &root));
    root.resize(480, 900);
    root.show();
    // Handles the events that resize() and show() have queued, so the first layout does not fall
    // into the measured loop.
    settle();
  }
  // Runs before any member is destroyed, so the controller shuts down with its services and the
  // board still alive.
  ~Screen() { controller.dispose(); }
  // Both seats act, as their boards would send it.
  void as(const char* seat, GameAction action) {
    // With two seats a single switch always reaches the other one. The controller stays on the
    // seat that acted last, so the first timed switch shows the opposite seat's view.
    if (controller.selfId() != seat) controller.selfPlaySwitchSeat();
    controller.play(action);
  }
  void settle() {
    // Called outside a running event loop, processEvents() leaves deleteLater() requests pending,
    // so they are sent explicitly, for all receivers. Without this the retired columns would pile
    // up from one iteration to the next and their deletion would go unmeasured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  qv::base::VirtualClock clock;
  qv::base::VirtualScheduler scheduler{clock};
  qv::feature::FeatureHost host;
  qv::feature::LinkStatsHub stats;
  qv::feature::BackgroundSuspendGate gate;
  qv::games::SilentSystemSounds sounds;
  qv::stage::StyleSettings style;
  GamesController controller;
  qv::games::GamesUiLocalizationsEn texts;
  QWidget root;
};

constexpr const char* kA = GamesController::kSeatA;
constexpr const char* kB = GamesController::kSeatB;

void rebuilds(benchmark::State& state, const std::string& gameId,
              const std::function<void(Screen&)>& setUp) {
  Screen screen(gameId);
  setUp(screen);
  screen.settle();
  for (auto _ : state) {
    // Iterations alternate between the two seats, so the reported time is an average over both
    // players' views, which can differ in content.
    screen.controller.selfPlaySwitchSeat();
    screen.settle();
  }
  // A missing phase yields the empty default and marks the run as failed. Any other phase passes,
  // so each setUp must itself reach the phase its benchmark is named after.
  if (screen.controller.view().value("phase", std::string()).empty())
    state.SkipWithError("no game");
  // A fixed figure printed beside the measured time for comparison; going over it does not fail
  // the run.
  state.counters["goal_ms"] = 4;
}

void BM_ComplimentsGiveRebuild(benchmark::State& state) {
  rebuilds(state, "compliments", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"accept", true}}));
    s.as(kB, GameAction("optin", {{"accept", true}}));
  });
}

void BM_ComplimentsReactRebuild(benchmark::State& state) {
  rebuilds(state, "compliments", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"accept", true}}));
    s.as(kB, GameAction("optin", {{"accept", true}}));
    // One compliment is given and nobody answers it, which leaves the game waiting for a reaction.
    s.as(kA, GameAction("give", {{"text", "Always makes time to listen"}}));
  });
}

void BM_TwotruthsGuessRebuild(benchmark::State& state) {
  rebuilds(state, "twotruths", [](Screen& s) {
    s.as(kA, GameAction("accept"));
    s.as(kB, GameAction("accept"));
    s.as(kA, GameAction("submit",
                        {{"statements", {"I swam with seals", "I can juggle", "I have met a king"}},
                         {"lie", 2}}));
  });
}

void BM_TwotruthsWriteRebuild(benchmark::State& state) {
  rebuilds(state, "twotruths", [](Screen& s) {
    s.as(kA, GameAction("accept"));
    s.as(kB, GameAction("accept"));
  });
}

void BM_WyrPickRebuild(benchmark::State& state) {
  rebuilds(state, "wyr", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"accept", true}}));
    s.as(kB, GameAction("optin", {{"accept", true}}));
    // Only one seat picks, so the round stays open while the views are swapped.
    s.as(kA, GameAction("pick", {{"choice", "a"}}));
  });
}

void BM_WyrRevealRebuild(benchmark::State& state) {
  rebuilds(state, "wyr", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"accept", true}}));
    s.as(kB, GameAction("optin", {{"accept", true}}));
    s.as(kA, GameAction("pick", {{"choice", "a"}}));
    s.as(kB, GameAction("pick", {{"choice", "b"}}));
  });
}

void BM_KnowmeGuessRebuild(benchmark::State& state) {
  rebuilds(state, "knowme", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"tone", "light"}}));
    s.as(kB, GameAction("optin", {{"tone", "light"}}));
    // The game decides who the subject is, so it is read from the view once both seats have opted
    // in.
    const std::string subject = s.controller.view().value("subject", std::string());
    s.as(subject == kA ? kA : kB, GameAction("answer", {{"index", 0}}));
  });
}

void BM_KnowmeRevealRebuild(benchmark::State& state) {
  rebuilds(state, "knowme", [](Screen& s) {
    s.as(kA, GameAction("optin", {{"tone", "light"}}));
    s.as(kB, GameAction("optin", {{"tone", "light"}}));
    const std::string subject = s.controller.view().value("subject", std::string());
    s.as(subject == kA ? kA : kB, GameAction("answer", {{"index", 0}}));
    // The seat that is not the subject guesses 1 where the answer was 0, so the board shows a
    // reveal of a wrong guess.
    s.as(subject == kA ? kB : kA, GameAction("guess", {{"index", 1}}));
  });
}

BENCHMARK(BM_ComplimentsGiveRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplimentsReactRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwotruthsWriteRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwotruthsGuessRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WyrPickRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WyrRevealRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnowmeGuessRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnowmeRevealRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
