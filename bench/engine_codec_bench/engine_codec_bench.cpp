// Encode and decode cost of typical channel traffic: a small settings map
// (the common call) and a large float list (meter and visualizer data).
#include <benchmark/benchmark.h>

#include "engine/standard_codec.h"

using namespace qv::engine;

namespace {

// Builds two payloads and times the standard codecs on them: a map of 17 entries with mixed value
// types, and one typed list of floats. The decode benchmarks encode their input once before the
// loop, so only decoding is timed, while the method call benchmark times both directions together.
EncodableValue settingsMap() {
  EncodableMap m;
  for (int i = 0; i < 16; ++i) {
    // Odd keys hold integers and even keys strings: key3 is 3000, key4 is "value 4".
    m[EncodableValue("key" + std::to_string(i))] =
        i % 2 ? EncodableValue(i * 1000) : EncodableValue("value " + std::to_string(i));
  }
  m[EncodableValue("levels")] = EncodableList{0.1, 0.2, 0.3};
  return m;
}

EncodableValue floatList() {
  // 4096 floats of 4 bytes make 16,384 bytes of data, held as a typed vector and not as separately
  // tagged values.
  return std::vector<float>(4096, 0.25f);
}

void BM_EncodeSettings(benchmark::State& state) {
  const EncodableValue v = settingsMap();
  for (auto _ : state) benchmark::DoNotOptimize(StandardMessageCodec::encode(v));
}

void BM_DecodeSettings(benchmark::State& state) {
  const auto bytes = StandardMessageCodec::encode(settingsMap());
  for (auto _ : state) benchmark::DoNotOptimize(StandardMessageCodec::decode(bytes));
  // Throughput counts encoded bytes, so it includes the codec's own framing.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_EncodeFloatList(benchmark::State& state) {
  const EncodableValue v = floatList();
  for (auto _ : state) benchmark::DoNotOptimize(StandardMessageCodec::encode(v));
}

void BM_DecodeFloatList(benchmark::State& state) {
  const auto bytes = StandardMessageCodec::encode(floatList());
  for (auto _ : state) benchmark::DoNotOptimize(StandardMessageCodec::decode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_MethodCallRoundTrip(benchmark::State& state) {
  const MethodCall call{"setParams", settingsMap()};
  for (auto _ : state) {
    // The encoded buffer is made afresh each pass, so its allocation is part of the measured cost.
    auto bytes = StandardMethodCodec::encodeMethodCall(call);
    benchmark::DoNotOptimize(StandardMethodCodec::decodeMethodCall(bytes));
  }
}

}  // namespace

BENCHMARK(BM_EncodeSettings);
BENCHMARK(BM_DecodeSettings);
BENCHMARK(BM_EncodeFloatList);
BENCHMARK(BM_DecodeFloatList);
BENCHMARK(BM_MethodCallRoundTrip);
BENCHMARK_MAIN();
