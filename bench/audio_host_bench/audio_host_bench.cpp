// The device host's real-time cost and its start-up:
// - CPU per 480-frame duplex block of the stream callback (fake device,
//   playout of two stereo sources, capture, program output mixed), with
//   the heap allocations per block (expected 0);
// - open to first callback on a PulseAudio null sink, on the libpulse
//   device layer and on the RtAudio one side by side, beside plain RtAudio
//   opening the same stream;
// - CPU of the whole process, as a share of one core, while a muted duplex
//   stream runs on the null devices, for both device layers, and for each
//   device layer alone with a callback that only clears its output (the
//   floor); the same for an unmuted speaker capturing the null source's
//   silence, with the callback's work per such block on the fake device;
// - on libpulse, the time from sound starting to the speaker's monitor
//   hearing it, with the playback resting before and running on silence.

#include <benchmark/benchmark.h>
#include <rtaudio/RtAudio.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/virtual_clock.h"
#include "fake_media/fake_media_control.h"
#include "host/audio_host.h"
#include "host/pulse_backend.h"
#include "host/testing/fake_audio_backend.h"
#include "host/testing/fake_audio_environment.h"
#include "host/testing/pulse_daemon.h"
#include "rt_audio_backend.h"
#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "watchers/pulse_environment.h"

namespace {

using namespace qv::audio;
using namespace std::chrono_literals;
using qv::voice::testing::AllocationCounter;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU ticks and voluntary context switches (wake-ups) of every thread of
// this process, by thread id, with its name.
struct ThreadUse {
  std::string name;
  long ticks = 0;
  long wakeups = 0;
};
std::map<std::string, ThreadUse> threadUse() {
  std::map<std::string, ThreadUse> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ThreadUse use;
    std::ifstream comm(entry.path() / "comm");
    std::getline(comm, use.name);
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    for (int i = 3; i <= 15 && fields >> f; ++i)
      if (i == 14 || i == 15) use.ticks += std::stol(f);
    std::ifstream status(entry.path() / "status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeups = std::stol(l.substr(24));
    out[entry.path().filename()] = use;
  }
  return out;
}

// Under valgrind, the blocks counted with the collection toggled on (every
// run of a benchmark), printed at exit to divide the instruction counts by.
struct CollectedBlocks {
  int64_t count = 0;
  ~CollectedBlocks() {
    if (RUNNING_ON_VALGRIND)
      std::fprintf(stderr, "callgrind collected blocks: %lld\n", static_cast<long long>(count));
  }
} gCollected;

void runCollectedBlock(FakeAudioBackend& b, const std::vector<float>& input) {
  CALLGRIND_TOGGLE_COLLECT;
  b.runBlock(480, input);
  CALLGRIND_TOGGLE_COLLECT;
  ++gCollected.count;
}

void feedStereo(qv::voice::VoiceCore& core, int slot, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f) {
    qv::voice::testing::WhisperRecord r;
    r.sequence = f;
    r.capturePosition = f * 960ull;
    r.codec = 3;
    r.channels = 2;
    r.payload = qv::voice::testing::rawPcmPayload(960, 0.2f, 0.1f, 2);
    const auto batch = qv::voice::testing::whisperBatch({r});
    core.enqueueWhisperFrames(slot, batch.data(), static_cast<int32_t>(batch.size()));
  }
}

void BM_CallbackBlock(benchmark::State& state) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  media.set_output(11, 1);
  qv::base::VirtualClock clock;
  auto backend = std::make_unique<FakeAudioBackend>();
  FakeAudioBackend* b = backend.get();
  const uint32_t mic = b->addDevice({"Mic", 2, 0});
  const uint32_t speaker = b->addDevice({"Speakers", 0, 2});
  b->setDefaults(mic, speaker);
  AudioHost::Parts parts;
  parts.backend = std::move(backend);
  parts.environment = std::make_unique<FakeAudioEnvironment>(clock);
  parts.clock = &clock;
  parts.mediaLibraryPath = QV_FAKE_MEDIA_PATH;
  AudioHost host(std::move(parts));
  std::string error;
  host.setMuted(false);
  if (!host.startCapture(error) || !host.startPlayback(error) ||
      !host.attachProgramOutput(11, state.range(0) ? "s16Mono48k" : "f32Mono48k")) {
    state.SkipWithError(error.c_str());
    return;
  }
  host.setOutputGain(0.8);
  const auto speech = qv::voice::testing::speechLike(2 * 480, 3);
  std::vector<float> input(speech.begin(), speech.end());
  feedStereo(host.core(), 0, 200);
  b->runBlock(480, input);  // first-use work stays out of the figures
  uint64_t allocations = 0;
  double cpu = 0.0;
  int64_t blocks = 0;
  for (auto _ : state) {
    if (blocks % 400 == 0) {
      state.PauseTiming();
      feedStereo(host.core(), 0, 200);
      feedStereo(host.core(), 1, 200);
      state.ResumeTiming();
    }
    const double t0 = threadCpuSeconds();
    AllocationCounter::start();
    b->runBlock(480, input);
    allocations += AllocationCounter::stop();
    cpu += threadCpuSeconds() - t0;
    ++blocks;
  }
  state.counters["cpu_ms/block"] = 1000.0 * cpu / static_cast<double>(blocks);
  state.counters["allocs/block"] =
      AllocationCounter::available() ? static_cast<double>(allocations) / blocks : -1.0;
  host.stopAll(nullptr);
}
BENCHMARK(BM_CallbackBlock)->Arg(0)->Arg(1)->ArgName("s16")->Unit(benchmark::kMicrosecond);

