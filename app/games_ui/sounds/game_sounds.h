// The one object through which the games play their sounds: the system's
// alert and click by default, and the synthesised cues through the cook
// game's cue player once it has set the process-wide hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "games_ui/sounds/game_synth.h"

namespace qv::games {

// The platform's two system sounds; failures are the platform's and are
// ignored.
class SystemSounds {
 public:
  virtual ~SystemSounds() = default;
  virtual void alert() = 0;
  virtual void click() = 0;
};

// Plays nothing (no sound device, tests).
class SilentSystemSounds final : public SystemSounds {
 public:
  void alert() override {}
  void click() override {}
};

class GameSounds {
 public:
  using MuteTest = std::function<bool()>;
  // False when the cue was not played.
  using CueHook = std::function<bool(GameCue cue, const std::vector<std::uint8_t>& wav)>;

  explicit GameSounds(SystemSounds& system, MuteTest muted = {});

  // Process-wide; set by the cook game's cue player, cleared when it fails.
  // The owner tag lets a setter empty the hook only while it is its own.
  static void setCueHook(CueHook hook, const void* owner = nullptr);
  static bool hasCueHook();
  static const void* cueHookOwner();

  void win();
  void turn();
  void tap();
  void countdownTick();
  void cue(GameCue cue);
  void whoosh() { cue(GameCue::whoosh); }
  void chime() { cue(GameCue::chime); }

 private:
  bool muted() const;
  void play(bool alert);

  SystemSounds& system_;
  MuteTest muted_;
};

}  // namespace qv::games
