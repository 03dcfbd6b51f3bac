#pragma once
// The player of the cook cues: loads the fifteen WAV images into the sound
// engine on the first cue after a cook screen opened, plays them (at most
// four of its voices at once), and lets go of the engine when the last
// cook screen closes. Once the engine failed, every cue of the process is
// the system's alert or click. One per process (instance()); main loop.
#include <array>
#include <optional>
#include <vector>

#include "base/async_result.h"
#include "base/lifetime_guard.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "sound_engine/sound_engine.h"

namespace qv::base {
class Scheduler;
}

namespace qv::games::cook {

class CookAudioPlayer final : public CookAudioUsers {
 public:
  static constexpr int kMaxVoices = 4;
  static constexpr double kVolume = 0.8;

  CookAudioPlayer(sound::SoundEngine& engine, SystemSounds& system, base::Scheduler& scheduler);
  ~CookAudioPlayer() override;
  CookAudioPlayer(const CookAudioPlayer&) = delete;
  CookAudioPlayer& operator=(const CookAudioPlayer&) = delete;

  // Over the process's sound engine and system sounds, on the Qt loop.
  static CookAudioPlayer& instance();

  void acquire() override;
  void release() override;
  // The hook's function: plays a loaded cue, or starts loading.
  void play(CookCue cue);

  int users() const noexcept { return users_; }
  bool failed() const noexcept { return failed_; }
  bool ready() const noexcept { return ready_; }
  bool starting() const noexcept { return starting_.has_value(); }
  std::size_t voices() const noexcept { return voices_.size(); }
  // Completes when the shutdown begun by the last release has finished
  // (at once when none runs).
  QCoro::Task<> idle();

 private:
  QCoro::Task<> start();
  QCoro::Task<> runStart(base::SharedResult<> done);
  QCoro::Task<> shutdown(base::SharedResult<> done);
  void fail(CookCue cue);

  sound::SoundEngine& engine_;
  SystemSounds& system_;
  base::Scheduler& scheduler_;
  int users_ = 0;
  bool failed_ = false;
  bool ready_ = false;
  std::optional<base::SharedResult<>> starting_;
  std::optional<base::SharedResult<>> stopping_;
  sound::SoundHold hold_ = 0;
  std::array<std::optional<sound::SoundSource>, kCookCueCount> sources_;
  std::vector<sound::VoiceHandle> voices_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::games::cook
