// CPU per 20 ms frame of the voice DSP with every stage on, as a share of
// real time, beside SpeexDSP's preprocessor (denoise + AGC) on the same frames.

#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "voice_core/voice_dsp_manager.h"

namespace {

constexpr int kFrame = 960;
constexpr double kFrameSeconds = 0.020;

// Bursts of a 180 Hz tone, 100 ms on and 100 ms off, over constant noise. Samples 0 to 4799 carry
// the tone, 4800 to 9599 only noise. Noise stays within 300 and the tone within 6000, so the sum
// fits 16 bits. The fixed seed gives every run the same signal.
std::vector<int16_t> speechLike(int frames) {
  std::vector<int16_t> x(frames);
  unsigned s = 12345;
  for (int i = 0; i < frames; ++i) {
    s = s * 1664525u + 1013904223u;
    const double noise = ((s >> 8) / double(1 << 24) - 0.5) * 600.0;
    const double voice =
        ((i / 4800) % 2) ? 0.0 : 6000.0 * std::sin(2.0 * M_PI * 180.0 * i / 48000.0);
    x[i] = static_cast<int16_t>(noise + voice);
  }
  return x;
}

qv::voice::VoiceDspSettings everyStageOn() {
  using namespace qv::voice;
  VoiceDspSettings s = voiceDspStartupSettings();
  s.values[kEqOn] = 1;
  s.values[kEqGainDb] = 2;
  s.values[kDenoiseOn] = 1;
  s.values[kDenoiseMix] = 1;
  s.values[kDenoiseDepthDb] = 12;
  s.values[kGateMode] = 2;
  s.values[kDeessMode] = 1;
  s.values[kClarityAmount] = 50;
  // The bound is inclusive, so this fills 129 bins with one flat noise level.
  for (int k = 0; k <= 128; ++k) s.noise[k] = 1e-8f;
  return s;
}

void BM_VoiceDspFrameAllStages(benchmark::State& state) {
  qv::voice::RoomToneStore store;
  auto dsp = std::make_unique<qv::voice::VoiceDspManager>(store);
  const qv::voice::VoiceDspSettings s = everyStageOn();
  dsp->setProfile(1, s.values, qv::voice::kVoiceDspValueCount, s.noise,
                  qv::voice::kVoiceDspNoiseBins, s.loudBaselineThreshold, s.loudBaselineRatio);
  dsp->prepare(48000);
  const std::vector<int16_t> source = speechLike(48000 * 4);
  std::vector<int16_t> frame(kFrame);
  std::size_t pos = 0;
  for (auto _ : state) {
    // Processing overwrites the frame in place, so each iteration needs a fresh copy; otherwise
    // the stages would be fed their own output.
    std::copy(source.begin() + pos, source.begin() + pos + kFrame, frame.begin());
    dsp->processS16(frame.data(), kFrame);
    benchmark::DoNotOptimize(frame.data());
    // The modulus is 192000 - 960 = 191040, or 199 frames, so a full frame always remains after
    // pos. The source's last frame is never played.
    pos = (pos + kFrame) % (source.size() - kFrame);
  }
  // Inverting the rate gives seconds spent per second of audio: 100 µs per frame is 0.0001 / 0.020
  // = 0.005, half a percent of real time.
  state.counters["realtime_share"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceDspFrameAllStages);

void BM_SpeexPreprocessFrame(benchmark::State& state) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, 48000);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
  const std::vector<int16_t> source = speechLike(48000 * 4);
  std::vector<int16_t> frame(kFrame);
  std::size_t pos = 0;
  for (auto _ : state) {
    // The same signal, copy and wrap as in the benchmark above, so the two shares can be compared
    // directly.
    std::copy(source.begin() + pos, source.begin() + pos + kFrame, frame.begin());
    speex_preprocess_run(st, frame.data());
    benchmark::DoNotOptimize(frame.data());
    pos = (pos + kFrame) % (source.size() - kFrame);
  }
  speex_preprocess_state_destroy(st);
  state.counters["realtime_share"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpeexPreprocessFrame);

// Calibration fit time against the number of replay threads (48 kHz takes).
void BM_CalibrationFit(benchmark::State& state) {
  using qv::voice::Calibration;
  qv::voice::RoomToneStore store;
  Calibration cal(store, [](qv::voice::VoiceDspSettings& r, float& n) {
    r = qv::voice::voiceDspStartupSettings();
    n = 0.0f;
  });
  cal.setReplayThreads(static_cast<unsigned>(state.range(0)));
  const std::vector<int16_t> speech = speechLike(48000 * 8);
  std::vector<float> take(speech.size());
  for (std::size_t i = 0; i < take.size(); ++i) take[i] = speech[i] / 32768.0f;
  for (auto _ : state) {
    // Every iteration captures all takes again, so the reported time covers scaling and capture as
    // well as the fit.
    for (uint32_t t = 0; t < Calibration::kTakes; ++t) {
      if (!cal.beginTake(t, true)) state.SkipWithError("take refused");
      // The source peaks near 6300 / 32768 = 0.19, so take 0 peaks near 0.004, takes 2 and 4 near
      // 0.019, and the others keep the full level.
      const float gain = t == 0 ? 0.02f : (t == 2 || t == 4 ? 0.1f : 1.0f);
      std::vector<float> scaled(take.size());
      for (std::size_t i = 0; i < take.size(); ++i) scaled[i] = take[i] * gain;
      cal.captureTake(scaled.data(), static_cast<uint32_t>(scaled.size()), 48000);
    }
    if (!cal.startFit(48000)) state.SkipWithError("fit refused");
    // The fit runs on a worker, so its status is checked only after this wait.
    cal.waitForWorker();
    if (cal.status() != Calibration::kReady) state.SkipWithError("fit failed");
  }
}
// Wall time is needed here: the calling thread mostly waits, and its own CPU time would hide the
// effect of more replay threads.
BENCHMARK(BM_CalibrationFit)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
