// Memory cards on the software raster engine, drawn on the GUI thread: a
// frame of 20 cards that keep flipping (goal: 2 ms a frame, as process CPU
// time: the raster engine hands fills to its pool, kept to one thread),
// and how often their side pictures are painted (goal: once per half-way
// change and once per pop tick, the motion moving cached pictures).
// Time is virtual: each frame advances the cards' loop by 16 ms.
#include <benchmark/benchmark.h>

#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "safety/ui/reduced_motion.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::stage;

const bool kOneThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Table {
  Table() {
    auto* layout = new QGridLayout(&host);
    layout->setContentsMargins(8, 8, 8, 8);
    for (int i = 0; i < 20; ++i) {
      auto* card =
          new MemoryCard({.index = i, .rows = 5}, {&scheduler, &scheduler.clock(), &motion});
      layout->addWidget(card, i / 4, i % 4);
      cards.push_back(card);
    }
    host.resize(4 * 90 + 16, 5 * 110 + 16);
    host.show();
    scheduler.advance(2s);
    image = QImage(host.size(), QImage::Format_ARGB32_Premultiplied);
  }
  // Cards at rest turn over, every other one to a match so that pops run.
  void keepFlipping() {
    for (std::size_t i = 0; i < cards.size(); ++i) {
      MemoryCard& c = *cards[i];
      if (c.flipping() || c.pop() < 1) continue;
      auto config = c.config();
      if (config.state == MemoryCardState::down) {
        config.state = i % 2 == 0 ? MemoryCardState::matched : MemoryCardState::up;
        config.face = std::string(kMemoryFaces[i % kMemoryFaces.size()]);
      } else {
        config.state = MemoryCardState::down;
        config.face.reset();
      }
      c.reconfigure(config);
      ++flips;
    }
  }
  void frame() {
    keepFlipping();
    scheduler.advance(16ms);
    image.fill(Qt::transparent);
    host.render(&image);
  }
  int paints() const {
    int n = 0;
    for (const auto* c : cards) n += c->backPaints() + c->facePaints();
    return n;
  }

  qv::base::VirtualScheduler scheduler;
  qv::safety_ui::FixedMotionPreference motion{false};
  QWidget host;
  std::vector<MemoryCard*> cards;
  QImage image;
  int flips = 0;
};

void BM_TwentyFlippingCards(benchmark::State& state) {
  Table table;
  for (int i = 0; i < 30; ++i) table.frame();  // every card in motion
  const int paints0 = table.paints(), flips0 = table.flips;
  double best = 1e9;
  int frames = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    table.frame();
    const double seconds = cpuSeconds() - start;
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    ++frames;
  }
  state.counters["best_us"] = best * 1e6;
  state.counters["side_paints_per_frame"] = double(table.paints() - paints0) / std::max(1, frames);
  state.counters["flips_per_frame"] = double(table.flips - flips0) / std::max(1, frames);
}
BENCHMARK(BM_TwentyFlippingCards)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One card through a flip up, a match with its 700 ms pop and a flip back,
// frame by frame: side pictures painted over the whole run.
void BM_SidePaintsOverAMatch(benchmark::State& state) {
  int paints = 0, popTicks = 0;
  for (auto _ : state) {
    Table table;
    MemoryCard& c = *table.cards[0];
    const int before = c.backPaints() + c.facePaints();
    auto config = c.config();
    config.state = MemoryCardState::matched;
    config.face = "gem";
    c.reconfigure(config);
    double last = c.pop();
    popTicks = 0;
    for (int i = 0; i < 90; ++i) {
      table.scheduler.advance(16ms);
      if (c.pop() != last) ++popTicks;
      last = c.pop();
      table.host.render(&table.image);
    }
    paints = c.backPaints() + c.facePaints() - before;
  }
  state.counters["side_paints"] = paints;
  state.counters["pop_ticks"] = popTicks;
}
BENCHMARK(BM_SidePaintsOverAMatch)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
