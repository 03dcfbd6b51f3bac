// The game stage on the software raster engine, one core, 1280 × 720.
// - BM_StageFrame/31: one full-quality frame of a busy polished stage painted
//   on the one thread of the global pool (where Qt does not split fills
//   across threads), timed as that thread's CPU time: the backdrop, the
//   motion field under and over the board (my turn, a win's rings and
//   vignette, the pointer glow and hit ring), ten placement waves with the
//   strike, and 600 particles. Goal: median ≤ 8 ms, p99 ≤ 16 ms; the run
//   reports median_ms and p99_ms. The arguments 1, 2, 4, 8 and 16 time the
//   backdrop, the field under, the field over, the waves and the particles
//   alone.
// - BM_StageViewFrame: the same stage as widgets, rendered on the GUI
//   thread, timed as the process's CPU time (the raster engine's helper
//   threads included).
// - BM_StagePiecesFrame: that stage with nine marks falling, landing and
//   settling on a board and two pieces arriving, placed again every 640 ms
//   so they never rest; virtual time moves 16 ms per frame. Goal: median
//   ≤ 8 ms, p99 ≤ 16 ms. BM_StagePiecesFrameByBeat gives the medians of
//   the same frames by their place in the rounds.
// - BM_IdleStage: a flat stage and a polished one under reduced motion on
//   the Qt loop, after their entrance: the process's CPU time over one
//   second of the loop and the stage's timers left (goal: none).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/qt_scheduler.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/fx/motion_field.h"
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/particles/ui/particle_painter.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/motion/motion_painters.h"
#include "games_ui/stage/ui/pieces/piece_fx.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/placement_fx_painter.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/stage_view.h"

namespace {

using namespace std::chrono_literals;
using qv::stage::LiquidStyle;

constexpr int kW = 1280, kH = 720;

const bool kOneThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

double cpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void reportPercentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["median_ms"] = at(0.5) * 1e3;
  state.counters["p99_ms"] = at(0.99) * 1e3;
  state.counters["best_ms"] = samples.front() * 1e3;
}

// 600 particles of stock bursts, spread over the stage.
void fillParticles(qv::stage::FxController& particles, qv::base::VirtualClock& clock) {
  const qv::stage::FxRecipe& spark = *qv::stage::FxRecipes::byName("fireworks");
  const std::vector<qv::stage::Argb> colours = {0xFF00E5FF, 0xFFFF3FA4, 0xFFFFE066};
  particles.maxBursts = 3;
  for (int i = 0; particles.particles().size() < 600 && i < 400; ++i) {
    clock.advance(700ms);
    particles.burst(spark, 100 + (i * 173) % (kW - 200), 100 + (i * 97) % (kH - 200), colours);
  }
}

// The painters of a busy neon stage, as the layers run them.
struct BusyStage {
  BusyStage() {
    field.configure(LiquidStyle::neon, qv::stage::StageQuality::full, false, 7);
    model.myTurn = true;
    field.sync(model);
    field.pointer(qv::stage::Offset{0.4, 0.5}, true);
    for (int i = 1; i <= 20; ++i) {
      clockValue.set(i * 0.05);
      field.advance();
    }
    field.onHit({qv::stage::StageEvent::move, false});
    model.phase = qv::stage::StagePhase::finished;
    model.outcome = qv::stage::StageOutcome::win;
    field.sync(model);
    for (int i = 21; i <= 30; ++i) {
      clockValue.set(i * 0.05);
      field.advance();
    }
    // Ten waves 45 ms apart, and a strike drawing in.
    for (int i = 0; i < 10; ++i) {
      placement.wave({100.0 + 110 * i, 200.0 + 30 * (i % 4)}, {0, 0}, 70);
      wall.advance(25ms);
    }
    placement.strike({200, 600}, {1080, 120});
    wall.advance(100ms);
    fillParticles(particles, particleClock);
  }
  // Parts: 1 backdrop, 2 under, 4 over, 8 placement, 16 particles.
  void paint(QImage& image, int parts = 31) {
    clockValue.set(clockValue.value() + 1.0 / 60);
    QPainter p(&image);
    if (parts & 1) {
      p.fillRect(image.rect(),
                 QColor::fromRgba(qv::stage::PackPalette::of(LiquidStyle::neon).background));
    }
    if (parts & 2) under.paint(p, QSizeF(kW, kH));
    if (parts & 4) over.paint(p, QSizeF(kW, kH));
    if (parts & 8) {
      qv::stage::PlacementFxPainter(placement, LiquidStyle::neon, false, false)
          .paint(p, QSizeF(kW, kH));
    }
    if (parts & 16) qv::stage::paintParticles(p, particles, QSizeF(kW, kH));
  }

