#pragma once
// What the tracking service asks of the camera: the calls of the vision
// plug-in's camera channel, behind an interface for fakes.

#include <QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"

namespace qv::tracking {

struct CameraDevice {
  std::string id;
  std::string name = "Camera";
  std::optional<std::string> facing;  // "front", "back", ...
  friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

struct CameraStarted {
  std::int64_t textureId = 0;
  int width = 0;
  int height = 0;
  int previewRotation = 0;
  friend bool operator==(const CameraStarted&, const CameraStarted&) = default;
};

struct CameraStartRequest {
  std::optional<std::string> cameraId;  // none: the plug-in chooses
  int width = 640;
  int height = 480;
  int fps = 30;
  std::int64_t tracker = 0;  // the tracker the capture thread feeds
};

// Failures are base::PlatformChannelError unless said otherwise.
class CameraBridge {
 public:
  virtual ~CameraBridge() = default;
  virtual QCoro::Task<std::vector<CameraDevice>> list() = 0;
  virtual QCoro::Task<bool> requestPermission() = 0;
  virtual QCoro::Task<CameraStarted> start(CameraStartRequest request) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<bool> lockAuto(bool locked) = 0;
  // Taskbar indicator; never fails for a missing plug-in.
  virtual QCoro::Task<> setIndicator(bool on) = 0;
  // The capture's fault text, none while it runs fine.
  virtual QCoro::Task<std::optional<std::string>> fault() = 0;
  // One event per "Stop camera" request of the plug-in.
  virtual base::Broadcast<>& stopRequests() = 0;
};

}  // namespace qv::tracking
