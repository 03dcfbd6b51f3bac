// One poll of the native listening engine (eight exported calls, the phase
// and telemetry it derives and the listening service's snapshot that
// follows), beside the same eight calls made alone; each iteration of both
// first submits a 480-frame block (measured alone too), so positions move. The engine runs over the
// built media library with its output handed to a stand-in plug-in, so no
// sound card is needed.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "listening/playback/ffi_listening_engine.h"
#include "listening/playback/live_playback_service.h"
#include "listening/tests/listening_fakes.h"
#include "tests/media_test_support.h"

namespace {

using namespace qv::listening;
using namespace std::chrono_literals;

using SubmitFn = int32_t (*)(uint64_t, const int16_t*, uint32_t);

// Runs a task on virtual time until it is done.
void runOn(qv::base::VirtualScheduler& scheduler, QCoro::Task<> task) {
  bool done = false;
  auto wrap = [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
    co_await std::move(t);
    *flag = true;
  };
  auto running = wrap(std::move(task), &done);
  for (int i = 0; i < 100 && !done; ++i) scheduler.advance(0ms);
  if (!done) throw std::runtime_error("task did not finish");
}

struct PlayingEngine {
  quorvanta::media::testing::TempDir dvr;
  qv::base::VirtualScheduler scheduler;
  testing::CallLog calls;
  DynamicNativeListeningBindings* bindings = nullptr;
  FfiListeningEngine* engine = nullptr;
  std::unique_ptr<LivePlaybackService> service;
  qv::base::Subscription snapshots;
  uint64_t seen = 0;
  SubmitFn submit = nullptr;
  int64_t inputToken = 0;

  PlayingEngine() {
    auto owned = std::make_unique<DynamicNativeListeningBindings>(QV_BIN_DIR);
    bindings = owned.get();
    auto made = std::make_unique<FfiListeningEngine>(std::move(owned), dvr.str(), scheduler,
                                                     scheduler.clock());
    engine = made.get();
    service = std::make_unique<LivePlaybackService>(std::move(made), scheduler);
    service->configureProgramOutputAttachment(std::make_shared<testing::FakeAttachment>(calls));
    snapshots = service->changes().subscribe([this](const ListeningSnapshot&) { ++seen; });
    runOn(scheduler, service->setVoiceOutputActive(true));
    HlsSource source;
    source.playlistUrl = "http://127.0.0.1:9/streams/s/live.m3u8?st=x";
    source.authorizationQuery = "st=x";
    runOn(scheduler, service->startHls(source));
    void* library = dlopen(QV_BIN_DIR "/libquorvanta_media.so", RTLD_NOW | RTLD_NOLOAD);
    submit = reinterpret_cast<SubmitFn>(dlsym(library, "qv_media_submit_hls_pcm"));
    inputToken = bindings->hlsInputToken(handle());
  }
  ~PlayingEngine() { runOn(scheduler, service->dispose()); }
  int64_t handle() const { return engine->nativeHandle(); }
};

void BM_PollWithTelemetry(benchmark::State& state) {
  PlayingEngine playing;
  std::vector<int16_t> block(2 * 480, 1000);
  for (auto _ : state) {
    // New audio every time, so the telemetry moves and is published.
    playing.submit(static_cast<uint64_t>(playing.inputToken), block.data(), 480);
    playing.engine->poll();
  }
  benchmark::DoNotOptimize(playing.seen);
  state.counters["snapshots"] = static_cast<double>(playing.seen);
}
BENCHMARK(BM_PollWithTelemetry);

void BM_SubmitAlone(benchmark::State& state) {
  PlayingEngine playing;
  std::vector<int16_t> block(2 * 480, 1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        playing.submit(static_cast<uint64_t>(playing.inputToken), block.data(), 480));
  }
}
BENCHMARK(BM_SubmitAlone);

void BM_EightExportedCallsAlone(benchmark::State& state) {
  PlayingEngine playing;
  NativeListeningBindings& native = *playing.bindings;
  const int64_t e = playing.handle();
  std::vector<int16_t> block(2 * 480, 1000);
  for (auto _ : state) {
    playing.submit(static_cast<uint64_t>(playing.inputToken), block.data(), 480);
    benchmark::DoNotOptimize(native.state(e));
    benchmark::DoNotOptimize(native.dvrDurationSamples(e));
    benchmark::DoNotOptimize(native.liveEdgeSample(e));
    benchmark::DoNotOptimize(native.playoutSample(e));
    benchmark::DoNotOptimize(native.outputUnderrunFrames(e));
    benchmark::DoNotOptimize(native.liveOverruns(e));
    benchmark::DoNotOptimize(native.archiveOverruns(e));
    benchmark::DoNotOptimize(native.dvrOutputOverruns(e));
  }
}
BENCHMARK(BM_EightExportedCallsAlone);

}  // namespace

BENCHMARK_MAIN();
