// The play boards on the software raster engine, on the GUI thread, as
// process CPU time (the raster engine hands fills to its pool, kept to one
// thread): the escape room picture at 640 × 280 (goal: 1 ms), an escape
// board rebuilt for a new view (goal: 4 ms) and one frame of the rhythm
// board during its playback (goal: 2 ms). The games run in self-play on
// virtual time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "games_core/game_bests.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_play/ui/escape_art.h"
#include "games_engine_play/ui/escape_view.h"
#include "games_engine_play/ui/play_view_builders.h"
#include "games_engine_play/ui/rhythm_view.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::games;

const bool kOneThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<GameDefinition> playGames() {
  std::vector<GameDefinition> out;
  for (const GameDefinition* d : play::playDefinitions()) out.push_back(*d);
  return out;
}

// One device playing both seats of a game, its board in a window.
struct SelfPlayed {
  explicit SelfPlayed(const std::string& gameId, QSize size = {700, 900}) : rig(playGames()) {
    rig.a.host.setDevBuild(true);
    rig.a.controller->startSelfPlay(gameId);
    rig.settle(300);
    provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new GameViewContainer(*rig.a.controller, play::playViewBuilders(), {}, false, &root));
    root.resize(size);
    root.show();
    QApplication::processEvents();
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  }
  ~SelfPlayed() { GameBests::setMuted(false); }
  GameViewContext context() { return GameViewContext(*rig.a.controller, texts, {}); }

  testing::Rig rig;
  GamesUiLocalizationsEn texts;
  QWidget root;
  QImage image;
};

template <class Fn>
void timed(benchmark::State& state, Fn&& fn) {
  double best = 1e9;
  for (auto _ : state) {
    const double start = cpuSeconds();
    fn();
    const double seconds = cpuSeconds() - start;
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.counters["best_us"] = best * 1e6;
}

void BM_RoomPicture(benchmark::State& state) {
  QImage image(640, 280, QImage::Format_ARGB32_Premultiplied);
  int i = 0;
  timed(state, [&] {
    const play::EscapeRoomPainter room{.variant = i % 3, .solved = i % 4, .escaped = i % 7 == 0};
    QPainter p(&image);
    room.paint(p, QSizeF(image.size()));
    ++i;
  });
}
BENCHMARK(BM_RoomPicture)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The guest's board given a new view, from the host's states in turn: a
// shared hint that comes and goes, or two puzzles so that every view brings
// new clues and a new answer picker. The state arrives, the board rebuilds,
// lays out and is drawn.
void BM_EscapeBoardRebuild(benchmark::State& state) {
  testing::Rig rig(playGames());
  rig.join();
  rig.a.controller->invite("escape");
  rig.settle(100);
  rig.b.controller->accept();
  rig.settle(300);
  GamesUiLocalizationsEn texts;
  QWidget root;
  provideGamesUiLocalizations(&root, &texts);
  auto* layout = new QVBoxLayout(&root);
  layout->addWidget(
      new GameViewContainer(*rig.b.controller, play::playViewBuilders(), {}, false, &root));
  root.resize(700, 900);
  root.show();
  QApplication::processEvents();
  Json views[2] = {rig.a.controller->session()->viewFor("bob"),
                   rig.a.controller->session()->viewFor("bob")};
  const bool newPuzzle = state.range(0) == 1;
  if (!newPuzzle) views[0]["stage"] = 1;
  views[1]["stage"] = 1;
  views[1]["clue"] = Json{
      {"kind", "slots"},
      {"items", Json::array({Json{{"slot", 0}, {"number", 2}}, Json{{"slot", 1}, {"number", 4}},
                             Json{{"slot", 2}, {"number", 1}}, Json{{"slot", 3}, {"number", 3}}})}};
  views[1]["hints"] = Json::array({Json{{"k", "slot"}, {"slot", 1}, {"sym", 3}}});
  if (!newPuzzle) views[0]["clue"] = views[1]["clue"];
  // Which of the two views is in.
  auto which = [&] { return rig.b.controller->view() == views[1] ? 1 : 0; };
  std::int64_t seq = 5000;
  auto stageNow = [&] { return which(); };
  int arrived = 0;
  auto send = [&](const Json& view) {
    testing::rawSend(
        rig.a, Json{{"v", 1},
                    {"gameId", "escape"},
                    {"sessionId", *rig.a.controller->sessionId()},
                    {"seq", seq++},
                    {"type", "GAME_STATE"},
                    {"payload",
                     {{"view", view}, {"turn", ""}, {"timer", Json::object()}, {"resync", true}}}});
  };
  timed(state, [&] {
    const int was = stageNow();
    const Json& view = views[was == 0 ? 1 : 0];
    // The link delivers on the virtual loop, and not every copy: step it
    // until the view is in, sending again when one is lost.
    for (int attempt = 0; attempt < 5 && stageNow() == was; ++attempt) {
      send(view);
      for (int ms = 0; stageNow() == was && ms < 20; ++ms) rig.scheduler.advance(1ms);
    }
    arrived += stageNow() != was;
    QApplication::processEvents();
  });
  // What the steps cost without a view to build, for comparison.
  const double start = cpuSeconds();
  for (int i = 0; i < 20 * 20; ++i) rig.scheduler.advance(1ms);
  state.counters["twenty_steps_us"] = (cpuSeconds() - start) / 20 * 1e6;
  state.counters["views"] = arrived;
}
// 0: a shared hint arrives or goes; 1: a new puzzle with its clues and picker.
BENCHMARK(BM_EscapeBoardRebuild)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RhythmPlaybackFrame(benchmark::State& state) {
  SelfPlayed game("rhythm");
  play::RhythmView* board = nullptr;
  for (QWidget* w : game.root.findChildren<QWidget*>()) {
    if (auto* r = dynamic_cast<play::RhythmView*>(w)) board = r;
  }
  int frames = 0;
  timed(state, [&] {
    // A replay every 60 frames keeps the pads lighting up.
    if (frames++ % 60 == 0) board->replayButton()->click();
    game.rig.scheduler.advance(16ms);
    game.root.render(&game.image);
  });
}
BENCHMARK(BM_RhythmPlaybackFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
