#pragma once

// The GStreamer capture linked into the program (tests and benchmarks): its
// frames go to the tracker interface linked beside it.

#include <functional>
#include <memory>

#include "capture/capture_port.h"

namespace qv::vision {

using CaptureFactory = std::function<std::unique_ptr<CapturePort>()>;

// Makes a CameraCapture over `devices`.
CaptureFactory inProcessCapture(std::shared_ptr<CameraDevices> devices,
                                CaptureOptions options = {});

}  // namespace qv::vision
