// The stage's graphics router: which shader effects a touch, drag,
// reaction, landed piece or game outcome plays, where, in which palette and
// how strongly, with the fallback taps and bursts where the effect map has
// nothing, and the quiet effects under the board (the variant's ambient,
// the my-turn ring and the style's signature). Qt-free: the layers that
// draw its hosts and controllers are in stage/ui.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "game_fx/flash_governor.h"
#include "game_fx/fx_controller.h"
#include "game_fx/fx_decisions.h"
#include "game_fx/fx_fallback_request.h"
#include "game_fx/fx_palette.h"
#include "game_fx/host/fx_host_controller.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"
#include "games_ui/stage/style/fx_map.h"
#include "games_ui/stage/style/style_variant.h"

namespace qv::base {
class Clock;
}

namespace qv::stage {

class StyleDirector;
struct PackPalette;
using FxPoint = fx::FxPoint;

// A stand-alone effect layer of the graphics layer, as the effects
// engine's FxSpec takes it (the view converts).
struct GfxLayerSpec {
  std::string name;
  fx::FxParamValues params;
  double intensity = 1.0;
  std::optional<Argb> primary;
  std::optional<Argb> secondary;
  std::optional<std::string> controller;
  double seed = 1.0;
  friend bool operator==(const GfxLayerSpec&, const GfxLayerSpec&) = default;
};

// What the router runs on. The product's uses the shared flash limiter at
// its process clock; tests pass a limiter and time of their own.
struct StageGfxEnv {
  base::Scheduler& scheduler;
  const base::Clock& clock;
  fx::FlashGovernor* flashes = nullptr;  // null: the shared limiter
  std::function<double()> flashTime;     // empty: the limiter's process clock
  // Runs the action after the current frame; empty: on the next turn of
  // the scheduler.
  std::function<void(std::function<void()>)> afterFrame;
  // Loads the effect programs ahead; empty: nothing to load.
  std::function<void()> preloadPrograms;
  // The decisions file, read once per process; empty: the shipped file.
  std::function<fx::FxDecisions()> loadDecisions;
};

class StageGfx {
 public:
  static constexpr int kUnderCapacity = 8;
  static constexpr int kTransitionCapacity = 4;
  static constexpr int kTrailWatchdogMs = 2500;
  static constexpr std::int64_t kWarnGapMs = 999;
  static constexpr std::array<const char*, 8> kControllerKeys = {
      "tap", "tapGood", "tapBad", "tapOpp", "burst", "burstGood", "burstOpp", "trail"};

  StageGfx(StyleDirector& director, StageGfxEnv env);
  ~StageGfx();
  StageGfx(const StageGfx&) = delete;
  StageGfx& operator=(const StageGfx&) = delete;

  // Points are stage fractions (0..1 on each axis).
  void touch(FxPoint at);
  void drag(FxPoint at);
  void endTrail();
  void kind(ReactionKind kind, FxPoint at, bool remote);
  void impact(FxPoint at, bool mine);
  void celebrate();
  void lament();
  void warn();
  void syncVariety(bool myTurn, bool playing);

  fx::FxSettings settings() const;
  fx::FxPalette fxPalette() const;
  std::optional<LiquidStyle> style() const;
  // In the order of kControllerKeys.
  std::vector<std::pair<std::string, fx::FxController*>> controllers();
  std::vector<GfxLayerSpec> specs() const;
  std::vector<std::string> preload() const;
  std::vector<std::string> preloadUnder() const;

  fx::FxHostController& host() noexcept { return host_; }
  fx::FxHostController& underHost() noexcept { return underHost_; }
  fx::FxHostController& transitionHost() noexcept { return transitionHost_; }
  fx::FxController& controller(std::string_view key);
  StyleDirector& director() noexcept { return director_; }

  bool win() const noexcept { return win_; }
  bool lose() const noexcept { return lose_; }
  bool danger() const noexcept { return danger_; }
  int stateTick() const noexcept { return stateTick_; }
  base::Subscription listenState(std::function<void()> fn) {
    return stateChanged_.subscribe(std::move(fn));
  }

  const std::optional<fx::FxTouch>& activeTouch() const noexcept { return activeTouch_; }
  const std::optional<fx::FxHandle>& heldHandle() const noexcept { return heldHandle_; }
  const std::optional<fx::FxHandle>& ambientHandle() const noexcept { return ambientHandle_; }
  const std::optional<fx::FxHandle>& turnHandle() const noexcept { return turnHandle_; }
  const std::optional<fx::FxHandle>& signatureHandle() const noexcept { return signatureHandle_; }
  const std::set<std::string>& tunedEffects() const noexcept { return tunedEffects_; }
  std::int64_t seedCounter() const noexcept { return seedCounter_; }
  bool syncPending() const noexcept { return syncPending_; }

  // The palette of a tone, cached per (style, tone); the mine palette with
  // the variant's hue turned in.
  const fx::FxPalette& tonePalette(FxTone tone);
  fx::FxPalette huePalette();

  // The burst effect of a style and its signature, by the tables.
  static const char* burstEffectOf(std::optional<LiquidStyle> style) noexcept;
  struct Signature {
    const char* name;
    fx::FxParamValues params;
    double intensity;
  };
  static const Signature* signatureOf(LiquidStyle style);

  // Asks the stage's flash limiter now, its allowed flag brought up to date.
  bool admitFlash(fx::FxFlashClass flashClass, double duration, double area);

  void dispose();

 private:
  bool reduced() const;
  bool calm() const;
  double placementScale(double x) const;
  const PackPalette* packColours() const;
  void refreshHostSettings(fx::FxHostController& host) const;
  bool moment(FxMoment m, FxPoint at, bool remote = false);
  void fire(FxMoment m, FxStep step, FxPoint at, bool remote);
  void later(int ms, std::function<void()> action);
  double fade(double ms) const;
  void setState(std::optional<bool> win, std::optional<bool> lose, std::optional<bool> danger);
  bool varOn() const;
  void applyVariety(bool turn);
  void syncSignature(bool full);
  void beginTrail(FxPoint at);
  void armTrailWatchdog();
  void syncFlashes();
  void trigger(std::string_view controller, const char* effect, FxPoint at, double intensity);

  StyleDirector& director_;
  StageGfxEnv env_;
  fx::FlashGovernor& flashes_;
  std::function<double()> flashTime_;
  std::map<std::string, std::unique_ptr<fx::FxController>, std::less<>> controllers_;
  fx::FxHostController host_;
  fx::FxHostController underHost_;
  fx::FxHostController transitionHost_;
  std::optional<fx::FxHandle> ambientHandle_, turnHandle_, signatureHandle_;
  std::optional<bool> lastFull_;
  std::optional<StyleVariant> lastVariant_;
  std::optional<bool> lastMyTurn_;
  std::optional<bool> lastVarietyOn_;
  bool syncPending_ = false;
  std::optional<fx::FxTouch> activeTouch_;
  std::optional<fx::FxHandle> heldHandle_;
  std::int64_t seedCounter_ = 0;
  std::set<std::string> tunedEffects_;
  int stateTick_ = 0;
  base::Broadcast<> stateChanged_;
  bool win_ = false, lose_ = false, danger_ = false;
  std::vector<base::TimerHandle> timers_;
  // Monotonic: a wall clock set back would hold warnings off for the jump.
  std::optional<std::int64_t> lastWarnAt_;
  base::TimerHandle trailWatchdog_;
  std::map<std::pair<int, FxTone>, fx::FxPalette> paletteCache_;
  base::Subscription tuneSub_, directorSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool disposed_ = false;
};

}  // namespace qv::stage
