#pragma once

// One camera at a time on its own capture thread: opens the device in the
// mode closest to the request, converts every frame to BGRA, and hands it
// to a tracker (qvvis_push_frame) and to a frame sink. Start and stop are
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

class CameraCapture {
 public:
  explicit CameraCapture(std::shared_ptr<CameraDevices> devices, CaptureOptions options = {});
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Stops any previous capture first. `tracker` is a qvvis_ handle or 0.
  CaptureStart start(const CaptureRequest& request, uint64_t tracker, FrameSink sink);
  // Returns when the capture thread has ended; a pull it is blocked in
  // returns at once. Safe when stopped.
  void stop();
  // Applied by the capture thread before its next frame, or at the next
  // start when none runs.
  void requestAutoLock(bool locked);
  // The runtime fault of the current or last capture; empty when none.
  std::string faultText() const;
  // The devices in enumeration order; empty when enumeration fails.
  std::vector<CameraDevice> listDevices();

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
