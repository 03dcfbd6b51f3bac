/*
 * Turns game moments into visual effects in the colours and manner of the current style. Callers
 * report touches, reactions and impacts; moment() asks FxMap for a recipe and fire() plays its
 * steps on host_, and where there is no recipe the named controllers and the win, lose and danger
 * states that specs() turns into layers take over. Separately, syncVariety() keeps the ambient
 * effect, the turn ring and the style's signature running on underHost_. Reduced motion stops new
 * effects, calm intensity drops the fallback bursts and ripples, and dispose() ends timers,
 * subscriptions and hosts.
 */
#include "games_ui/stage/fx/stage_gfx.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "game_fx/fx_catalog.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/colour.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

namespace {

using L = LiquidStyle;

// An empty style belongs to no set, so a pack without a liquid style takes the "not listed" branch
// at every caller.
bool isOneOf(std::optional<LiquidStyle> style, std::initializer_list<LiquidStyle> set) {
  return style && std::find(set.begin(), set.end(), *style) != set.end();
}

const char* toneName(FxTone tone) {
  switch (tone) {
    case FxTone::mine:
      return "mine";
    case FxTone::good:
      return "good";
    case FxTone::bad:
      return "bad";
    case FxTone::opp:
      break;
  }
  return "opp";
}

// Empty for touch, which touch() plays itself, and for neutral, which has no effect.
std::optional<FxMoment> momentOf(ReactionKind kind) {
  switch (kind) {
    case ReactionKind::good:
      return FxMoment::good;
    case ReactionKind::bad:
      return FxMoment::bad;
    case ReactionKind::nearMiss:
      return FxMoment::nearMiss;
    case ReactionKind::streak1:
      return FxMoment::streak1;
    case ReactionKind::streak2:
      return FxMoment::streak2;
    case ReactionKind::streak3:
      return FxMoment::streak3;
    case ReactionKind::opponentMove:
      return FxMoment::opponent;
    case ReactionKind::timeoutWarning:
      return FxMoment::timeoutWarn;
    case ReactionKind::win:
      return FxMoment::win;
    case ReactionKind::lose:
      return FxMoment::lose;
    case ReactionKind::draw:
      return FxMoment::draw;
    case ReactionKind::turnStart:
      return FxMoment::turn;
    case ReactionKind::touch:
    case ReactionKind::neutral:
      break;
  }
  return std::nullopt;
}

fx::FxQuality effectQualityOf(StageQuality q) {
  switch (q) {
    case StageQuality::full:
      return fx::FxQuality::high;
    case StageQuality::lite:
      return fx::FxQuality::medium;
    case StageQuality::minimal:
      break;
  }
  return fx::FxQuality::low;
}

fx::FxPalette makePalette(std::string name, Argb core, Argb glow, Argb accent, Argb background,
                          double sparkMix) {
  // The order of the colours is that of fx::FxRole, since huePalette() indexes them by role. The
  // fourth is the core mixed toward white by sparkMix, the fifth the core taken 45 % of the way to
  // the background.
  return fx::FxPalette{std::move(name),
                       {core, glow, accent, lerpArgb(core, kWhite, sparkMix),
                        lerpArgb(core, background, 0.45), background}};
}

Argb turnHue(Argb colour, double degrees) {
  Hsl hsl = toHsl(colour);
  // The inner fmod can leave a negative angle, so a full turn is added and the remainder taken
  // again: 350 + 20 gives 10, and 10 - 30 = -20 gives 340.
  hsl.h = std::fmod(std::fmod(hsl.h + degrees, 360.0) + 360.0, 360.0);
  return fromHsl(hsl);
}

// Shared by every StageGfx in the process, so only the first one constructed loads the effect
// decisions.
bool& decisionsLoaded() {
  static bool loaded = false;
  return loaded;
}

}  // namespace

