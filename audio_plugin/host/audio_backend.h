#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::audio {

// One device as the host sees it. A device id names one (name, direction)
// pair for the life of the process; 0 names nothing.
struct AudioDeviceInfo {
  uint32_t id = 0;  // 0 when the device could not be read
  std::string name;
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  bool isDefaultInput = false;
  bool isDefaultOutput = false;
  std::vector<uint32_t> sampleRates;
  uint32_t preferredSampleRate = 0;
};

struct StreamChannels {
  uint32_t deviceId = 0;
  uint32_t channels = 0;
  uint32_t firstChannel = 0;
};

// Once per device block on the stream's thread. Buffers are interleaved
// floats; either may be null. status is true after an input overflow or an
// output underflow. Returns 0 to go on, 1 to stop after this block.
using StreamCallback = int (*)(float* output, const float* input, uint32_t frames, bool status,
                               void* user);
// A stream or device error of the given type: 1 a warning, 2 and above an
// error. Any thread.
using StreamErrorCallback = void (*)(void* user, uint32_t faultCode);

// The device layer the host drives: one stream at a time. Platform thread,
// except the callbacks.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The number and short name of the audio API in use (device ids carry it).
  virtual uint32_t apiNumber() const = 0;
  virtual std::string apiName() const = 0;

  virtual std::vector<uint32_t> deviceIds() = 0;
  virtual AudioDeviceInfo deviceInfo(uint32_t id) = 0;
  // 0 when the system has no default device of that direction.
  virtual uint32_t defaultInputDevice() = 0;
  virtual uint32_t defaultOutputDevice() = 0;
  // The next read asks the system again instead of reusing a recent list.
  virtual void forgetDeviceList() {}
  // Nothing captured is heard or sent (the microphone is muted and not
  // monitored): the device layer may deliver capture in larger pieces and
  // wake less often. Leaving quiet drops what was captured while quiet and
  // not yet delivered. Platform thread, open stream or not.
  virtual void setCaptureQuiet(bool quiet) { (void)quiet; }
  // Nothing will be played until wakePlayback(): the device layer may stop
  // asking for output and let the device run dry (the callback then runs
  // for capture alone). The stream callback calls it, on its thread.
  virtual void restPlayback() {}
  // Output may be wanted again: the next blocks rendered are played at
  // once. Any thread; takes no lock and allocates nothing.
  virtual void wakePlayback() {}
  virtual bool playbackResting() const { return false; }

  virtual void setErrorCallback(StreamErrorCallback fn, void* user) = 0;

  // Opens a stream of 32-bit float samples; bufferFrames is what the device
  // chose. On failure error holds the device layer's text.
  virtual bool openStream(const StreamChannels* output, const StreamChannels* input,
                          uint32_t sampleRate, uint32_t* bufferFrames, StreamCallback callback,
                          void* user, std::string& error) = 0;
  virtual bool startStream(std::string& error) = 0;
  virtual bool stopStream(std::string& error) = 0;
  virtual void closeStream() = 0;
  virtual bool isStreamOpen() const = 0;
  virtual bool isStreamRunning() const = 0;
  virtual uint32_t streamSampleRate() const = 0;
};

}  // namespace qv::audio
