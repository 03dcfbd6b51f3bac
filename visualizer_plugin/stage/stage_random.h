// Small helpers the stage's CPU side shares: its random source (a free
// stream and a seeded stream, Mulberry32 both), HSL to RGB, the world
// extent at the stage plane, the wind and smoke grid lookup, and a bounded
// parallel loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>

namespace qvv {

// One Mulberry32 step on a 32-bit state: the state grows by 0x6D2B79F5
// and the mixed output is returned.
std::uint32_t mulberry32(std::uint32_t& state);
inline double mulberry32Unit(std::uint32_t& state) {
  return mulberry32(state) / 4294967296.0;
}

// A stream of its own from a 32-bit seed (text slides, backgrounds).
struct Mulberry32 {
  std::uint32_t state = 0;
  double next() { return mulberry32Unit(state); }
};

struct StageRandom {
  std::uint32_t freeWord = 0;
  std::uint32_t seededWord = 0;
  std::int32_t seededDepth = 0;
};

// Low 32 bits of the monotonic clock in nanoseconds × 0x9E3779B1.
std::uint32_t clockSeed();
StageRandom clockSeededRandom();

// The seeded stream while a seeded scope is open, else the free stream.
std::uint32_t nextRandomWord(StageRandom& random);
// A draw in [0, 1).
inline double nextRandom(StageRandom& random) {
  return nextRandomWord(random) / 4294967296.0;
}

// While open, every draw comes from the seeded stream started at the
// seed's low 32 bits; closing restores the outer stream. Scopes nest.
class SeededScope {
 public:
  SeededScope(StageRandom& random, std::uint64_t seed);
  ~SeededScope();
  SeededScope(const SeededScope&) = delete;
  SeededScope& operator=(const SeededScope&) = delete;

 private:
  StageRandom& random_;
  std::uint32_t savedWord_;
  std::int32_t savedDepth_;
};

struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};
// h in turns (wrapped), s and l clamped to [0, 1].
Rgb hslToRgb(double h, double s, double l);

struct ViewExtent {
  double unitsPerPixelX = 0;
  double unitsPerPixelY = 0;
  double worldWidth = 0;
  double worldHeight = 0;
};
// The world seen at the plane z = 0 by a camera of this field of view
// (degrees) and distance, over a viewport of this size in pixels.
ViewExtent viewExtent(double fieldOfViewDegrees, double cameraDistance, double aspect,
                      double viewportWidth, double viewportHeight);

// The cell of normalised coordinates (u, v) in a width × height grid
// (row 0 at v = 0), or -1 outside [0, 1).
int gridCell(double u, double v, int gridWidth, int gridHeight);

// The parallel loop: below 8000 items, or on a machine of one hardware
// thread, everything runs on the caller; otherwise min(threads, 4) chunks
// of ceil(n / chunks), chunk 0 on the caller and one worker thread for each
// other. A worker that cannot be started has its chunk run by the caller.
// All workers are joined before it returns.
inline constexpr std::size_t kParallelThreshold = 8000;
inline constexpr unsigned kMaxParallelChunks = 4;

struct ParallelPlan {
  unsigned chunks = 1;
  std::size_t length = 0;
};
ParallelPlan planParallel(std::size_t n, unsigned hardwareThreads);

using ChunkBody = void (*)(void* context, std::size_t begin, std::size_t end);
// Starts a worker running entry(arg); false when it cannot.
using WorkerStart = bool (*)(std::thread& worker, void (*entry)(void*), void* arg);
bool startWorkerThread(std::thread& worker, void (*entry)(void*), void* arg);

void runParallelChunks(std::size_t n, unsigned hardwareThreads, ChunkBody body, void* context,
                       WorkerStart start = startWorkerThread);
unsigned hardwareThreads();

template <class Body>
void parallelFor(std::size_t n, Body&& body, unsigned threads = hardwareThreads(),
                 WorkerStart start = startWorkerThread) {
  auto chunk = [](void* context, std::size_t begin, std::size_t end) {
    Body& f = *static_cast<std::remove_reference_t<Body>*>(context);
    for (std::size_t i = begin; i < end; ++i) f(i);
  };
  runParallelChunks(n, threads, chunk, const_cast<void*>(static_cast<const void*>(&body)), start);
}

}  // namespace qvv
