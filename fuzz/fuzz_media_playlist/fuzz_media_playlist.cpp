// The media playlist reader over arbitrary text: it never fails, counts no
// more segments and variants than there are lines, and no duration below
// zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "listening/onboarding/manifest_probe_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = qv::listening::parseMediaPlaylist(text);
  size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  if (static_cast<size_t>(parsed.segmentCount + parsed.variantCount) > lines ||
      parsed.segmentCount < 0 || parsed.variantCount < 0 || parsed.totalDuration.count() < 0) {
    std::fprintf(stderr, "fuzz_media_playlist: impossible counts\n");
    std::abort();
  }
  return 0;
}
