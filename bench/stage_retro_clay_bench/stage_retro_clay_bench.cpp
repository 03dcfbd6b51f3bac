// The retro handheld and clay felt looks on the software raster engine, one
// core: painting runs on the one thread of the global pool and is timed as
// that thread's CPU time; the fastest run is reported as best_us / best_ms.
// - the retro backdrop at 1280 × 720 once its two pictures are recorded,
//   one frame a sixtieth of a second on (goal: 1 ms),
// - the clay felt backdrop at 1280 × 720 at full quality (goal: 4 ms),
// - 40 clay surfaces of 120 × 60 with their fibres and seams, the clay
//   art installed as the catalogue installs it (goal: 3 ms), and the same
//   surfaces without the art (the liquid body and rim alone),
// - a frame of the retro hooks (a plate with its rings, charge and streak
//   label, both marks' outlines mid-entrance, a placement wave, a strike,
//   a lifted piece's shadow, bars) and of the
//   clay hooks (bits, a wave, a plate seam), with the heap allocations the
//   hooks make on that frame counted once they are warm (goal: none); the
//   retro row also counts the frame with the piece's outline built in it,
//   as it used to.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "../support/thread_allocations.h"
#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/packs/clay_felt.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"
#include "games_ui/stage/packs/hooks/retro_handheld_fx.h"
#include "games_ui/stage/style/style_packs.h"

#include "../support/pool_thread_timing.h"

namespace {

using namespace qv::stage;
using qv::bench::inPool;
using qv::bench::inPoolAfter;

constexpr QSize kStage(1280, 720);

QImage frameImage() {
  QImage image(kStage, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  return image;
}

void BM_RetroBackdrop(benchmark::State& state) {
  qv::fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  qv::base::ValueNotifier<double> clock(0.0);
  RetroBackdropPainter painter(drive, kTransparent, &clock, StageQuality(state.range(0)), 7);
  QImage image = frameImage();
  int frame = 0;
  inPoolAfter(
      state, [&] { clock.set(++frame / 60.0); },
      [&] {
        QPainter p(&image);
        painter.paint(p, QSizeF(kStage));
      },
      1e3);
  state.counters["base_records"] = painter.baseRecords();
  state.counters["dither_records"] = painter.ambientRecords();
  state.counters["frames"] = frame;
  state.SetLabel(state.range(0) == 0 ? "full" : state.range(0) == 1 ? "lite" : "minimal");
}
BENCHMARK(BM_RetroBackdrop)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClayAmbient(benchmark::State& state) {
  qv::fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  qv::base::ValueNotifier<double> clock(0.0);
  ClayAmbientLayers layers;
  QImage image = frameImage();
  int frame = 0;
  inPoolAfter(
      state, [&] { clock.set(++frame / 60.0); },
      [&] {
        QPainter p(&image);
        ClayAmbientPainter(&clock, StageQuality(state.range(0)), drive, &layers)
            .paint(p, QSizeF(kStage));
      },
      1e3);
  state.counters["layer_records"] = layers.records;
  state.counters["stitch_draws_per_frame"] =
      layers.stitchPictures.draws() / std::max(1.0, double(frame));
  state.SetLabel(state.range(0) == 0 ? "full" : state.range(0) == 1 ? "lite" : "minimal");
}
BENCHMARK(BM_ClayAmbient)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

void fortyClaySurfaces(benchmark::State& state) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::clay);
  const LiquidLang& lang = LiquidLang::of(LiquidStyle::clay);
  const LiquidLook look{.fill = pal.raised,
                        .rimColor = pal.text,
                        .accent = pal.primary,
                        .good = pal.good,
                        .bad = pal.bad};
  QImage image = frameImage();
  inPool(
      state,
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 40; ++i) {
          const QRectF r(10 + (i % 8) * 150, 10 + (i / 8) * 80, 120, 60);
          paintLiquid(p, liquidPath(r, lang), r, lang, look);
        }
      },
      1e3);
}

// No pack installed: the surfaces draw through the interim art, without
// fibres or seams.
void BM_FortyClaySurfaces(benchmark::State& state) {
  fortyClaySurfaces(state);
}
BENCHMARK(BM_FortyClaySurfaces)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FortyClaySurfacesWithArt(benchmark::State& state) {
  StylePacks::install(std::make_unique<ClayFeltPack>(), clayFeltArt());
  fortyClaySurfaces(state);
  StylePacks::resetForTest();
}
BENCHMARK(BM_FortyClaySurfacesWithArt)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of every hook of a look; `t` moves each frame. The retro hooks
// are handed a lifted piece's outline, which its painter holds.
QRectF retroPiece() {
  return {500, 500, 60, 60};
}