// The three hosts and the controllers get the same flash limiter and the same flash time, falling
// back to the shared limiter and its clock when env names none.
StageGfx::StageGfx(StyleDirector& director, StageGfxEnv env)
    : director_(director),
      env_(std::move(env)),
      flashes_(env_.flashes != nullptr ? *env_.flashes : fx::FlashGovernor::shared()),
      flashTime_(env_.flashTime ? env_.flashTime
                                : std::function<double()>(&fx::FlashGovernor::clock)),
      host_(env_.scheduler, env_.clock, flashes_, flashTime_),
      underHost_(env_.scheduler, env_.clock, flashes_, flashTime_, kUnderCapacity),
      transitionHost_(env_.scheduler, env_.clock, flashes_, flashTime_, kTransitionCapacity) {
  // One controller per key, created here and kept until destruction; controller() relies on that
  // and looks keys up without a check.
  for (const char* key : kControllerKeys) {
    controllers_.emplace(
        key, std::make_unique<fx::FxController>(env_.scheduler, env_.clock, flashes_, flashTime_));
  }
  if (env_.preloadPrograms) env_.preloadPrograms();
  if (!decisionsLoaded()) {
    // Marked before loading, so a load that throws is not tried again by the next stage.
    decisionsLoaded() = true;
    FxMap::setDecisions(env_.loadDecisions ? env_.loadDecisions() : fx::FxDecisions::load());
  }
  tuneSub_ = PlacementTune::level().listen([this] { syncFlashes(); });
  directorSub_ = director_.listen([this] { syncFlashes(); });
  // The listeners only report later changes, so the limiter needs its first state set here.
  syncFlashes();
}

StageGfx::~StageGfx() {
  dispose();
}

bool StageGfx::reduced() const {
  return director_.reducedMotion();
}

bool StageGfx::calm() const {
  return PlacementTune::level().value() == PlacementIntensity::calm;
}

// Strength of an effect after the player's tuning, which can weaken but not strengthen it. 0.7 at
// k = 0.5 gives 0.35, at k = 2 it stays 0.7, and at k = 0 the floor of 0.05 applies. A NaN k
// counts as 1, because min and clamp would not filter it out.
double StageGfx::placementScale(double x) const {
  double k = PlacementTune::k();
  if (std::isnan(k)) k = 1;
  return std::clamp(x * std::min(k, 1.0), 0.05, 1.0);
}

