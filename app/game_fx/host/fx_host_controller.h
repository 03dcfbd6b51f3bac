// The model behind one effect host: a fixed pool of running effect
// instances, the budget of the current quality, the flash governor, the
// reduced-motion rules, per-effect parameters, and the effect names whose
// layers the view keeps (each for 3 s after its last start or end).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/fx_fallback_request.h"
#include "game_fx/fx_palette.h"

namespace qv::base {
class Clock;
}

namespace qv::fx {

class FxUniformWriter;

// Entries live in a fixed pool and are overwritten in place. Taking one over raises `generation`,
// so older handles to the same index stop resolving.
struct FxInstance {
  int generation = 0;
  bool alive = false;
  std::string name;
  const FxDescriptor* descriptor = nullptr;
  double x = 0.5;
  double y = 0.5;
  double size = 0;
  double strength = 1;
  double start = 0;
  double duration = 1;
  std::int64_t seed = 0;
  std::optional<FxPalette> palette;
  bool held = false;
  bool point = false;
  // Stays at -1 until a stop is accepted, then holds the time the fade began.
  double stopAt = -1;
  double fade = 0.3;
};

// An index alone would point at whatever effect now sits in the entry; the generation ties the
// handle to one particular run.
struct FxHandle {
  int index = 0;
  int generation = 0;
  friend bool operator==(const FxHandle&, const FxHandle&) = default;
};

// The caller keeps this between calls. `touchUpdate` and `touchEnd` take it by reference and
// compare new positions with what it remembers.
struct FxTouch {
  const FxDescriptor* descriptor = nullptr;
  std::optional<FxHandle> handle;
  double lastX = 0;
  double lastY = 0;
  double lastEventAt = 0;
  double eventX = 0;
  double eventY = 0;
};

using FxParamValues = std::map<std::string, double, std::less<>>;

struct FxPlayOptions {
  // Measured in effect time: under reduced motion, 1.0 lasts 1 / 0.35, about 2.86 s, of real time.
  std::optional<double> duration;  // seconds
  double intensity = 1.0;
  // When empty, `fillRequest` falls back to the palette in the settings.
  std::optional<FxPalette> palette;
  // Not limited to this run: the values are stored for the effect name and remain for later plays.
  FxParamValues params;
  std::int64_t seed = 0;
  std::optional<double> size;
};

struct FxShowOptions {
  double intensity = 1.0;
  FxParamValues params;
};

class FxHostController {
 public:
  static constexpr int kDefaultCapacity = 48;
  static constexpr int kMaxSlots = 16;
  static constexpr double kLinger = 3.0;
  static constexpr double kReducedRate = 0.35;

  // Whether a CPU painter is registered for an effect name; the budget
  // lets costly effects play at low quality only with one.
  using FallbackLookup = std::function<bool(std::string_view)>;

  // The product's controller: the shared governor at its process clock.
  FxHostController(base::Scheduler& scheduler, const base::Clock& clock,
                   int capacity = kDefaultCapacity);
  // `governorTime` reads the time `governor` is asked at.
  FxHostController(base::Scheduler& scheduler, const base::Clock& clock, FlashGovernor& governor,
                   std::function<double()> governorTime, int capacity = kDefaultCapacity);
  FxHostController(const FxHostController&) = delete;
  FxHostController& operator=(const FxHostController&) = delete;
  ~FxHostController();

  // An empty lookup is accepted and means no painter exists, so costly effects are refused at low
  // quality.
  void setFallbackLookup(FallbackLookup lookup) { hasFallback_ = std::move(lookup); }

  // Gives no handle for an unknown name, a spent budget or a disposed controller. With reduced
  // motion on, the handle may belong to the effect's soft substitute rather than to `name`.
  std::optional<FxHandle> play(std::string_view name, FxPoint position, FxPlayOptions options = {});
  // Starts a held instance, which fades in, runs until it is stopped and takes no share of the
  // one-shot budget.
  std::optional<FxHandle> show(std::string_view name, FxPoint position,
                               std::optional<FxPalette> palette, std::int64_t seed,
                               FxShowOptions options = {});
  // The fade is clamped to 0.01–5 s. A second stop changes nothing and a stale handle is ignored.
  void stop(FxHandle handle, double fadeSeconds = 0.3);
  void update(FxHandle handle, FxPoint position, double strength);

