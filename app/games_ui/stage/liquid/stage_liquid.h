// The stage's liquid object: pointer touches and their colours, and the
// bridge from the style director to the liquid controller. Game reactions
// (hits) are played through the same controller and the reaction player.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/reactions.h"
#include "games_ui/stage/model/stage_event_bus.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::base {
class Clock;
}
namespace qv::games {
class GameSounds;
}

namespace qv::stage {

class StyleDirector;

// Plays the sound cue of a reaction, at most one cue per 120 ms; the
// later sounds of a cue are one-shot timers. Haptic patterns are carried
// by the reactions but not played on the desktop.
class ReactionPlayer {
 public:
  static constexpr std::int64_t kGapMs = 120;

  // Cue gaps read `clock`'s monotonic milliseconds: a wall clock set back
  // would mute every cue until it caught up.
  ReactionPlayer(games::GameSounds* sounds, const base::Clock& clock,
                 base::Scheduler* scheduler = nullptr)
      : sounds_(sounds), clock_(clock), scheduler_(scheduler) {}
  games::GameSounds* sounds() const noexcept { return sounds_; }
  void setScheduler(base::Scheduler* scheduler) noexcept { scheduler_ = scheduler; }
  void play(const ReactionSpec& spec);
  std::optional<std::int64_t> lastSoundMs() const noexcept { return lastSoundMs_; }
  // Scheduled sounds still to come; fired ones leave the list.
  std::size_t pendingTimers();
  void dispose();

 private:
  void sound(ReactionSound s);

  games::GameSounds* sounds_;
  const base::Clock& clock_;
  base::Scheduler* scheduler_;
  std::vector<base::TimerHandle> soundTimers_;
  std::optional<std::int64_t> lastSoundMs_;  // monotonic; none before the first cue
  std::vector<base::TimerHandle> hapticTimers_;
  bool disposed_ = false;
};

struct StagePointerEvent {
  double x = 0, y = 0;   // stage-local logical pixels
  bool buttons = false;  // a button is held
};

class StageLiquid {
 public:
  using Burst = std::function<void(const std::string& recipe, LiquidPoint at)>;
  using OnKind = std::function<void(ReactionKind kind, LiquidPoint at, bool remote)>;
  using OnImpact = std::function<void(LiquidPoint at, bool remote, bool strong)>;
  using HeroOwns = std::function<bool()>;

  static constexpr std::int64_t kTrailGapMs = 45;

  // Pointer times read `clock`'s monotonic milliseconds: a wall clock set
  // back must not hold trails off until it catches up.
  using Claims = std::function<int()>;
  static constexpr std::int64_t kPointerFreshMs = 1500;

  // Delayed impulses and later sounds run on `scheduler`; without one they
  // are dropped.
  StageLiquid(StyleDirector& director, Burst burst, OnKind onKind, OnImpact onImpact,
              HeroOwns heroOwns, games::GameSounds* sounds, const base::Clock& clock,
              base::Scheduler* scheduler = nullptr);
  StageLiquid(const StageLiquid&) = delete;
  StageLiquid& operator=(const StageLiquid&) = delete;

  std::optional<LiquidSpec> spec() const;
  void sync();
  void setSize(double width, double height) {
    width_ = width;
    height_ = height;
  }

  void pointerDown(const StagePointerEvent& e);
  void pointerMove(const StagePointerEvent& e);
  void pointerUp(const StagePointerEvent& e);

  LiquidPoint frac(double x, double y) const noexcept;
  Argb tone(ReactionTone t) const;

  // Every stage hit goes here: the streak, the reaction kind and point,
  // the stage view's own effects of that kind, then the reaction.
  void onHit(const StageHit& hit);
  // Plays a reaction at a point in stage fractions.
  void play(const ReactionSpec& spec, LiquidPoint at);
  // The boards that stage their own placement, and those that also stage
  // their own reactions; none when unset.
  Claims placementClaims;
  Claims reactionClaims;

  void dispose();
  std::size_t pendingImpulses();

  LiquidController& controller() noexcept { return controller_; }
  const LiquidController& controller() const noexcept { return controller_; }
  ReactionPlayer& player() noexcept { return player_; }
  const std::optional<LiquidPoint>& lastPointer() const noexcept { return lastPointer_; }
  std::int64_t lastPointerAt() const noexcept { return lastPointerAt_; }
  std::int64_t lastTrailAt() const noexcept { return lastTrailAt_; }
  int streak = 0;

 private:
  StyleDirector& director_;
  Burst burst_;
  OnKind onKind_;
  OnImpact onImpact_;
  HeroOwns heroOwns_;
  const base::Clock& clock_;
  LiquidController controller_;
  base::Scheduler* scheduler_;
  ReactionPlayer player_;
  std::vector<base::TimerHandle> timers_;  // delayed impulses
  bool disposed_ = false;
  std::optional<LiquidPoint> lastPointer_;
  std::int64_t lastPointerAt_ = 0;  // monotonic ms
  bool pointerSeen_ = false;
  // None yet: the first trail of a drag is never held back, whatever the
  // monotonic clock's origin.
  std::optional<std::int64_t> lastTrailAtOpt_;
  std::int64_t lastTrailAt_ = 0;
  double width_ = 0, height_ = 0;
};

}  // namespace qv::stage
