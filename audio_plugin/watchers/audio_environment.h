#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::audio {

struct DeviceChanges {
  bool defaultCapture = false;  // the default capture device changed
  bool defaultRender = false;   // the default render device changed
  bool deviceSet = false;       // a device was added or removed
};

// What the host learns from the sound server around its stream: device
// changes, calls in other applications and a few facts about devices.
// Platform thread; implementations take their notifications on their own
// threads and only keep flags and counters there.
class AudioEnvironment {
 public:
  virtual ~AudioEnvironment() = default;

  // The sound server answers. The device layer keeps its last device list
  // when the server is gone, so the host asks this before it trusts one.
  virtual bool serverReachable() = 0;

  // Each flag is read and cleared at once, so a change that arrives during
  // the read stays for the next one.
  virtual DeviceChanges takeChanges() = 0;
  // Grows with every device change except a change of the default capture
  // device alone.
  virtual uint32_t deviceGeneration() const = 0;

  // The devices (by the names the backend lists) that the open stream uses;
  // empty names for none. Removing one of them asks for a restart.
  virtual void setStreamDevices(const std::string& input, const std::string& output) = 0;
  virtual bool takeStreamDeviceLost() = 0;

  // True at most once per active period, when another application's call
  // has held the audio for 2 s. An inactive poll ends the period.
  virtual bool pollExternalCall(bool active) = 0;

  virtual bool isBluetoothCaptureDevice(const std::string& name) = 0;
  // The default output is the machine's own loudspeaker; formFactor is the
  // output's form factor (the endpoint form-factor numbers: 1 speakers,
  // 3 headphones, 5 headset, 10 unknown), -1 when nothing could be read.
  virtual bool isBuiltInLoudspeakerRoute(int32_t& formFactor) = 0;
  // Keeps our own streams from being lowered while another call runs.
  virtual void optOutOfSystemDucking() = 0;

  // Called (on any thread) after the devices or the defaults changed, so a
  // caller that polls nothing while idle still hears of them. Empty: none.
  virtual void setChangeListener(std::function<void()> listener) { (void)listener; }
};

}  // namespace qv::audio
