// Capture-to-render latency of the voice path (capture, send pipeline with
// the voice DSP, Opus encoder, send ring, drain, whisper receive slot,
// playout buffer, render) in each jitter mode of the call tuning, over a
// clean and a jittery simulated network. Beside it, the floor that libopus
// alone sets with the same 20 ms frames: one frame to gather plus the
// encoder's look-ahead.
//
// Each run simulates 32 s of 60 ms tone bursts every 800 ms on a virtual
// clock; the latency of every burst is the distance between its onset at
// the microphone and at the output. Counters: p50_ms, p95_ms, bursts.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/voice_loopback.h"
#include "tests/voice_test_signals.h"

namespace {

using qv::voice::testing::VoiceLoopback;

constexpr uint32_t kBursts = 40;
constexpr size_t kPeriod = 38400;  // 800 ms, above the largest latency
constexpr float kThreshold = 0.05f;
constexpr size_t kQuiet = 4800;

struct Mode {
  const char* name;
  float targetMs;
  float maxMs;
  bool strict;
};
// The jitter modes; the roomy start of "auto" uses the same numbers.
constexpr Mode kModes[] = {
    {"auto", 110.0f, 250.0f, false},    {"autoRoomy", 110.0f, 250.0f, false},
    {"fixed80", 80.0f, 230.0f, true},   {"fixed150", 150.0f, 300.0f, true},
    {"fixed250", 250.0f, 400.0f, true}, {"fixed400", 400.0f, 550.0f, true},
};

std::vector<float> bursts() {
  std::vector<float> x(kBursts * kPeriod, 0.0f);
  const std::vector<float> tone = qv::voice::testing::sine(1000.0, 2880, 48000, 0.3f);
  for (uint32_t b = 0; b < kBursts; ++b)
    std::copy(tone.begin(), tone.end(), x.begin() + b * kPeriod);
  return x;
}

// Latency of every burst that came out (ms), the first two skipped while the
// playout buffer settles.
std::vector<double> burstLatencies(const std::vector<float>& in, const std::vector<float>& out) {
  const auto inOn = qv::voice::testing::burstOnsets(in, kThreshold, kQuiet);
  const auto outOn = qv::voice::testing::burstOnsets(out, kThreshold, kQuiet);
  std::vector<double> ms;
  size_t j = 0;
  for (size_t k = 2; k < inOn.size(); ++k) {
    while (j < outOn.size() && outOn[j] < inOn[k]) ++j;
    if (j < outOn.size() && outOn[j] < inOn[k] + kPeriod) ms.push_back((outOn[j] - inOn[k]) / 48.0);
  }
  return ms;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["bursts"] = static_cast<double>(ms.size());
}

// range(0): jitter mode index; range(1): network jitter in ms (uniform 0..n).
void Loopback(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  state.SetLabel(mode.name);
  const std::vector<float> input = bursts();
  std::vector<double> all;
  uint32_t seed = 1;
  for (auto _ : state) {
    VoiceLoopback::Options o;
    o.configureBuffer = true;
    o.targetMs = mode.targetMs;
    o.maxMs = mode.maxMs;
    o.strict = mode.strict;
    o.networkJitterMs = static_cast<double>(state.range(1));
    o.seed = seed++;
    VoiceLoopback loop(o);
    if (!loop.ready()) {
      state.SkipWithError("the voice core could not start");
      return;
    }
    const std::vector<float> output = loop.run(input);
    const std::vector<double> ms = burstLatencies(input, output);
    all.insert(all.end(), ms.begin(), ms.end());
  }
  report(state, all);
}

// libopus alone, frame by frame with nothing between encoder and decoder.
void OpusFloor(benchmark::State& state) {
  const std::vector<float> input = bursts();
  std::vector<double> all;
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &error);
  if (enc == nullptr || dec == nullptr) {
    state.SkipWithError("libopus could not start");
    return;
  }
  for (auto _ : state) {
    opus_encoder_ctl(enc, OPUS_RESET_STATE);
    opus_decoder_ctl(dec, OPUS_RESET_STATE);
    std::vector<float> output(input.size(), 0.0f);
    unsigned char packet[1500];
    // A frame leaves the decoder while the next one is gathered.
    for (size_t f = 0; f + 2 * 960 <= input.size(); f += 960) {
      const opus_int32 n = opus_encode_float(enc, input.data() + f, 960, packet, sizeof packet);
      if (n > 0 && opus_decode_float(dec, packet, n, output.data() + f + 960, 960, 0) != 960) {
        state.SkipWithError("libopus failed to decode");
        break;
      }
    }
    const std::vector<double> ms = burstLatencies(input, output);
    all.insert(all.end(), ms.begin(), ms.end());
  }
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  report(state, all);
}

void modes(benchmark::internal::Benchmark* b) {
  for (int m = 0; m < static_cast<int>(std::size(kModes)); ++m) {
    for (int jitter : {0, 40}) b->Args({m, jitter});
  }
}

}  // namespace

BENCHMARK(Loopback)
    ->Apply(modes)
    ->ArgNames({"mode", "jitter_ms"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OpusFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