// The callback's own work per 480-frame duplex block on the fake device with
// nothing to play, after warm blocks of the same input (the encoder's frames
// are taken every 64 blocks, outside the figure; during the warm-up too when
// drainWarm). Under callgrind with --collect-atstart=no only the measured
// blocks are counted.
void measureQuietBlocks(benchmark::State& state, bool muted, const std::vector<float>& input,
                        int warmBlocks, bool drainWarm) {
  qv::base::VirtualClock clock;
  auto backend = std::make_unique<FakeAudioBackend>();
  FakeAudioBackend* b = backend.get();
  const uint32_t mic = b->addDevice({"Mic", 2, 0});
  const uint32_t speaker = b->addDevice({"Speakers", 0, 2});
  b->setDefaults(mic, speaker);
  AudioHost::Parts parts;
  parts.backend = std::move(backend);
  parts.environment = std::make_unique<FakeAudioEnvironment>(clock);
  parts.clock = &clock;
  AudioHost host(std::move(parts));
  std::string error;
  if (!muted) host.setMuted(false);
  if (!host.startCapture(error) || !host.startPlayback(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> sink(65536);
  for (int i = 0; i < warmBlocks; ++i) {
    b->runBlock(480, input);
    if (drainWarm && i % 64 == 63)
      host.core().drainV2(sink.data(), static_cast<int32_t>(sink.size()));
  }
  uint64_t allocations = 0;
  double cpu = 0.0;
  int64_t blocks = 0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    AllocationCounter::start();
    runCollectedBlock(*b, input);
    allocations += AllocationCounter::stop();
    cpu += threadCpuSeconds() - t0;
    ++blocks;
    if (blocks % 64 == 0) {
      state.PauseTiming();
      host.core().drainV2(sink.data(), static_cast<int32_t>(sink.size()));
      state.ResumeTiming();
    }
  }
  state.counters["cpu_us/block"] = 1e6 * cpu / static_cast<double>(blocks);
  state.counters["allocs/block"] =
      AllocationCounter::available() ? static_cast<double>(allocations) / blocks : -1.0;
  host.stopAll(nullptr);
}

// A muted call, a speaking microphone; past the output meter's fall and the
// first-use work.
void BM_MutedBlock(benchmark::State& state) {
  const auto speech = qv::voice::testing::speechLike(2 * 480, 3);
  measureQuietBlocks(state, true, std::vector<float>(speech.begin(), speech.end()), 400, false);
}
BENCHMARK(BM_MutedBlock)->Unit(benchmark::kMicrosecond);

// A speaker whom nobody hears talking: unmuted, a silent microphone
// (digital zeros, as a muted or idle source gives); past the output meter's
// fall, the guards' warm-up and the first-use work.
void BM_SilentSpeakerBlock(benchmark::State& state) {
  measureQuietBlocks(state, false, std::vector<float>(2 * 480, 0.0f), 600, true);
}
BENCHMARK(BM_SilentSpeakerBlock)->Unit(benchmark::kMicrosecond);

// One daemon for the PulseAudio benchmarks, stopped when the run ends (a
// daemon left running outlived every run).
testing::PulseDaemon& daemon() {
  static testing::PulseDaemon d;
  static const bool configured = [] {
    if (!d.ok()) return false;
    d.addNullSink("spk", "BenchSpeaker");
    d.addNullSource("mic", "BenchMic");
    d.setDefaultSink("spk");
    d.setDefaultSource("mic");
    return true;
  }();
  (void)configured;
  return d;
}

// Arg 0 of the side-by-side benchmarks: the device layer.
std::unique_ptr<AudioBackend> makeBackend(int64_t which) {
  if (which == 0) return std::make_unique<PulseBackend>();
  return std::make_unique<RtAudioBackend>();
}

// A device layer on PulseAudio, counting the blocks the stream delivers.
class CountingBackend final : public AudioBackend {
 public:
  explicit CountingBackend(int64_t which) : inner_(makeBackend(which)) {}
  std::atomic<uint64_t> blocks{0};

  uint32_t apiNumber() const override { return inner_->apiNumber(); }
  std::string apiName() const override { return inner_->apiName(); }
  std::vector<uint32_t> deviceIds() override { return inner_->deviceIds(); }
  AudioDeviceInfo deviceInfo(uint32_t id) override { return inner_->deviceInfo(id); }
  uint32_t defaultInputDevice() override { return inner_->defaultInputDevice(); }
  uint32_t defaultOutputDevice() override { return inner_->defaultOutputDevice(); }
  void setErrorCallback(StreamErrorCallback fn, void* user) override {
    inner_->setErrorCallback(fn, user);
  }
  void setCaptureQuiet(bool quiet) override { inner_->setCaptureQuiet(quiet); }
  void restPlayback() override { inner_->restPlayback(); }
  void wakePlayback() override { inner_->wakePlayback(); }
  bool playbackResting() const override { return inner_->playbackResting(); }
  bool openStream(const StreamChannels* output, const StreamChannels* input, uint32_t rate,
                  uint32_t* frames, StreamCallback callback, void* user,
                  std::string& error) override {
    callback_ = callback;
    user_ = user;
    return inner_->openStream(output, input, rate, frames, &CountingBackend::block, this, error);
  }
  bool startStream(std::string& error) override { return inner_->startStream(error); }
  bool stopStream(std::string& error) override { return inner_->stopStream(error); }
  void closeStream() override { inner_->closeStream(); }
  bool isStreamOpen() const override { return inner_->isStreamOpen(); }
  bool isStreamRunning() const override { return inner_->isStreamRunning(); }
  uint32_t streamSampleRate() const override { return inner_->streamSampleRate(); }

 private:
  static int block(float* out, const float* in, uint32_t n, bool status, void* user) {
    auto* self = static_cast<CountingBackend*>(user);
    self->blocks.fetch_add(1, std::memory_order_relaxed);
    return self->callback_(out, in, n, status, self->user_);
  }
  std::unique_ptr<AudioBackend> inner_;
  StreamCallback callback_ = nullptr;
  void* user_ = nullptr;
};

void BM_OpenToFirstCallback(benchmark::State& state) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  qv::base::RealClock clock;
  AudioHost::Parts parts;
  auto backend = std::make_unique<CountingBackend>(state.range(1));
  CountingBackend* counting = backend.get();
  parts.backend = std::move(backend);
  parts.environment = std::make_unique<PulseAudioEnvironment>(clock);
  parts.clock = &clock;
  AudioHost host(std::move(parts));
  std::string error;
  double total = 0.0;
  // Arg 0: playback on a stopped host. Arg 1: capture joins running
  // playback, which reopens the stream as duplex.
  const bool reopen = state.range(0) == 1;
  for (auto _ : state) {
    if (reopen) {
      state.PauseTiming();
      host.startPlayback(error);
      state.ResumeTiming();
    }
    // A device layer may run its first blocks inside the start.
    const uint64_t before = counting->blocks.load();
    const auto t0 = std::chrono::steady_clock::now();
    const bool started = reopen ? host.startCapture(error) : host.startPlayback(error);
    if (!started) {
      state.SkipWithError(error.c_str());
      return;
    }
    while (counting->blocks.load() == before) std::this_thread::yield();
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    host.stopAll(nullptr);
    state.ResumeTiming();
  }
  state.counters["first_callback_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenToFirstCallback)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"duplex", "rtaudio"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the moment sound starts (and wakes the playback) to when the
// speaker's monitor hears it, on the libpulse device layer: arg 1 with the
// playback resting before, arg 0 with it running on silence. The monitor's
// own 10 ms fragments are in both figures alike.
void BM_SoundStartToHeard(benchmark::State& state) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  struct Player {
    PulseBackend backend;
    std::atomic<bool> sound{false};
    bool rests = false;
    uint32_t quiet = 0;
    static int block(float* out, const float*, uint32_t n, bool, void* user) {
      auto* p = static_cast<Player*>(user);
      const bool sound = p->sound.load();
      std::fill_n(out, 2 * n, sound ? 0.25f : 0.0f);
      p->quiet = sound ? 0 : p->quiet + 1;
      if (p->rests && p->quiet == AudioHost::kRestAfterBlocks) p->backend.restPlayback();
      return 0;
    }
  } player;
  struct Monitor {
    PulseBackend backend;
    std::atomic<bool> heard{false};
    std::chrono::steady_clock::time_point at;
    static int block(float*, const float* in, uint32_t n, bool, void* user) {
      auto* m = static_cast<Monitor*>(user);
      if (in == nullptr || m->heard.load()) return 0;
      for (uint32_t i = 0; i < 2 * n; ++i)
        if (in[i] != 0.0f) {
          m->at = std::chrono::steady_clock::now();
          m->heard.store(true);
          break;
        }
      return 0;
    }
  } monitor;
  player.rests = state.range(0) == 1;
  uint32_t monitorId = 0;
  for (uint32_t id : monitor.backend.deviceIds())
    if (monitor.backend.deviceInfo(id).name == "Monitor of BenchSpeaker") monitorId = id;
  const StreamChannels out{player.backend.defaultOutputDevice(), 2, 0};
  const StreamChannels in{monitorId, 2, 0};
  uint32_t frames = AudioHost::kRequestedFrames;
  std::string error;
  if (monitorId == 0 ||
      !monitor.backend.openStream(nullptr, &in, 48000, &frames, &Monitor::block, &monitor, error) ||
      !monitor.backend.startStream(error) ||
      !player.backend.openStream(&out, nullptr, 48000, &frames, &Player::block, &player, error) ||
      !player.backend.startStream(error)) {
    state.SkipWithError(monitorId == 0 ? "no monitor source" : error.c_str());
    return;
  }
  auto waitFor = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return done();
  };
  double total = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // Silence through the monitor, and the player at rest or running on it.
    std::this_thread::sleep_for(300ms);
    if (player.rests && !waitFor([&] { return player.backend.playbackResting(); })) {
      state.SkipWithError("the playback never rested");
      break;
    }
    monitor.heard.store(false);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    player.sound.store(true);
    player.backend.wakePlayback();
    if (!waitFor([&] { return monitor.heard.load(); })) {
      state.SkipWithError("the sound was never heard");
      break;
    }
    total += std::chrono::duration<double, std::milli>(monitor.at - t0).count();
    state.PauseTiming();
    player.sound.store(false);
    state.ResumeTiming();
  }
  state.counters["heard_ms"] = total / static_cast<double>(state.iterations());
  // Running, the sound queues behind the pacer's lead of silence.
  state.counters["lead_ms"] = player.backend.playbackLeadFrames() / 48.0;
  player.backend.stopStream(error);
  player.backend.closeStream();
  monitor.backend.stopStream(error);
  monitor.backend.closeStream();
}
BENCHMARK(BM_SoundStartToHeard)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("resting")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Plain RtAudio opening and starting a duplex stream on the defaults, as
// the floor of the host's figures; false with the error on failure.
bool startRtDuplex(RtAudio& rt, RtAudioCallback callback, std::string& error) {
  const unsigned count = rt.getDeviceCount();
  unsigned in = 0, out = 0;
  for (unsigned i = 0; i < count; ++i) {
    const auto d = rt.getDeviceInfo(i);
    if (d.isDefaultInput) in = i;
    if (d.isDefaultOutput) out = i;
  }
  RtAudio::StreamParameters o{out, 2, 0}, i{in, 2, 0};
  unsigned frames = 480;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_MINIMIZE_LATENCY;
  try {
    rt.openStream(&o, &i, RTAUDIO_FLOAT32, 48000, &frames, callback, nullptr, &options);
    rt.startStream();
  } catch (const RtAudioError& e) {
    error = e.what();
    return false;
  }
  return true;
}

