// The header's inset reporter and the dock layer under sub-pixel jitter:
// 600 drawn frames in which the header's bottom edge wobbles by less than
// half a pixel must cause no inset update and no dock rebuild. Counters
// "updates" and "rebuilds" are per run of 600 frames; Time is per run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <cmath>
#include <memory>

#include "base/ui/frames.h"
#include "base/ui/navigator.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/testing/recording_module.h"
#include "home/call_dock_layer.h"
#include "home/call_insets.h"
#include "home/page_depth_observer.h"

namespace {

using namespace qv;

// Drives a real dock layer and inset reporter with hand-drawn frames and counts what gets through.
// The dock's builder counts rebuilds, a listener on the header insets counts updates, and the
// reporter takes the header's bottom edge from a local variable that the loop moves before each
// frame. NoStore finds nothing and drops what is written, so the feature host works without saved
// state.
class NoStore : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

void BM_HeaderJitter(benchmark::State& state) {
  base::VirtualScheduler scheduler;
  ui::ManualFrames frames;
  auto log = std::make_shared<feature::testing::HookLog>();
  auto toys = std::make_shared<feature::testing::RecordingModule>("toys", log);
  int rebuilds = 0;
  toys->docks = {
      {"dock", 0, [&](QWidget* parent, feature::FeatureHostApi&, const feature::CallPanelContext&) {
         ++rebuilds;
         return new QLabel("dock", parent);
       }}};
  feature::FeatureHost host({toys}, std::make_shared<NoStore>(), scheduler.clock());
  home::PageDepthObserver depth;
  QWidget window;
  ui::setFrameSource(&window, &frames);
  ui::setDrawnFrames(&window, &frames);
  auto* navigator = new ui::Navigator;
  navigator->addObserver(&depth);
  auto* layer =
      new home::CallDockLayer(&host, depth.pageDepth(), depth.popupCount(), navigator, &window);
  layer->setGeometry(0, 40, 800, 560);
  double bottom = 100.0;
  auto* header = new home::InsetReporter(home::CallInsets::header(), new QLabel("header"), &window);
  header->setMeasure([&](const QWidget&) { return bottom; });
  window.resize(800, 600);
  window.show();
  QApplication::processEvents();
  // These frames come before the listener is attached and before the loop zeroes the rebuild
  // count, so the first layout is not counted.
  frames.drawFrame();
  frames.drawFrame();

  int updates = 0;
  auto counting = home::CallInsets::header().listen([&] { ++updates; });
  std::int64_t totalUpdates = 0;
  std::int64_t totalRebuilds = 0;
  for (auto _ : state) {
    updates = 0;
    rebuilds = 0;
    for (int i = 0; i < 600; ++i) {
      // Stays within 99.55 to 100.45, which rounds to 100 throughout: i = 2 gives about 100.44 and
      // i = 7 about 99.56.
      bottom = 100.0 + 0.45 * std::sin(i * 0.7);
      frames.drawFrame();
    }
    totalUpdates += updates;
    totalRebuilds += rebuilds;
  }
  state.counters["updates"] =
      benchmark::Counter(static_cast<double>(totalUpdates), benchmark::Counter::kAvgIterations);
  state.counters["rebuilds"] =
      benchmark::Counter(static_cast<double>(totalRebuilds), benchmark::Counter::kAvgIterations);
  // Tests the totals, so a single update or rebuild in one run fails the benchmark even if the
  // averages look like zero.
  if (totalUpdates != 0 || totalRebuilds != 0) state.SkipWithError("jitter reached the docks");
  navigator->removeObserver(&depth);
}
BENCHMARK(BM_HeaderJitter)->Unit(benchmark::kMillisecond);

}  // namespace
