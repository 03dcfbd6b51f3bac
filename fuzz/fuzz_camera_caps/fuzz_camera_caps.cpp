// A device's caps as a driver may report them, read into modes, and the
// mode closest to a request: first 6 bytes the request (width, height, fps
// as little-endian int16), the rest the caps text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/camera_modes.h"

// GStreamer 1.22's caps parser leaks values on some malformed text, in
// ways the fuzzer's leak check cannot tell from ours (GLib has no frame
// pointers). Devices hand the product caps objects, never text, so only
// this driver meets it: leaks are not looked for here.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  auto int16At = [&](size_t i) { return static_cast<int16_t>(data[i] | (data[i + 1] << 8)); };
  qv::vision::CaptureRequest request;
  request.width = int16At(0);
  request.height = int16At(2);
  request.fps = int16At(4);
  const std::string caps(reinterpret_cast<const char*>(data + 6), size - 6);
  const auto modes = qv::vision::modesFromCapsText(caps);
  if (modes.size() > 1024) std::abort();
  const int chosen = qv::vision::chooseMode(modes, request);
  if (chosen >= static_cast<int>(modes.size())) std::abort();
  for (const auto& m : modes) {
    if (m.code.empty() || m.caps.empty()) std::abort();
    // Every mode's caps are fixed caps the capture can set again.
    if (qv::vision::modesFromCapsText(m.caps).size() != 1) std::abort();
  }
  return 0;
}