  qv::base::VirtualClock wall;
  qv::base::VirtualClock particleClock;
  qv::base::ValueNotifier<double> clockValue{0.0};
  qv::base::ValueNotifier<qv::stage::Offset> parallax{qv::stage::Offset{0.2, -0.1}};
  qv::fx::FlashGovernor flashes;
  qv::stage::MotionField field{clockValue, parallax, wall, &flashes};
  qv::stage::StageModel model{wall};
  qv::stage::MotionUnderPainter under{field};
  qv::stage::MotionOverPainter over{field};
  qv::stage::PlacementFx placement{wall};
  qv::stage::FxController particles{[] { return qv::stage::StageQuality::full; }, particleClock, 5};
};

void BM_StageFrame(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  BusyStage stage;
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> samples;
  for (auto _ : state) {
    double seconds = 0;
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
      const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      stage.paint(image, parts);
      seconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
      done.release();
    });
    done.acquire();
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  state.counters["particles"] = static_cast<double>(stage.particles.particles().size());
  state.counters["waves"] = static_cast<double>(stage.placement.waves().size());
  reportPercentiles(state, std::move(samples));
}
BENCHMARK(BM_StageFrame)
    ->Arg(31)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// A stage view of its own on virtual time, its programs without a device.
struct ViewStage {
  explicit ViewStage(const char* pack)
      : programs(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        director("tictactoe", pack, 7, true) {
    board = new QWidget;
    view = std::make_unique<qv::stage::StageView>(
        director, model, board,
        qv::stage::StageEnv{.scheduler = scheduler,
                            .clock = scheduler.clock(),
                            .programs = &programs,
                            .flashes = &flashes,
                            .flashTime = [] { return 0.0; },
                            .settings = &settings,
                            .loadDecisions = [] { return qv::fx::FxDecisions{}; },
                            .seed = 3});
    view->resize(kW, kH);
    view->show();
  }
  qv::stage::testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  qv::fx::FlashGovernor flashes;
  qv::fx::FxPrograms programs;
  qv::stage::StyleSettings settings;
  qv::stage::StyleDirector director;
  qv::stage::StageModel model{scheduler.clock()};
  QWidget* board = nullptr;
  std::unique_ptr<qv::stage::StageView> view;
};

void BM_StageViewFrame(benchmark::State& state) {
  ViewStage stage("neon");
  qv::stage::StageView& v = *stage.view;
  stage.model.update({.myTurn = true});
  stage.scheduler.advance(1s);
  v.pointerDown({500, 360});
  for (int i = 0; i < 10; ++i) {
    v.placement().impact({100.0 + 110 * i, 300}, true, false, 70, false);
    stage.scheduler.advance(40ms);
  }
  v.placement().winCell({200, 600});
  v.placement().winCell({1080, 120});
  fillParticles(v.particles(), stage.scheduler.clock());
  stage.scheduler.advance(130ms);
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  v.render(&image);  // the first frame builds the sprites and the glow
  std::vector<double> samples;
  for (auto _ : state) {
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    v.render(&image);
    const double seconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  reportPercentiles(state, std::move(samples));
}
BENCHMARK(BM_StageViewFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The pieces' stage: nine marks placed again every 40 frames (an "O"
// round, then an "X" round) and two pieces arriving with each round.
struct PiecesStage {
  static constexpr int kRoundFrames = 40;

  PiecesStage() {
    stage.model.update({.myTurn = true});
    stage.scheduler.advance(1s);
    for (int i = 0; i < 9; ++i) {
      auto* mark = new qv::stage::PlacedMark(i, {}, nullptr, false, stage.board);
      mark->setGeometry(440 + 140 * (i % 3), 160 + 140 * (i / 3), 120, 120);
      mark->show();
      marks.push_back(mark);
    }
    again();
    stage.scheduler.advance(16ms);
    stage.view->render(&image);
  }
  ~PiecesStage() { pieces.clear(); }

  void again() {
    using namespace qv::stage;
    ++round;
    for (PlacedMark* m : marks) m->setState({round % 2 ? "X" : "O", m->index() % 2 == 0, false});
    pieces.clear();
    auto plate = [](QWidget* parent, const PieceState&) {
      auto* w = new QWidget(parent);
      w->setAutoFillBackground(true);
      return w;
    };
    for (int i = 0; i < 2; ++i) {
      PieceArrive arrive;
      arrive.mine = i == 0;
      arrive.spin = 0.25;
      auto piece = std::make_unique<PieceFx>(controllers[i], plate, arrive, stage.board);
      piece->setGeometry(160 + 860 * i, 300, 90, 120);
      piece->show();
      pieces.push_back(std::move(piece));
    }
  }
  // The next frame's process CPU time.
  double frame() {
    if (++frames % kRoundFrames == 0) again();
    stage.scheduler.advance(16ms);
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    stage.view->render(&image);
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  }

  ViewStage stage{"neon"};
  std::vector<qv::stage::PlacedMark*> marks;
  qv::stage::PieceFxController controllers[2];
  std::vector<std::unique_ptr<qv::stage::PieceFx>> pieces;
  QImage image{kW, kH, QImage::Format_ARGB32_Premultiplied};
  int round = 0;
  int frames = 0;
};

void BM_StagePiecesFrame(benchmark::State& state) {
  PiecesStage stage;
  std::vector<double> samples;
  for (auto _ : state) {
    const double seconds = stage.frame();
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  reportPercentiles(state, std::move(samples));
}
BENCHMARK(BM_StagePiecesFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The same frames by where they fall in the two rounds: the median of each
// eight-frame window, "o0" the first eight frames of an "O" round (the
// marks far out and large, with their echoes), "o2" its landing, "x0" to
// "x4" the "X" round. Five passes of both rounds.
void BM_StagePiecesFrameByBeat(benchmark::State& state) {
  constexpr int kWindow = 8, kCycle = 2 * PiecesStage::kRoundFrames;
  PiecesStage stage;
  std::vector<std::vector<double>> windows(kCycle / kWindow);
  for (auto _ : state) {
    // Frame n of the run belongs to frame (n mod 80) of the two rounds,
    // counted from the first "O" round's start (frame 40).
    const int at = ((stage.frames + 1) % kCycle + kCycle - PiecesStage::kRoundFrames) % kCycle;
    const double seconds = stage.frame();
    state.SetIterationTime(seconds);
    windows[static_cast<std::size_t>(at / kWindow)].push_back(seconds);
  }
  for (std::size_t w = 0; w < windows.size(); ++w) {
    auto& v = windows[w];
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    const std::size_t perRound = windows.size() / 2;
    const std::string name = std::string(w < perRound ? "o" : "x") + std::to_string(w % perRound);
    state.counters[name] = v[v.size() / 2] * 1e3;
  }
}
BENCHMARK(BM_StagePiecesFrameByBeat)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

// A stage on the Qt loop and the system clocks, with nothing happening.
void BM_IdleStage(benchmark::State& state) {
  const bool polished = state.range(0) == 1;
  qv::stage::testing::TestPacks packs;
  qv::base::QtScheduler scheduler;
  qv::base::RealClock clock;
  qv::fx::FlashGovernor flashes;
  qv::fx::FxPrograms programs(
      scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
      [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {});
  qv::stage::StyleSettings settings;
  settings.rm = polished;  // the polished stage under reduced motion
  qv::stage::StyleDirector director("tictactoe", polished ? "neon" : "flat", 7);
  qv::stage::StageModel model{clock};
  auto view = std::make_unique<qv::stage::StageView>(
      director, model, new QWidget,
      qv::stage::StageEnv{.scheduler = scheduler,
                          .clock = clock,
                          .programs = &programs,
                          .flashes = &flashes,
                          .settings = &settings,
                          .loadDecisions = [] { return qv::fx::FxDecisions{}; }});
  view->resize(kW, kH);
  view->show();
  auto runFor = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  runFor(1500);  // the entrance and the first paints
  for (auto _ : state) {
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    runFor(1000);
    state.SetIterationTime(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start);
  }
  state.counters["stage_timers"] = static_cast<double>(scheduler.pendingCount());
}
BENCHMARK(BM_IdleStage)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