std::optional<LiquidStyle> StageGfx::style() const {
  const auto spec = director_.pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

// Null exactly when the pack has no liquid style; callers use this as their test for one.
const PackPalette* StageGfx::packColours() const {
  const auto s = style();
  return s ? &PackPalette::of(*s) : nullptr;
}

// Built anew from the director and the tuning on each call, so a host holds what was true at its
// last refreshHostSettings(). That is why the host is refreshed before effects are started on it.
fx::FxSettings StageGfx::settings() const {
  fx::FxSettings s;
  s.quality = effectQualityOf(director_.quality());
  s.reduceMotion = reduced();
  s.limitFlashes = !director_.fullEffects();
  s.allowStrongFlashes = director_.fullEffects();
  s.calm = calm();
  s.palette = fxPalette();
  const PackPalette* p = packColours();
  s.light = p != nullptr && !p->dark();
  return s;
}

void StageGfx::refreshHostSettings(fx::FxHostController& host) const {
  host.setSettings(settings());
}

fx::FxPalette StageGfx::fxPalette() const {
  const PackPalette* p = packColours();
  if (p == nullptr) return fx::FxPalette::moonlit();
  return makePalette("stage-" + std::string(nameOf(*style())), p->primary, p->secondary, p->good,
                     p->background, 0.82);
}

// Palette for one tone in the current style, built on first use. The returned reference points
// into the cache, so callers that want to alter it must copy it, as huePalette() does.
const fx::FxPalette& StageGfx::tonePalette(FxTone tone) {
  const auto s = style();
  // -1 stands for no liquid style; those entries hold the moonlit palette whatever the tone.
  const std::pair<int, FxTone> key{s ? static_cast<int>(*s) : -1, tone};
  if (const auto it = paletteCache_.find(key); it != paletteCache_.end()) return it->second;
  const PackPalette* p = packColours();
  fx::FxPalette palette = fx::FxPalette::moonlit();
  if (p != nullptr) {
    Argb core = p->primary, glow = p->secondary, accent = p->good;
    switch (tone) {
      case FxTone::mine:
        break;
      case FxTone::good:
        core = p->good;
        glow = lerpArgb(p->good, p->primary, 0.5);
        accent = p->primary;
        break;
      case FxTone::bad:
        core = p->bad;
        glow = lerpArgb(p->bad, p->secondary, 0.3);
        accent = p->secondary;
        break;
      case FxTone::opp:
        core = p->secondary;
        glow = p->primary;
        accent = p->good;
        break;
    }
    palette = makePalette("stage-" + std::string(nameOf(*s)) + "-" + toneName(tone), core, glow,
                          accent, p->background, 0.8);
  }
  return paletteCache_.emplace(key, std::move(palette)).first->second;
}

// Works on a copy, so the variant's hue never reaches the cached palette. A shift under one degree
// is ignored; the white-mixed colour and the background keep their hue.
fx::FxPalette StageGfx::huePalette() {
  fx::FxPalette palette = tonePalette(FxTone::mine);
  const double shift = director_.variant().hue;
  if (std::abs(shift) < 1) return palette;
  palette.name += "-v";
  for (fx::FxRole role :
       {fx::FxRole::core, fx::FxRole::glow, fx::FxRole::accent, fx::FxRole::shade}) {
    auto& c = palette.colours[static_cast<std::size_t>(role)];
    c = turnHue(c, shift);
  }
  return palette;
}

// Neon, glass, cosmic, holo and a pack without a style fall through to nova. Confetti and ripple
// styles must match the burst parameters that specs() picks.
const char* StageGfx::burstEffectOf(std::optional<LiquidStyle> style) noexcept {
  if (isOneOf(style,
              {L::candy, L::paper, L::retro, L::stained, L::clay, L::sunset, L::origami, L::ink})) {
    return "confetti";
  }
  if (isOneOf(style, {L::blueprint})) return "ripple";
  return "nova";
}

// The effect that runs under the stage for a style, with its parameters and intensity. The pointer
// leads into a static table and stays valid for the life of the program.
const StageGfx::Signature* StageGfx::signatureOf(LiquidStyle style) {
  static const std::map<LiquidStyle, Signature> kTable = {
      {L::neon, {"vortex", {{"radius", 0.34}, {"eye", 0.04}, {"spin", 0.5}}, 0.16}},
      {L::glass, {"aurora", {{"speed", 0.35}}, 0.3}},
      {L::candy, {"motes", {{"mode", 2.0}, {"density", 0.6}, {"speed", 0.5}}, 0.3}},
      {L::paper, {"motes", {{"mode", 1.0}, {"density", 0.5}, {"speed", 0.45}}, 0.3}},
      {L::retro,
       {"motes", {{"mode", 0.0}, {"density", 0.5}, {"speed", 0.5}, {"flicker", 0.2}}, 0.26}},
      {L::stained,
       {"runes", {{"radius", 0.46}, {"spin", 0.08}, {"points", 8.0}, {"glyphs", 24.0}}, 0.22}},
      {L::clay,
       {"motes", {{"mode", 2.0}, {"density", 0.5}, {"speed", 0.4}, {"flicker", 0.25}}, 0.3}},
      {L::blueprint,
       {"runes", {{"radius", 0.44}, {"spin", 0.12}, {"points", 4.0}, {"glyphs", 8.0}}, 0.2}},
      {L::sunset, {"aurora", {{"speed", 0.3}, {"height", 0.38}}, 0.3}},
      {L::origami, {"motes", {{"mode", 1.0}, {"density", 0.4}, {"speed", 0.4}}, 0.3}},
      {L::ink, {"aurora", {{"speed", 0.25}, {"amplitude", 0.06}}, 0.22}},
      {L::cosmic,
       {"vortex", {{"radius", 0.42}, {"arms", 2.0}, {"spin", 0.35}, {"twist", 2.0}}, 0.18}},
      {L::holo,
       {"runes", {{"radius", 0.42}, {"spin", 0.15}, {"points", 6.0}, {"glyphs", 12.0}}, 0.22}},
  };
  const auto it = kTable.find(style);
  return it == kTable.end() ? nullptr : &it->second;
}

fx::FxController& StageGfx::controller(std::string_view key) {
  return *controllers_.find(key)->second;
}

// Pairs in the order of kControllerKeys; the controllers remain owned by this object.
std::vector<std::pair<std::string, fx::FxController*>> StageGfx::controllers() {
  std::vector<std::pair<std::string, fx::FxController*>> out;
  for (const char* key : kControllerKeys) out.emplace_back(key, &controller(key));
  return out;
}

// A name the catalogue does not know does nothing, but the key must be one of kControllerKeys.
void StageGfx::trigger(std::string_view key, const char* effect, FxPoint at, double intensity) {
  if (const fx::FxDescriptor* d = fx::FxCatalog::byName(effect)) {
    controller(key).trigger(*d, at.x, at.y, intensity);
  }
}

// Runs action after ms unless dispose() comes first, which clears timers_. Handles that have
// finished are swept out on each call, so the list does not grow with the length of the game.
void StageGfx::later(int ms, std::function<void()> action) {
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  timers_.push_back(env_.scheduler.after(base::Millis(ms), std::move(action)));
}

// Milliseconds to the seconds that the hosts expect, so 400 gives 0.4; under reduced motion
// effects end at once.
double StageGfx::fade(double ms) const {
  return reduced() ? 0.0 : ms / 1000.0;
}

// Returns whether FxMap has a recipe, not whether anything was drawn: true tells the caller to
// leave out its own fallback even if fire() later declines a step. The recipe is fixed at the
// call, but tone colours, tuning and reduced motion are read when each step fires, which may be
// after its delay.
bool StageGfx::moment(FxMoment m, FxPoint at, bool remote) {
  const auto steps =
      FxMap::resolve(style(), director_.gameId().value_or(""), m, settings().quality, calm());
  if (!steps) return false;
  for (const FxStep& step : *steps) {
    if (step.delayMs > 0) {
      later(step.delayMs, [this, m, step, at, remote] { fire(m, step, at, remote); });
    } else {
      fire(m, step, at, remote);
    }
  }
  return true;
}

// Plays one step of a recipe. The step is taken by value because the win branch may replace it.
void StageGfx::fire(FxMoment m, FxStep step, FxPoint at, bool remote) {
  if (m == FxMoment::win) {
    static constexpr std::array<std::string_view, 5> kCelebrations = {
        "fireworks", "confettiBurst", "streamers", "starShower", "coinShower"};
    const std::string& celebration = director_.variant().celebration;
    // On a win, a step naming one of these celebrations is switched to the one the stage's variant
    // chose; other steps of the recipe play as they are. Params and hold time are not carried
    // over, so the old effect's parameters do not reach the new one.
    if (std::find(kCelebrations.begin(), kCelebrations.end(), step.name) != kCelebrations.end() &&
        step.name != celebration) {
      FxStep swapped;
      swapped.name = celebration;
      swapped.tone = step.tone;
      swapped.intensity = step.intensity;
      swapped.offsetX = step.offsetX;
      swapped.offsetY = step.offsetY;
      swapped.delayMs = step.delayMs;
      swapped.size = step.size;
      swapped.centred = step.centred;
      step = std::move(swapped);
    }
  }
  const fx::FxDescriptor* d = fx::FxCatalog::byName(step.name);
  // Checked here and not only in moment(), since a delayed step can arrive after motion was
  // reduced.
  if (d == nullptr || reduced() || disposed_) return;
  refreshHostSettings(host_);
  // A good moment of the remote player is shown in the opponent's colours; bad and neutral tones
  // stay.
  const FxTone tone = remote && step.tone == FxTone::good ? FxTone::opp : step.tone;
  FxPoint point = step.centred ? FxPoint{0.5, 0.5} : at;
  // Keeps offsets on the stage: 0.95 with an offset of 0.1 becomes 1.0.
  point.x = std::clamp(point.x + step.offsetX, 0.0, 1.0);
  point.y = std::clamp(point.y + step.offsetY, 0.0, 1.0);
  // setParams() works by effect name and outlasts the step, so tunedEffects_ remembers which names
  // were altered. The next step of that name without params puts the catalogue defaults back,
  // once, and forgets it.
  if (!step.params.empty()) {
    host_.setParams(step.name, fx::FxParamValues(step.params.begin(), step.params.end()));
    tunedEffects_.insert(step.name);
  } else if (tunedEffects_.erase(step.name) > 0) {
    fx::FxParamValues defaults;
    for (const fx::FxParam& p : d->params) defaults.emplace(p.name, p.defaultValue);
    host_.setParams(step.name, defaults);
  }
  const fx::FxPalette& palette = tonePalette(tone);
  const double intensity = placementScale(step.intensity);
  // Without a hold the effect plays once and ends by itself; otherwise it is shown until its timer
  // stops it.
  if (step.holdMs < 1) {
    fx::FxPlayOptions options;
    options.intensity = intensity;
    options.palette = palette;
    options.seed = seedCounter_++;
    options.size = step.size;
    (void)host_.play(step.name, point, std::move(options));
    return;
  }
  // Only one held effect is kept at a time, so the earlier one fades out over 0.4 s.
  if (heldHandle_) host_.stop(*heldHandle_, fade(400));
  heldHandle_ = host_.show(step.name, point, palette, seedCounter_++, {.intensity = intensity});
  if (heldHandle_) {
    const fx::FxHandle handle = *heldHandle_;
    later(step.holdMs, [this, handle] {
      host_.stop(handle, fade(700));
      // A newer held effect may have taken the place by now; the comparison keeps this older timer
      // from forgetting its handle.
      if (heldHandle_ == handle) heldHandle_.reset();
    });
  }
}

// The trail starts whether or not a recipe exists, while the ripple is only the fallback for a
// missing one.
void StageGfx::touch(FxPoint at) {
  if (reduced()) return;
  beginTrail(at);
  if (moment(FxMoment::touch, at)) return;
  if (calm()) return;
  trigger("tap", "ripple", at, placementScale(0.3));
}

void StageGfx::beginTrail(FxPoint at) {
  // There is one active touch; ending the old one first keeps its handle from being lost.
  endTrail();
  const auto name = FxMap::trailFor(style(), director_.gameId().value_or(""));
  if (!name || settings().quality == fx::FxQuality::low) return;
  refreshHostSettings(host_);
  activeTouch_ = host_.touchBegin(*name, at, tonePalette(FxTone::mine), seedCounter_++);
  if (activeTouch_) armTrailWatchdog();
}

// Ends a trail whose release never arrives. drag() arms it again, so the time runs from the last
// movement.
void StageGfx::armTrailWatchdog() {
  trailWatchdog_ = env_.scheduler.after(base::Millis(kTrailWatchdogMs), [this] { endTrail(); });
}

void StageGfx::drag(FxPoint at) {
  if (reduced() || !activeTouch_) return;
  host_.touchUpdate(*activeTouch_, at);
  armTrailWatchdog();
}

void StageGfx::endTrail() {
  trailWatchdog_.cancel();
  std::optional<fx::FxTouch> touch = std::move(activeTouch_);
  // A moved-from optional still holds a value, so without the reset the next endTrail() would end
  // the same touch twice.
  activeTouch_.reset();
  if (touch) host_.touchEnd(*touch);
}

// Shows a reaction: the recipe if there is one, else a ripple, burst or state by kind. Calm
// intensity allows only the recipe.
void StageGfx::kind(ReactionKind kind, FxPoint at, bool remote) {
  if (reduced()) return;
  if (const auto m = momentOf(kind); m && moment(*m, at, remote)) return;
  if (calm()) return;
  const auto s = [this](double x) { return placementScale(x); };
  switch (kind) {
    case ReactionKind::good:
      trigger("tapGood", "ripple", at, s(0.5));
      break;
    case ReactionKind::bad:
      trigger("tapBad", "ripple", at, s(0.55));
      break;
    case ReactionKind::nearMiss:
      trigger("tapOpp", "ripple", at, s(0.35));
      break;
    case ReactionKind::streak1:
    case ReactionKind::streak2:
    case ReactionKind::streak3: {
      // The streak level sets the burst, and the ripple follows at 0.8 of it: streak2 gives 0.75
      // and 0.6 before placementScale().
      const double a = kind == ReactionKind::streak1   ? 0.5
                       : kind == ReactionKind::streak2 ? 0.75
                                                       : 1.0;
      trigger("burstGood", burstEffectOf(style()), at, s(a));
      trigger("tapGood", "ripple", at, s(0.8 * a));
      break;
    }
    case ReactionKind::opponentMove:
      trigger("tapOpp", "ripple", at, s(0.6));
      break;
    case ReactionKind::timeoutWarning:
      warn();
      break;
    case ReactionKind::win:
      celebrate();
      break;
    case ReactionKind::lose:
      lament();
      break;
    case ReactionKind::draw:
    case ReactionKind::turnStart:
    case ReactionKind::touch:
    case ReactionKind::neutral:
      break;
  }
}

// A piece landing. The opponent's version differs in controller key, and so in the colours that
// specs() gives that key.
void StageGfx::impact(FxPoint at, bool mine) {
  if (reduced()) return;
  if (moment(mine ? FxMoment::mine : FxMoment::opponent, at, !mine)) return;
  if (calm()) return;
  trigger(mine ? "tap" : "tapOpp", "ripple", at, placementScale(0.7));
  // These three styles get the ripple alone.
  if (!isOneOf(style(), {L::paper, L::origami, L::ink})) {
    trigger(mine ? "burst" : "burstOpp", burstEffectOf(style()), at, placementScale(0.55));
  }
}

// Without a recipe, raises the win layers for 3.8 s and, unless calm, adds bursts at 0, 1 and 2 s
// that move from the centre to the left and then the right, each weaker than the last.
void StageGfx::celebrate() {
  if (reduced()) return;
  if (moment(FxMoment::win, {0.5, 0.45})) return;
  setState(true, std::nullopt, std::nullopt);
  if (!calm()) {
    const char* burst = burstEffectOf(style());
    trigger("burstGood", burst, {0.5, 0.45}, placementScale(1.0));
    // Capturing burst as a bare pointer works because burstEffectOf() returns string literals. The
    // style is thereby fixed for all three bursts.
    later(1000, [this, burst] { trigger("burst", burst, {0.3, 0.35}, placementScale(0.6)); });
    later(2000, [this, burst] { trigger("burstOpp", burst, {0.7, 0.35}, placementScale(0.45)); });
  }
  later(3800, [this] { setState(false, std::nullopt, std::nullopt); });
}

// Without a recipe, shows the lose layers for 3.2 s; they appear at calm intensity too.
void StageGfx::lament() {
  if (reduced()) return;
  if (moment(FxMoment::lose, {0.5, 0.5})) return;
  setState(std::nullopt, true, std::nullopt);
  later(3200, [this] { setState(std::nullopt, false, std::nullopt); });
}

void StageGfx::warn() {
  if (reduced()) return;
  const std::int64_t now = env_.clock.monotonicMs();
  // The gap is counted from the last warning let through, and the time is stored before the recipe
  // is tried, so recipe and fallback share one limit.
  if (lastWarnAt_ && now - *lastWarnAt_ <= kWarnGapMs) return;
  lastWarnAt_ = now;
  if (moment(FxMoment::timeoutWarn, {0.5, 0.5})) return;
  setState(std::nullopt, std::nullopt, true);
  later(700, [this] { setState(std::nullopt, std::nullopt, false); });
}

// An empty argument leaves that state alone. The tick rises and listeners are told on every call,
// even if no value differs.
void StageGfx::setState(std::optional<bool> win, std::optional<bool> lose,
                        std::optional<bool> danger) {
  if (win) win_ = *win;
  if (lose) lose_ = *lose;
  if (danger) danger_ = *danger;
  ++stateTick_;
  stateChanged_.emit();
}

bool StageGfx::varOn() const {
  return !reduced() && director_.quality() != StageQuality::minimal && style().has_value();
}

// Compares what should run under the stage with what was last applied and, on a difference, queues
// applyVariety() for after the frame. Off means no turn as well, so switching variety off also
// takes the ring away.
void StageGfx::syncVariety(bool myTurn, bool playing) {
  if (disposed_) return;
  const bool on = varOn();
  const bool turn = on && playing ? myTurn : false;
  const bool full = on && director_.quality() == StageQuality::full;
  // At most one run is queued; applyVariety() reads quality and variant again when it runs.
  if (syncPending_) return;
  if (lastVariant_ && *lastVariant_ == director_.variant() && lastMyTurn_ == turn &&
      lastVarietyOn_ == on && lastFull_ == full) {
    return;
  }
  syncPending_ = true;
  auto run = [this, alive = std::weak_ptr<bool>(alive_), turn] {
    // afterFrame may call this when the object is gone, so alive must be tested first: disposed_
    // and the other members can be read only if it still exists.
    if (alive.expired() || disposed_) return;
    syncPending_ = false;
    applyVariety(turn);
  };
  if (env_.afterFrame) {
    env_.afterFrame(std::move(run));
  } else {
    later(0, std::move(run));
  }
}

// Brings the effects on underHost_ in line with the director. Settings are refreshed first, then
// come the signature, the ambient effect and last the turn ring, which returns early if the turn
// is the same.
void StageGfx::applyVariety(bool turn) {
  const bool on = varOn();
  const bool full = on && director_.quality() == StageQuality::full;
  lastVarietyOn_ = on;
  lastFull_ = full;
  refreshHostSettings(underHost_);
  syncSignature(full);
  const StyleVariant variant = director_.variant();
  const FxPoint centre{0.5, 0.5};
  // Same variant: the running ambient effect is left untouched, and it only starts or stops when
  // variety was switched on or off.
  if (lastVariant_ && *lastVariant_ == variant) {
    if (!on && ambientHandle_) {
      underHost_.stop(*ambientHandle_, fade(400));
      ambientHandle_.reset();
    }
    if (on && !ambientHandle_ && variant.ambient) {
      ambientHandle_ = underHost_.show(*variant.ambient, centre, huePalette(), director_.seed(),
                                       {.intensity = variant.ambientLevel});
    }
  } else {
    // Must be read before lastVariant_ is set on the next line. It limits the entrance to the
    // first variant this object applies; later changes of variant only swap the ambient effect.
    const bool first = !lastVariant_;
    lastVariant_ = variant;
    if (ambientHandle_) underHost_.stop(*ambientHandle_, fade(900));
    ambientHandle_.reset();
    if (on && variant.ambient) {
      ambientHandle_ = underHost_.show(*variant.ambient, centre, huePalette(), director_.seed(),
                                       {.intensity = variant.ambientLevel * (full ? 1.0 : 0.8)});
    }
    if (on && first && variant.entrance == StageEntrance::reveal &&
        director_.quality() == StageQuality::full) {
      refreshHostSettings(transitionHost_);
      fx::FxPlayOptions options;
      options.duration = 1.1;
      options.intensity = 0.9;
      options.palette = huePalette();
      options.params = {{"phase", 2.0}};
      options.seed = director_.seed();
      (void)transitionHost_.play(variant.transition, {0.5, 0.45}, std::move(options));
    }
  }
  if (lastMyTurn_ == turn) return;
  lastMyTurn_ = turn;
  if (turnHandle_) underHost_.stop(*turnHandle_, fade(700));
  turnHandle_.reset();
  if (turn) {
    // The offsets 3 here and 11 in syncSignature() give the ring, the signature and the ambient
    // effect different seeds from the one stage seed.
    turnHandle_ = underHost_.show(variant.ring, centre, huePalette(), director_.seed() + 3,
                                  {.intensity = 0.3});
  }
}

// Runs the signature only at full quality and leaves one that is already showing alone, so
// repeated calls do not restart it.
void StageGfx::syncSignature(bool full) {
  const auto s = style();
  const Signature* signature = s ? signatureOf(*s) : nullptr;
  if (!full || signature == nullptr) {
    if (signatureHandle_) underHost_.stop(*signatureHandle_, fade(500));
    signatureHandle_.reset();
    return;
  }
  if (signatureHandle_) return;
  signatureHandle_ =
      underHost_.show(signature->name, {0.5, 0.5}, huePalette(), director_.seed() + 11,
                      {.intensity = signature->intensity, .params = signature->params});
}

// Lists the layers to draw, in order. The tap and burst layers carry the keys that trigger() is
// called with, whereas the layers for win, lose and danger have none and exist only while
// setState() keeps their flag on.
std::vector<GfxLayerSpec> StageGfx::specs() const {
  const PackPalette* p = packColours();
  const auto s = style();
  // Without a style the colours stay empty instead of reading through a null palette.
  auto colour = [p](Argb PackPalette::*role) -> std::optional<Argb> {
    if (p == nullptr) return std::nullopt;
    return (*p).*role;
  };
  const std::optional<Argb> light =
      p != nullptr ? std::optional<Argb>(lerpArgb(p->primary, kWhite, 0.8)) : std::nullopt;
  const bool plainTap = isOneOf(
      s, {L::candy, L::paper, L::retro, L::stained, L::clay, L::blueprint, L::origami, L::ink});
  const std::string burst = burstEffectOf(s);
  // Blueprint's burst is a ripple, so it takes ripple parameters; the confetti and nova bursts get
  // none.
  const fx::FxParamValues burstParams = isOneOf(s, {L::blueprint})
                                            ? fx::FxParamValues{{"double", 0.0}, {"width", 0.012}}
                                            : fx::FxParamValues{};
  std::vector<GfxLayerSpec> out;
  auto add = [&out](std::string key, std::string name, fx::FxParamValues params,
                    std::optional<Argb> a, std::optional<Argb> b) {
    out.push_back({std::move(name), std::move(params), 1.0, a, b, std::move(key), 1.0});
  };
  add("tap", "ripple", {{"double", plainTap ? 0.0 : 1.0}}, colour(&PackPalette::primary),
      colour(&PackPalette::secondary));
  add("tapGood", "ripple", {{"double", 1.0}, {"width", 0.04}}, colour(&PackPalette::good), light);
  add("tapBad", "ripple", {{"double", 0.0}, {"width", 0.015}}, colour(&PackPalette::bad),
      colour(&PackPalette::bad));
  add("tapOpp", "ripple", {{"double", 0.0}, {"width", 0.05}}, colour(&PackPalette::secondary),
      colour(&PackPalette::primary));
  add("burst", burst, burstParams, colour(&PackPalette::primary), light);
  add("burstGood", burst, burstParams, colour(&PackPalette::good), light);
  add("burstOpp", burst, burstParams, colour(&PackPalette::secondary), light);
  // The styles without a trail layer are the same three for which impact() leaves out the burst.
  if (!isOneOf(s, {L::paper, L::origami, L::ink})) add("trail", "trail", {}, {}, {});
  if (win_) {
    out.push_back({"aura",
                   {{"shape", 1.0}, {"radius", 0.0}, {"rim", 0.05}, {"fill", 0.0}},
                   1.0,
                   {},
                   {},
                   {},
                   2.0});
    out.push_back({"sparkle", {{"density", 0.7}, {"twinkle", 2.0}}, 1.0, {}, {}, {}, 1.0});
  }
  if (lose_) {
    out.push_back({"smoke", {{"coverage", 0.3}, {"flow", 0.12}}, 1.0, {}, {}, {}, 1.0});
    out.push_back({"rain", {{"density", 0.3}, {"speed", 0.9}}, 1.0, {}, {}, {}, 1.0});
  }
  if (danger_) {
    out.push_back({"aura",
                   {{"shape", 1.0}, {"radius", 0.0}, {"rim", 0.06}, {"fill", 0.0}},
                   1.0,
                   colour(&PackPalette::bad),
                   colour(&PackPalette::bad),
                   {},
                   5.0});
  }
  return out;
}

std::vector<std::string> StageGfx::preload() const {
  return FxMap::effectsFor(style(), director_.gameId().value_or(""), settings().quality);
}

// Names the effects that applyVariety() may show on underHost_: ambient, turn ring and signature.
// The signature is listed at any quality, and repeated names are not removed.
std::vector<std::string> StageGfx::preloadUnder() const {
  std::vector<std::string> out;
  const StyleVariant& variant = director_.variant();
  if (variant.ambient) out.push_back(*variant.ambient);
  out.push_back(variant.ring);
  if (const auto s = style()) {
    if (const Signature* signature = signatureOf(*s)) out.emplace_back(signature->name);
  }
  return out;
}

bool StageGfx::admitFlash(fx::FxFlashClass flashClass, double duration, double area) {
  // The limiter may be the shared one, whose switch others can set, so it is brought up to date
  // before asking.
  syncFlashes();
  return flashes_.admit(flashClass, flashTime_(), duration, area);
}

void StageGfx::syncFlashes() {
  if (disposed_) return;
  // MotionField::lightsOn() reads this switch on its own limiter, which by default is the shared
  // one, so reduced motion or calm intensity here can darken its lights too.
  flashes_.enabled = !(reduced() || calm());
}

// May be called before destruction; the destructor's second call then returns at once. The flag is
// set first so that callbacks reached during the teardown do nothing, and timers and listeners go
// before the controllers and hosts they use.
void StageGfx::dispose() {
  if (disposed_) return;
  disposed_ = true;
  trailWatchdog_.cancel();
  tuneSub_ = {};
  directorSub_ = {};
  timers_.clear();
  for (auto& [key, c] : controllers_) c->dispose();
  host_.dispose();
  underHost_.dispose();
  transitionHost_.dispose();
}

}  // namespace qv::stage
