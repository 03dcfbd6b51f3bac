#pragma once
// Encoder decisions of the lean audio lane and how they reach the voice core.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/audio_core_v2.h"

namespace qv::audio {

struct AudioControllerDecision {
  AudioFrameMs frameMs = AudioFrameMs::ms20;
  int kbps = 0;
  bool fec = false;
  int loss = 0;  // percent
  bool dtx = false;
  bool red = false;

  bool operator==(const AudioControllerDecision&) const = default;
  // "Decision(20 ms, 96 kbps, fec: false, loss: 5, dtx: false, red: false)"
  std::string toString() const;
};

// Applies decisions through the binding: the frame length once, then the
// bitrate and the loss whenever they change. Red, fec and dtx stay on our
// side.
class AudioDecisionApplier {
 public:
  explicit AudioDecisionApplier(AudioCoreV2& core) : core_(core) {}

  // True when the voice core holds the decision afterwards; a failed step
  // is retried in full with the next decision that differs.
  bool apply(const AudioControllerDecision& decision);
  const std::optional<AudioControllerDecision>& lastApplied() const { return last_; }

 private:
  AudioCoreV2& core_;
  std::optional<AudioControllerDecision> last_;
};

}  // namespace qv::audio

template <>
struct std::hash<qv::audio::AudioControllerDecision> {
  std::size_t operator()(const qv::audio::AudioControllerDecision& d) const noexcept {
    std::size_t h = static_cast<std::size_t>(d.frameMs);
    for (const std::size_t v : {static_cast<std::size_t>(d.kbps), static_cast<std::size_t>(d.fec),
                                static_cast<std::size_t>(d.loss), static_cast<std::size_t>(d.dtx),
                                static_cast<std::size_t>(d.red)}) {
      h = h * 31 + v;
    }
    return h;
  }
};
