/*
 * Random draws advance one of two words in StageRandom: SeededScope saves and restores the seeded
 * word and depth, and nextRandomWord picks by that depth. Parallel loops are cut into ranges by
 * planParallel, then run on the caller and short-lived workers that are joined before the call
 * returns. The colour, extent and grid functions are plain calculations that share no state.
 */
#include "visualizer_plugin/stage/stage_random.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>

namespace qvv {

std::uint32_t mulberry32(std::uint32_t& state) {
  state += 0x6D2B79F5u;
  std::uint32_t z = state;
  z = (z ^ (z >> 15)) * (z | 1u);
  z ^= z + (z ^ (z >> 7)) * (z | 61u);
  return z ^ (z >> 14);
}

std::uint32_t clockSeed() {
  const auto ns =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  return static_cast<std::uint32_t>(ns * 0x9E3779B1u);
}

StageRandom clockSeededRandom() {
  return StageRandom{clockSeed(), 0, 0};
}

std::uint32_t nextRandomWord(StageRandom& random) {
  // Only the chosen word advances, so draws inside a scope leave the free stream where it was.
  return mulberry32(random.seededDepth > 0 ? random.seededWord : random.freeWord);
}

SeededScope::SeededScope(StageRandom& random, std::uint64_t seed)
    : random_(random), savedWord_(random.seededWord), savedDepth_(random.seededDepth) {
  random_.seededWord = static_cast<std::uint32_t>(seed);
  random_.seededDepth += 1;
}

SeededScope::~SeededScope() {
  random_.seededWord = savedWord_;
  random_.seededDepth = savedDepth_;
}

Rgb hslToRgb(double h, double s, double l) {
  // fmod keeps the sign, hence the second pass: -0.25 becomes 0.75.
  h = std::fmod(std::fmod(h, 1.0) + 1.0, 1.0);
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  if (s == 0) return {l, l, l};
  const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  // The callers offset a hue in [0, 1) by a third at most, so one turn added or removed brings t
  // back into range.
  const auto channel = [p, q](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  return {channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

ViewExtent viewExtent(double fieldOfViewDegrees, double cameraDistance, double aspect,
                      double viewportWidth, double viewportHeight) {
  ViewExtent e;
  // Half the angle spans half the height: 45 degrees at distance 60 gives about 49.7 units.
  e.worldHeight = 2 * std::tan(fieldOfViewDegrees * std::numbers::pi / 180 / 2) * cameraDistance;
  e.worldWidth = e.worldHeight * aspect;
  e.unitsPerPixelX = e.worldWidth / viewportWidth;
  e.unitsPerPixelY = e.worldHeight / viewportHeight;
  return e;
}

int gridCell(double u, double v, int gridWidth, int gridHeight) {
  // Written so that NaN falls outside too.
  if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return -1;
  // Since u and v are below 1, neither index reaches its grid size. In a 96 by 64 grid, (0.5,
  // 0.25) gives 96 * 16 + 48 = 1584.
  return gridWidth * static_cast<int>(std::floor(gridHeight * v)) +
         static_cast<int>(std::floor(gridWidth * u));
}

ParallelPlan planParallel(std::size_t n, unsigned threads) {
  // hardware_concurrency may return 0 when the count is unknown; that also runs on the caller.
  if (n < kParallelThreshold || threads < 2) return {1, n};
  const unsigned chunks = std::min(threads, kMaxParallelChunks);
  // Rounded up so the chunks cover every item: 10001 items in 4 chunks give a length of 2501, and
  // the last chunk holds 2498.
  return {chunks, (n + chunks - 1) / chunks};
}

unsigned hardwareThreads() {
  static const unsigned count = std::thread::hardware_concurrency();
  return count;
}

bool startWorkerThread(std::thread& worker, void (*entry)(void*), void* arg) {
  try {
    worker = std::thread(entry, arg);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

struct ChunkJob {
  ChunkBody body;
  void* context;
  std::size_t begin;
  std::size_t end;
};

void runChunkJob(void* arg) {
  const auto* job = static_cast<const ChunkJob*>(arg);
  job->body(job->context, job->begin, job->end);
}

}  // namespace

void runParallelChunks(std::size_t n, unsigned threads, ChunkBody body, void* context,
                       WorkerStart start) {
  const ParallelPlan plan = planParallel(n, threads);
  if (plan.chunks < 2) {
    body(context, 0, n);
    return;
  }
  // The workers hold pointers into this array, so it must outlive the joins below.
  std::array<ChunkJob, kMaxParallelChunks> jobs{};
  std::array<std::thread, kMaxParallelChunks> workers;
  std::array<bool, kMaxParallelChunks> started{};
  for (unsigned k = 1; k < plan.chunks; ++k) {
    jobs[k] = {body, context, std::min(n, k * plan.length), std::min(n, (k + 1) * plan.length)};
    started[k] = start(workers[k], runChunkJob, &jobs[k]);
  }
  body(context, 0, std::min(plan.length, n));
  for (unsigned k = 1; k < plan.chunks; ++k) {
    if (started[k]) {
      workers[k].join();
    } else {
      runChunkJob(&jobs[k]);
    }
  }
}

}  // namespace qvv
