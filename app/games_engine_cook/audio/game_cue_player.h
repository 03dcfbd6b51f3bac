#pragma once
// The player of the five generic game cues that every board triggers: on
// the first cue it takes a hold of its own on the sound engine and loads
// the synthesised sounds, then plays them (at most six of its voices at
// once). Once anything fails it lets go of the games' cue hook for good,
// and cues are heard as the system's alert and click. One per process
// (instance()); main loop.
#include <array>
#include <optional>
#include <vector>

#include "base/lifetime_guard.h"
#include "games_ui/sounds/game_synth.h"
#include "sound_engine/sound_engine.h"

namespace qv::games::cook {

class GameCuePlayer final {
 public:
  static constexpr int kCues = 5;
  static constexpr std::size_t kMaxVoices = 6;
  static constexpr double kVolume = 0.9;

  explicit GameCuePlayer(sound::SoundEngine& engine);
  ~GameCuePlayer();
  GameCuePlayer(const GameCuePlayer&) = delete;
  GameCuePlayer& operator=(const GameCuePlayer&) = delete;

  // Over the process's sound engine; never destroyed.
  static GameCuePlayer& instance();

  // Fills the games' cue hook with this player, unless it holds another.
  void attach();
  // The hook's function. True when the cue needs no system sound: played,
  // dropped at the voice cap, or swallowed while the sounds load.
  bool play(GameCue cue);

  bool failed() const noexcept { return failed_; }
  bool ready() const noexcept { return ready_; }
  bool starting() const noexcept { return starting_; }
  std::size_t voices() const noexcept { return voices_.size(); }

 private:
  QCoro::Task<> start();
  void fail();

  sound::SoundEngine& engine_;
  bool failed_ = false;
  bool ready_ = false;
  bool starting_ = false;
  sound::SoundHold hold_ = 0;
  std::array<std::optional<sound::SoundSource>, kCues> sources_;
  std::vector<sound::VoiceHandle> voices_;
  base::LifetimeGuard guard_;
};

// "game-whoosh.wav" and so on: the name a cue is loaded under.
const char* gameCueFile(GameCue cue) noexcept;

}  // namespace qv::games::cook
