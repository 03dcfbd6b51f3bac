// Share of real time spent on the playout render of nine active sources per
// 10 ms device block, and on the echo canceller per 20 ms frame at its
// 300 ms filter length, beside SpeexDSP's canceller alone on the same frames
// (the floor). Heap allocations per block are reported too (expected 0).

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/echo_canceller.h"
#include "voice_core/howl_suppressor.h"
#include "voice_core/send_protection.h"
#include "voice_core/voice_core.h"

namespace {

using qv::voice::RoomToneStore;
using qv::voice::VoiceCore;
using qv::voice::testing::AllocationCounter;
using qv::voice::testing::WhisperRecord;

constexpr int kSlots = 9;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time as a percentage of the audio time processed.
void realTimeShare(benchmark::State& state, double secondsPerIteration, double cpuSeconds) {
  state.counters["rt_%"] =
      100.0 * cpuSeconds / (static_cast<double>(state.iterations()) * secondsPerIteration);
}

void reportAllocations(benchmark::State& state, uint64_t allocations) {
  state.counters["allocs/block"] =
      AllocationCounter::available()
          ? static_cast<double>(allocations) / static_cast<double>(state.iterations())
          : -1.0;
}

// Raw PCM speech frames for one slot.
std::vector<std::vector<uint8_t>> slotFrames(int slot, uint32_t frames) {
  const auto speech = qv::voice::testing::speechLike(960 * frames, static_cast<uint32_t>(slot + 1));
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t f = 0; f < frames; ++f) {
    WhisperRecord r;
    r.sequence = f;
    r.capturePosition = f * 960ull;
    r.codec = 3;
    r.payload.resize(960 * 4);
    const float gain = 0.3f;
    for (int i = 0; i < 960; ++i) {
      const float v = speech[f * 960 + i] * gain;
      std::memcpy(r.payload.data() + 4 * i, &v, 4);
    }
    out.push_back(qv::voice::testing::whisperBatch({r}));
  }
  return out;
}

