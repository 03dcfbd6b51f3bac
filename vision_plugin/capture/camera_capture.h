#pragma once

// One camera at a time on its own capture thread: opens the device in the
// mode closest to the request, converts every frame to BGRA, and hands it
// to a tracker (through trackerLink()) and to a frame sink. Start and stop are
// called from one control thread at a time; they block while the capture
// thread opens the camera or ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/camera_devices.h"
#include "capture/camera_modes.h"
#include "capture/capture_port.h"

namespace qv::vision {

class CameraCapture final : public CapturePort {
 public:
  explicit CameraCapture(std::shared_ptr<CameraDevices> devices, CaptureOptions options = {});
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Stops any previous capture first. `tracker` is a qvvis_ handle or 0.
  CaptureStart start(const CaptureRequest& request, uint64_t tracker, FrameSink sink) override;
  // Returns when the capture thread has ended; a pull it is blocked in
  // returns at once. Safe when stopped.
  void stop() override;
  // Applied by the capture thread before its next frame, or at the next
  // start when none runs.
  void requestAutoLock(bool locked) override;
  // The runtime fault of the current or last capture; empty when none.
  std::string faultText() const override;
  // The devices in enumeration order; empty when enumeration fails.
  std::vector<CameraDevice> listDevices() override;

 private:
  struct Opened;
  struct StartSignal;
  void threadMain(CaptureRequest request, std::shared_ptr<StartSignal> signal);
  bool open(const CaptureRequest& request, Opened& opened, std::string& error);
  void run(Opened& opened);
  void stopLocked();
  void takeAutoLock(CameraControls* controls);

  std::shared_ptr<CameraDevices> devices_;
  CaptureOptions options_;
  std::mutex control_;  // one start or stop at a time

  std::thread thread_;
  std::atomic<bool> running_{false};
  uint64_t tracker_ = 0;
  FrameSink sink_;
  std::atomic<int32_t> autoLock_{-1};

  mutable std::mutex mutex_;  // guards fault_ and pipeline_
  std::string fault_;
  GstElement* pipeline_ = nullptr;  // while running, for stop
};

// "%s (0x%08lx)": the text and the code as eight hexadecimal digits.
std::string withCode(const char* text, uint32_t code);

}  // namespace qv::vision
