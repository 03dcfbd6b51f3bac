/*
 * Runs a fixed pool of effect instances, which play, show and the touch calls start and a periodic
 * pump retires. A start takes a pool entry, fills it in and ends in touchedName, which starts the
 * timer, refreshes the set of names in use and tells the listeners. writeSlots and fillRequest
 * read the same pool and share ageOf and strengthOf, so both see the same ages and fades. Change
 * listeners hear of starts, stops and ends, tick listeners of pumps and position updates.
 */
#include "game_fx/host/fx_host_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx {

namespace {

// Expects 0..1, which the callers clamp to. The slope is zero at both ends, so fades begin and end
// gently: 0.25 gives about 0.16, 0.5 gives 0.5.
double smooth01(double v) noexcept {
  return v * v * (3 - 2 * v);
}

double clamp01(double v) noexcept {
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

FxHostController::FxHostController(base::Scheduler& scheduler, const base::Clock& clock,
                                   int capacity)
    : FxHostController(scheduler, clock, FlashGovernor::shared(), &FlashGovernor::clock, capacity) {
}

// A capacity below 1 still makes one entry; acquire depends on that when it falls back to entry 0.
FxHostController::FxHostController(base::Scheduler& scheduler, const base::Clock& clock,
                                   FlashGovernor& governor, std::function<double()> governorTime,
                                   int capacity)
    : scheduler_(&scheduler),
      watch_(clock),
      governor_(&governor),
      governorTime_(std::move(governorTime)),
      pool_(static_cast<std::size_t>(std::max(capacity, 1))) {}

FxHostController::~FxHostController() {
  dispose();
}

bool FxHostController::hasAlive() const noexcept {
  return std::any_of(pool_.begin(), pool_.end(), [](const FxInstance& i) { return i.alive; });
}

void FxHostController::bumpTick() {
  ++tick_;
  if (ticked_) ticked_->emit();
}

// An instance that has ended, or whose entry was taken again, fails the alive or generation test
// and gives null.
const FxInstance* FxHostController::resolve(FxHandle handle) const noexcept {
  if (handle.index < 0 || handle.index >= static_cast<int>(pool_.size())) return nullptr;
  const FxInstance& i = pool_[static_cast<std::size_t>(handle.index)];
  return i.alive && i.generation == handle.generation ? &i : nullptr;
}

FxInstance* FxHostController::resolveMutable(FxHandle handle) noexcept {
  return const_cast<FxInstance*>(resolve(handle));
}

// Takes the first free entry, else evicts the one with the earliest start, held or not. Only the
// fields set at the end are renewed; the caller must write all the others, or values of the
// previous instance show through.
int FxHostController::acquire(std::string_view name, const FxDescriptor& descriptor) {
  int chosen = -1;
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    if (!pool_[i].alive) {
      chosen = static_cast<int>(i);
      break;
    }
  }
  if (chosen < 0) {
    // Every entry runs: the oldest makes room, and its handle goes stale.
    chosen = 0;
    for (std::size_t i = 1; i < pool_.size(); ++i) {
      if (pool_[i].start < pool_[static_cast<std::size_t>(chosen)].start) {
        chosen = static_cast<int>(i);
      }
    }
  }
  FxInstance& e = pool_[static_cast<std::size_t>(chosen)];
  // Raised on every take, so a handle from an earlier use of this entry no longer resolves.
  ++e.generation;
  e.alive = true;
  e.name.assign(name);
  e.descriptor = &descriptor;
  e.palette.reset();
  return chosen;
}

// At low quality an effect costing more than 2 needs a fallback painter. Then the living one-shots
// are counted, leaving out held instances and touch points. One that has run out still counts
// until the next pump clears it.
bool FxHostController::budgetAllows(const FxDescriptor& descriptor) const {
  if (settings_.quality == FxQuality::low && descriptor.cost > 2 &&
      !(hasFallback_ && hasFallback_(descriptor.name))) {
    return false;
  }
  const auto oneShots = std::count_if(pool_.begin(), pool_.end(), [](const FxInstance& i) {
    return i.alive && !i.held && !i.point;
  });
  const int limit = settings_.quality == FxQuality::high     ? 12
                    : settings_.quality == FxQuality::medium ? 6
                                                             : 2;
  return oneShots < limit;
}

// Reduced motion lowers strong to soft even when strong flashes are allowed.
FxFlashClass FxHostController::effectiveClass(const FxDescriptor& descriptor) const noexcept {
  if (descriptor.flashClass == FxFlashClass::strong &&
      ((settings_.limitFlashes && !settings_.allowStrongFlashes) || settings_.reduceMotion)) {
    return FxFlashClass::soft;
  }
  return descriptor.flashClass;
}

std::optional<FxHandle> FxHostController::play(std::string_view name, FxPoint position,
                                               FxPlayOptions options) {
  if (disposed_) return std::nullopt;
  const FxDescriptor* d = FxCatalog::byName(name);
  if (d == nullptr) return std::nullopt;
  // The softer effect is swapped in before class, budget and governor are looked at, so they judge
  // what will really be drawn. If its name is unknown, the original stays.
  if (settings_.reduceMotion && d->soft) {
    if (const FxDescriptor* sub = FxCatalog::byName(*d->soft)) d = sub;
  }
  const FxFlashClass flashClass = effectiveClass(*d);
  if (!budgetAllows(*d)) return std::nullopt;
  const double len = d->playLength > 0 ? d->playLength : d->life > 0 ? d->life : 1.0;
  const double strength = clamp01(options.intensity);
  // Asked after the budget, so a play the budget turns down never reaches the governor.
  if (!governor_->admit(flashClass, governorTime_(), len, d->flashWeight * strength)) {
    return std::nullopt;
  }
  // Set only once admitted, so a refused play changes no parameters. They are kept per effect
  // name, so instances of it already running take them too.
  if (!options.params.empty()) setParams(d->name, options.params);
  const int index = acquire(d->name, *d);
  FxInstance& e = pool_[static_cast<std::size_t>(index)];
  e.x = position.x;
  e.y = position.y;
  e.size = options.size.value_or(0);
  e.strength = strength;
  e.start = now();
  e.duration = options.duration.value_or(len);
  e.seed = options.seed;
  e.palette = std::move(options.palette);
  e.held = false;
  e.point = false;
  e.stopAt = -1;
  touchedName(e.name);
  return FxHandle{index, e.generation};
}

// A held instance has no planned end: its duration is 0, and pump retires it only after stop has
// set stopAt and the fade has passed. Until then only acquire can end it, by evicting it as the
// oldest.
std::optional<FxHandle> FxHostController::show(std::string_view name, FxPoint position,
                                               std::optional<FxPalette> palette, std::int64_t seed,
                                               FxShowOptions options) {
  if (disposed_) return std::nullopt;
  const FxDescriptor* d = FxCatalog::byName(name);
  if (d == nullptr) return std::nullopt;
  if (!options.params.empty()) setParams(d->name, options.params);
  const int index = acquire(d->name, *d);
  FxInstance& e = pool_[static_cast<std::size_t>(index)];
  e.x = position.x;
  e.y = position.y;
  e.size = 0;
  e.strength = clamp01(options.intensity);
  e.start = now();
  e.duration = 0;
  e.seed = seed;
  e.palette = std::move(palette);
  e.held = true;
  e.point = false;
  e.stopAt = -1;
  touchedName(e.name);
  return FxHandle{index, e.generation};
}

void FxHostController::stop(FxHandle handle, double fadeSeconds) {
  FxInstance* e = resolveMutable(handle);
  // A stopAt of 0 or more means a stop is under way; a second call must not restart the fade.
  if (e == nullptr || e->stopAt >= 0) return;
  e->stopAt = now();
  // The lower bound keeps strengthOf from dividing by zero.
  e->fade = std::clamp(fadeSeconds, 0.01, 5.0);
  notify();
}

void FxHostController::update(FxHandle handle, FxPoint position, double strength) {
  FxInstance* e = resolveMutable(handle);
  if (e == nullptr) return;
  e->strength = clamp01(strength);
  e->x = position.x;
  e->y = position.y;
  // Only a tick: moving an instance does not alter which effects are in use.
  bumpTick();
}

void FxHostController::touchedName(const std::string& name) {
  arm();
  // Also covers an instance that acquire later evicts: pump never sees that end, so this entry
  // alone keeps the name listed for a while.
  linger_[name] = now() + kLinger;
  syncNames();
  notify();
}

// The names in use are those of living instances plus those whose linger time has not run out.
// Returns whether the set changed. Linger entries are erased only when expired and no living
// instance has the name.
bool FxHostController::syncNames() {
  std::set<std::string, std::less<>> next;
  for (const FxInstance& i : pool_) {
    if (i.alive) next.insert(i.name);
  }
  const double t = now();
  for (auto it = linger_.begin(); it != linger_.end();) {
    if (next.contains(it->first)) {
      ++it;
    } else if (it->second > t) {
      next.insert(it->first);
      ++it;
    } else {
      it = linger_.erase(it);
    }
  }
  if (next == names_) return false;
  names_ = std::move(next);
  return true;
}

void FxHostController::arm() {
  if (disposed_ || timer_.active()) return;
  timer_ = scheduler_->every(base::Millis(500), [this] {
    pump();
    // The timer stops itself once nothing runs and no name lingers; the next touchedName starts it
    // again.
    if (!hasAlive() && names_.empty()) timer_.cancel();
  });
}

void FxHostController::pump() {
  if (disposed_) return;
  const double t = now();
  const double r = rate();
  bool ended = false;
  for (FxInstance& i : pool_) {
    if (!i.alive) continue;
    bool ends = false;
    if (i.held) {
      // The fade is measured in unscaled time, as in strengthOf.
      ends = i.stopAt >= 0 && t > i.stopAt + i.fade;
    } else {
      const double d = i.duration > 0 ? i.duration : 2.0;
      // ageOf multiplies by the rate, so the end is divided by it: at a rate of 0.5, a 1 s effect
      // ends 2 s after its start.
      ends = t > i.start + d / r;
    }
    if (ends) {
      i.alive = false;
      // Must be set before syncNames below, or the name would drop out at once.
      linger_[i.name] = t + kLinger;
      ended = true;
    }
  }
  // syncNames has to stay on the left: after `ended ||` it would be skipped exactly when an
  // instance has ended.
  if (syncNames() || ended) notify();
  bumpTick();
}

// Adds one trail point unless the newest living point of this effect is too near, so a slow drag
// does not fill the pool. Distance is the sum of both axes: from (0.5, 0.5) to (0.502, 0.501) is
// 0.003, below 0.004, and adds nothing.
void FxHostController::spawnPoint(const FxDescriptor& descriptor, FxPoint position) {
  const FxInstance* last = nullptr;
  for (const FxInstance& i : pool_) {
    if (i.alive && i.point && i.name == descriptor.name &&
        (last == nullptr || i.start > last->start)) {
      last = &i;
    }
  }
  if (last != nullptr && std::abs(position.x - last->x) + std::abs(position.y - last->y) < 0.004) {
    return;
  }
  const int index = acquire(descriptor.name, descriptor);
  FxInstance& e = pool_[static_cast<std::size_t>(index)];
  e.x = position.x;
  e.y = position.y;
  e.size = 0;
  e.strength = 1;
  e.start = now();
  e.duration = descriptor.life > 0 ? descriptor.life : 0.6;
  e.seed = 0;
  e.held = false;
  e.point = true;
  e.stopAt = -1;
  touchedName(e.name);
}

// The slot kind decides what a touch does: points drop a trail, events play a one-shot, and none
// holds an instance that follows the finger. A touch comes back even when play refuses; its handle
// is then empty, and later moves can still play.
std::optional<FxTouch> FxHostController::touchBegin(std::string_view name, FxPoint position,
                                                    std::optional<FxPalette> palette,
                                                    std::int64_t seed) {
  if (disposed_) return std::nullopt;
  const FxDescriptor* d = FxCatalog::byName(name);
  if (d == nullptr) return std::nullopt;
  FxTouch touch;
  touch.descriptor = d;
  touch.lastX = touch.eventX = position.x;
  touch.lastY = touch.eventY = position.y;
  touch.lastEventAt = now();
  switch (d->slotKind) {
    case FxSlotKind::points:
      spawnPoint(*d, position);
      break;
    case FxSlotKind::events: {
      FxPlayOptions options;
      options.seed = seed;
      options.palette = std::move(palette);
      touch.handle = play(d->name, position, std::move(options));
      break;
    }
    case FxSlotKind::none:
      touch.handle = show(d->name, position, std::move(palette), seed);
      break;
  }
  return touch;
}

void FxHostController::touchUpdate(FxTouch& touch, FxPoint position) {
  if (touch.descriptor == nullptr) return;
  const double moved = std::abs(position.x - touch.lastX) + std::abs(position.y - touch.lastY);
  touch.lastX = position.x;
  touch.lastY = position.y;
  switch (touch.descriptor->slotKind) {
    case FxSlotKind::points:
      spawnPoint(*touch.descriptor, position);
      break;
    case FxSlotKind::events: {
      const double fromEvent =
          std::abs(position.x - touch.eventX) + std::abs(position.y - touch.eventY);
      // A drag repeats the effect only when it is both far enough from the last event and late
      // enough: 0.05 across and 0.08 down make 0.13, which passes after 0.4 s but not after 0.2 s.
      if (moved > 0 && fromEvent > 0.12 && now() - touch.lastEventAt >= 0.34) {
        // Recorded before play, so a refused attempt also waits for the next 0.34 s and 0.12.
        touch.lastEventAt = now();
        touch.eventX = position.x;
        touch.eventY = position.y;
        FxPlayOptions options;
        options.intensity = 0.75;
        play(touch.descriptor->name, position, std::move(options));
      }
      break;
    }
    case FxSlotKind::none:
      // If the entry has been evicted meanwhile, the handle no longer resolves and the move does
      // nothing.
      if (touch.handle) update(*touch.handle, position, 1.0);
      break;
  }
}

// Only a held instance needs releasing; points and one-shots run out on their own.
void FxHostController::touchEnd(FxTouch& touch) {
  if (touch.descriptor != nullptr && touch.descriptor->slotKind == FxSlotKind::none &&
      touch.handle) {
    stop(*touch.handle);
  }
}

void FxHostController::setParams(std::string_view name, const FxParamValues& values) {
  const FxDescriptor* d = FxCatalog::byName(name);
  if (d == nullptr) return;
  auto it = params_.find(name);
  // The first override starts from a copy of the defaults, so parameters not named in `values`
  // keep theirs and the cached defaults stay unchanged.
  if (it == params_.end()) it = params_.emplace(std::string(name), paramsFor(*d)).first;
  for (const auto& [param, value] : values) {
    const int index = d->indexOf(param);
    // Names the effect does not declare are skipped, not reported.
    if (index < 0) continue;
    it->second[static_cast<std::size_t>(index)] =
        d->params[static_cast<std::size_t>(index)].clamp(value);
  }
}

// Overrides win; otherwise the defaults are built once per effect name and reused. Values stand in
// the order of descriptor.params, which indexOf relies on.
const std::vector<double>& FxHostController::paramsFor(const FxDescriptor& descriptor) {
  if (auto it = params_.find(descriptor.name); it != params_.end()) return it->second;
  auto it = defaultParams_.find(descriptor.name);
  if (it == defaultParams_.end()) {
    std::vector<double> defaults;
    defaults.reserve(descriptor.params.size());
    for (const FxParam& p : descriptor.params) defaults.push_back(p.defaultValue);
    it = defaultParams_.emplace(descriptor.name, std::move(defaults)).first;
  }
  return it->second;
}

const FxInstance* FxHostController::newest(std::string_view name) const noexcept {
  const FxInstance* best = nullptr;
  for (const FxInstance& i : pool_) {
    if (i.alive && i.name == name && (best == nullptr || i.start > best->start)) best = &i;
  }
  return best;
}

// One-shots return their stored strength. A held instance eases in over 0.25 s and, once stopped,
// is also scaled down linearly; the two multiply, so a stop during the fade-in does not jump.
double FxHostController::strengthOf(const FxInstance& instance, double time) const noexcept {
  if (!instance.held) return instance.strength;
  double s = instance.strength * smooth01(clamp01((time - instance.start) / 0.25));
  if (instance.stopAt >= 0) s *= 1 - clamp01((time - instance.stopAt) / instance.fade);
  return s;
}

double FxHostController::ageOf(const FxInstance& instance, double time) const noexcept {
  return (time - instance.start) * rate();
}

// The strongest instance counts, not the sum, so overlapping plays do not brighten the layer
// beyond one.
double FxHostController::layerIntensity(const FxDescriptor& descriptor) const noexcept {
  const double t = now();
  const double r = rate();
  double best = 0;
  for (const FxInstance& i : pool_) {
    if (!i.alive || i.name != descriptor.name || i.start > t) continue;
    double v = strengthOf(i, t);
    if (!i.held) {
      const double d = i.duration > 0 ? i.duration : 1.0;
      const double p = clamp01((t - i.start) * r / d);
      // Rises over the first 15 percent of the run and falls over the last 40: at 80 percent, (0.8
      // - 0.6) / 0.4 is 0.5, so half the strength is left.
      v *= smooth01(clamp01(p / 0.15)) * (1 - smooth01(clamp01((p - 0.6) / 0.4)));
    }
    best = std::max(best, v);
  }
  return best;
}

// Writes the living instances newest first. Each slot scans the pool for the latest start not
// already in an earlier slot, which needs no sorting or allocation. The number of vectors depends
// only on the descriptor, so values written afterwards keep their place however many instances
// run.
void FxHostController::writeSlots(FxUniformWriter& writer, const FxDescriptor& descriptor) {
  const int n = std::min(descriptor.slots, kMaxSlots);
  const bool wide = descriptor.slotStride > 1;
  const double t = now();
  for (int j = 0; j < n; ++j) {
    const FxInstance* chosen = nullptr;
    for (const FxInstance& i : pool_) {
      if (!i.alive || i.name != descriptor.name || i.start > t) continue;
      if (std::find(slotScratch_.begin(), slotScratch_.begin() + j, &i) !=
          slotScratch_.begin() + j) {
        continue;
      }
      if (chosen == nullptr || i.start > chosen->start) chosen = &i;
    }
    slotScratch_[static_cast<std::size_t>(j)] = chosen;
    if (chosen != nullptr) {
      writer.vec4(chosen->x, chosen->y, ageOf(*chosen, t), strengthOf(*chosen, t));
      if (wide) {
        writer.vec4(static_cast<double>(chosen->seed), chosen->size,
                    chosen->held ? 0 : chosen->duration, 0);
      }
    } else {
      // An age of -1 marks an empty slot, since a chosen instance's age is never negative.
      writer.vec4(0, 0, -1, 0);
      if (wide) writer.vec4(0, 0, 0, 0);
    }
  }
  slotScratch_.fill(nullptr);
  // Slots beyond kMaxSlots are still written, as empty ones.
  for (int j = n; j < descriptor.slots; ++j) {
    writer.vec4(0, 0, -1, 0);
    if (wide) writer.vec4(0, 0, 0, 0);
  }
}

// Positions turn from fractions into pixels: x 0.5 on a width of 800 gives 400. A held instance
// reports life 0, which makes the request's u() stay at 0. The instance's own palette goes before
// the one in the settings.
void FxHostController::fillRequest(FxFallbackRequest& request, const FxDescriptor& descriptor,
                                   const FxInstance& instance, double width, double height) const {
  const double t = now();
  request.descriptor = &descriptor;
  request.origin = {instance.x * width, instance.y * height};
  request.t = ageOf(instance, t);
  request.life = instance.held ? 0 : instance.duration;
  request.strength = strengthOf(instance, t);
  request.size = instance.size;
  request.seed = instance.seed;
  request.palette = instance.palette ? *instance.palette : settings_.palette;
  request.reduceMotion = settings_.reduceMotion;
  request.light = settings_.light;
}

base::Subscription FxHostController::listen(std::function<void()> listener) {
  if (!changed_) return {};
  return changed_->subscribe(std::move(listener));
}

base::Subscription FxHostController::listenTick(std::function<void()> listener) {
  if (!ticked_) return {};
  return ticked_->subscribe(std::move(listener));
}

void FxHostController::notify() {
  if (changed_) changed_->emit();
}

// Dropping the broadcasts is what makes later notify and bumpTick calls do nothing and later
// listen calls return an empty subscription.
void FxHostController::dispose() {
  disposed_ = true;
  timer_.cancel();
  changed_.reset();
  ticked_.reset();
}

}  // namespace qv::fx
