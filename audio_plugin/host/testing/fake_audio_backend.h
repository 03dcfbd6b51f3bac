#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_backend.h"

namespace qv::audio {

// A device layer for tests: devices and defaults as the test sets them,
// recorded opens, scripted failures, and blocks run either on the test's
// own thread (runBlock) or on a stream thread of its own.
class FakeAudioBackend final : public AudioBackend {
 public:
  struct Device {
    std::string name;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    std::vector<uint32_t> sampleRates{44100, 48000};
    uint32_t preferredSampleRate = 48000;
  };
  struct OpenRecord {
    bool output = false;
    bool input = false;
    StreamChannels outputChannels;
    StreamChannels inputChannels;
    uint32_t sampleRate = 0;
  };

  FakeAudioBackend();
  ~FakeAudioBackend() override;

  // Ids count from 1 in the order devices are added and are never reused.
  uint32_t addDevice(Device device);
  void removeDevice(uint32_t id);
  void setDefaults(uint32_t input, uint32_t output);

  // Scripted behaviour of the next opens and starts.
  std::string failOpen;
  std::string failStart;
  std::string failStop;
  uint32_t negotiatedRate = 0;    // 0: the rate asked for
  uint32_t negotiatedFrames = 0;  // 0: the frames asked for
  // With a non-zero size, startStream runs blocks of it on a thread of its
  // own, one per period.
  uint32_t threadFrames = 0;
  std::chrono::microseconds threadPeriod{10000};

  std::vector<OpenRecord> opens;
  int closes = 0;

  // One block as the stream thread would run it; returns the callback's
  // answer (1 stops the stream). input holds frames × input channels.
  int runBlock(uint32_t frames, const std::vector<float>& input = {}, bool status = false);
  const std::vector<float>& lastOutput() const { return output_; }
  uint64_t blocksRun() const { return blocks_.load(); }
  void raiseError(uint32_t faultCode);
  const OpenRecord& lastOpen() const { return opens.back(); }

  uint32_t apiNumber() const override { return 2; }
  std::string apiName() const override { return "pulse"; }
  std::vector<uint32_t> deviceIds() override;
  AudioDeviceInfo deviceInfo(uint32_t id) override;
  uint32_t defaultInputDevice() override { return defaultInput_; }
  uint32_t defaultOutputDevice() override { return defaultOutput_; }
  void setErrorCallback(StreamErrorCallback fn, void* user) override;
  bool openStream(const StreamChannels* output, const StreamChannels* input, uint32_t sampleRate,
                  uint32_t* bufferFrames, StreamCallback callback, void* user,
                  std::string& error) override;
  bool startStream(std::string& error) override;
  bool stopStream(std::string& error) override;
  void closeStream() override;
  bool isStreamOpen() const override { return open_.load(); }
  bool isStreamRunning() const override { return running_.load(); }
  uint32_t streamSampleRate() const override { return open_.load() ? rate_ : 0; }

 private:
  void joinThread();

  std::map<uint32_t, Device> devices_;
  uint32_t nextId_ = 1;
  uint32_t defaultInput_ = 0;
  uint32_t defaultOutput_ = 0;
  StreamErrorCallback errorFn_ = nullptr;
  void* errorUser_ = nullptr;
  StreamCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> open_{false};
  std::atomic<bool> running_{false};
  uint32_t rate_ = 0;
  uint32_t inputChannels_ = 0;
  uint32_t outputChannels_ = 0;
  bool hasInput_ = false;
  bool hasOutput_ = false;
  std::vector<float> output_;
  std::vector<float> silence_;
  std::atomic<uint64_t> blocks_{0};
  std::thread thread_;
  std::atomic<bool> stopThread_{false};
};

}  // namespace qv::audio
