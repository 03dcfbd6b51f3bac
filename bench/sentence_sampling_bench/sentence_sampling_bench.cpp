// Sampling a 24-word sentence laid out for a 1920 × 1080 stage into its
// point cloud: from glyph outlines (a TrueType face of the system standing
// in for the visualizer's font) beside painting every character with the
// toolkit's text painter and reading the image, as the fallback does. The
// cache is bypassed: every run samples a layout of its own.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include "native_visualizer/qt_sentence_pipeline.h"

namespace {

using namespace qv::visualizer;

constexpr const char* kSentence =
    "Every word gathers quietly in the hall while the last light leaves the river and "
    "the boats drift home slowly under the old stone bridge tonight";

QByteArray systemFont() {
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
  }
  return {};
}

QCoro::Task<> into(QCoro::Task<TextSamples> task, std::size_t* points) {
  *points = (co_await std::move(task)).points.size();
}

void run(benchmark::State& state, QByteArray font) {
  if (!font.isEmpty() &&
      !OutlineFont::tryParse(std::span(reinterpret_cast<const std::uint8_t*>(font.constData()),
                                       static_cast<std::size_t>(font.size())))) {
    state.SkipWithError("no TrueType face on this machine");
    return;
  }
  QtSentencePipeline pipeline(font);
  pipeline.warmUp().waitForFinished();
  std::size_t points = 0;
  double nudge = 0;
  for (auto _ : state) {
    // A new stage height each run: a new layout, so no cache hit.
    nudge += 1.0 / 1024;
    SentenceLayoutPtr layout = pipeline.layoutSentence(kSentence, {}, 1080 + nudge, 1920);
    into(pipeline.sampleSentence(layout, false, 1.0), &points);
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = static_cast<double>(points);
}

void BM_SampleFromOutlines(benchmark::State& state) {
  run(state, systemFont());
}
void BM_SampleFromPaintedImage(benchmark::State& state) {
  run(state, {});
}
BENCHMARK(BM_SampleFromOutlines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleFromPaintedImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
