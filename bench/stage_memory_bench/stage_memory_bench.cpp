// Memory cards on the software raster engine, drawn on the GUI thread: a
// frame of 20 cards that keep flipping (goal: 2 ms a frame, as process CPU
// time: the raster engine hands fills to its pool, kept to one thread),
// and how often their side pictures are painted (goal: once per half-way
// change and once per pop tick, the motion moving cached pictures).
// Time is virtual: each frame advances the cards' loop by 16 ms.
//
// The 20 flipping cards are far more than a game moves: they turn in step,
// so every other stretch of frames has ten pops at once, and the whole
// table is rendered each frame. `BM_OnePairAtATime` is what play does: one
// pair turns up (every other one to a match), then back, then the next,
// and only what changed is painted, through the window's backing store.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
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
  // As on screen: the window's backing store repaints what changed.
  void paintChanged() { QCoreApplication::processEvents(); }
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
  std::vector<double> times;
  int popFrames = 0;
  for (auto _ : state) {
    const int paints = table.paints();
    const double start = cpuSeconds();
    table.frame();
    const double seconds = cpuSeconds() - start;
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    popFrames += table.paints() > paints;
  }
  const int frames = static_cast<int>(times.size());
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times.empty() ? 0 : times[std::size_t(q * (frames - 1))];
  };
  state.counters["best_us"] = at(0) * 1e6;
  // The frames split in two: those that paint side pictures (the pops'
  // ticks) and those that only lay pictures down.
  state.counters["median_us"] = at(0.5) * 1e6;
  state.counters["p90_us"] = at(0.9) * 1e6;
  state.counters["painting_frames"] = double(popFrames) / std::max(1, frames);
  state.counters["side_paints_per_frame"] = double(table.paints() - paints0) / std::max(1, frames);
  state.counters["flips_per_frame"] = double(table.flips - flips0) / std::max(1, frames);
}
BENCHMARK(BM_TwentyFlippingCards)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Play: one pair at a time turns up (every other pair to a match, which
// pops), and once at rest turns back down; then the next pair. Each frame
// paints what changed through the window's backing store, as on screen.
void BM_OnePairAtATime(benchmark::State& state) {
  Table table;
  table.paintChanged();
  std::size_t pair = 0;
  bool up = false;
  int turns = 0;
  const auto turn = [&] {
    for (std::size_t i = 2 * pair; i < 2 * pair + 2; ++i) {
      MemoryCard& c = *table.cards[i];
      auto config = c.config();
      if (up) {
        config.state = MemoryCardState::down;
        config.face.reset();
      } else {
        config.state = pair % 2 == 0 ? MemoryCardState::matched : MemoryCardState::up;
        config.face = std::string(kMemoryFaces[pair % kMemoryFaces.size()]);
      }
      c.reconfigure(config);
    }
    if (up) pair = (pair + 1) % (table.cards.size() / 2);
    up = !up;
    ++turns;
  };
  const auto resting = [&] {
    for (std::size_t i = 2 * pair; i < 2 * pair + 2; ++i) {
      if (table.cards[i]->flipping() || table.cards[i]->pop() < 1) return false;
    }
    return true;
  };
  const int paints0 = table.paints();
  double best = 1e9;
  int frames = 0;
  for (auto _ : state) {
    if (resting()) turn();
    const double start = cpuSeconds();
    table.scheduler.advance(16ms);
    table.paintChanged();
    const double seconds = cpuSeconds() - start;
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    ++frames;
  }
  state.counters["best_us"] = best * 1e6;
  state.counters["turns_per_frame"] = double(turns) / std::max(1, frames);
  state.counters["side_paints_per_frame"] = double(table.paints() - paints0) / std::max(1, frames);
}
BENCHMARK(BM_OnePairAtATime)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
