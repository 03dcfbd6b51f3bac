#pragma once
// Engines without a device: NullSoundEngine keeps holds and sounds like the
// real one and lets each voice sound for its clip's length on the given
// clock; FailingSoundEngine does the same until its k-th operation (init,
// load or play, counted from 1), which throws, as do all later ones.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sound_engine/sound_engine.h"

namespace qv::base {
class Clock;
}

namespace qv::sound {

class NullSoundEngine : public SoundEngine {
 public:
  struct Played {
    std::string name;
    double volume;
  };

  explicit NullSoundEngine(const base::Clock& clock, int rate = 48000);

  bool initialised() const override { return !holds_.empty(); }
  QCoro::Task<SoundHold> init() override;
  QCoro::Task<> deinit(SoundHold hold) override;
  QCoro::Task<SoundSource> load(SoundHold hold, std::string name,
                                std::vector<std::uint8_t> wav) override;
  VoiceHandle play(SoundSource source, double volume) override;
  bool isValid(VoiceHandle voice) const override;

  const std::vector<Played>& played() const noexcept { return played_; }
  std::size_t holds() const noexcept { return holds_.size(); }
  int inits() const noexcept { return inits_; }
  int deinits() const noexcept { return deinits_; }
  std::size_t sounds() const noexcept;
  // Every operation so far, as "init", "deinit", "load <name>", "play <name>".
  const std::vector<std::string>& log() const noexcept { return log_; }

 protected:
  virtual void step(const char* what) { (void)what; }

 private:
  struct Sound {
    std::string name;
    std::int64_t lengthUs;
  };
  const base::Clock& clock_;
  int rate_;
  SoundHold nextHold_ = 1;
  std::set<SoundHold> holds_;
  std::map<SoundHold, std::vector<Sound>> sounds_;
  std::map<VoiceHandle, std::pair<SoundHold, std::int64_t>> voiceEnds_;
  VoiceHandle nextVoice_ = 1;
  std::vector<Played> played_;
  std::vector<std::string> log_;
  int inits_ = 0;
  int deinits_ = 0;
};

class FailingSoundEngine final : public NullSoundEngine {
 public:
  FailingSoundEngine(const base::Clock& clock, int failAt);
  int steps() const noexcept { return steps_; }

 protected:
  void step(const char* what) override;

 private:
  int failAt_;
  int steps_ = 0;
};

}  // namespace qv::sound