void retroHooks(QPainter& p, double t, const QPainterPath& piece) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::retro);
  HeroPlate plate;
  plate.beat.glyph = HeroGlyph::crown;
  plate.beat.counted = true;
  plate.streak = 3;  // the plate's "x3" label
  plate.size = 64;
  const QPointF c(640, 360);
  // The mark hook's outlines of both marks mid-entrance, into paths kept as
  // a painter would keep them (drawing them is the mark painter's).
  thread_local QPainterPath markX, markO;
  retroMarkPath(markX, 'X', {760, 520}, 24, 2 * t);
  retroMarkPath(markO, 'O', {840, 520}, 24, 2 * t);
  benchmark::DoNotOptimize(markX.elementCount() + markO.elementCount());
  retroRings(p, c, 0, true, true, false, 64, t, 1, pal.good);
  retroPlateBody(p, plate, c, pal.good, 64, 1, 1, 1, 1, 0.3);
  retroCharge(p, {300, 300}, pal.good, 120, 0.6, t);
  retroWaveFx(p, {900, 200}, 3, pal, false, 64, t, 1);
  retroStrike(p, {100, 600}, {1100, 600}, pal.good, t);
  retroPieceShadow(p, piece, 0.7);
  paintRetroBar(p, QRectF(100, 100, 300, 20), pal.primary, t);
  for (int i = 0; i < 12; ++i) retroBit(p, {200.0 + 9 * i, 650}, pal.secondary, 0.25 + 0.06 * i, 6);
  paintRetro(p, piece, LiquidLang::of(LiquidStyle::retro),
             LiquidLook{.fill = pal.raised,
                        .rimColor = pal.text,
                        .selected = true,
                        .good = pal.good,
                        .bad = pal.bad});
}

void clayHooks(QPainter& p, double t) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::clay);
  for (int i = 0; i < 12; ++i) clayBit(p, i, {200.0 + 20 * i, 650}, pal.primary, 0.8, t + i);
  clayWave(p, {900, 200}, 3, pal, false, 64, t, 1, 1);
  clayPlateSeam(p, {640, 360}, pal.good, LiquidLang::of(LiquidStyle::clay), 80, 80, 1);
}

// The heap allocations of one more frame, once `frame` is warm.
template <class Frame>
std::size_t allocationsOf(QPainter& p, double t, Frame&& frame) {
  qv::bench::allocations = 0;
  qv::bench::counting = true;
  frame(p, t);
  qv::bench::counting = false;
  return qv::bench::allocations;
}

// Times a frame of `hooks` and counts its allocations (the timed work is
// a warming frame and the counted one). `alsoCount`, when given, is
// counted too, untimed on the same thread, and reported as `countedAs`.
template <class Hooks, class Also = std::nullptr_t>
void hooksFrame(benchmark::State& state, Hooks&& hooks, Also&& alsoCount = nullptr,
                const char* countedAs = nullptr) {
  constexpr bool kAlso = !std::is_same_v<std::decay_t<Also>, std::nullptr_t>;
  QImage image = frameImage();
  double t = 0;
  std::size_t allocations = 0, also = 0;
  inPoolAfter(
      state,
      [&] {
        t = std::fmod(t + 1 / 60.0, 0.5);
        if constexpr (kAlso) {
          QPainter p(&image);
          p.setRenderHint(QPainter::Antialiasing);
          alsoCount(p, t);  // warm
          also = allocationsOf(p, t, alsoCount);
        }
      },
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        hooks(p, t);  // warm
        allocations = allocationsOf(p, t, hooks);
      },
      1e6);
  state.counters["allocations"] = static_cast<double>(allocations);
  if constexpr (kAlso) state.counters[countedAs] = static_cast<double>(also);
}

// `allocations` counts the hooks alone. The row used to build the piece's
// outline inside the counted frame (`retroPath` hands out a new path),
// which no hook does: that count is kept as `allocations_with_outline`.
void BM_RetroHooksFrame(benchmark::State& state) {
  const QPainterPath piece = retroPath(retroPiece(), 4);
  hooksFrame(
      state, [&](QPainter& p, double t) { retroHooks(p, t, piece); },
      [](QPainter& p, double t) { retroHooks(p, t, retroPath(retroPiece(), 4)); },
      "allocations_with_outline");
}
BENCHMARK(BM_RetroHooksFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ClayHooksFrame(benchmark::State& state) {
  hooksFrame(state, clayHooks);
}
BENCHMARK(BM_ClayHooksFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