// The floor: RtAudio alone opening and starting the same duplex stream.
void BM_RtAudioOpenToFirstCallback(benchmark::State& state) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  RtAudio rt(RtAudio::LINUX_PULSE);
  rt.showWarnings(false);
  static std::atomic<int> calls{0};
  auto cb = [](void*, void*, unsigned, double, RtAudioStreamStatus, void*) -> int {
    calls.fetch_add(1);
    return 0;
  };
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    calls.store(0);
    std::string error;
    if (!startRtDuplex(rt, cb, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    while (calls.load() == 0) std::this_thread::yield();
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    rt.stopStream();
    rt.closeStream();
    state.ResumeTiming();
  }
  state.counters["first_callback_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RtAudioOpenToFirstCallback)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Process CPU as a share of one core over 10 s of the running stream,
// after settle (500 ms unless given), with the share and the wake-ups of
// every thread on stderr.
void measureProcessCpu(benchmark::State& state,
                       std::chrono::milliseconds settle = std::chrono::milliseconds(500)) {
  std::this_thread::sleep_for(settle);
  double share = 0.0;
  double wakeups = 0.0;
  for (auto _ : state) {
    const auto before = threadUse();
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share += 100.0 * (processCpuSeconds() - cpu0) / wall;
    // Where it went, per thread (ticks are 1/100 s).
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [tid, after] : threadUse()) {
      const auto it = before.find(tid);
      const ThreadUse was = it == before.end() ? ThreadUse{} : it->second;
      const long ticks = after.ticks - was.ticks;
      const double woke = static_cast<double>(after.wakeups - was.wakeups) / wall;
      wakeups += woke;
      if (ticks > 0 || woke >= 1.0)
        std::fprintf(stderr, "  thread %s %-16s %5.2f %% %6.1f wake-ups/s\n", tid.c_str(),
                     after.name.c_str(), 100.0 * ticks / hz / wall, woke);
    }
  }
  state.counters["core_%"] = share / static_cast<double>(state.iterations());
  state.counters["wakeups/s"] = wakeups / static_cast<double>(state.iterations());
}

// The host's duplex stream on the null devices, muted (nothing else runs)
// or as a speaker whom nobody hears (unmuted, the null source's silence
// captured and sent, its encoded frames taken as the call's sender takes
// them, counted once the voice processing has settled on the silence: it
// rests after about 5 s of it from the start).
void measureHostProcessCpu(benchmark::State& state, int64_t which, bool speaker) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  qv::base::RealClock clock;
  AudioHost::Parts parts;
  parts.backend = makeBackend(which);
  parts.environment = std::make_unique<PulseAudioEnvironment>(clock);
  parts.clock = &clock;
  AudioHost host(std::move(parts));
  std::string error;
  if (speaker) host.setMuted(false);
  if (!host.startCapture(error) || !host.startPlayback(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (!speaker) {
    measureProcessCpu(state);
    host.stopAll(nullptr);
    return;
  }
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    std::vector<uint8_t> sink(65536);
    while (draining.load()) {
      host.core().drainV2(sink.data(), static_cast<int32_t>(sink.size()));
      std::this_thread::sleep_for(20ms);
    }
  });
  measureProcessCpu(state, 8s);
  draining.store(false);
  drain.join();
  host.stopAll(nullptr);
}

