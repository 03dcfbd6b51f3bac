// Targets: callDiag under 5 us with no file I/O on the caller (the batch is
// written by the flush timer, outside the measured calls); a full send-ring
// drain into the 65,536-byte buffer plus the walk under 50 us, with no heap
// allocation on the caller's thread.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/encoded_frame_reader.h"
#include "audio/native_library.h"
#include "base/virtual_scheduler.h"
#include "room_media/core/call_diag_log.h"
#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"

namespace {

using qv::voice::testing::AllocationCounter;

void reportAllocations(benchmark::State& state, uint64_t allocations, const char* per) {
  if (!AllocationCounter::available()) {
    state.counters[per] = -1;  // not measurable in sanitizer builds
    return;
  }
  state.counters[per] = benchmark::Counter(static_cast<double>(allocations) /
                                           static_cast<double>(state.iterations()));
}

// One line with key=value details, file mirroring on. Every 4,096 lines the
// pending batch is flushed with the timing paused, as the 1 s timer would.
void CallDiagLine(benchmark::State& state) {
  char dir[] = "/tmp/qv-diag-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("XDG_STATE_HOME", dir, 1);
  auto scheduler = std::make_shared<qv::base::VirtualScheduler>();
  qv::room_media::CallDiagLog log(scheduler->clock());
  log.enableFile(scheduler);
  const std::string details = qv::room_media::diagFields(
      {{"peer", "p-4f2a"}, {"kbps", "96"}, {"loss", "5"}, {"reason", "link"}});
  for (int i = 0; i < 2000; ++i) log.add("audio.decision", details);  // every slot warm
  uint64_t allocations = 0;
  int64_t n = 0;
  for (auto _ : state) {
    AllocationCounter::start();
    log.add("audio.decision", details);
    allocations += AllocationCounter::stop();
    if (++n % 4096 == 0) {
      state.PauseTiming();
      scheduler->advance(qv::room_media::CallDiagLog::kFlushDelay);
      state.ResumeTiming();
    }
  }
  reportAllocations(state, allocations, "allocs/line");
  std::filesystem::remove_all(dir);
}

template <typename Fn>
Fn* exportOf(void* lib, const char* name) {
  return reinterpret_cast<Fn*>(dlsym(lib, name));
}

// The in-process host of the built plug-in fills the send ring with 64
// encoded 20 ms frames of speech; the measured part is one drain and the
// walk over its records, as the call audio port does every 5 ms.
void DrainAndWalk(benchmark::State& state) {
  void* lib = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    state.SkipWithError("the audio plug-in did not load");
    return;
  }
  exportOf<int32_t()>(lib, "quorvanta_audio_host_ensure_core")();
  if (exportOf<int32_t()>(lib, "quorvanta_audio_host_start")() != 1) {
    state.SkipWithError("no in-process voice core");
    return;
  }
  exportOf<int32_t(int32_t)>(lib, "quorvanta_audio_host_set_muted")(0);
  auto capture = exportOf<int32_t(const int16_t*, uint32_t)>(lib, "quorvanta_audio_capture_pcm");
  const auto speech = qv::voice::testing::speechLike(960 * 250, 3);
  std::vector<int16_t> pcm(speech.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(speech[i] * 20000);

  auto core = qv::audio::tryCreateAudioCoreV2(qv::audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  auto buffer = std::make_unique<qv::audio::EncodedDrainBuffer>();
  qv::audio::EncodedFrameReader reader;
  size_t frame = 0;
  auto fill = [&] {
    (void)core->readEncodedFramesV2(*buffer);  // start from an empty ring
    for (int batch = 0; batch < 4; ++batch) {
      for (int f = 0; f < 16; ++f, ++frame) capture(pcm.data() + (frame % 250) * 960, 960);
      usleep(20000);  // the encoder thread catches up
    }
    usleep(20000);
  };
  uint64_t allocations = 0;
  uint64_t bytes = 0;
  uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    state.ResumeTiming();
    AllocationCounter::start();
    const auto n = core->readEncodedFramesV2(*buffer);
    if (n && *n > 0) {
      reader.start(*buffer, static_cast<size_t>(*n));
      while (reader.moveNext()) {
        benchmark::DoNotOptimize(reader.payloadLength);
        ++records;
      }
      bytes += static_cast<uint64_t>(*n);
    }
    allocations += AllocationCounter::stop();
  }
  exportOf<int32_t()>(lib, "quorvanta_audio_host_stop")();
  reportAllocations(state, allocations, "allocs/drain");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["records/drain"] = benchmark::Counter(static_cast<double>(records) / iterations);
  state.counters["bytes/drain"] = benchmark::Counter(static_cast<double>(bytes) / iterations);
}

}  // namespace

BENCHMARK(CallDiagLine);
BENCHMARK(DrainAndWalk)->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
