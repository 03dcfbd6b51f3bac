#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_backend.h"
#include "host/playback_pacer.h"

namespace qv::audio {

// A device layer for tests: devices and defaults as the test sets them,
// recorded opens, scripted failures, and blocks run either on the test's
// own thread (runBlock), on a stream thread of its own, or by a simulated
// device on virtual time (simulate).
class FakeAudioBackend final : public AudioBackend {
 public:
  // A device pair with clocks of their own, paced as PulseBackend paces its
  // streams: the capture delivers a block per block period (its clock
  // captureSpeed times the playback's), the playback side plays from its
  // queue in bursts of sinkBurstFrames as a null sink does, restarting
  // after an underrun once a block is queued, and the loop that feeds the
  // stream runs every millisecond unless it is stalled. Time passes only
  // in advance(); nothing runs on other threads.
  struct Simulation {
    uint32_t sinkBurstFrames = 480;
    double captureSpeed = 1.0;
    PlaybackPacer::Limits limits;
  };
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
  bool captureQuiet = false;  // the host's last word

  // One block as the stream thread would run it; returns the callback's
  // answer (1 stops the stream). input holds frames × input channels.
  int runBlock(uint32_t frames, const std::vector<float>& input = {}, bool status = false);
  const std::vector<float>& lastOutput() const { return output_; }
  uint64_t blocksRun() const { return blocks_.load(); }
  void raiseError(uint32_t faultCode);
  const OpenRecord& lastOpen() const { return opens.back(); }

  // Before startStream: the running stream is simulated from then on.
  void simulate(Simulation simulation);
  // Device time passes by this many milliseconds.
  void advance(std::chrono::milliseconds by);
  // The loop that feeds the stream does not run for this long from now;
  // the device goes on.
  void stallLoop(std::chrono::milliseconds length);
  // The first channel of everything the playback side played (zeros while
  // it had nothing), the underruns, the queue now, and the capture blocks
  // delivered and handed to the callback.
  const std::vector<float>& played() const { return played_; }
  uint64_t underruns() const { return underruns_; }
  uint64_t queuedFrames() const { return queue_.size() / std::max<uint32_t>(outputChannels_, 1); }
  uint64_t capturedBlocks() const { return capturedBlocks_; }
  uint64_t deliveredBlocks() const { return deliveredBlocks_; }
  uint64_t renderedBlocks() const { return renderedBlocks_; }
  const PlaybackPacer& pacer() const { return pacer_; }

  uint32_t apiNumber() const override { return 2; }
  std::string apiName() const override { return "pulse"; }
  std::vector<uint32_t> deviceIds() override;
  AudioDeviceInfo deviceInfo(uint32_t id) override;
  uint32_t defaultInputDevice() override { return defaultInput_; }
  uint32_t defaultOutputDevice() override { return defaultOutput_; }
  void setCaptureQuiet(bool quiet) override { captureQuiet = quiet; }
  // Rests as PulseBackend does when simulated; otherwise only noted.
  void restPlayback() override;
  void wakePlayback() override;
  bool playbackResting() const override { return resting_.load(); }
  uint64_t restsAsked() const { return restsAsked_.load(); }
  uint64_t wakes() const { return wakes_.load(); }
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
  class PacedSide;
  void simulateMillisecond();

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
  std::atomic<bool> resting_{false};
  std::atomic<uint64_t> restsAsked_{0};
  std::atomic<uint64_t> wakes_{0};
  std::atomic<bool> wakePending_{false};
  std::thread thread_;
  std::atomic<bool> stopThread_{false};

  // The simulated device, in frames of device time.
  bool simulated_ = false;
  bool draining_ = false;  // the callback stopped; the queue still plays
  Simulation simulation_;
  PlaybackPacer pacer_;
  std::unique_ptr<PacedSide> side_;
  uint32_t blockFrames_ = 480;
  uint64_t nowFrames_ = 0;
  double nextCaptureAt_ = 0.0;
  uint64_t sinkNextAt_ = 0;
  uint64_t stalledUntil_ = 0;
  uint64_t pendingBlocks_ = 0;
  bool pendingUnderrun_ = false;
  bool prebuffering_ = true;
  std::deque<float> queue_;
  std::vector<float> played_;
  std::vector<float> blockIn_;
  std::vector<float> blockOut_;
  uint64_t underruns_ = 0;
  uint64_t capturedBlocks_ = 0;
  uint64_t deliveredBlocks_ = 0;
  uint64_t renderedBlocks_ = 0;
};

}  // namespace qv::audio
