// The stained glass, origami and sunset synthwave backgrounds on 1280 × 720
// on the software raster engine, one core: painting runs on the one thread
// of the global pool and is timed as that thread's CPU time; the fastest run
// is reported as best_ms.
// - the stained nave per quality, its unlit parts from the layers the view
//   keeps (goal at full: 4 ms),
// - the origami mesh frame alone, with the heap calls of the painting
//   thread counted after the first frame (goals: 1 ms, none), and the whole
//   origami backdrop per quality,
// - the sunset background per quality, its radial layers from the sprites
//   the view keeps (goals: 4 ms at full, 1 ms at minimal).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstddef>

#include "../support/pool_thread_timing.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/hooks/origami_art.h"
#include "games_ui/stage/packs/stained_glass.h"
#include "games_ui/stage/packs/sunset_synthwave.h"

// Every heap call of the process goes through these (operator new and Qt's
// containers alike); only the counting thread's are counted.
namespace {
thread_local bool tCounting = false;
thread_local std::size_t tHeapCalls = 0;
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
  if (tCounting) ++tHeapCalls;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  if (tCounting) ++tHeapCalls;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  if (tCounting) ++tHeapCalls;
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  if (tCounting) ++tHeapCalls;
  return __libc_memalign(alignment, n);
}
}

namespace {

using namespace qv::stage;
using qv::bench::inPool;

constexpr const char* kQualities[] = {"full", "lite", "minimal"};
const QSizeF kStage(1280, 720);

QImage canvas() {
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  return image;
}

void BM_StainedNave(benchmark::State& state) {
  const auto quality = StageQuality(state.range(0));
  QImage image = canvas();
  AmbientDrive drive;
  NaveLayers layers;
  double clock = 0;
  inPool(
      state,
      [&] {
        QPainter p(&image);
        NavePainter(StageMood::tense, clock += 0.016, quality, drive, &layers).paint(p, kStage);
      },
      1e3);
  state.counters["layer_builds"] = layers.builds();
  state.SetLabel(kQualities[state.range(0)]);
}
BENCHMARK(BM_StainedNave)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OrigamiMeshFrame(benchmark::State& state) {
  QImage image = canvas();
  OrigamiMesh mesh;
  mesh.ensure(kStage, StageQuality::full, 7);
  double time = 7.3;
  bool first = true;
  std::size_t heapCalls = 0;
  inPool(
      state,
      [&] {
        QPainter p(&image);
        tHeapCalls = 0;
        tCounting = !first;
        mesh.paint(p, time += 0.016, 1);
        tCounting = false;
        if (!first) heapCalls += tHeapCalls;
        first = false;
      },
      1e3);
  state.counters["heap_calls_after_first"] = double(heapCalls);
  state.counters["facets"] = mesh.facets();
}
BENCHMARK(BM_OrigamiMeshFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OrigamiBackdrop(benchmark::State& state) {
  const auto quality = StageQuality(state.range(0));
  QImage image = canvas();
  AmbientDrive drive;
  OrigamiBackdropPainter painter(StageMood::calm, std::nullopt, quality, 7, drive);
  double clock = 0;
  inPool(
      state,
      [&] {
        QPainter p(&image);
        painter.setInputs(StageMood::calm, clock += 0.016, quality, 7, drive);
        painter.paint(p, kStage);
      },
      1e3);
  state.counters["mesh_builds"] = painter.mesh().builds();
  state.SetLabel(kQualities[state.range(0)]);
}
BENCHMARK(BM_OrigamiBackdrop)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SunsetBackground(benchmark::State& state) {
  const auto quality = StageQuality(state.range(0));
  QImage image = canvas();
  AmbientDrive drive;
  SunsetSprites sprites;
  double clock = 0;
  inPool(
      state,
      [&] {
        QPainter p(&image);
        SunsetInputs in{
            .quality = quality, .clock = clock += 0.016, .tilt = {0.3, -0.2}, .seed = 7};
        SunsetPainter(in, drive, &sprites).paint(p, kStage);
      },
      1e3);
  state.counters["sprite_builds"] = sprites.builds();
  state.SetLabel(kQualities[state.range(0)]);
}
BENCHMARK(BM_SunsetBackground)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
