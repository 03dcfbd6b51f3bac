// One steady 24-word reader sentence at 1920 × 1080: painted from the glyph
// image cache as the overlay does each frame, beside painting the same
// characters as shadowed text every frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "base/virtual_scheduler.h"
#include "native_visualizer/qt_sentence_pipeline.h"
#include "reader/reader_controller.h"
#include "reader/ui/reader_paint.h"
#include "reader/ui/reader_sentence_text.h"

namespace {

using namespace qv;

constexpr const char* kSentence =
    "Every word gathers quietly in the hall while the last light leaves the river and "
    "the boats drift home slowly under the old stone bridge tonight";

// Both benchmarks share this one sentence, layout and target image, so they paint the same
// characters onto the same surface. The constructor's order matters: the layout must exist before
// the opacities are sized from it.
struct Stage {
  Stage() {
    reader::ui::installReaderFontSubstitutions();
    sentence = std::make_shared<reader::ReaderSentence>(
        reader::ScriptLine::parse(QString::fromUtf8(kSentence)));
    sentence->layout = pipeline.layoutSentence(kSentence, {}, 1080, 1920);
    // One opacity of 1.0 for each laid-out character, blanks included, since the count comes from
    // the layout and not from the string.
    sentence->charOpacity.set(std::vector<double>(sentence->layout->chars.size(), 1.0));
    // These ids are compared with each character's wordIndex, so a frame mixes characters in the
    // spoken style with plain ones.
    sentence->spokenWordIds.set({0, 1, 2, 3, 4, 5});
    text = std::make_unique<reader::ui::ReaderSentenceText>(sentence);
    text->resize(1920, 1080);
    frame.fill(Qt::transparent);
  }
  base::VirtualScheduler scheduler;
  visualizer::QtSentencePipeline pipeline;  // the product's layout
  reader::ReaderSentencePtr sentence;
  std::unique_ptr<reader::ui::ReaderSentenceText> text;
  QImage frame{1920, 1080, QImage::Format_ARGB32_Premultiplied};
};

// Built on the first call, not at program start, because a widget can only be created once a
// QApplication exists.
Stage& stage() {
  static Stage s;
  return s;
}

void BM_SentenceFromGlyphCache(benchmark::State& state) {
  Stage& s = stage();
  s.text->render(&s.frame);  // fills the cache once
  for (auto _ : state) {
    // Painting blends over what is already there, so without this clear the translucent pixels
    // would build up from frame to frame. Both benchmarks pay for it inside the timed loop.
    s.frame.fill(Qt::transparent);
    s.text->render(&s.frame);
  }
  state.counters["chars"] = static_cast<double>(s.sentence->layout->chars.size());
  state.counters["images"] = static_cast<double>(s.text->cache().size());
}
BENCHMARK(BM_SentenceFromGlyphCache)->Unit(benchmark::kMillisecond);

void BM_SentenceAsTextEachFrame(benchmark::State& state) {
  Stage& s = stage();
  const auto& layout = *s.sentence->layout;
  const std::set<int>& spoken = s.sentence->spokenWordIds.value();
  const QFont font = reader::ui::sentenceFont(layout.fontSize);
  QColor white(255, 255, 255);
  white.setAlphaF(0.88f);
  for (auto _ : state) {
    s.frame.fill(Qt::transparent);
    // Lives for one iteration, so painting has ended before the next fill touches the image; its
    // setup is part of the measured time.
    QPainter p(&s.frame);
    for (const auto& c : layout.chars) {
      if (c.blank) continue;
      const bool isSpoken = spoken.contains(c.wordIndex);
      reader::ui::drawShadowedText(
          p, QString::fromStdString(c.text), font, QPointF(c.x, c.baseline),
          isSpoken ? QColor(0xA7, 0xF3, 0xD0) : white,
          isSpoken ? reader::ui::spokenShadows() : reader::ui::charShadows());
    }
  }
}
BENCHMARK(BM_SentenceAsTextEachFrame)->Unit(benchmark::kMillisecond);

}  // namespace
