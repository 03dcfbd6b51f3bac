#pragma once

// Native modes: read from a device's caps, and the one closest to a request.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/camera_devices.h"

typedef struct _GstCaps GstCaps;

namespace qv::vision {

struct CaptureRequest {
  std::string cameraId;  // empty: the first device
  int32_t width = 640;
  int32_t height = 480;
  int32_t fps = 30;
};

// Every mode the caps offer, in caps order: one per format, size and rate.
// Ranges are expanded to the common sizes and rates inside them (and their
// ends); structures that are neither raw video in system memory nor JPEG
// are left out. At most 1024 modes.
std::vector<CameraMode> modesFromCaps(const GstCaps* caps);
std::vector<CameraMode> modesFromCapsText(const std::string& caps);

// The four-character code of a raw format name: "?" for RGB formats, the
// format's fourcc where it has one, else the name itself.
std::string rawFormatCode(const std::string& format);

// 10·|ln(area ratio)| plus the rate term, plus 0.3 for MJPG.
double modeCost(const CameraMode& mode, const CaptureRequest& request);
// The lowest cost; ties keep the earlier mode. -1 when no mode has a size.
int chooseMode(std::span<const CameraMode> modes, const CaptureRequest& request);

}  // namespace qv::vision
