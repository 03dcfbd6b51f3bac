// The effect decisions file over arbitrary text: parsing never throws,
// every entry keeps its stars within 0..5, and each entry written back
// reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "game_fx/fx_decisions.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_fx_decisions: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qv::fx::FxDecisions decisions = qv::fx::FxDecisions::parse(text);
  for (const auto& [name, entry] : decisions.entries()) {
    if (entry.stars < 0 || entry.stars > 5) die("stars out of range");
    const auto json = entry.toJson();
    if (!(qv::fx::FxDecisionEntry::fromJson(json) == entry)) die("entry does not read back");
    if (decisions.isRejected(name) != (entry.decision == qv::fx::FxDecision::reject)) {
      die("rejected set disagrees with the entry");
    }
  }
  return 0;
}
