#include "games_engine_cook/audio/game_cue_player.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/detached_task.h"
#include "games_ui/sounds/game_sounds.h"

namespace qv::games::cook {

const char* gameCueFile(GameCue cue) noexcept {
  switch (cue) {
    case GameCue::whoosh:
      return "game-whoosh.wav";
    case GameCue::thud:
      return "game-thud.wav";
    case GameCue::snap:
      return "game-snap.wav";
    case GameCue::plop:
      return "game-plop.wav";
    case GameCue::chime:
      return "game-chime.wav";
  }
  return "game-chime.wav";
}

GameCuePlayer::GameCuePlayer(sound::SoundEngine& engine) : engine_(engine) {}

GameCuePlayer::~GameCuePlayer() {
  if (GameSounds::cueHookOwner() == this) GameSounds::setCueHook({});
}

GameCuePlayer& GameCuePlayer::instance() {
  // Never destroyed, like the engine it plays through.
  static auto* player = new GameCuePlayer(sound::processSoundEngine());
  return *player;
}

void GameCuePlayer::attach() {
  if (GameSounds::hasCueHook()) return;
  GameSounds::setCueHook(
      [this](GameCue cue, const std::vector<std::uint8_t>&) { return play(cue); }, this);
}

bool GameCuePlayer::play(GameCue cue) {
  if (failed_) return false;
  if (ready_) {
    const auto& source = sources_[static_cast<int>(cue)];
    if (!source) return true;
    try {
      std::erase_if(voices_, [this](sound::VoiceHandle v) { return !engine_.isValid(v); });
      // A cue beyond the cap is dropped, not queued.
      if (voices_.size() < kMaxVoices) voices_.push_back(engine_.play(*source, kVolume));
      return true;
    } catch (...) {
      fail();
      return false;
    }
  }
  if (!starting_) {
    // This cue only starts the loading; it is not heard, nor are the cues
    // that come while the sounds load.
    starting_ = true;
    base::runDetached(start(), "game cues start");
  }
  return true;
}

QCoro::Task<> GameCuePlayer::start() {
  const base::LifetimeToken alive = guard_.token();
  try {
    // A hold of its own: the cook sounds give theirs back when the last
    // cook screen closes, and these stay loaded.
    const sound::SoundHold hold = co_await engine_.init();
    if (!alive) co_return;
    hold_ = hold;
    for (int c = 0; c < kCues; ++c) {
      const auto cue = static_cast<GameCue>(c);
      const std::vector<std::uint8_t>& wav = GameSynth::wav(cue);
      sources_[c] = co_await engine_.load(hold, gameCueFile(cue), wav);
      if (!alive) co_return;
    }
    ready_ = true;
  } catch (...) {
    if (alive) fail();
  }
  if (alive) starting_ = false;
}

void GameCuePlayer::fail() {
  failed_ = true;
  ready_ = false;
  if (GameSounds::cueHookOwner() == this) GameSounds::setCueHook({});
  // A player that gave up keeps no device open.
  voices_.clear();
  sources_.fill(std::nullopt);
  if (hold_ != 0) base::runDetached(engine_.deinit(std::exchange(hold_, 0)), "game cues release");
}

}  // namespace qv::games::cook
