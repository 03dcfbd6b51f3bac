#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::voice {
class VoiceCore;
}

namespace qv::voice::testing {

// One core talking to itself: capture -> send pipeline -> encoder -> send
// ring -> version-2 drain -> (simulated network) -> whisper receive slot ->
// render, stepped in device blocks on a virtual clock.
class VoiceLoopback {
 public:
  struct Options {
    bool configureBuffer = false;  // else the slot keeps its defaults
    float targetMs = 110.0f;
    float maxMs = 250.0f;
    bool strict = false;
    bool dspBypass = false;
    double networkJitterMs = 0.0;  // extra delay per frame, uniform 0..this
    uint32_t seed = 1;
    uint32_t blockSamples = 480;  // device block, both directions
  };

  explicit VoiceLoopback(const Options& options);
  ~VoiceLoopback();
  VoiceLoopback(const VoiceLoopback&) = delete;
  VoiceLoopback& operator=(const VoiceLoopback&) = delete;

  // False when the core could not be set up.
  bool ready() const { return ready_; }
  // Plays input (48 kHz, ±1) into the microphone and returns what the output
  // device received over the same span, sample for sample.
  std::vector<float> run(const std::vector<float>& input);
  VoiceCore& core() { return *core_; }
  uint64_t framesDelivered() const { return delivered_; }

 private:
  struct InFlight {
    double arrivalMs;
    std::vector<uint8_t> record;
  };
  void step(const float* in, float* out, uint32_t n);
  void deliverDue();

  Options options_;
  std::unique_ptr<VoiceCore> core_;
  bool ready_ = false;
  std::atomic<double> nowMs_{1000.0};  // the decode scheduler thread reads it
  uint32_t rng_;
  std::vector<InFlight> inFlight_;
  std::vector<uint8_t> drainBuffer_;
  std::vector<int16_t> pcm_;
  std::vector<int16_t> rendered_;
  uint64_t delivered_ = 0;
};

// Onsets of tone bursts: the first sample of each run above threshold that
// follows at least quietSamples below it.
std::vector<size_t> burstOnsets(const std::vector<float>& x, float threshold, size_t quietSamples);

}  // namespace qv::voice::testing
