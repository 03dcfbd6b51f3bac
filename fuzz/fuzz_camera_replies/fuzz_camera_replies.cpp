// A camera plug-in's reply as the channel codec may deliver it, read as a
// camera list and as a start answer: either a value or the channel error,
// never a crash or another failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/platform_channel_error.h"
#include "engine/standard_codec.h"
#include "vision/channel_camera_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = qv::engine::StandardMessageCodec::decode(std::span<const uint8_t>(data, size));
  if (!value) return 0;
  try {
    (void)qv::tracking::readCameraList(*value);
  } catch (const qv::base::PlatformChannelError&) {
  }
  try {
    const auto started = qv::tracking::readCameraStarted(*value, 640, 480);
    (void)started;
  } catch (const qv::base::PlatformChannelError& e) {
    if (e.code() != "camera") std::abort();
  }
  return 0;
}
