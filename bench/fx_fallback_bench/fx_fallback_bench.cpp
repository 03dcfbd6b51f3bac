// CPU painters at the main effect host's pool size: 48 live instances of
// mixed effects drawn onto one 1280 × 720 layer per frame (target: under
// 8 ms, half a 60 fps frame), and each registered painter on its own.
//
// Qt's raster engine splits large fills across the global thread pool when
// it paints from any other thread; on a loaded machine the hand-offs cost
// more than the fills. The frame is therefore measured three ways: painted
// straight on the benchmark's thread (wall time), painted on the one
// thread of the pool, where fills are not split (CPU time of that thread:
// the painters' own cost, whatever else the machine runs), and handed to
// the pool whole from the benchmark's thread, as the effect host paints a
// layer of CPU painters (wall time).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/ui/paint_pool.h"
#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/fx_catalog.h"

namespace {

using namespace qv::fx;

constexpr int kW = 1280;
constexpr int kH = 720;

struct Instance {
  const FxFallbackPainter* painter;
  FxFallbackRequest request;
};

FxFallbackRequest requestFor(const std::string& name, int n) {
  FxFallbackRequest r;
  r.descriptor = FxCatalog::byName(name);
  r.life = r.descriptor && r.descriptor->life > 0 ? r.descriptor->life : 1;
  // Spread over the layer and over each instance's life.
  r.origin = {kW * (0.12 + 0.76 * ((n * 37) % 48) / 47.0),
              kH * (0.15 + 0.7 * ((n * 11) % 17) / 16.0)};
  r.t = r.life * (0.1 + 0.8 * ((n * 7) % 10) / 9.0);
  r.seed = 1000 + n;
  return r;
}

// What the main host holds in a busy moment: bursts, feedback, energy and
// magic, touches and ambient glows (the generic painter), a material panel
// and a transition.
std::vector<Instance> mixedPool() {
  std::vector<std::string> names;
  for (const auto& [name, painter] : fxRegisteredFallbacks().entries()) {
    const FxDescriptor* d = FxCatalog::byName(name);
    if (d->category == FxCategory::material || d->category == FxCategory::transition) continue;
    names.push_back(name);
  }
  for (const char* generic : {"touchRipple", "sparkBurst", "fingerGlow", "el_flame"}) {
    names.push_back(generic);
  }
  std::vector<Instance> pool;
  for (int n = 0; n < 46; ++n) {
    const std::string& name = names[static_cast<std::size_t>(n) % names.size()];
    pool.push_back({&FxFallbacks::forName(name), requestFor(name, n)});
  }
  pool.push_back({&FxFallbacks::forName("holoFoil"), requestFor("holoFoil", 46)});
  pool.push_back({&FxFallbacks::forName("turnChange"), requestFor("turnChange", 47)});
  return pool;
}

void drawFrame(QImage& frame, const std::vector<Instance>& pool) {
  frame.fill(QColor(0x0E, 0x0C, 0x24));
  QPainter p(&frame);
  for (const Instance& i : pool) i.painter->paint(p, QSizeF(kW, kH), i.request);
}

// The frame as the effect host now paints a layer of CPU painters from its
// own thread: all of it handed to the pool at once.
void drawFrameUnsplit(QImage& frame, const std::vector<Instance>& pool) {
  frame.fill(QColor(0x0E, 0x0C, 0x24));
  QPainter p(&frame);
  qv::ui::drawUnsplit(p, [&](QPainter& on) {
    for (const Instance& i : pool) i.painter->paint(on, QSizeF(kW, kH), i.request);
  });
}

// Seconds `fn` takes on the one thread of the global pool (kept alive
// between calls: waitForDone would end it, and its scratch images with it).
// Measured as that thread's CPU time: on a shared machine the wall clock
// also counts the time other work holds the core.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <class Fn>
double timedInPool(Fn&& fn) {
  double seconds = 0;
  QSemaphore done;
  QThreadPool::globalInstance()->start([&] {
    const double start = threadCpuSeconds();
    fn();
    seconds = threadCpuSeconds() - start;
    done.release();
  });
  done.acquire();
  return seconds;
}

void BM_MixedPool48(benchmark::State& state) {
  const std::vector<Instance> pool = mixedPool();
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  const bool inPool = state.range(0) == 1;
  const bool unsplit = state.range(0) == 2;
  double best = 1e9;
  for (auto _ : state) {
    double seconds = 0;
    if (inPool) {
      seconds = timedInPool([&] { drawFrame(frame, pool); });
    } else {
      // Wall time: the split fills (or the whole frame) run on other threads.
      const auto start = std::chrono::steady_clock::now();
      if (unsplit) {
        drawFrameUnsplit(frame, pool);
      } else {
        drawFrame(frame, pool);
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetLabel(inPool    ? "one pool thread"
                 : unsplit ? "host thread, one hand-off"
                           : "host thread");
  state.counters["instances"] = static_cast<double>(pool.size());
  // The fastest frame: the least disturbed by other work on a shared machine.
  state.counters["best_ms"] = best * 1000;
}
BENCHMARK(BM_MixedPool48)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// A fixed number of frames in a row on the pool thread, for instruction
// counts that do not depend on timing: under callgrind the difference
// between /4 and /2, halved, is one warm frame (the first frames draw the
// material panel afresh and then picture it).
void BM_MixedPool48Frames(benchmark::State& state) {
  const std::vector<Instance> pool = mixedPool();
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  const auto frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double seconds = timedInPool([&] {
      for (int i = 0; i < frames; ++i) drawFrame(frame, pool);
    });
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_MixedPool48Frames)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime();

// The pool as the host sees it from frame to frame: every instance a 60th
// of a second older each frame, starting again when its life is over. The
// frames above repeat one moment, so whatever a painter keeps between
// frames is reused every frame there; here it is reused only while what it
// keeps stays the same.
void advance(std::vector<Instance>& pool) {
  for (Instance& i : pool) {
    i.request.t += 1.0 / 60;
    if (i.request.t > i.request.life) i.request.t -= i.request.life;
  }
}

void BM_MixedPool48Moving(benchmark::State& state) {
  std::vector<Instance> pool = mixedPool();
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  double best = 1e9;
  for (auto _ : state) {
    advance(pool);
    const double seconds = timedInPool([&] { drawFrame(frame, pool); });
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetLabel("one pool thread");
  state.counters["best_ms"] = best * 1000;
}
BENCHMARK(BM_MixedPool48Moving)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A second of moving frames in a row on the pool thread, for instruction
// counts (callgrind): the difference between /90 and /30, over 60, is one
// frame.
void BM_MixedPool48MovingFrames(benchmark::State& state) {
  std::vector<Instance> pool = mixedPool();
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  const auto frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double seconds = timedInPool([&] {
      for (int i = 0; i < frames; ++i) {
        advance(pool);
        drawFrame(frame, pool);
      }
    });
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_MixedPool48MovingFrames)->Arg(30)->Arg(90)->Iterations(1)->UseManualTime();

// Each instance's paint timed on the pool thread's CPU clock over 300
// still frames, the table written to standard error, heaviest first:
// which painters carry the frame, each after the others' work as in the
// pool (alone, a painter finds its pixels in the cache).
void BM_MixedPool48ByInstance(benchmark::State& state) {
  const std::vector<Instance> pool = mixedPool();
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> spent(pool.size(), 0.0);
  int frames = 0;
  for (auto _ : state) {
    const double seconds = timedInPool([&] {
      frame.fill(QColor(0x0E, 0x0C, 0x24));
      QPainter p(&frame);
      for (std::size_t i = 0; i < pool.size(); ++i) {
        const double start = threadCpuSeconds();
        pool[i].painter->paint(p, QSizeF(kW, kH), pool[i].request);
        spent[i] += threadCpuSeconds() - start;
      }
    });
    ++frames;
    state.SetIterationTime(seconds);
  }
  std::vector<std::size_t> order(pool.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return spent[a] > spent[b]; });
  for (const std::size_t i : order) {
    const FxDescriptor* d = pool[i].request.descriptor;
    std::fprintf(stderr, "%2zu %-20s %.3f ms\n", i, d ? d->name.c_str() : "?",
                 spent[i] / frames * 1e3);
  }
  state.SetLabel("one pool thread, per instance on standard error");
}
BENCHMARK(BM_MixedPool48ByInstance)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

void BM_OnePainter(benchmark::State& state) {
  const auto& entries = fxRegisteredFallbacks().entries();
  const auto index = static_cast<std::size_t>(state.range(0));
  const std::string name = index < entries.size() ? entries[index].first : "auroraVeil";
  const FxFallbackPainter& painter = FxFallbacks::forName(name);
  FxFallbackRequest r = requestFor(name, 5);
  r.origin = {kW / 2.0, kH / 2.0};
  r.t = 0.5 * r.life;
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  frame.fill(QColor(0x0E, 0x0C, 0x24));
  double best = 1e9;
  for (auto _ : state) {
    const double seconds = timedInPool([&] {
      QPainter p(&frame);
      painter.paint(p, QSizeF(kW, kH), r);
    });
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetLabel(name);
  state.counters["best_us"] = best * 1e6;
}
BENCHMARK(BM_OnePainter)->DenseRange(0, 62)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// One pool thread, so its scratch images are made once.
static const bool kOnePoolThread = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

namespace {

// With QV_FX_FRAMES_OUT=DIR set, the pictures the benchmarks draw are
// written there as raw pixels before they run, for comparing two builds
// byte for byte: the pool's first still frames, every fifth of 90 moving
// ones, each painter and the generic one at three ages on a dark and a
// light backdrop, three frames in a row (what painters keep shows from the
// second), and the still frames painted from the benchmark's thread.
void save(const QImage& image, const std::string& file) {
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(image.constBits(), 1, static_cast<std::size_t>(image.sizeInBytes()), out);
    std::fclose(out);
  }
}

void writeFrames(const std::string& dir) {
  QImage frame(kW, kH, QImage::Format_ARGB32_Premultiplied);
  timedInPool([&] {
    const std::vector<Instance> still = mixedPool();
    for (int i = 0; i < 3; ++i) {
      drawFrame(frame, still);
      save(frame, dir + "/still_" + std::to_string(i));
    }
    std::vector<Instance> moving = mixedPool();
    for (int i = 0; i < 90; ++i) {
      advance(moving);
      drawFrame(frame, moving);
      if (i % 5 == 0) save(frame, dir + "/moving_" + std::to_string(i));
    }
    std::vector<std::string> names;
    for (const auto& [name, painter] : fxRegisteredFallbacks().entries()) names.push_back(name);
    names.push_back("touchRipple");
    for (const std::string& name : names) {
      const FxFallbackPainter& painter = FxFallbacks::forName(name);
      for (const bool light : {false, true}) {
        for (const double age : {0.15, 0.5, 0.85}) {
          FxFallbackRequest r = requestFor(name, 3);
          r.t = age * r.life;
          r.light = light;
          for (int k = 0; k < 3; ++k) {
            frame.fill(light ? QColor(0xF2, 0xEE, 0xE4) : QColor(0x0E, 0x0C, 0x24));
            {
              QPainter p(&frame);
              painter.paint(p, QSizeF(kW, kH), r);
            }
            save(frame, dir + "/one_" + name + (light ? "_light_" : "_dark_") +
                            std::to_string(static_cast<int>(age * 100)) + "_" + std::to_string(k));
          }
        }
      }
    }
  });
  // The still frames painted from this thread, straight and handed to the
  // pool whole: the same bytes as those painted on the pool.
  const std::vector<Instance> still = mixedPool();
  for (int i = 0; i < 2; ++i) {
    drawFrame(frame, still);
    save(frame, dir + "/host_" + std::to_string(i));
    drawFrameUnsplit(frame, still);
    save(frame, dir + "/unsplit_" + std::to_string(i));
  }
}

const bool kFramesWritten = [] {
  if (const char* dir = std::getenv("QV_FX_FRAMES_OUT")) writeFrames(dir);
  return true;
}();

}  // namespace
