/*
 * Routes game sounds to one of two outlets. Plain sounds go through play() to the platform's alert
 * or click; a cue goes first to the process-wide hook with its WAV bytes, and falls back to play()
 * when the hook is empty, returns false or throws. The mute test is asked before either outlet.
 */
#include "games_ui/sounds/game_sounds.h"

#include <utility>

namespace qv::games {

namespace {

GameSounds::CueHook& hook() {
  static GameSounds::CueHook h;
  return h;
}

const void*& hookOwner() {
  static const void* owner = nullptr;
  return owner;
}

}  // namespace

GameSounds::GameSounds(SystemSounds& system, MuteTest muted)
    : system_(system), muted_(std::move(muted)) {}

void GameSounds::setCueHook(CueHook h, const void* owner) {
  hookOwner() = h ? owner : nullptr;
  hook() = std::move(h);
}
const void* GameSounds::cueHookOwner() {
  return hookOwner();
}
bool GameSounds::hasCueHook() {
  return static_cast<bool>(hook());
}

bool GameSounds::muted() const {
  try {
    // With no test set, or one that throws, sounds stay on.
    return muted_ && muted_();
  } catch (...) {
    return false;
  }
}

void GameSounds::play(bool alert) {
  if (muted()) return;
  try {
    if (alert) {
      system_.alert();
    } else {
      system_.click();
    }
  } catch (...) {
    // A failing platform sound is not the caller's problem.
  }
}

void GameSounds::win() {
  play(true);
}
void GameSounds::turn() {
  play(false);
}
void GameSounds::tap() {
  play(false);
}
void GameSounds::countdownTick() {
  play(false);
}

void GameSounds::cue(GameCue c) {
  if (muted()) return;
  // Called through a copy, so a hook that replaces the shared one while running does not destroy
  // itself.
  if (const CueHook h = hook()) {
    try {
      if (h(c, GameSynth::wav(c))) return;
    } catch (...) {
      // Falls back to the system sound.
    }
  }
  play(c == GameCue::chime);
}

}  // namespace qv::games
