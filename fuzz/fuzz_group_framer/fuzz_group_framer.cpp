// Whatever a forwarder's stream carries, the framer hands out only whole,
// non-empty datagrams within the frame limit, and once it has failed it
// stays failed. The first byte sets the size of the reads the input is
// cut into, so frames also arrive split and joined.
#include <cstddef>
#include <cstdint>
#include <span>

#include "room_lean/group/group_stream_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  qv::group::GroupStreamFramer framer;
  bool failed = false;
  for (size_t at = 1; at < size; at += step) {
    const size_t n = at + step <= size ? step : size - at;
    const auto r = framer.feed(std::span<const uint8_t>(data + at, n));
    for (const auto& d : r.datagrams) {
      if (d.empty() || d.size() > qv::group::kMaxStreamFrame || !framer.prefaceSeen()) {
        __builtin_trap();
      }
    }
    if (failed && !r.failed) __builtin_trap();
    failed = failed || r.failed;
  }
  return 0;
}
