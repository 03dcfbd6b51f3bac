// The stage's card art on the software raster engine, one core: painting
// runs on the one thread of the global pool (where Qt does not split fills
// across threads) and is timed as that thread's CPU time; the fastest run
// is reported as best_us.
// - paintPackIcon at 48 pixels per style (goal: 100 µs each),
// - rasterising the retro grid of a name outside the table (goal: 2 ms;
//   it happens once per process),
// - glyphOf of a cached name (goal: 100 ns),
// - a 120-pixel card face per style (goal: 200 µs),
// - a die per style, face 6 and marked (goal: 100 µs).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <ctime>

#include "games_ui/stage/cards_art/card_face.h"
#include "games_ui/stage/cards_art/die_painter.h"
#include "games_ui/stage/cards_art/glyph.h"
#include "games_ui/stage/cards_art/pack_icon.h"
#include "games_ui/stage/cards_art/retro_pixels.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"

#include "../support/pool_thread_timing.h"

namespace {

using qv::stage::LiquidStyle;
using qv::stage::Pack;
using qv::stage::PackCue;

using qv::bench::inPool;

void label(benchmark::State& state) {
  const auto name = qv::stage::nameOf(LiquidStyle(state.range(0)));
  state.SetLabel(std::string(name));
}

// A glyph with fills, lines, details and a hole: "crown".
void BM_PackIcon48(benchmark::State& state) {
  const Pack pack = Pack::ofStyle(LiquidStyle(state.range(0)));
  const qv::stage::Argb ink = pack.ink(PackCue::mine);
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  inPool(state, [&] {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    qv::stage::paintPackIcon(p, pack.style, "crown", QRectF(8, 8, 48, 48),
                             qv::stage::lighten(ink, 0.3), ink, *pack.palette);
  });
  label(state);
}
BENCHMARK(BM_PackIcon48)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RasteriseUnknownName(benchmark::State& state) {
  inPool(state, [&] {
    benchmark::DoNotOptimize(qv::stage::rasteriseRetro(qv::stage::glyphOf("dragon")));
  });
}
BENCHMARK(BM_RasteriseUnknownName)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GlyphOfHit(benchmark::State& state) {
  benchmark::DoNotOptimize(&qv::stage::glyphOf("flower"));
  for (auto _ : state) benchmark::DoNotOptimize(&qv::stage::glyphOf("flower"));
}
BENCHMARK(BM_GlyphOfHit)->Unit(benchmark::kNanosecond);

void BM_CardFace120(benchmark::State& state) {
  const qv::stage::FacePainter face{Pack::ofStyle(LiquidStyle(state.range(0))), "heart",
                                    PackCue::opp};
  QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  inPool(state, [&] {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    face.paint(p, QSizeF(120, 120));
  });
  label(state);
}
BENCHMARK(BM_CardFace120)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The face's liquid body alone, for its share of the face.
void BM_CardBody120(benchmark::State& state) {
  const Pack pack = Pack::ofStyle(LiquidStyle(state.range(0)));
  const qv::stage::PackPalette& pal = *pack.palette;
  const QRectF r(3.75, 3.75, 112.5, 112.5);
  const qv::stage::LiquidLook look{.fill = pal.raised,
                                   .rimColor = pal.secondary,
                                   .accent = pal.secondary,
                                   .good = pal.good,
                                   .bad = pal.bad,
                                   .elevated = false};
  QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  inPool(state, [&] {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    qv::stage::paintLiquid(p, qv::stage::liquidPath(r, *pack.lang), r, *pack.lang, look);
  });
  label(state);
}
BENCHMARK(BM_CardBody120)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Die(benchmark::State& state) {
  const qv::stage::DiePainter die{Pack::ofStyle(LiquidStyle(state.range(0))), 6, PackCue::mine,
                                  true};
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  inPool(state, [&] {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    die.paint(p, QSizeF(64, 64));
  });
  label(state);
}
BENCHMARK(BM_Die)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