// Nine sources (eight peers and the auxiliary slot) mixed for a device of the
// given rate, stereo output, with the echo guard, drive listeners and the room
// tone fill switched on by the second argument.
void RenderNineSlots(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool everything = state.range(1) != 0;
  auto tones = std::make_unique<RoomToneStore>();
  auto core = std::make_unique<VoiceCore>();
  core->setRoomToneStore(tones.get());
  core->playoutRunning.store(true);
  core->playoutResampler(0).configure(48000, rate);
  core->playoutResampler(1).configure(48000, rate);
  if (everything) {
    const uint32_t b = tones->claimFree();
    const auto tone = qv::voice::testing::speechLike(4 * 16000, 9);
    for (uint32_t i = 0; i < 64000; ++i) tones->buffer(b)[i] = tone[i] * 0.01f;
    tones->publish(b, 64000, 16000);
    core->setAecMode(1);
    for (int s = 0; s < kSlots; ++s) core->setDriveListener(s, true);
  }
  constexpr uint32_t kFrames = 100;
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  for (int s = 0; s < kSlots; ++s) frames.push_back(slotFrames(s, kFrames));
  uint32_t next = 0;
  auto feed = [&](uint32_t count) {
    for (uint32_t k = 0; k < count; ++k, ++next) {
      for (int s = 0; s < kSlots; ++s) {
        // Sequence numbers keep rising across loops of the signal.
        auto batch = frames[s][next % kFrames];
        for (int i = 0; i < 8; ++i) batch[4 + i] = static_cast<uint8_t>(next >> (8 * (7 - i)));
        core->enqueueWhisperFrames(s, batch.data(), static_cast<int32_t>(batch.size()));
      }
    }
  };
  const uint32_t block = static_cast<uint32_t>(rate / 100);
  std::vector<float> out(2 * block);
  feed(6);
  for (int i = 0; i < 20; ++i) {
    core->renderStereoF32(out.data(), block);
    if (i % 2 == 1) feed(1);
  }
  uint64_t allocations = 0;
  int64_t n = 0;
  double feedCpu = 0.0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) {
    if (++n % 10 == 0) {
      state.PauseTiming();
      const double f0 = threadCpuSeconds();
      feed(5);
      feedCpu += threadCpuSeconds() - f0;
      state.ResumeTiming();
    }
    AllocationCounter::start();
    core->renderStereoF32(out.data(), block);
    allocations += AllocationCounter::stop();
    benchmark::DoNotOptimize(out.data());
  }
  realTimeShare(state, 0.010, threadCpuSeconds() - cpu0 - feedCpu);
  reportAllocations(state, allocations);
}
BENCHMARK(RenderNineSlots)
    ->ArgNames({"rate", "guard_drive_tone"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({44100, 1});

// Far-end speech and its echo in a small room.
struct EchoSignals {
  std::vector<int16_t> far;
  std::vector<int16_t> mic;
  static const EchoSignals& get() {
    static const EchoSignals s = [] {
      EchoSignals e;
      const auto speech = qv::voice::testing::speechLike(48000 * 5, 1);
      e.far.resize(speech.size());
      for (size_t i = 0; i < speech.size(); ++i) {
        e.far[i] = static_cast<int16_t>(std::lrint(speech[i] * 12000.0f));
      }
      e.mic.assign(e.far.size(), 0);
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (size_t d = 480; d < 7200; d += 180) {
        const double g =
            (d == 480 ? 0.5 : 0.25 * u(rng)) * std::exp(-static_cast<double>(d) / 2400.0);
        for (size_t i = d; i < e.far.size(); ++i) {
          e.mic[i] =
              static_cast<int16_t>(std::clamp(e.mic[i] + g * e.far[i - d], -32768.0, 32767.0));
        }
      }
      return e;
    }();
    return s;
  }
};

// Our canceller (alignment, engagement decision and crossfade) per 20 ms frame.
void EchoCancellerFrame(benchmark::State& state) {
  const EchoSignals& sig = EchoSignals::get();
  auto aec = std::make_unique<qv::voice::EchoCanceller>();
  aec->setMode(2);
  std::vector<int16_t> frame(960);
  size_t pos = 0;
  uint64_t allocations = 0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) {
    AllocationCounter::start();
    aec->appendFarEnd(sig.far.data() + pos, 960);
    std::copy(sig.mic.begin() + pos, sig.mic.begin() + pos + 960, frame.begin());
    aec->processFrame(frame.data());
    allocations += AllocationCounter::stop();
    benchmark::DoNotOptimize(frame.data());
    pos = pos + 1920 <= sig.far.size() ? pos + 960 : 0;
  }
  realTimeShare(state, 0.020, threadCpuSeconds() - cpu0);
  reportAllocations(state, allocations);
}
BENCHMARK(EchoCancellerFrame);

// SpeexDSP's canceller alone, same frame size, filter length and frames.
void SpeexEchoFloor(benchmark::State& state) {
  const EchoSignals& sig = EchoSignals::get();
  SpeexEchoState* st = speex_echo_state_init(240, 14400);
  spx_int32_t rate = 48000;
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<int16_t> out(960);
  size_t pos = 0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) {
    for (size_t p = 0; p < 960; p += 240) {
      speex_echo_cancellation(st, sig.mic.data() + pos + p, sig.far.data() + pos + p,
                              out.data() + p);
    }
    benchmark::DoNotOptimize(out.data());
    pos = pos + 1920 <= sig.far.size() ? pos + 960 : 0;
  }
  speex_echo_state_destroy(st);
  realTimeShare(state, 0.020, threadCpuSeconds() - cpu0);
}
BENCHMARK(SpeexEchoFloor);

// The send side's protection after the canceller: self-echo detection, howl
// suppression, send gate and the outgoing duck, per 20 ms frame.
void SendProtectionFrame(benchmark::State& state) {
  const EchoSignals& sig = EchoSignals::get();
  auto self = std::make_unique<qv::voice::SelfEchoDetector>();
  auto howl = std::make_unique<qv::voice::HowlSuppressor>();
  auto gate = std::make_unique<qv::voice::SendGate>();
  std::vector<int16_t> frame(960);
  size_t pos = 0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) {
    std::copy(sig.mic.begin() + pos, sig.mic.begin() + pos + 960, frame.begin());
    self->feedMicrophone(frame.data(), 960);
    howl->process(frame.data(), 960);
    gate->process(frame.data(), 960, -40.0f);
    self->shapeOutgoing(frame.data(), 960);
    benchmark::DoNotOptimize(frame.data());
    pos = pos + 1920 <= sig.far.size() ? pos + 960 : 0;
  }
  realTimeShare(state, 0.020, threadCpuSeconds() - cpu0);
}
BENCHMARK(SendProtectionFrame);

}  // namespace

BENCHMARK_MAIN();
