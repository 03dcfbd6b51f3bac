#pragma once

// Cameras for tests and benchmarks: appsrc sources that push our own
// picture (a red ball on grey that moves a little every frame) in BGRx,
// YUY2, NV12 or MJPG (through jpegenc), videotestsrc, and sources that fail
// the way devices do. Knobs make them slow, end, or fail after some frames.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/camera_devices.h"

namespace qv::vision::testing {

enum class SyntheticFormat { bgrx, yuy2, nv12, mjpg, bayer };

// A mode as a device would list it; bayer is one no pipeline converts.
CameraMode syntheticMode(SyntheticFormat format, int32_t width, int32_t height, int32_t fps);

// A fake of the V4L2 controls that records every write, as "<id>=<value>".
class RecordingControls {
 public:
  struct Control {
    int32_t value = 0;
    int32_t defaultValue = 0;
  };
  // A camera with exposure and white balance, automatic at first.
  static std::shared_ptr<RecordingControls> typical();

  void add(uint32_t id, Control control);
  std::optional<int32_t> value(uint32_t id) const;
  std::vector<std::string> writes() const;

  std::optional<int32_t> read(uint32_t id);
  std::optional<int32_t> readDefault(uint32_t id);
  bool write(uint32_t id, int32_t value);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, Control> controls_;
  std::vector<std::string> writes_;
};

struct SyntheticCamera {
  enum class Source {
    appsrc,        // our picture in the chosen mode
    videotestsrc,  // GStreamer's test picture
    missing,       // v4l2src on a device node that does not exist
    noOutput,      // an element without a source pad
  };
  std::string id;
  std::string name;
  std::vector<CameraMode> modes;
  Source source = Source::appsrc;
  int frameIntervalMs = 20;  // between frames; the first comes at once
  int errorAfter = -1;       // after this many frames: a read error, then end of stream
  int endAfter = -1;         // after this many frames: end of stream
  int holdAfter = -1;        // after this many frames: none any more (a pull blocks)
  std::shared_ptr<RecordingControls> controls;
};

class SyntheticCameraDevices final : public CameraDevices {
 public:
  void setCameras(std::vector<SyntheticCamera> cameras);
  void failEnumeration(uint32_t code);
  // Called on the capture thread as a device's source is made.
  void setOpenHook(std::function<void(const std::string& id)> hook);

  CameraDeviceList list() override;
  GstElement* makeSource(const CameraDevice& device, const CameraMode* mode,
                         uint32_t* errorCode) override;
  std::unique_ptr<CameraControls> controls(GstElement* source) override;

  // What the last start asked for.
  std::string lastOpenedId() const;
  std::string lastModeCaps() const;
  // Frames pushed by every appsrc source so far.
  int framesPushed() const { return pushed_->load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<SyntheticCamera> cameras_;
  std::optional<uint32_t> enumerationError_;
  std::string lastId_;
  std::string lastCaps_;
  std::function<void(const std::string&)> openHook_;
  std::shared_ptr<std::atomic<int>> pushed_ = std::make_shared<std::atomic<int>>(0);
};

// The ball of frame `index` (centre and radius in pixels).
struct SyntheticBall {
  double x;
  double y;
  double radius;
};
SyntheticBall syntheticBallAt(int index, int32_t width, int32_t height);
// Frame `index` as BGRA bytes (grey 80, ball 230/20/30 in red/green/blue).
std::vector<uint8_t> syntheticBgra(int index, int32_t width, int32_t height);

}  // namespace qv::vision::testing
