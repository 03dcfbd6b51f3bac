// The word boards at 1280 × 720 on a neon stage, one core:
// - a board rebuilt after a new view: the view update, the widgets'
//   inputs and the layout pass (goal: 4 ms);
// - one frame with three letters in the air: the flights stepped by 16 ms
//   of virtual time and the stage drawn (goal: 2 ms), beside the same
//   stage's frame with nothing in the air and the board drawn alone, which
//   tell the flights' share from the stage's own drawing. Those frames
//   draw the whole stage (`QWidget::render`); the shown ones let Qt repaint
//   only what the layers damaged, as on screen.
// Times are the thread's CPU time; the fastest run is reported as best_us,
// the median and 90th percentile runs as median_us and p90_us. Qt's raster
// engine hands large fills to its pool thread and waits, and that clock
// does not count the pool's work: wall_us is the mean wall time beside it.
// Under callgrind with --collect-atstart=no only the timed runs are
// counted, and their number is printed at exit; QV_BENCH_RUNS=N fixes the
// runs of every row at N, so two builds count the same frames.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QThreadPool>
#include <QVBoxLayout>

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "base/ui/frames.h"
#include "games_engine_word/hangman_session.h"
#include "games_engine_word/ui/hangman_view.h"
#include "games_engine_word/ui/word_view_builders.h"
#include "games_engine_word/ui/wordrace_view.h"
#include "games_engine_word/word_definitions.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace {

using namespace qv;
using namespace qv::games;

const bool kOneThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

double secondsOn(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double cpuSeconds() {
  return secondsOn(CLOCK_THREAD_CPUTIME_ID);
}

std::vector<GameDefinition> wordDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : word::wordDefinitions()) defs.push_back(*d);
  return defs;
}

// A host's board on a neon stage, its guest playing through its controller.
struct Table {
  explicit Table(const std::string& gameId)
      : stage("neon", gameId, 5, {1280, 720}), game(wordDefs()) {
    game.join();
    game.a.controller->invite(gameId, false, Json::object());
    game.settle(100);
    game.b.controller->accept();
    game.settle(300);
    provideGamesUiLocalizations(stage.board, &texts);
    ui::setFrameSource(stage.board, &frames);
    context = std::make_unique<GameViewContext>(*game.a.controller, texts, ArtBuilder{});
    auto* layout = new QVBoxLayout(stage.board);
    layout->setContentsMargins(0, 0, 0, 0);
    frame = word::wordViewBuilders().at(gameId)(stage.board, *context);
    layout->addWidget(frame);
    QApplication::processEvents();
    frames.drawFrame();
  }
  void layOut() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    frames.drawFrame();
  }
  stage::testing::StageRig stage;
  testing::Rig game;
  GamesUiLocalizationsEn texts;
  ui::ManualFrames frames;
  std::unique_ptr<GameViewContext> context;
  QWidget* frame = nullptr;
};

struct CollectedRuns {
  long long count = 0;
  ~CollectedRuns() {
    if (RUNNING_ON_VALGRIND) std::fprintf(stderr, "callgrind collected runs: %lld\n", count);
  }
} gCollected;

void runs(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("QV_BENCH_RUNS")) b->Iterations(std::atoll(n));
}

// `prepare` runs before each timed run, untimed.
template <class F, class P = void (*)()>
void timed(
    benchmark::State& state, F&& run, P&& prepare = [] {}) {
  std::vector<double> times;
  double wall = 0;
  for (auto _ : state) {
    prepare();
    const double w0 = secondsOn(CLOCK_MONOTONIC);
    const double t0 = cpuSeconds();
    CALLGRIND_TOGGLE_COLLECT;
    run();
    CALLGRIND_TOGGLE_COLLECT;
    ++gCollected.count;
    const double dt = cpuSeconds() - t0;
    wall += secondsOn(CLOCK_MONOTONIC) - w0;
    times.push_back(dt);
    state.SetIterationTime(dt);
  }
  if (times.empty()) return;
  state.counters["wall_us"] = wall / static_cast<double>(times.size()) * 1e6;
  // The stage's frames are not alike (a frame whose glow changed repaints
  // the whole stage): the median and the 90th percentile beside the mean.
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))] * 1e6;
  };
  state.counters["best_us"] = times.front() * 1e6;
  state.counters["median_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
}

