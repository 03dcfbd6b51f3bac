// Channel bytes come from plug-ins and the application: decoding must fail
// cleanly on anything, and whatever decodes must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/standard_codec.h"

using qv::engine::StandardMessageCodec;
using qv::engine::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);

  std::string error;
  if (auto value = StandardMessageCodec::decode(in, &error)) {
    auto again = StandardMessageCodec::decode(StandardMessageCodec::encode(*value));
    if (!again || !(*again == *value)) std::abort();
  } else if (error.empty()) {
    std::abort();  // a failure always says why
  }

  error.clear();
  if (auto call = StandardMethodCodec::decodeMethodCall(in, &error)) {
    auto again =
        StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(*call));
    if (!again || again->method != call->method || !(again->arguments == call->arguments))
      std::abort();
  } else if (error.empty()) {
    std::abort();
  }

  auto response = StandardMethodCodec::decodeEnvelope(std::vector<uint8_t>(in.begin(), in.end()));
  if (response.ok()) {
    auto again = StandardMethodCodec::decodeEnvelope(
        StandardMethodCodec::encodeSuccessEnvelope(response.value));
    if (!again.ok() || !(again.value == response.value)) std::abort();
  }
  return 0;
}
