#pragma once

// What the camera plug-in needs of a capture: the GStreamer one in process
// (tests, benchmarks) or the one in the capture module, which the plug-in
// opens at the first camera start.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/camera_devices.h"
#include "capture/camera_modes.h"

namespace qv::vision {

struct CaptureInfo {
  int32_t width = 0;
  int32_t height = 0;
  double fps = 0;      // 0 when unknown
  std::string format;  // the chosen mode's code; empty when none was chosen
};

// Called on the capture thread with tightly packed BGRA rows.
using FrameSink = std::function<void(const uint8_t* bgra, int32_t width, int32_t height)>;

struct CaptureOptions {
  // How long a started pipeline may take to deliver its first negotiated
  // format before the camera counts as not opened.
  int openTimeoutMs = 10000;
  // A pull waits this long before the bus is looked at for an error that
  // came without an end of stream.
  int pullSliceMs = 250;
};

struct CaptureStart {
  bool ok = false;
  CaptureInfo info;   // on success
  std::string error;  // on failure: "<text> (0x<code>)"
};

class CapturePort {
 public:
  virtual ~CapturePort() = default;
  // Stops any previous capture first. `tracker` is a qvvis_ handle or 0.
  virtual CaptureStart start(const CaptureRequest& request, uint64_t tracker, FrameSink sink) = 0;
  // Returns when the capture thread has ended. Safe when stopped.
  virtual void stop() = 0;
  // Applied by the capture thread before its next frame, or at the next
  // start when none runs.
  virtual void requestAutoLock(bool locked) = 0;
  // The runtime fault of the current or last capture; empty when none.
  virtual std::string faultText() const = 0;
  // The devices in enumeration order; empty when enumeration fails.
  virtual std::vector<CameraDevice> listDevices() = 0;
};

// Where captured frames go for tracking: the tracker interface's
// qvvis_push_frame and qvvis_now_ms of whatever links the capture.
struct TrackerLink {
  void (*pushFrame)(uint64_t tracker, const uint8_t* bgra, int32_t width, int32_t height,
                    int32_t stride, double timestampMs) = nullptr;
  double (*nowMs)() = nullptr;
};
const TrackerLink& trackerLink();

}  // namespace qv::vision
