#pragma once
// The kitchen's fifteen sound cues, synthesised from tone and noise
// segments into 16-bit mono PCM at 22050 Hz and wrapped as WAV images in
// memory. Each cue is made once per process; the bytes are the same in
// every process.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::games::cook {

enum class CookCue {
  chop,
  sizzle,
  ready,
  burn,
  orderIn,
  serve,
  wrong,
  fire,
  dash,
  throwIt,
  splash,
  lost,
  gust,
  tide,
  beltTurn,
};
inline constexpr int kCookCueCount = 15;

std::string_view cueName(CookCue cue) noexcept;

class CookSynth {
 public:
  static constexpr int kRate = 22050;
  static constexpr double kPeak = 8000;

  struct Segment {
    double startHz;
    double endHz;
    int ms;
    int wave;  // 0 sine, 1 square (0.6), 2 noise
    double gain;
  };

  // The cached samples and WAV image (the same object on every call).
  static const std::vector<std::int16_t>& pcm(CookCue cue);
  static const std::vector<std::uint8_t>& wav(CookCue cue);
  static int durationMs(CookCue cue) noexcept;
  static const std::vector<Segment>& segments(CookCue cue);

  // Uncached, for tests and the benchmark.
  static std::vector<std::int16_t> make(CookCue cue);
  static std::vector<std::uint8_t> makeWav(const std::vector<std::int16_t>& samples);
};

}  // namespace qv::games::cook
