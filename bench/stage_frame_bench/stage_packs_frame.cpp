// The whole stage of every pack as the product composes it, at 1280 × 720
// on the software raster engine, one core: the pack's background, the
// liquid field (its CPU painter), 16 liquid surfaces, a memory board of
// 4 cards that keep turning, a hero plate, a flight and a banner (the
// intro's, in the pack's lettering). Virtual time moves 16 ms a frame; a
// frame is that step and the render of the stage, timed as the process's
// CPU time (the raster engine's one helper thread included). Goal at full
// quality: a median ≤ 8 ms and a 95th percentile ≤ 16.7 ms, so that the
// quality governor's 20 ms step never triggers. The run reports
// median_ms, p95_ms and best_ms per pack and quality, and waits_per_frame:
// the voluntary context switches of the process's threads a frame, about
// two for each time the raster engine hands a fill to its pool thread and
// waits for it.
//
// BM_BlueprintBackground: the blueprint sheet alone at each quality, on the
// one pool thread as its CPU time (goal: 4 ms at full, 1 ms at minimal).
#include <benchmark/benchmark.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_bundle.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/memory_cards/memory_flip.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/packs/blueprint.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"
#include "games_ui/stage/ui/variety.h"

#include "../support/pool_thread_timing.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::stage;

constexpr int kW = 1280, kH = 720;

long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const bool kInstalled = [] {
  installStylePacks();
  installStageTurnLayer();
  return true;
}();

// The board: 16 tiles on the left, a memory board of four cards on the
// right and a piece that flies between them.
struct Board {
  Board() {
    root = new QWidget;
    auto* row = new QGridLayout(root);
    row->setContentsMargins(60, 110, 60, 60);
    row->setHorizontalSpacing(60);
    auto* tiles = new QWidget;
    auto* grid = new QGridLayout(tiles);
    grid->setSpacing(12);
    for (int i = 0; i < 16; ++i) {
      LiquidSurfaceOptions o;
      o.role = i % 5 == 0 ? LiquidRole::chip : LiquidRole::tile;
      o.phaseIndex = i;
      o.breathe = true;
      o.selected = i == 5;
      o.win = i == 10;
      auto* label = new QLabel(QString::number(i + 1));
      label->setAlignment(Qt::AlignCenter);
      grid->addWidget(new LiquidSurface(label, o), i / 4, i % 4);
    }
    row->addWidget(tiles, 0, 0);
    auto* cards = new QWidget;
    auto* cardGrid = new QGridLayout(cards);
    cardGrid->setSpacing(14);
    for (int i = 0; i < 4; ++i) {
      auto* card = new MemoryCard({.index = i, .columns = 2, .rows = 2, .enabled = true});
      card->setMinimumSize(120, 160);
      cardGrid->addWidget(card, i / 2, i % 2);
      this->cards.push_back(card);
    }
    row->addWidget(new MemoryBoard(cards), 0, 1);
    piece = new QLabel(QStringLiteral("X"), root);
    piece->setGeometry(600, 20, 56, 56);
  }
  QWidget* root;
  QLabel* piece;
  std::vector<MemoryCard*> cards;
};

