/*
 * Plays cook cues through the sound engine for as long as cook screens use it. The first acquire()
 * installs the cue hook, the first cue starts loading, and the last release() empties the hook and
 * starts a detached shutdown. The coroutines share ready_, failed_ and hold_ with play(), so they
 * check after waiting that the player still exists before touching members.
 */
#include "games_engine_cook/audio/cook_audio_player.h"

#include <algorithm>
#include <string>

#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "games_ui/sounds/canberra_system_sounds.h"

namespace qv::games::cook {

CookAudioPlayer::CookAudioPlayer(sound::SoundEngine& engine, SystemSounds& system,
                                 base::Scheduler& scheduler)
    : engine_(engine), system_(system), scheduler_(scheduler) {}

CookAudioPlayer::~CookAudioPlayer() {
  CookCueHook& hook = cookCueHook();
  // The hook's function captures this player, so it must not outlive it; a hook owned by another
  // is left in place.
  if (hook.owner == this) hook = {};
}

CookAudioPlayer& CookAudioPlayer::instance() {
  // Never destroyed, like the engine it plays through.
  static auto* scheduler = new base::QtScheduler();
  static auto* system = new CanberraSystemSounds();
  static auto* player = new CookAudioPlayer(sound::processSoundEngine(), *system, *scheduler);
  return *player;
}

void CookAudioPlayer::acquire() {
  const bool first = users_ == 0;
  ++users_;
  CookCueHook& hook = cookCueHook();
  if (first && !hook) {
    hook.owner = this;
    hook.fn = [this](CookCue cue, const std::vector<std::uint8_t>&) { play(cue); };
  }
}

void CookAudioPlayer::release() {
  if (users_ > 0) --users_;
  if (users_ > 0) return;
  CookCueHook& hook = cookCueHook();
  if (hook.owner == this) hook = {};
  // Each final release gets a result of its own, and idle() waits for the newest.
  stopping_.emplace(scheduler_);
  base::runDetached(shutdown(*stopping_), "cook sounds shutdown");
}

QCoro::Task<> CookAudioPlayer::idle() {
  if (stopping_) {
    // The copy keeps the awaited result alive if another release replaces stopping_ during the
    // wait.
    const base::SharedResult<> done = *stopping_;
    co_await done;
  }
}

void CookAudioPlayer::fail(CookCue cue) {
  failed_ = true;
  cookSystemFallback(system_, cue);
}

void CookAudioPlayer::play(CookCue cue) {
  if (failed_) {
    cookSystemFallback(system_, cue);
    return;
  }
  if (ready_) {
    const auto& source = sources_[static_cast<int>(cue)];
    if (!source) return;
    try {
      // Finished voices go first, so the limit counts only those still sounding; a cue beyond it
      // is dropped.
      std::erase_if(voices_, [this](sound::VoiceHandle v) { return !engine_.isValid(v); });
      if (voices_.size() < kMaxVoices) voices_.push_back(engine_.play(*source, kVolume));
    } catch (...) {
      fail(cue);
    }
    return;
  }
  // starting_ is set before the task runs and stays set after loading, so further cues do not
  // start a second load.
  if (!starting_) {
    // This cue only starts the loading; it is not heard.
    starting_.emplace(scheduler_);
    base::runDetached(runStart(*starting_), "cook sounds start");
  }
}

// Completes the result after a failure too, because shutdown() may be waiting for it.
QCoro::Task<> CookAudioPlayer::runStart(base::SharedResult<> done) {
  const base::LifetimeToken alive = guard_.token();
  try {
    co_await start();
  } catch (...) {
    if (alive) failed_ = true;
  }
  done.complete();
}

QCoro::Task<> CookAudioPlayer::start() {
  const base::LifetimeToken alive = guard_.token();
  const sound::SoundHold hold = co_await engine_.init();
  if (!alive) co_return;
  // Stored before the loading, so that shutdown() can give the hold back even if a sound fails to
  // load.
  hold_ = hold;
  for (int c = 0; c < kCookCueCount; ++c) {
    const auto cue = static_cast<CookCue>(c);
    try {
      std::string name = "cook-" + std::string(cueName(cue)) + ".wav";
      sources_[c] = co_await engine_.load(hold, std::move(name), CookSynth::wav(cue));
    } catch (...) {
      if (!alive) co_return;
      // One sound that fails to load turns all cues over to the system sounds, though the loop
      // still tries the rest.
      failed_ = true;
    }
    if (!alive) co_return;
  }
  ready_ = !failed_;
}

QCoro::Task<> CookAudioPlayer::shutdown(base::SharedResult<> done) {
  const base::LifetimeToken alive = guard_.token();
  try {
    std::optional<base::SharedResult<>> running = std::exchange(starting_, std::nullopt);
    // Waits for a running load to end, so the engine is not released in the middle of it.
    if (running) co_await *running;
    if (!alive) co_return;
    // A screen that opened meanwhile keeps the engine.
    if (users_ == 0 && hold_ != 0) {
      // Cleared before the wait below, so a cue arriving meanwhile does not use sources that are
      // being released.
      ready_ = false;
      voices_.clear();
      sources_.fill(std::nullopt);
      // Only this player's hold: the game cues keep theirs. A player that
      // failed gives its hold back too, so the device need not stay open.
      co_await engine_.deinit(std::exchange(hold_, 0));
    }
  } catch (...) {
    // Errors of the shutdown are ignored.
  }
  done.complete();
}

}  // namespace qv::games::cook
