// A received toy message: the first byte picks the kind, the rest is the
// payload. Whatever decodes must encode again without throwing, and a ball
// sample must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/toy_v2_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::session::ToyV2Wire;
  if (size == 0) return 0;
  qv::proto::ToyMsg msg;
  msg.roomRef = 1;
  msg.kind = static_cast<qv::proto::ToyKind>(data[0] % 7);
  msg.peer = qv::proto::ProtoStr::of("peer");
  const size_t n = std::min<size_t>(size - 1, ToyV2Wire::kMaxPayload);
  msg.payload = qv::proto::Bytes::copyOf(std::span<const uint8_t>(data + 1, n));
  const auto decoded = ToyV2Wire::decode(msg);
  if (!decoded) return 0;
  auto again = decoded->message;
  again["to"] = decoded->from;
  const auto encoded = ToyV2Wire::encode(1, again);
  if (msg.kind == qv::proto::ToyKind::ball) {
    if (!encoded) std::abort();
    auto back = *encoded;
    back.peer = qv::proto::ProtoStr::of("peer");
    const auto redecoded = ToyV2Wire::decode(back);
    if (!redecoded || redecoded->message != decoded->message) std::abort();
  }
  return 0;
}
