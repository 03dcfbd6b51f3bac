// The web-style controls' hot paths: painting a glyph (its path parsed
// once per text), searching emoji per keystroke, rebuilding the emoji grid.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <memory>

#include "emoji/emoji_search.h"
#include "emoji/ui/emoji_input.h"
#include "feature_api/ui/web/svg_path.h"
#include "feature_api/ui/web/web_glyph.h"

namespace {

using namespace qv;

void BM_GlyphPaint(benchmark::State& state) {
  QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
  const std::size_t before = web::svgPathParses();
  for (auto _ : state) {
    QPainter p(&image);
    web::WebGlyph::paintGlyph(p, web::glyphs::kSettingsGear, QRectF(0, 0, 22, 22), Qt::white);
  }
  // Parses during this run: 0 once the text is in the cache.
  state.counters["parses"] = static_cast<double>(web::svgPathParses() - before);
}
BENCHMARK(BM_GlyphPaint);

void BM_SearchEmojisPerKeystroke(benchmark::State& state) {
  // Typing "thumbs up" one key at a time.
  const std::string typed = "thumbs up";
  std::size_t n = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emoji::searchEmojis(std::string_view(typed).substr(0, n)));
    n = n % typed.size() + 1;
  }
}
BENCHMARK(BM_SearchEmojisPerKeystroke)->Unit(benchmark::kMicrosecond);

// A shown panel, and the grid switched between the largest category and a
// search, as a user switching would.
void switchGrid(emoji::EmojiPanel& panel, bool& flip) {
  panel.search()->setText(flip ? QString() : QStringLiteral("face"));
  flip = !flip;
}

std::unique_ptr<emoji::EmojiPanel> shownPanel() {
  auto panel = std::make_unique<emoji::EmojiPanel>([](const QString&) {}, [] {}, false);
  panel->resize(400, 250);
  panel->show();
  QApplication::processEvents();
  return panel;
}

void BM_EmojiGridRebuild(benchmark::State& state) {
  auto panel = shownPanel();
  bool flip = false;
  // Rebuilds synchronously; painting follows on the next frame.
  for (auto _ : state) switchGrid(*panel, flip);
}
BENCHMARK(BM_EmojiGridRebuild)->Unit(benchmark::kMillisecond);

// The same with the frame drawn (the panel rendered offscreen).
void BM_EmojiGridRebuildAndPaint(benchmark::State& state) {
  auto panel = shownPanel();
  bool flip = false;
  for (auto _ : state) {
    switchGrid(*panel, flip);
    benchmark::DoNotOptimize(panel->grab());
  }
}
BENCHMARK(BM_EmojiGridRebuildAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace
