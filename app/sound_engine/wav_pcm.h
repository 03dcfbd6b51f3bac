#pragma once
// Reading the WAV images the games synthesise (RIFF, PCM, 16-bit, one or
// two channels) into mono samples at a wanted rate.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace qv::sound {

class SoundEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PcmClip {
  int rate = 0;
  std::vector<std::int16_t> samples;  // mono
};

// Throws SoundEngineError for anything but a RIFF WAVE with a 16-bit PCM
// "fmt " chunk and a "data" chunk inside the bytes. Stereo is averaged.
PcmClip readWav(std::span<const std::uint8_t> bytes);

// Linear interpolation to `rate`; the same clip when the rates agree.
std::vector<std::int16_t> resample(const PcmClip& clip, int rate);

}  // namespace qv::sound
