// Times painting on Qt's one pool thread as that thread's CPU time. The
// raster engine splits large fills over the pool, so with more threads a
// frame's cost would depend on how many cores were free; the fastest run
// is reported as best_us (or best_ms). The raster engine also hands fills
// of many spans to its own pool of threads and waits, and that work is not
// the painting thread's: rows that compare painters doing that work
// themselves with Qt's are also run under `WholeProcess`, timed as the
// CPU time of every thread of the process.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>

namespace qv::bench {

inline const bool kPoolOfOne = [] {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  return true;
}();

inline double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double threadCpuSeconds() {
  return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// While one lives, pool rows are timed as the whole process's CPU time.
inline bool wholeProcess = false;
struct WholeProcess {
  WholeProcess() { wholeProcess = true; }
  ~WholeProcess() { wholeProcess = false; }
  WholeProcess(const WholeProcess&) = delete;
  WholeProcess& operator=(const WholeProcess&) = delete;
};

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
      const clockid_t clock = wholeProcess ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID;
      const double start = cpuSeconds(clock);
      work();
      seconds = cpuSeconds(clock) - start;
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
  inPoolAfter(
      state, [] {}, work, unit);
}

}  // namespace qv::bench
