// Reads arbitrary bytes as QUIC datagrams: the classifier, the packet range
// and the expander must agree, stay inside the datagram, and whatever
// expands must pack again into a datagram that expands to the same frame.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "v2_client/quic/quic_datagram.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_quic_datagram: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  const auto view = qv::v2::QuicDatagram::parse(d);
  const int64_t range = qv::v2::QuicDatagram::audioOpusRange(d);
  if (range >= 0) {
    const int64_t start = range / 65536;
    const int64_t end = range % 65536;
    if (start > end || end > static_cast<int64_t>(size)) die("range outside the datagram");
    if (!view || view->cls != qv::v2::DatagramClass::audio) die("range without an audio view");
    if (view->opus.data() != data + start || view->opus.size() != static_cast<size_t>(end - start))
      die("view and range differ");
  } else if (view && view->cls == qv::v2::DatagramClass::audio) {
    die("audio view without a range");
  }

  // A stream of datagrams split at 0xFF bytes keeps the expander's state.
  qv::v2::QuicAudioExpander expander;
  size_t at = 0;
  while (at <= size) {
    size_t next = at;
    while (next < size && data[next] != 0xFF) ++next;
    const auto piece = d.subspan(at, next - at);
    const auto out = expander.expand(piece);
    if (out) {
      if (out->number < 0) die("negative frame number");
      std::array<uint8_t, qv::v2::kMaxAudioDatagram> buffer{};
      const int n = qv::v2::compactAudioDatagramInto(out->frame, buffer, buffer.size(), true);
      if (n < 0) die("an expanded frame does not pack");
      qv::v2::QuicAudioExpander again;
      const auto back =
          again.expand(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
      if (!back) die("a packed frame does not expand");
      const auto& a = out->frame;
      const auto& b = back->frame;
      if (a.source != b.source || a.value5 != b.value5 || a.value6 != b.value6 ||
          a.channels != b.channels || !(a.payload == b.payload) ||
          (a.position / 960) % 65536 != b.position / 960 ||
          (a.timeMs != 0 && a.position < 65536 * 960 && a.timeMs != b.timeMs)) {
        die("the round trip changed the frame");
      }
    }
    at = next + 1;
  }
  return 0;
}
