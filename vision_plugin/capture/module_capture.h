#pragma once

// The capture of the capture module (GStreamer), opened by full path from
// the folder of the library this is linked into at the first start or
// listing, so that a process that never opens a camera never maps
// GStreamer.

#include <memory>
#include <mutex>
#include <string>

#include "capture/camera_module.h"
#include "capture/capture_port.h"

namespace qv::vision {

inline constexpr const char* kCameraModuleFile = "libquorvanta_vision_capture.so";
inline constexpr const char* kCameraModuleLoadFailed = "The camera module could not be loaded: ";

// The module in `folder` (absolute); null with the reason, after
// kCameraModuleLoadFailed, when it is missing or of another version.
const qv_camera_module* loadCameraModule(const std::string& folder, std::string& error);

class ModuleCapture final : public CapturePort {
 public:
  // An empty folder: the folder of the library this is linked into.
  explicit ModuleCapture(CaptureOptions options = {}, std::string folder = {});
  ~ModuleCapture() override;
  ModuleCapture(const ModuleCapture&) = delete;
  ModuleCapture& operator=(const ModuleCapture&) = delete;

  // A module that cannot be opened fails the start with the reason.
  CaptureStart start(const CaptureRequest& request, uint64_t tracker, FrameSink sink) override;
  void stop() override;
  void requestAutoLock(bool locked) override;
  std::string faultText() const override;
  // Empty when the module cannot be opened.
  std::vector<CameraDevice> listDevices() override;

 private:
  // The module's capture, made on first use; null with the reason.
  qv_camera_capture* ensure(std::string& error);
  qv_camera_capture* current() const;

  const CaptureOptions options_;
  const std::string folder_;
  mutable std::mutex mutex_;  // guards the fields below
  const qv_camera_module* module_ = nullptr;
  qv_camera_capture* capture_ = nullptr;
  int pendingAutoLock_ = -1;  // asked before the module was open
  FrameSink sink_;            // the running capture's
};

}  // namespace qv::vision