void BM_MutedDuplexProcessCpu(benchmark::State& state) {
  measureHostProcessCpu(state, state.range(0), false);
}
BENCHMARK(BM_MutedDuplexProcessCpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rtaudio")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_SilentSpeakerProcessCpu(benchmark::State& state) {
  measureHostProcessCpu(state, 0, true);
}
BENCHMARK(BM_SilentSpeakerProcessCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor of each device layer: the same duplex stream on the defaults
// with a callback that only clears its output.
void BM_BackendDuplexProcessCpu(benchmark::State& state) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  auto backend = makeBackend(state.range(0));
  const StreamChannels out{backend->defaultOutputDevice(), 2, 0};
  const StreamChannels in{backend->defaultInputDevice(), 2, 0};
  uint32_t frames = AudioHost::kRequestedFrames;
  std::string error;
  auto clear = [](float* output, const float*, uint32_t n, bool, void*) -> int {
    if (output) std::fill_n(output, 2 * n, 0.0f);
    return 0;
  };
  if (!backend->openStream(&out, &in, AudioHost::kRequestedRate, &frames, clear, nullptr, error) ||
      !backend->startStream(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  measureProcessCpu(state);
  backend->stopStream(error);
  backend->closeStream();
}
BENCHMARK(BM_BackendDuplexProcessCpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rtaudio")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The floor: RtAudio alone running the same duplex stream with a callback
// that only clears its output.
void BM_RtAudioDuplexProcessCpu(benchmark::State& state) {
  if (!daemon().ok()) {
    state.SkipWithError(daemon().reason().c_str());
    return;
  }
  RtAudio rt(RtAudio::LINUX_PULSE);
  rt.showWarnings(false);
  auto cb = [](void* output, void*, unsigned n, double, RtAudioStreamStatus, void*) -> int {
    std::fill_n(static_cast<float*>(output), 2 * n, 0.0f);
    return 0;
  };
  std::string error;
  if (!startRtDuplex(rt, cb, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  measureProcessCpu(state);
  rt.stopStream();
  rt.closeStream();
}
BENCHMARK(BM_RtAudioDuplexProcessCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
