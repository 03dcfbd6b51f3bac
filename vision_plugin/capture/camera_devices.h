#pragma once

// What capture needs of the machine's cameras: a list of devices with their
// native modes, and for one of them a GStreamer source element. The product
// lists V4L2 devices and makes v4l2src; tests make appsrc or videotestsrc
// sources of their own. Everything after the source is the same pipeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace qv::vision {

// One native mode of a device.
struct CameraMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fpsNum = 0;  // 0/0: rate unknown
  int32_t fpsDen = 0;
  // "MJPG", the raw format's code, or "?" for RGB formats.
  std::string code;
  // The mode as fixed GStreamer caps, for the capture's caps filter.
  std::string caps;

  double rate() const { return fpsDen == 0 ? 0.0 : static_cast<double>(fpsNum) / fpsDen; }
  bool isMjpg() const { return code == "MJPG"; }
};

struct CameraDevice {
  std::string id;    // stable identifier the application keeps
  std::string name;  // what the user sees
  std::string path;  // what the source opens (may equal id)
  std::vector<CameraMode> modes;
};

struct CameraDeviceList {
  std::vector<CameraDevice> devices;
  bool failed = false;     // enumeration itself failed
  uint32_t errorCode = 0;  // why, when it failed
};

// Exposure and white-balance controls of an open device, by V4L2 control id.
// A control the device lacks answers nullopt / false.
class CameraControls {
 public:
  virtual ~CameraControls() = default;
  virtual std::optional<int32_t> value(uint32_t id) = 0;
  virtual std::optional<int32_t> defaultValue(uint32_t id) = 0;
  virtual bool setValue(uint32_t id, int32_t value) = 0;
};

class CameraDevices {
 public:
  virtual ~CameraDevices() = default;
  virtual CameraDeviceList list() = 0;
  // A floating source element for the device, set up for `mode` when one was
  // chosen; null when it cannot be made, with a GStreamer error code.
  virtual GstElement* makeSource(const CameraDevice& device, const CameraMode* mode,
                                 uint32_t* errorCode) = 0;
  // The controls of a source that is streaming; null when it has none.
  virtual std::unique_ptr<CameraControls> controls(GstElement* source) = 0;
};

// The product's devices: GStreamer's V4L2 device provider and v4l2src.
std::shared_ptr<CameraDevices> makeV4l2CameraDevices();

// Applies an auto-lock request: lock freezes exposure and white balance at
// their current values (auto off, value written back); unlock gives both
// back to their automatic defaults. Missing controls are skipped.
void applyAutoLock(CameraControls& controls, bool lock);

}  // namespace qv::vision