void BM_WordraceRebuild(benchmark::State& state) {
  Table t("wordrace");
  auto* board = testing::findTyped<word::WordraceView>(t.frame);
  timed(state, [&] {
    board->toggle(board->picked().empty() ? 0 : board->picked().front());
    board->refresh();
    t.layOut();
  });
}
BENCHMARK(BM_WordraceRebuild)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);

void BM_HangmanRebuild(benchmark::State& state) {
  Table t("hangman");
  auto* board = testing::findTyped<word::HangmanView>(t.frame);
  timed(state, [&] {
    board->refresh();
    t.layOut();
  });
}
BENCHMARK(BM_HangmanRebuild)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);

// Three letters launched from cleared tiles, stepped past the wind-up.
struct ThreeInTheAir {
  explicit ThreeInTheAir(Table& t)
      : t(t),
        board(testing::findTyped<word::WordraceView>(t.frame)),
        host(t.stage.view->choreoLayer()->host()) {
    launch();
  }
  void launch() {
    board->clear();
    t.stage.scheduler.advance(std::chrono::milliseconds(1000));
    for (int i = 0; i < 3; ++i) board->toggle(i);
    t.frames.drawFrame();
    t.stage.scheduler.advance(std::chrono::milliseconds(100));  // past the wind-up
  }
  void keepInTheAir() {
    if (host.flights.size() < 3 || host.flights.front().landed) launch();
  }
  Table& t;
  word::WordraceView* board;
  stage::ChoreoHost& host;
};

// Qt's repaint of what the layers damaged since the last one.
void repaintDamage(Table& t) {
  QCoreApplication::sendPostedEvents(t.stage.view.get(), QEvent::UpdateRequest);
}

void BM_FrameWithThreeFlights(benchmark::State& state) {
  Table t("wordrace");
  ThreeInTheAir air(t);
  QImage image(t.stage.view->size(), QImage::Format_ARGB32_Premultiplied);
  timed(
      state,
      [&] {
        t.stage.scheduler.advance(std::chrono::milliseconds(16));
        t.stage.view->render(&image);
      },
      [&] { air.keepInTheAir(); });
  state.counters["flights"] = static_cast<double>(air.host.flights.size());
}
BENCHMARK(BM_FrameWithThreeFlights)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);

void BM_ShownFrameWithThreeFlights(benchmark::State& state) {
  Table t("wordrace");
  ThreeInTheAir air(t);
  repaintDamage(t);
  timed(
      state,
      [&] {
        t.stage.scheduler.advance(std::chrono::milliseconds(16));
        repaintDamage(t);
      },
      [&] {
        air.keepInTheAir();
        repaintDamage(t);
      });
}
BENCHMARK(BM_ShownFrameWithThreeFlights)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(runs);

void BM_FrameIdle(benchmark::State& state) {
  Table t("wordrace");
  QImage image(t.stage.view->size(), QImage::Format_ARGB32_Premultiplied);
  timed(state, [&] {
    t.stage.scheduler.advance(std::chrono::milliseconds(16));
    t.stage.view->render(&image);
  });
}
BENCHMARK(BM_FrameIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);

void BM_ShownFrameIdle(benchmark::State& state) {
  Table t("wordrace");
  repaintDamage(t);
  timed(state, [&] {
    t.stage.scheduler.advance(std::chrono::milliseconds(16));
    repaintDamage(t);
  });
}
BENCHMARK(BM_ShownFrameIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);
void BM_BoardOnly(benchmark::State& state) {
  Table t("wordrace");
  QImage image(t.frame->size(), QImage::Format_ARGB32_Premultiplied);
  timed(state, [&] { t.frame->render(&image); });
}
BENCHMARK(BM_BoardOnly)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(runs);

}  // namespace
