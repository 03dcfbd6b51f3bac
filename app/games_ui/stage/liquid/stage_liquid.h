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
#include "games_ui/stage/style/style_pack.h"

namespace qv::base {
class Clock;
}
namespace qv::games {
class GameSounds;
}

namespace qv::stage {

class StyleDirector;

// Plays reaction sounds and haptics; its playing arrives with the
// reactions.
class ReactionPlayer {
 public:
  explicit ReactionPlayer(games::GameSounds* sounds) : sounds_(sounds) {}
  games::GameSounds* sounds() const noexcept { return sounds_; }
  std::int64_t lastSoundMs() const noexcept { return lastSoundMs_; }
  std::size_t pendingTimers() const noexcept { return soundTimers_.size() + hapticTimers_.size(); }
  void dispose() {
    soundTimers_.clear();
    hapticTimers_.clear();
  }

 private:
  games::GameSounds* sounds_;
  std::vector<base::TimerHandle> soundTimers_;
  std::int64_t lastSoundMs_ = 0;
  std::vector<base::TimerHandle> hapticTimers_;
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
  StageLiquid(StyleDirector& director, Burst burst, OnKind onKind, OnImpact onImpact,
              HeroOwns heroOwns, games::GameSounds* sounds, const base::Clock& clock);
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

  void dispose();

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
  ReactionPlayer player_;
  std::vector<base::TimerHandle> timers_;
  std::optional<LiquidPoint> lastPointer_;
  std::int64_t lastPointerAt_ = 0;  // monotonic ms
  // None yet: the first trail of a drag is never held back, whatever the
  // monotonic clock's origin.
  std::optional<std::int64_t> lastTrailAtOpt_;
  std::int64_t lastTrailAt_ = 0;
  double width_ = 0, height_ = 0;
};

}  // namespace qv::stage
