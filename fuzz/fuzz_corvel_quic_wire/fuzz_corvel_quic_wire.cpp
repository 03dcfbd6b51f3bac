// The QUIC wire records of the transport library: the input as an
// introduction (what parses must encode back to the same bytes), then as a
// stream split at every byte count from the first input byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "quic_wire.h"

using namespace corvel::quic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto intro = parseIntroduction(in)) {
    const auto back = encodeIntroduction(*intro);
    if (back.size() != size || !std::equal(back.begin(), back.end(), data)) {
      std::fprintf(stderr, "introduction does not encode back\n");
      std::abort();
    }
  }
  const size_t step = size ? data[0] % 64 + 1 : 1;
  RecordReader whole, pieces;
  size_t wholeBytes = 0, pieceBytes = 0, wholeCount = 0, pieceCount = 0;
  const auto a = whole.feed(in, [&](auto r) {
    if (r.size() > kMaxRecord) std::abort();
    wholeBytes += r.size();
    ++wholeCount;
  });
  auto b = RecordReader::Status::ok;
  for (size_t at = 0; at < size && b == RecordReader::Status::ok; at += step) {
    b = pieces.feed(in.subspan(at, std::min(step, size - at)), [&](auto r) {
      pieceBytes += r.size();
      ++pieceCount;
    });
  }
  if (a != b || wholeBytes != pieceBytes || wholeCount != pieceCount) {
    std::fprintf(stderr, "records depend on how the stream was cut\n");
    std::abort();
  }
  return 0;
}
