/*
 * Joins the capture to the tracker functions linked into the same program, through a fixed pair of
 * pointers and a factory that builds a new CameraCapture at each call.
 */
#include "capture/in_process_capture.h"

#include "capture/camera_capture.h"
#include "quorvanta_vision.h"

namespace qv::vision {
namespace {

void pushToTracker(uint64_t tracker, const uint8_t* bgra, int32_t width, int32_t height,
                   int32_t stride, double timestampMs) {
  qvvis_push_frame(reinterpret_cast<qvvis_tracker*>(static_cast<uintptr_t>(tracker)), bgra, width,
                   height, stride, QVVIS_FORMAT_BGRA, timestampMs);
}

}  // namespace

const TrackerLink& trackerLink() {
  static const TrackerLink link{&pushToTracker, &qvvis_now_ms};
  return link;
}

CaptureFactory inProcessCapture(std::shared_ptr<CameraDevices> devices, CaptureOptions options) {
  // The closure shares ownership of the devices, so captures from one factory use the same object.
  return [devices = std::move(devices), options]() -> std::unique_ptr<CapturePort> {
    return std::make_unique<CameraCapture>(devices, options);
  };
}

}  // namespace qv::vision
