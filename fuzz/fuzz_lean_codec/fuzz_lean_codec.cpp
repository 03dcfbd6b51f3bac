// The binding's decoders of the transport library's records: the first 88
// bytes as an event record and as an incoming record, the rest as their
// payload, also read through the incoming view with the record's length.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lean/lean_event.h"
#include "lean/lean_incoming.h"

using namespace qv::lean;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 88> record{};
  std::memcpy(record.data(), data, std::min<size_t>(size, 88));
  const std::vector<uint8_t> rest(data + std::min<size_t>(size, 88), data + size);
  (void)decodeEvent(record, rest);
  std::vector<uint8_t> media(kLeanMediaSize, 0);
  std::copy_n(rest.begin(), std::min(rest.size(), media.size()), media.begin());
  (void)decodeIncoming(record, media);
  TactileSafetyPolicy policy;
  LeanIncomingView view(record.data(), media.data(), policy);
  view.setGated(view.isRemoteControl());
  (void)view.kind();
  (void)view.payload();
  (void)view.toIncoming();
  return 0;
}
