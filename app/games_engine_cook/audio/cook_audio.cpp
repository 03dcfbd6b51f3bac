/*
 * Turns the state of a running kitchen simulation into sound cues. observe() is called per frame:
 * it passes unseen events to onEvent() and compares chopping, wind, belts and tides with what it
 * remembered from the frame before. Everything ends in play(), which drops cues when disposed,
 * muted or too busy, and otherwise calls the process-wide hook or the system sounds. Times are
 * milliseconds since construction.
 */
#include "games_engine_cook/audio/cook_audio.h"

#include "base/clock.h"
#include "games_ui/sounds/game_sounds.h"

namespace qv::games::cook {

CookCueHook& cookCueHook() {
  static CookCueHook hook;
  return hook;
}

void cookSystemFallback(SystemSounds& system, CookCue cue) noexcept {
  try {
    if (cue == CookCue::burn || cue == CookCue::fire || cue == CookCue::serve) {
      system.alert();
    } else {
      system.click();
    }
  } catch (...) {
    // A failing platform sound is nobody's problem here.
  }
}

CookAudio::CookAudio(MuteTest muted, const base::Clock& clock, SystemSounds& system,
                     CookAudioUsers* users)
    : muted_(std::move(muted)),
      clock_(clock),
      system_(system),
      users_(users),
      startMs_(clock.monotonicMs()) {
  if (users_) users_->acquire();
}

CookAudio::~CookAudio() {
  dispose();
}

// The destructor calls this again, so the flag makes sure that the use taken in the constructor is
// given back only once.
void CookAudio::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (users_) users_->release();
}

std::int64_t CookAudio::nowMs() const noexcept {
  return clock_.monotonicMs() - startMs_;
}

void CookAudio::observe(const CookSim& sim, bool events) {
  if (events) {
    for (const CookEvent& e : sim.events()) {
      // The sequence number advances even on the first call, when nothing is played, so events
      // that were there before are not heard later.
      if (e.seq <= lastEventSeq_) continue;
      lastEventSeq_ = e.seq;
      if (primed_) onEvent(sim, e);
    }
  }
  const std::int64_t now = nowMs();
  bool chopping = false;
  for (const CookChef& c : sim.chefs) {
    if (c.busy && (c.held & 0xff) != kExtinguisher) chopping = true;
  }
  // lastChopMs_ starts at 0, so no chop sounds in the first 300 ms after construction. The time is
  // noted even if play() then drops the cue.
  if (chopping && now - lastChopMs_ > kChopEveryMs) {
    lastChopMs_ = now;
    play(CookCue::chop);
  }
  const int tick = sim.currentTick();
  const bool windOn = sim.gusting();
  // False for ticks 0 to 599, true for 600 to 1199, and so on; each flip is one turn of the belts.
  const bool beltPhase = (tick / 600) % 2 == 1;
  if (primed_) {
    if (windOn && !windWasOn_) play(CookCue::gust);
    if (beltPhase != beltPhase_) play(CookCue::beltTurn);
  }
  const auto& tides = sim.level().hazards.tides;
  if (tidesHigh_.size() < tides.size()) tidesHigh_.resize(tides.size(), false);
  for (std::size_t j = 0; j < tides.size(); ++j) {
    const int p = tides[j].periodTicks, d = tides[j].floodTicks;
    if (p <= 0) continue;
    // The flood fills the end of each period: with a period of 100 and a flood of 30, the tide is
    // high from tick 70 to 99. The flag limits the cue to the first high frame.
    if (tick % p < p - d) {
      tidesHigh_[j] = false;
    } else if (!tidesHigh_[j]) {
      tidesHigh_[j] = true;
      if (primed_) play(CookCue::tide);
    }
  }
  windWasOn_ = windOn;
  beltPhase_ = beltPhase;
  primed_ = true;
}

void CookAudio::onEvent(const CookSim& sim, const CookEvent& e) {
  switch (e.kind) {
    case 1: {
      const CookLevel& level = sim.level();
      // The value is used as a tile index, so it is checked against the grid before the lookup.
      if (e.value < 0 || e.value >= level.width * level.height) return;
      const int k = sim.tileAt(e.value);
      if (k >= kStove && k <= kFryer) play(CookCue::sizzle);
      return;
    }
    case 2:
    case 3:
      play(CookCue::ready);
      return;
    case 4:
      play(CookCue::burn);
      return;
    case 5:
      play(CookCue::serve);
      return;
    case 6:
      play(CookCue::wrong);
      return;
    case 7:
      play(CookCue::orderIn);
      return;
    case 10:
      play(CookCue::fire);
      return;
    case 11:
    case 12:
      play(CookCue::splash);
      return;
    case 14:
      play(CookCue::throwIt);
      return;
    case 15:
      play(CookCue::lost);
      return;
    case 16:
      play(CookCue::dash);
      return;
    default:
      return;
  }
}

bool CookAudio::play(CookCue cue) {
  if (disposed_) return false;
  try {
    if (muted_ && muted_()) return false;
  } catch (...) {
    return false;
  }
  const std::int64_t now = nowMs();
  int kept = 0;
  // active_ holds end times. At 500, the entries 400, 650 and 700 shrink to 650 and 700, which
  // frees a place under kMaxActive.
  for (int i = 0; i < activeCount_; ++i) {
    if (active_[i] > now) active_[kept++] = active_[i];
  }
  activeCount_ = kept;
  if (activeCount_ >= kMaxActive) return false;
  const int c = static_cast<int>(cue);
  const std::int64_t last = playedOnce_[c] ? lastPlayed_[c] : -1000;
  if (now - last < (cue == CookCue::chop ? kChopRepeatMs : kRepeatMs)) return false;
  lastPlayed_[c] = now;
  playedOnce_[c] = true;
  active_[activeCount_++] = now + CookSynth::durationMs(cue);
  try {
    // A copy: the player may empty the hook while it runs.
    const CookCueHook hook = cookCueHook();
    if (hook) {
      hook.fn(cue, CookSynth::wav(cue));
    } else {
      cookSystemFallback(system_, cue);
    }
  } catch (...) {
    // Counted as played whatever the player made of it.
  }
  return true;
}

}  // namespace qv::games::cook
