#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::audio {

class AudioBackend;

// The ring sound of incoming calls: a sound file among the application's
// assets, decoded once and looped on an output stream of its own until it
// is stopped. Platform thread.
class RingtonePlayer {
 public:
  static constexpr const char* kDefaultKey = "assets/sounds/ringtone.wav";

  RingtonePlayer(std::string assetsFolder,
                 std::function<std::unique_ptr<AudioBackend>()> makeBackend);
  ~RingtonePlayer();
  RingtonePlayer(const RingtonePlayer&) = delete;
  RingtonePlayer& operator=(const RingtonePlayer&) = delete;

  // Starts (again from the beginning); false with the error sentence.
  bool start(const std::string& assetKey, std::string& error);
  void stop();
  bool playing() const;
  // Frames played since the last start (stream thread writes it).
  uint64_t framesPlayed() const { return played_.load(); }

  static int streamBlock(float* output, const float* input, uint32_t frames, bool status,
                         void* user);

 private:
  std::string assetsFolder_;
  std::function<std::unique_ptr<AudioBackend>()> makeBackend_;
  std::unique_ptr<AudioBackend> backend_;
  std::vector<float> pcm_;  // interleaved stereo; fixed while the stream runs
  uint32_t channels_ = 2;
  size_t position_ = 0;  // stream thread
  std::atomic<uint64_t> played_{0};
};

}  // namespace qv::audio
