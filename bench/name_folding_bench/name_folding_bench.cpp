// isReservedPerformerName against a list of 1,000 reserved names of up to 80
// bytes. Target: under 2 ms per check. No peer library does this folding, so
// there is no side-by-side figure.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "text/name_folding.h"

namespace {

// Names of up to 80 bytes: mostly plain letters with separators, some with
// accents, full-width, circled and mathematical letters.
std::vector<std::string> reservedNames() {
  static const std::vector<std::string> pieces = {
      "Stage", "Anchor", "Nova", "Lumen",    "Aria",  "Kestrel", " ",     ".",
      "_",     "Élan",   "Zoë",  "ｓｔａｒ", "ⓜⓞⓞⓝ",  "𝐕𝐞𝐠𝐚",    "Ren",   "0",
      "DJ",    "1",      "Mira", "Séverine", "Orion", "-",       "Quill", "Åsa"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> names;
  names.reserve(1000);
  while (names.size() < 1000) {
    std::string name;
    for (;;) {
      const std::string& piece = pieces[pick(rng)];
      if (name.size() + piece.size() > 80) break;
      name += piece;
      if (name.size() > 20 && pick(rng) < 3) break;
    }
    names.push_back(name);
  }
  return names;
}

void BM_ReservedPerformerName(benchmark::State& state, std::string name) {
  const auto reserved = reservedNames();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::app::isReservedPerformerName(name, reserved));
  }
  state.counters["names"] = static_cast<double>(reserved.size());
}

// A name that matches none: every reserved name is tried.
BENCHMARK_CAPTURE(BM_ReservedPerformerName, innocent_ascii, std::string("Friendly Listener 42"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReservedPerformerName, decorated_80_bytes,
                  std::string("Ｓｔａｇｅ.Ａｎｃｈ0ｒ ⓝⓞⓥⓐ ṡṫȧġė ḁṉċḥọṙ!!"))
    ->Unit(benchmark::kMicrosecond);

void BM_ReservedBrandName(benchmark::State& state) {
  const std::string name = "the ｑｕｏｒｖａｎｔ_fan club of 𝐧𝐨𝐯𝐚 and friends!!";
  for (auto _ : state) benchmark::DoNotOptimize(qv::app::isReservedBrandName(name));
}
BENCHMARK(BM_ReservedBrandName)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