struct PackStage {
  PackStage(std::string_view pack, StageQuality quality)
      : programs(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        shader(
            scheduler, [] { return std::make_shared<qv::base::MemoryAssetBundle>(); },
            [] { return static_cast<qv::gfx::Device*>(nullptr); }, [](std::string_view) {}),
        director("memory_match", std::string(pack), 11, true) {
    (void)kInstalled;
    director.setQualityOverride(quality);
    model.peerName = "Sam";
    model.myTurn = true;
    view =
        std::make_unique<StageView>(director, model, board.root,
                                    StageEnv{.scheduler = scheduler,
                                             .clock = scheduler.clock(),
                                             .programs = &programs,
                                             .liquidShader = &shader,
                                             .flashes = &flashes,
                                             .flashTime = [this] { return watch.seconds(); },
                                             .settings = &settings,
                                             .loadDecisions = [] { return qv::fx::FxDecisions{}; },
                                             .seed = 7});
    view->resize(kW, kH);
    view->show();
    for (int i = 0; i < 6; ++i) scheduler.advance(0ms);
    scheduler.advance(1500ms);  // past the entrances
  }

  // The moments of frame n: cards turn every 640 ms, a touch every 500 ms
  // keeps the field live, a plate every 1.2 s, a flight every 800 ms and
  // the intro's banners again every 4 s.
  void moments(int n) {
    if (n % 40 == 0) {
      const bool up = (n / 40) % 2 == 0;
      for (MemoryCard* card : board.cards) {
        MemoryCardConfig c = card->config();
        c.state = up ? MemoryCardState::up : MemoryCardState::down;
        c.face = up ? std::optional<std::string>(std::string(kMemoryFaces[std::size_t(c.index)]))
                    : std::nullopt;
        card->reconfigure(c);
      }
    }
    if (n % 31 == 0) {
      const QPointF at(200 + (n * 37) % 880, 200 + (n * 53) % 320);
      view->pointerDown(at);
      view->pointerUp(at);
    }
    if (n % 75 == 0) {
      HeroChoreo& hero = view->hero();
      HeroPlate plate;
      plate.beat =
          HeroBeat{.glyph = HeroGlyph::check, .good = true, .intensity = 0.9, .counted = true};
      plate.beat.plate = true;
      plate.at = {640, 330};
      plate.start = hero.clock.value();
      plate.size = 80;
      plate.serial = n;
      plate.streak = 3;
      hero.plates.push_back(plate);
      hero.kick();
    }
    if (n % 50 == 0) {
      if (const auto choreo = StageChoreo::of(board.root)) {
        choreo->fly(board.piece, {120, 640}, {56, 56}, {1100, 160}, {.quiet = true});
      }
    }
    if (n % 250 == 0) model.bus().emitAt(StageEvent::roundStart);
  }

  qv::base::VirtualScheduler scheduler;
  qv::fx::FlashGovernor flashes;
  qv::fx::FxStopwatch watch{scheduler.clock()};
  qv::fx::FxPrograms programs;
  LiquidShader shader;
  StyleSettings settings;
  StyleDirector director;
  StageModel model{scheduler.clock()};
  Board board;
  std::unique_ptr<StageView> view;
};

void reportPercentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["median_ms"] = at(0.5) * 1e3;
  state.counters["p95_ms"] = at(0.95) * 1e3;
  state.counters["best_ms"] = samples.front() * 1e3;
}

void BM_PackStageFrame(benchmark::State& state) {
  (void)qv::bench::kPoolOfOne;
  const std::string_view pack = StylePacks::kIds[std::size_t(state.range(0))];
  const auto quality = StageQuality(state.range(1));
  PackStage stage(pack, quality);
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  stage.view->render(&image);  // the first frame builds the pictures
  std::vector<double> samples;
  // Every fifth frame written there, outside the timing, to compare builds.
  const QString framesOut = qEnvironmentVariable("QV_STAGE_FRAMES_OUT");
  int n = 0;
  const long switchesBefore = voluntarySwitches();
  for (auto _ : state) {
    stage.moments(n++);
    const double start = processCpuSeconds();
    stage.scheduler.advance(16ms);
    stage.view->render(&image);
    const double seconds = processCpuSeconds() - start;
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
    if (!framesOut.isEmpty() && n % 5 == 0) {
      image.save(
          QStringLiteral("%1/%2_%3_%4.png")
              .arg(framesOut, QString::fromUtf8(pack.data(), qsizetype(pack.size())),
                   QString::fromUtf8(nameOf(quality).data(), qsizetype(nameOf(quality).size())))
              .arg(n, 3, 10, QLatin1Char('0')));
    }
  }
  if (n > 0) {
    state.counters["waits_per_frame"] = double(voluntarySwitches() - switchesBefore) / n;
  }
  reportPercentiles(state, std::move(samples));
  state.SetLabel(std::string(pack) + " " + std::string(nameOf(quality)));
}
// Every pack (the ids after "flat") at full, lite and minimal.
BENCHMARK(BM_PackStageFrame)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 13, 1), {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(250);

void BM_BlueprintBackground(benchmark::State& state) {
  const auto quality = StageQuality(state.range(0));
  qv::fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  qv::base::ValueNotifier<double> clock(10.0);
  const blueprint::BackgroundPainter painter{.clock = &clock,
                                             .quality = quality,
                                             .tint = blueprint::moodTint(StageMood::tense),
                                             .playing = true,
                                             .myTurn = true,
                                             .drive = &drive};
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  qv::bench::inPool(
      state,
      [&] {
        clock.set(clock.value() + 0.016);
        QPainter p(&image);
        painter.paint(p, QSizeF(kW, kH));
      },
      1e3);
  state.SetLabel(std::string(nameOf(quality)));
}
BENCHMARK(BM_BlueprintBackground)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
