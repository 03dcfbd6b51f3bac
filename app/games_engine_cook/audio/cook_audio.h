#pragma once
// What a cook screen hears: the cues of the kitchen's new events and of
// what it watches itself (chopping, wind gusts, belts turning, tides),
// throttled so that a busy kitchen stays a kitchen and not a din. Cues go
// to the process-wide cue hook (the cue player sets it while it works) or,
// with none, to the system's alert and click.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "games_engine_cook/audio/cook_synth.h"
#include "games_engine_cook/sim/cook_sim.h"

namespace qv::base {
class Clock;
}

namespace qv::games {
class SystemSounds;
}

namespace qv::games::cook {

using CookCueFn = std::function<void(CookCue cue, const std::vector<std::uint8_t>& wav)>;

// The process-wide cue hook: empty while nobody plays cook cues. The owner
// tag lets a player empty it only when it is still its own.
struct CookCueHook {
  const void* owner = nullptr;
  CookCueFn fn;
  explicit operator bool() const noexcept { return static_cast<bool>(fn); }
};
CookCueHook& cookCueHook();

// Counted users of the cue player.
class CookAudioUsers {
 public:
  virtual ~CookAudioUsers() = default;
  virtual void acquire() = 0;
  virtual void release() = 0;
};

// The system sound of a cue: the alert for burn, fire and serve, the click
// for the others. Errors are ignored.
void cookSystemFallback(SystemSounds& system, CookCue cue) noexcept;

class CookAudio {
 public:
  using MuteTest = std::function<bool()>;
  static constexpr int kMaxActive = 4;
  static constexpr std::int64_t kRepeatMs = 90;
  static constexpr std::int64_t kChopRepeatMs = 150;
  static constexpr std::int64_t kChopEveryMs = 300;

  // Takes a use of `users` (when given) until dispose.
  CookAudio(MuteTest muted, const base::Clock& clock, SystemSounds& system,
            CookAudioUsers* users = nullptr);
  ~CookAudio();
  CookAudio(const CookAudio&) = delete;
  CookAudio& operator=(const CookAudio&) = delete;

  // Once per frame while the kitchen runs. The first call only takes stock
  // of what exists (chopping may sound at once).
  void observe(const CookSim& sim, bool events = true);
  void onEvent(const CookSim& sim, const CookEvent& event);
  // False when the cue was dropped (disposed, muted or throttled).
  bool play(CookCue cue);
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 private:
  std::int64_t nowMs() const noexcept;

  MuteTest muted_;
  const base::Clock& clock_;
  SystemSounds& system_;
  CookAudioUsers* users_;
  std::int64_t startMs_;
  bool disposed_ = false;
  std::array<std::int64_t, kMaxActive> active_{};
  int activeCount_ = 0;
  std::array<std::int64_t, kCookCueCount> lastPlayed_{};
  std::array<bool, kCookCueCount> playedOnce_{};
  int lastEventSeq_ = -1;
  std::int64_t lastChopMs_ = 0;
  bool windWasOn_ = false;
  bool beltPhase_ = false;
  std::vector<bool> tidesHigh_;
  bool primed_ = false;
};

}  // namespace qv::games::cook
