// What the ball tracking page redraws for one tracker result: the overlay
// (crop box and four rings) over a 450 × 338 preview, the output plot of a
// 720-entry history (six seconds at 120 fps) 600 × 90, and the output box's
// two lines set on a label. Goal: at most 2 ms together.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <deque>

#include "vision/ui/ball_tracking_page.h"
#include "vision/ui/tracking_painters.h"

namespace {

using namespace qv::tracking;

TrackerResult fourObjects() {
  TrackerResult r;
  for (int i = 0; i < 4; ++i) r.objects[static_cast<std::size_t>(i)] = {true, 100.0 + 90 * i, 240, 20, 0};
  r.fps = 30;
  r.trackWidth = 112;
  r.trackHeight = 84;
  r.latencyMs = 6.5;
  r.rangePx = 140;
  r.axisDeg = 30;
  r.strokeHz = 1.2;
  r.packet = {42, 0, true, 0.5, 0.4, 0.3, 1.2};
  return r;
}

std::deque<HistoryEntry> history720() {
  std::deque<HistoryEntry> h;
  for (int i = 0; i < 720; ++i) h.push_back({i % 90 > 10, 0.5 + 0.4 * ((i % 60) / 60.0 - 0.5), i * 8.33});
  return h;
}

void BM_OverlayPlotAndOutput(benchmark::State& state) {
  BallParams params = BallParams().withCrop(2, 0.5, 0.5);
  for (auto& s : params.slots) s.on = true;
  const TrackerResult result = fourObjects();
  const std::deque<HistoryEntry> history = history720();
  QImage preview(450, 338, QImage::Format_ARGB32_Premultiplied);
  QImage plot(600, 90, QImage::Format_ARGB32_Premultiplied);
  QLabel output;
  for (auto _ : state) {
    preview.fill(Qt::black);
    {
      QPainter p(&preview);
      TrackingOverlayPainter{&result, &params, 640, 480, false}.paint(p, preview.size());
    }
    {
      QPainter p(&plot);
      OutputPlotPainter{&history, history.back().t}.paint(p, plot.size());
    }
    output.setText(packetLine(result.packet) + QLatin1Char('\n') +
                   trackingStatus(result, TrackingState::running));
    benchmark::DoNotOptimize(preview.constBits());
    benchmark::DoNotOptimize(plot.constBits());
  }
}
BENCHMARK(BM_OverlayPlotAndOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
