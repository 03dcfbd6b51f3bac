#pragma once
// The process's sound engine, shared by the players of game cues: each
// client takes a hold with init and gives it back with deinit; the device
// is open while any hold is. Sounds are loaded under a hold and go with it,
// so one client's deinit never takes another's sounds, and a source or
// voice from before a re-init is refused, never played. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

#include "sound_engine/sound_mixer.h"
#include "sound_engine/wav_pcm.h"

namespace qv::sound {

using SoundHold = std::uint64_t;  // 0: none

struct SoundSource {
  SoundHold hold = 0;
  std::uint32_t index = 0;
  friend bool operator==(const SoundSource&, const SoundSource&) = default;
};

class SoundEngine {
 public:
  virtual ~SoundEngine() = default;

  // Whether the device is open (some hold is taken).
  virtual bool initialised() const = 0;
  // A new hold; opens the device for the first. Throws SoundEngineError.
  virtual QCoro::Task<SoundHold> init() = 0;
  // Gives the hold back with its sounds; closes the device after the last.
  // An unknown hold is ignored.
  virtual QCoro::Task<> deinit(SoundHold hold) = 0;
  // Reads a WAV image (a bad one throws) under a hold that is taken.
  virtual QCoro::Task<SoundSource> load(SoundHold hold, std::string name,
                                        std::vector<std::uint8_t> wav) = 0;
  // Starts the source at a volume (0 to 1); throws for a source whose hold
  // is gone. 0 when every voice is busy.
  virtual VoiceHandle play(SoundSource source, double volume) = 0;
  virtual bool isValid(VoiceHandle voice) const = 0;
};

// The engine of this process: RtAudio on PulseAudio, made on first use.
SoundEngine& processSoundEngine();

}  // namespace qv::sound
