// Times painting on Qt's one pool thread as that thread's CPU time. The
// raster engine splits large fills over the pool, so with more threads a
// frame's cost would depend on how many cores were free; the fastest run
// is reported as best_us (or best_ms).
#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

namespace qv::bench {

inline const bool kPoolOfOne = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Per iteration on the pool thread: `prepare` untimed, then `work` timed;
// manual time.
template <class Prepare, class Work>
void inPoolAfter(benchmark::State& state, Prepare&& prepare, Work&& work, double unit = 1e6) {
  (void)kPoolOfOne;
  double best = 1e9;
  for (auto _ : state) {
    double seconds = 0;
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
      prepare();
      const double start = threadCpuSeconds();
      work();
      seconds = threadCpuSeconds() - start;
      done.release();
    });
    done.acquire();
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.counters[unit == 1e3 ? "best_ms" : "best_us"] = best * unit;
}

template <class Work>
void inPool(benchmark::State& state, Work&& work, double unit = 1e6) {
  inPoolAfter(state, [] {}, work, unit);
}

}  // namespace qv::bench
