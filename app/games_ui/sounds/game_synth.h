// The five generic game cues as synthesised tones: 16-bit mono PCM at
// 22050 Hz, computed once per process and wrapped as WAV images in memory.
// Deterministic, so every process makes the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::games {

enum class GameCue { whoosh, thud, snap, plop, chime };

class GameSynth {
 public:
  static constexpr int kRate = 22050;
  static constexpr double kGain = 9500;

  // The cached samples (the same list object on every call).
  static const std::vector<std::int16_t>& pcm(GameCue cue);
  // The cached WAV image: a 44-byte header and the samples.
  static const std::vector<std::uint8_t>& wav(GameCue cue);

  static std::vector<std::int16_t> make(GameCue cue);
  static std::vector<std::uint8_t> toWav(const std::vector<std::int16_t>& samples);
  static int lengthOf(GameCue cue) noexcept;
};

}  // namespace qv::games