  std::optional<FxTouch> touchBegin(std::string_view name, FxPoint position,
                                    std::optional<FxPalette> palette, std::int64_t seed);
  void touchUpdate(FxTouch& touch, FxPoint position);
  void touchEnd(FxTouch& touch);

  // Values are clamped to each parameter's range; unknown parameter and effect names are ignored.
  void setParams(std::string_view name, const FxParamValues& values);
  const std::vector<double>& paramsFor(const FxDescriptor& descriptor);

  double now() const noexcept { return watch_.seconds(); }
  bool hasAlive() const noexcept;
  const std::set<std::string, std::less<>>& names() const noexcept { return names_; }
  int tick() const noexcept { return tick_; }
  void bumpTick();
  const FxSettings& settings() const noexcept { return settings_; }
  // Only replaces the stored value: no listener is told, so a view that depends on the settings
  // needs its own signal.
  void setSettings(FxSettings settings) { settings_ = std::move(settings); }
  double rate() const noexcept { return settings_.reduceMotion ? kReducedRate : 1.0; }

  // Retires finished instances and drops names whose linger has passed. The timer does this every
  // 500 ms, so without a direct call an effect can stay in the pool a little past its end.
  void pump();

  // For the view.
  const FxInstance* newest(std::string_view name) const noexcept;
  // Visits entries in pool order, not start order. The reference points into the pool, so don't
  // keep it past a later start that may reuse the entry.
  template <class F>
  void forEachAlive(std::string_view name, F&& action) const {
    for (const FxInstance& i : pool_) {
      if (i.alive && i.name == name) action(i);
    }
  }
  double layerIntensity(const FxDescriptor& descriptor) const noexcept;
  double strengthOf(const FxInstance& instance, double time) const noexcept;
  double ageOf(const FxInstance& instance, double time) const noexcept;
  // Writes the newest instances first, at most `kMaxSlots`, and pads the remaining slots the
  // descriptor declares.
  void writeSlots(FxUniformWriter& writer, const FxDescriptor& descriptor);
  void fillRequest(FxFallbackRequest& request, const FxDescriptor& descriptor,
                   const FxInstance& instance, double width, double height) const;

  const FxInstance* resolve(FxHandle handle) const noexcept;
  const std::vector<FxInstance>& pool() const noexcept { return pool_; }
  bool timerRunning() const noexcept { return timer_.active(); }

  // Told when an effect starts or starts fading, and when pump retires one
  // or the names change.
  base::Subscription listen(std::function<void()> listener);
  // Told whenever tick moves.
  base::Subscription listenTick(std::function<void()> listener);
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 private:
  FxInstance* resolveMutable(FxHandle handle) noexcept;
  // With no free entry, the one that started earliest gives way.
  int acquire(std::string_view name, const FxDescriptor& descriptor);
  // Running one-shots are limited to 2, 6 or 12 at low, medium and high quality; held instances
  // and touch points are left out of the count.
  bool budgetAllows(const FxDescriptor& descriptor) const;
  FxFlashClass effectiveClass(const FxDescriptor& descriptor) const noexcept;
  void touchedName(const std::string& name);
  bool syncNames();
  void arm();
  void spawnPoint(const FxDescriptor& descriptor, FxPoint position);
  void notify();

  base::Scheduler* scheduler_;
  FxStopwatch watch_;
  // Held by plain pointer, so a governor passed in must outlive the controller.
  FlashGovernor* governor_;
  std::function<double()> governorTime_;
  FallbackLookup hasFallback_;
  std::vector<FxInstance> pool_;
  std::array<const FxInstance*, kMaxSlots> slotScratch_{};
  std::map<std::string, std::vector<double>, std::less<>> params_;
  std::map<std::string, std::vector<double>, std::less<>> defaultParams_;
  std::map<std::string, double, std::less<>> linger_;
  std::set<std::string, std::less<>> names_;
  int tick_ = 0;
  FxSettings settings_;
  base::TimerHandle timer_;
  bool disposed_ = false;
  std::unique_ptr<base::Broadcast<>> changed_ = std::make_unique<base::Broadcast<>>();
  std::unique_ptr<base::Broadcast<>> ticked_ = std::make_unique<base::Broadcast<>>();
};

}  // namespace qv::fx
