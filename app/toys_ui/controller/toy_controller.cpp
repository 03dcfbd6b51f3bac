/*
 * Runs the haptic device engine for the screens: it starts and ends the engine, finds and
 * reconnects devices, turns output on and off and keeps the remembered state. ensureStarted builds
 * the engine and its signal sources, after which changes in the registry, safety, links and health
 * come back through subscriptions to the on... handlers, which update state and call notify.
 * Coroutines that wait on the backend hold a token of guard_, and many also hold
 * engineGeneration_, to drop a result that arrives after the controller or that engine has gone.
 * Stop All sets stopAllLatched_, which outlives an engine and holds output back until resume
 * clears it. Settings are kept by device id, so they move along when a device returns under a new
 * id. Saves wait until attachStore has loaded the stored document.
 */
#include "toys_ui/controller/toy_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "base/detached_task.h"
#include "toys/core/signal_source.h"
#include "toys/core/toy_values.h"
#include "toys/native/demo_device_backend.h"
#include "toys/native/faulted_toy_backend.h"
#include "toys/native/native_toy_backend.h"
#include "toys_ui/controller/toy_sensor_model.h"

namespace qv::toys_ui {

using toys::ToyDevice;
using toys::ToyError;
using State = toys::ToyConnectionState;
using namespace std::chrono_literals;

// A native backend that throws HapticoreException is replaced by one that carries its error, so
// the engine still gets a backend. Other exceptions pass on to the caller. The demo wrapper is
// outermost in both cases, and ensureStarted finds it there with a dynamic_cast.
std::unique_ptr<toys::ToyBackend> createToyBackend(base::Scheduler& scheduler) {
  std::unique_ptr<toys::ToyBackend> inner;
  try {
    inner = toys::NativeToyBackend::create(scheduler);
  } catch (const toys::HapticoreException& e) {
    inner = std::make_unique<toys::FaultedToyBackend>(e.error(), scheduler);
  }
  return std::make_unique<toys::DemoDeviceBackend>(std::move(inner));
}

namespace {

// These two kinds concern the Bluetooth adapter and not one device. onRegistry drops such an error
// once the adapter is back, and the reconnect ladder does not count a step for it.
bool isAdapterError(const ToyError& e) {
  return e.kind() == toys::ToyErrorKind::adapterOff ||
         e.kind() == toys::ToyErrorKind::adapterUnavailable;
}

// Listeners hear a level only when it moved.
void setLevel(base::ValueNotifier<double>& level, double value) {
  if (level.value() != value) level.set(value);
}

// Named coroutines: GCC 12 mishandles coroutine lambdas.
QCoro::Task<> disposeEngine(std::shared_ptr<toys::Hapticore> engine) {
  // The shared_ptr is a by-value parameter, so the coroutine frame keeps the engine alive until
  // the disposal has ended. The task runs detached and has nobody to report to, so an error ends
  // here.
  try {
    co_await engine->dispose();
  } catch (...) {
  }
}

QCoro::Task<> stopScanQuietly(toys::Hapticore& engine) {
  try {
    co_await engine.backend().stopScan();
  } catch (...) {
  }
}

}  // namespace

// The running engine's stop from any thread; replaced on the main thread
// as engines come and go.
struct ToyController::AnyThreadSlot {
  std::mutex mutex;
  std::function<void()> stop;
  void set(std::function<void()> s) {
    std::lock_guard lock(mutex);
    stop = std::move(s);
  }
  void run() {
    // The function is copied under the lock and called after it is released. A slow stop therefore
    // does not block set on the main thread, and a stop that leads back to this slot does not
    // deadlock.
    std::function<void()> s;
    {
      std::lock_guard lock(mutex);
      s = stop;
    }
    if (s) s();
  }
};

std::function<void()> ToyController::lastChanceStop() const {
  // The closure shares the slot and does not hold the controller, so it can be called after the
  // controller is gone. By then teardownEngine has emptied the slot and the call does nothing.
  return [slot = anyThread_] { slot->run(); };
}

// A caller waiting until a condition holds (or 12 s passed).
struct ToyController::Waiter {
  explicit Waiter(base::Scheduler& s) : result(s) {}
  // True comes from wakeWaiters once the condition holds, false from the time limit or from the
  // controller's destructor.
  base::SharedResult<bool> result;
  std::function<bool()> condition;
  base::TimerHandle limit;
};

ToyController::ToyController(base::Clock& clock, base::Scheduler& scheduler, Options options)
    : clock_(clock),
      scheduler_(scheduler),
      options_(std::move(options)),
      anyThread_(std::make_shared<AnyThreadSlot>()),
      tick_(scheduler, kTick) {
  // The default factory keeps a reference to the scheduler, which must outlive the controller.
  if (!options_.backendFactory) {
    options_.backendFactory = [&scheduler] { return createToyBackend(scheduler); };
  }
}

ToyController::~ToyController() {
  // The engine goes with the controller, at once: a disposal left running
  // would resume this library's code after the application is unloaded
  // (the native back end hands its engine to the library to end).
  teardownEngine(false);
  // Coroutines suspended in waitUntil would otherwise stay suspended with nobody left to wake
  // them.
  for (auto& w : connectWaiters_) w->result.complete(false);
}

toys::Clock ToyController::toyClock() const {
  return toys::clockOf(clock_);
}

void ToyController::notify() {
  changes_.emit();
}

void ToyController::statusChanged() {
  if (onStatusChanged) onStatusChanged();
}

// Only the latest failure is kept. The action decides what retry does: start rebuilds the engine,
// scan starts the scan again, and none leaves it to the links and to a scan the user still wants.
void ToyController::fail(const ToyError& error, FailedAction action) {
  controllerError_ = error;
  failedAction_ = action;
  notify();
}

void ToyController::failWith(std::exception_ptr error, FailedAction action,
                             std::optional<std::string> id) {
  fail(ToyError::classify(error, std::move(id)), action);
}

// Wraps work started by timers. What the step throws becomes a section error of the engine's
// health, so it does not leave the timer callback.
template <class F>
void ToyController::guard(F&& step) {
  try {
    step();
  } catch (...) {
    const ToyError e = ToyError::classify(std::current_exception());
    if (engine_) engine_->health().reportSection(e);
    notify();
  }
}

// ---- Engine start and lifecycle.

bool ToyController::ensureStarted() {
  // Safe to call before any work that needs the engine: a running engine is kept as it is. On
  // failure everything built so far is taken down again, the error is stored, and the next call
  // starts from nothing.
  if (engine_) return true;
  try {
    auto backend = options_.backendFactory();
    // The pointer has to be taken before the backend is moved into the engine. It does not own
    // anything, and it is null when the factory returns another type of backend, in which case the
    // demo levels stay at 0.
    demo_ = dynamic_cast<toys::DemoDeviceBackend*>(backend.get());
    toys::ToyReconnectPolicy policy;
    policy.resumeOutput = resumeAfterReconnect_;
    engine_ = std::make_unique<toys::Hapticore>(std::move(backend), toyClock(), policy, scheduler_);
    // Coroutines note this number before they wait and compare it afterwards. A different number
    // means that their result belongs to an engine that has been replaced.
    ++engineGeneration_;
    attachDemo();
    // A Stop All or a crash from before this start still holds, so the new engine begins stopped
    // until resume is called.
    if (stopAllLatched_) engine_->safety().stopAll();
    telemetryMuted_ = false;
    powerOffRequired_ = false;
    // onHealth handles a crash once for each engine, so a new engine has to be able to trigger it
    // again.
    crashHandled_ = false;
    healthSub_ = engine_->health().changes().subscribe([this] { onHealth(); });
    linksSub_ = engine_->links().changes().subscribe([this] { onLinks(); });
    engine_->links().setOnRestored([this](const std::string& a, const std::string& b,
                                          bool resumed) { onRestored(a, b, resumed); });
    // A reconnect does not end the user's scan, nor one a Connect waits on.
    engine_->links().setScanHeld([this] { return userScanning_ || !connectingIds_.empty(); });
    const toys::Clock c = toyClock();
    // The mixer and the controller share each source. The controller writes to it through these
    // members, and the engine reads it through the mixer.
    manual_ = std::make_shared<toys::ManualSource>(c);
    pattern_ = std::make_shared<toys::PatternSource>(c);
    audio_ = std::make_shared<toys::AudioAnalysisSource>(c);
    voice_ = std::make_shared<toys::VoiceControlSource>(c);
    // Audio and voice wait for setAudioAutomation and setVoiceAutomation. Until then feedAudio and
    // feedVoice discard the levels they are given.
    audio_->setEnabled(false);
    voice_->setEnabled(false);
    engine_->mixer().addSource(manual_);
    engine_->mixer().addSource(pattern_);
    engine_->mixer().addSource(audio_);
    engine_->mixer().addSource(voice_);
    ToySensorModel::Callbacks cb;
    cb.nameOf = [this](const ToyDevice& d) { return nameOf(d); };
    // The registry can still list a device the user has removed, so the sensor model has to ask.
    cb.allowed = [this](const std::string& id) { return !removedIds_.contains(id); };
    cb.notify = [this] { notify(); };
    cb.status = [this] {
      if (onSensorStatus) {
        onSensorStatus();
      } else {
        statusChanged();
      }
    };
    cb.persist = [this] { persist(); };
    // The model is built on *engine_, so teardownEngine disposes of it before it lets the engine
    // go.
    sensorModel_ = std::make_unique<ToySensorModel>(*engine_, std::move(cb), sensorMemory_);
    sensorModel_->setSharing(sensorSharing_);
    sensorModel_->applyStored();
    // The registry is subscribed after the sources exist, because onRegistry calls declareSignals,
    // which uses manual_ without a null check.
    registrySub_ = engine_->registry().changes().subscribe([this] { onRegistry(); });
    safetySub_ =
        engine_->safety().events().subscribe([this](const toys::SafetyEvent& e) { onSafety(e); });
    controllerError_.reset();
    // Caps set or loaded while no engine ran are kept in caps_ and reach the new channel here.
    for (const auto& [id, caps] : caps_) engine_->channel().setCaps(id, caps);
    // The stop is published to other threads only now, when the engine is complete.
    anyThread_->set(engine_->backend().anyThreadStop());
    if (onEngineStarted) onEngineStarted();
    return true;
  } catch (...) {
    // With FailedAction::start a later retry goes through restartEngine and not just through a
    // scan.
    const auto error = std::current_exception();
    teardownEngine();
    failWith(error, FailedAction::start);
    return false;
  }
}

void ToyController::teardownEngine(bool dispose) {
  // The order matters. The slot is emptied first so that other threads stop reaching this engine,
  // then the timers and subscriptions end so that no handler runs half way through, then the model
  // and the sources go, and the engine goes last. It also works when the start failed before there
  // was an engine.
  anyThread_->set({});
  tick_.stop();
  watchdog_.cancel();
  outputActive_ = false;
  registrySub_.cancel();
  safetySub_.cancel();
  healthSub_.cancel();
  linksSub_.cancel();
  demoLevelSub_.cancel();
  demoOutputSub_.cancel();
  if (sensorModel_) sensorModel_->dispose();
  sensorModel_.reset();
  manual_.reset();
  pattern_.reset();
  audio_.reset();
  voice_.reset();
  demo_ = nullptr;
  if (engine_ && dispose) {
    // Disposal runs on; nothing of the controller is touched by it.
    base::runDetached(disposeEngine(std::shared_ptr<toys::Hapticore>(std::move(engine_))),
                      "toy engine disposal");
  }
  // After a detached disposal engine_ is already empty. Without one, as in the destructor, the
  // engine is destroyed right here.
  engine_.reset();
}

// Both levels go back to 0 even without a demo backend, so listeners do not keep showing the last
// value of the engine before.
void ToyController::attachDemo() {
  demoLevelSub_.cancel();
  demoOutputSub_.cancel();
  setLevel(demoLevel_, 0);
  setLevel(demoOutputLevel_, 0);
  if (demo_ == nullptr) return;
  demoLevelSub_ = demo_->levels().subscribe([this](double v) { setLevel(demoLevel_, v); });
  demoOutputSub_ =
      demo_->outputLevels().subscribe([this](double v) { setLevel(demoOutputLevel_, v); });
}

QCoro::Task<> ToyController::restartEngine() {
  auto alive = guard_.token();
  teardownEngine();
  controllerError_.reset();
  failedAction_ = FailedAction::none;
  zeroUi();
  if (onDocksChanged) onDocksChanged();
  notify();
  // A restart ends in a scan, which startScan also records as wanted by the user.
  if (ensureStarted()) co_await startScan();
  (void)alive;
}

QCoro::Task<> ToyController::retry() {
  auto alive = guard_.token();
  // Both values are read before dismissError, which sets failedAction_ back to none.
  const bool restart = engineCrashed() || failedAction_ == FailedAction::start;
  const FailedAction action = failedAction_;
  dismissError();
  if (restart) {
    co_await restartEngine();
    co_return;
  }
  if (engine_) engine_->links().retryAll(true);
  // A scan the user asked for and that failed later (the adapter was off)
  // is started again too.
  if (action == FailedAction::scan || userScanning_) co_await startScan();
  if (alive) notify();
}

// The controller's error and the engine's section error are cleared together. sectionError falls
// back to the engine's, so clearing just the first could bring the second into view.
void ToyController::dismissError() {
  settingsOpenError_.reset();
  controllerError_.reset();
  failedAction_ = FailedAction::none;
  if (engine_) engine_->health().clearSection();
  notify();
}

QCoro::Task<> ToyController::openSettings() {
  auto alive = guard_.token();
  // A denied permission leads to the permission page if there is a handler for it. Other errors
  // lead to the Bluetooth page, and without a Bluetooth handler the permission page is the
  // fallback: with the adapter off and just the permission handler set, that one opens.
  const auto error = sectionError();
  AsyncAction open;
  if (error && error->kind() == toys::ToyErrorKind::permissionDenied &&
      options_.openPermissionSettings) {
    open = options_.openPermissionSettings;
  } else if (options_.openBluetoothSettings) {
    open = options_.openBluetoothSettings;
  } else {
    open = options_.openPermissionSettings;
  }
  if (!open) co_return;
  try {
    co_await open();
    if (!alive) co_return;
    // Settings that open this time make the message of an earlier failed try obsolete.
    if (settingsOpenError_) {
      settingsOpenError_.reset();
      notify();
    }
  } catch (const std::exception& e) {
    if (!alive) co_return;
    settingsOpenError_ = std::string("The settings could not be opened (") + e.what() +
                         "). Open them from the system settings yourself.";
    notify();
  }
}

std::optional<ToyError> ToyController::sectionError() const {
  // The controller's own error hides the engine's. The engine's shows again once the controller's
  // is cleared.
  if (controllerError_) return controllerError_;
  if (engine_) return engine_->health().sectionError();
  return std::nullopt;
}

bool ToyController::engineCrashed() const {
  return engine_ && engine_->health().crashed();
}

// Starts and stops the tick and the watchdog as output as a whole goes on or off. With two devices
// enabled, disabling one leaves active true and returns early; disabling the second stops both
// timers. It has to be called after each step that may change which devices are enabled, since
// outputActive_ is updated here.
void ToyController::syncEnabled() {
  if (!engine_) return;
  bool active = false;
  for (const ToyDevice& d : engine_->registry().devices())
    active = active || engine_->safety().isEnabled(d.id);
  if (active == outputActive_) return;
  outputActive_ = active;
  if (active) {
    tick_.start([this] { onTick(); });
    if (!watchdog_.active())
      watchdog_ = scheduler_.every(kWatchdogPeriod, [this] { checkWatchdog(); });
  } else {
    tick_.stop();
    watchdog_.cancel();
  }
  if (onDocksChanged) onDocksChanged();
}

void ToyController::onTick() {
  guard([this] {
    if (!engine_) return;
    // The sensor automation goes first so that the engine tick after it works with this round's
    // values.
    if (sensorModel_) sensorModel_->applyAutomation();
    engine_->tick();
  });
}

void ToyController::checkWatchdog() {
  // The check has its own timer next to tick_, so it does not depend on onTick being called.
  guard([this] {
    if (engine_) engine_->safety().checkWatchdog();
  });
}

void ToyController::declareSignals() {
  for (const ToyDevice& d : engine_->registry().devices()) {
    for (const toys::ToyFeature& f : d.features) {
      const std::string key = toys::ActuatorRef::actuatorKey(d.id, f.index);
      if (!manual_->has(key)) manual_->declare(key);
      if (f.kind == toys::ToyFeatureKind::linear && !manual_->has(key + ".dur"))
        manual_->declare(key + ".dur");
    }
  }
}

void ToyController::onRegistry() {
  // The order matters here. matchKnown first moves settings to a device's new id, then connected
  // devices are remembered, then pending ones are enabled and waiting connects are woken. The
  // mappings come last, when it is settled which devices are enabled.
  if (!engine_) return;
  const bool adapterDown = engine_->registry().adapterError().has_value();
  if (adapterWasDown_ && !adapterDown && controllerError_ && isAdapterError(*controllerError_)) {
    // Bluetooth is back: what a scan said while it was off is no longer true.
    controllerError_.reset();
    failedAction_ = FailedAction::none;
  }
  adapterWasDown_ = adapterDown;
  declareSignals();
  matchKnown();
  for (const ToyDevice& d : engine_->registry().devices()) {
    if (d.connected() && !removedIds_.contains(d.id)) remember(d);
  }
  enableForCall();
  wakeWaiters();
  if (sensorModel_) {
    sensorModel_->refreshSharing();
    sensorModel_->applyStored();
  }
  syncEnabled();
  // syncEnabled can run the outside hook onDocksChanged, so the engine is checked for again before
  // it is used.
  if (!engine_) return;
  engine_->remapAuto();
  applyOverrides();
  notify();
  statusChanged();
}

void ToyController::onSafety(const toys::SafetyEvent& event) {
  // A latched event or one without a device id concerns all output, so all shown levels drop to 0.
  // An event for one device leaves the levels as they are.
  if (event.latched || !event.deviceId) zeroUi();
  syncEnabled();
  notify();
  statusChanged();
}

void ToyController::onLinks() {
  // The reconnecting state after a return to the foreground ends as soon as no tracked link is
  // unhealthy.
  if (reconnectingAfterBackground_ && engine_ && engine_->links().unhealthy().empty())
    reconnectingAfterBackground_ = false;
  syncEnabled();
  notify();
}

void ToyController::onHealth() {
  if (!engine_) return;
  if (engine_->health().crashed() && !crashHandled_) {
    // Set before the steps below, since these can change health again and bring control back into
    // this handler.
    crashHandled_ = true;
    stopAllLatched_ = true;
    // This has to be judged before the stop below. The stop can disable the devices and so clear
    // outputActive_, and then it would no longer show that something was running.
    if (anyConnected() || outputActive_ || engine_->health().stopFailed()) powerOffRequired_ = true;
    silenceSources();
    muteTelemetry();
    engine_->safety().stopAll();
    zeroUi();
    revokeCallAllow();
    if (onHaltAll) onHaltAll();
  }
  notify();
  statusChanged();
}

void ToyController::onBackground() {
  // Output goes on in the background only with a device connected and a hook that agrees. In other
  // cases the sources fall silent and the safety layer is told.
  if (anyConnected() && keepsRunningInBackground && keepsRunningInBackground()) return;
  silenceSources();
  if (engine_) engine_->safety().onBackground();
  zeroUi();
  if (onHaltAll) onHaltAll();
  notify();
}

void ToyController::onForeground() {
  // The ladder starts over, so if devices are still away the next wait is the first step of 4 s
  // and not one of up to 300 s.
  reconnectAttempt_ = 0;
  base::runDetached(reconnectKnown(), "toy reconnect");
  // A halt by the user outlasts the trip to the background. Past this line just the background
  // halt is lifted.
  if (!engine_ || userHalted()) return;
  const bool cleared = engine_->safety().clearBackgroundHalt();
  if (cleared || !engine_->links().unhealthy().empty()) {
    // The flag is set only if at least one link is in fact being retried; otherwise onLinks might
    // have nothing to end it with.
    reconnectingAfterBackground_ = engine_->links().retryAll() > 0;
    notify();
  }
}

void ToyController::onCallEnded() {
  silenceSources();
  if (engine_) engine_->safety().onCallEnded();
  zeroUi();
  notify();
}

void ToyController::setSensorSharing(bool on) {
  // The choice is kept here too, so a sensor model built by a later engine start receives it.
  sensorSharing_ = on;
  if (sensorModel_) sensorModel_->setSharing(on);
  statusChanged();
}

void ToyController::setVoiceAutomation(bool on) {
  // Without an engine this changes nothing and is not remembered: the next start creates the
  // source disabled.
  if (voice_) voice_->setEnabled(on);
  notify();
}

void ToyController::setAudioAutomation(bool on) {
  if (audio_) audio_->setEnabled(on);
  notify();
}

void ToyController::feedVoice(double level) {
  if (voice_ && voice_->enabled()) voice_->update(level);
}

void ToyController::feedAudio(double level) {
  // There is just one level and no spectrum, so it fills all four bands: 0.4 arrives as 0.4 in
  // each.
  if (audio_ && audio_->enabled()) audio_->update(toys::AudioBands{level, level, level, level});
}

// ---- Lists.

std::vector<ToyDevice> ToyController::registryDevices() const {
  return engine_ ? engine_->registry().devices() : std::vector<ToyDevice>{};
}

// The pointer is borrowed from the registry. The coroutines below look the device up again after a
// co_await and do not carry the pointer across it.
const ToyDevice* ToyController::registryDevice(const std::string& id) const {
  return engine_ ? engine_->registry().find(id) : nullptr;
}

// Together with discovered this splits the registry in two, with each device in exactly one list.
// A removed device goes to discovered even while it is still connected.
std::vector<ToyDevice> ToyController::toys() const {
  std::vector<ToyDevice> out;
  for (auto& d : registryDevices())
    if (d.state != State::discovered && !removedIds_.contains(d.id)) out.push_back(std::move(d));
  return out;
}

std::vector<ToyDevice> ToyController::discovered() const {
  std::vector<ToyDevice> out;
  for (auto& d : registryDevices())
    if (d.state == State::discovered || removedIds_.contains(d.id)) out.push_back(std::move(d));
  return out;
}

bool ToyController::scanning() const {
  return engine_ && engine_->registry().scanning();
}

// ---- Scanning, pairing and connecting.

QCoro::Task<> ToyController::startScan() {
  auto alive = guard_.token();
  if (!ensureStarted()) co_return;
  const std::uint64_t generation = engineGeneration_;
  // Set before the scan has started, so that retry picks the scan up again even if this start
  // fails.
  userScanning_ = true;
  // This opens the way for automatic reconnects, which do not touch Bluetooth before the user has
  // used it once. It is saved with the document.
  btGranted_ = true;
  persist();
  std::exception_ptr error;
  try {
    co_await engine_->backend().startScan();
  } catch (...) {
    error = std::current_exception();
  }
  // If the engine was replaced during the wait, the success or error belongs to the old one and
  // must not overwrite the state of the new.
  if (!alive || !engine_ || engineGeneration_ != generation) co_return;
  if (error) {
    failWith(error, FailedAction::scan);
  } else {
    controllerError_.reset();
    failedAction_ = FailedAction::none;
    engine_->health().clearSection();
  }
  notify();
}

QCoro::Task<> ToyController::stopScan() {
  auto alive = guard_.token();
  // The wish for a scan ends even if the backend then fails to stop, so a later retry does not
  // start one for this reason.
  userScanning_ = false;
  if (engine_) {
    try {
      co_await engine_->backend().stopScan();
    } catch (...) {
      if (alive) failWith(std::current_exception(), FailedAction::none);
    }
  }
  if (alive) notify();
}

QCoro::Task<> ToyController::pair(std::string id) {
  auto alive = guard_.token();
  if (!ensureStarted()) co_return;
  const std::uint64_t generation = engineGeneration_;
  // Pairing takes back an earlier removal; otherwise the connected device would still be left out
  // of toys.
  removedIds_.erase(id);
  std::exception_ptr error;
  try {
    co_await engine_->backend().connect(id);
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive || !engine_ || engineGeneration_ != generation) co_return;
  if (error) {
    failWith(error, FailedAction::scan, id);
  } else {
    controllerError_.reset();
    engine_->links().track(id);
  }
  notify();
}

QCoro::Task<> ToyController::pairQuiet(std::string id) {
  auto alive = guard_.token();
  // Unlike pair, this does not start an engine and reports no error. pairingIds_ keeps a second
  // attempt for the same id from running beside the first.
  if (!engine_ || pairingIds_.contains(id)) co_return;
  const std::uint64_t generation = engineGeneration_;
  pairingIds_.insert(id);
  try {
    co_await engine_->backend().connect(id);
    if (alive && engine_ && engineGeneration_ == generation) {
      // The call returning is not taken as proof. The link is tracked only if the registry shows
      // the device as connected.
      const ToyDevice* d = registryDevice(id);
      if (d != nullptr && d->connected()) engine_->links().track(id);
    }
  } catch (...) {
  }
  if (!alive) co_return;
  // Cleared after success and failure alike, or matchKnown and reconnectDropped would skip this
  // device from then on.
  pairingIds_.erase(id);
  notify();
}

std::optional<std::string> ToyController::connectNote(const std::string& id) const {
  const auto it = connectNotes_.find(id);
  if (it == connectNotes_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ToyController::currentIdFor(const std::string& wanted,
                                                       const std::optional<std::string>& hw,
                                                       const std::optional<std::string>& name,
                                                       const KnownToy* known) const {
  // Finds the connected device that stands for a wanted one, from the strongest evidence to the
  // weakest: the id, then the hardware id, then the name. Devices the user removed do not count.
  std::vector<ToyDevice> candidates;
  for (auto& d : registryDevices())
    if (d.connected() && !removedIds_.contains(d.id)) candidates.push_back(std::move(d));
  for (const auto& d : candidates)
    if (d.id == wanted || (known != nullptr && d.id == known->id)) return d.id;
  if (hw && !hw->empty()) {
    for (const auto& d : candidates)
      if (d.hardwareId == *hw) return d.id;
  }
  // A name counts only if exactly one connected device has it and no other remembered entry owns
  // that device. With two unclaimed devices of the same name the result is empty, since either
  // could be meant.
  if (name) {
    std::vector<std::string> named;
    for (const auto& d : candidates) {
      if (d.name != *name) continue;
      const bool claimed = std::any_of(known_.begin(), known_.end(), [&](const KnownToy& k) {
        return k.id == d.id && (known == nullptr || k.id != known->id);
      });
      if (!claimed) named.push_back(d.id);
    }
    if (named.size() == 1) return named.front();
  }
  return std::nullopt;
}

QCoro::Task<bool> ToyController::waitUntil(std::function<bool()> condition) {
  // A condition that holds already needs no waiter. Otherwise wakeWaiters tests it again on each
  // registry change until the limit runs out.
  if (condition()) co_return true;
  auto waiter = std::make_shared<Waiter>(scheduler_);
  waiter->condition = std::move(condition);
  // The waiter owns the timer handle, so the timer's callback holds it weakly; a shared_ptr there
  // would tie the two in a cycle.
  std::weak_ptr<Waiter> weak = waiter;
  waiter->limit = scheduler_.after(kConnectWait, [weak] {
    if (auto w = weak.lock()) w->result.complete(false);
  });
  connectWaiters_.push_back(waiter);
  auto alive = guard_.token();
  base::SharedResult<bool> result = waiter->result;
  const bool up = co_await result;
  // The destructor also completes waiters, so the members may be gone by now and are touched only
  // after this check.
  if (alive) {
    waiter->limit.cancel();
    std::erase(connectWaiters_, waiter);
  }
  co_return up;
}

void ToyController::wakeWaiters() {
  // The loop runs over a copy, because completing a waiter can resume waitUntil, which erases that
  // waiter from connectWaiters_.
  const auto waiters = connectWaiters_;
  for (const auto& w : waiters) {
    if (w->result.pending() && w->condition()) w->result.complete(true);
  }
}

QCoro::Task<> ToyController::connectNow(std::string id) {
  try {
    // The user connects to use the device: after Stop All that resumes
    // control, or the device would come back halted with no way on.
    restoreControl();
    co_await connectNowInner(std::move(id));
  } catch (...) {
    // Screens start this detached: the failure ends here as the section error.
    failWith(std::current_exception(), FailedAction::none);
  }
}

QCoro::Task<> ToyController::connectNowInner(std::string id) {
  // A second press while the first connect still runs has no effect.
  if (connectingIds_.contains(id)) co_return;
  auto alive = guard_.token();
  connectingIds_.insert(id);
  connectNotes_.erase(id);
  notify();
  std::exception_ptr thrown;
  try {
    if (!ensureStarted()) {
      connectNotes_[id] = "The haptic device engine could not start. Press Retry above.";
    } else {
      const std::uint64_t generation = engineGeneration_;
      // The entry is copied because known_ can change during the waits below. The pointer k refers
      // to this copy, which lives in the coroutine frame.
      std::optional<KnownToy> known;
      for (const auto& k : known_)
        if (k.id == id) {
          known = k;
          break;
        }
      const ToyDevice* device = registryDevice(id);
      std::optional<std::string> hw, name;
      // What the registry reports about the device takes precedence. The remembered hardware id
      // and name fill in when it reports none.
      if (device != nullptr && !device->hardwareId.empty()) hw = device->hardwareId;
      if (!hw && known && known->hw) hw = known->hw;
      if (device != nullptr) name = device->name;
      if (!name && known) name = known->name;
      btGranted_ = true;
      persist();
      removedIds_.erase(id);
      // A direct connect to the listed device runs beside the scan. Whichever brings the device up
      // ends the wait.
      if (device != nullptr && !device->connected())
        base::runDetached(pairQuiet(id), "toy connect");
      // Remembered so that the scan is stopped below only if it was started here and the user has
      // not asked for one meanwhile.
      const bool wasScanning = engine_->registry().scanning();
      std::exception_ptr scanError;
      try {
        co_await engine_->backend().startScan();
      } catch (...) {
        scanError = std::current_exception();
      }
      if (!alive || !engine_ || engineGeneration_ != generation) co_return;
      if (scanError) {
        // Failures to scan become a note on this one device and not the section error, because the
        // text tells the user what to do before pressing Connect again.
        const ToyError e = ToyError::classify(scanError, id);
        if (e.kind() == toys::ToyErrorKind::adapterOff) {
          connectNotes_[id] = "Bluetooth is off. Turn it on, then press Connect.";
        } else if (e.kind() == toys::ToyErrorKind::permissionDenied) {
          connectNotes_[id] =
              "Bluetooth permission is denied. Allow it in the system settings, then press "
              "Connect.";
        } else {
          connectNotes_[id] = "Could not start looking for the device (" +
                              std::string(e.message()) + ") Press Connect to try again.";
        }
      } else {
        matchKnown();
        const KnownToy* k = known ? &*known : nullptr;
        // Accepts the device under another id as well, since one that was switched off and on can
        // come back with a new id.
        std::function<bool()> isUp = [this, id, hw, name, k] {
          return currentIdFor(id, hw, name, k).has_value();
        };
        const bool up = co_await waitUntil(std::move(isUp));
        if (!alive || !engine_ || engineGeneration_ != generation) co_return;
        matchKnown();
        if (!wasScanning && !userScanning_) {
          try {
            co_await engine_->backend().stopScan();
          } catch (...) {
          }
          if (!alive || !engine_ || engineGeneration_ != generation) co_return;
        }
        // Looked up afresh, since the device may have come or gone while the scan was being
        // stopped. One that arrived just after the limit still counts. One that came up and went
        // again gets neither a note nor tracking.
        const auto current = currentIdFor(id, hw, name, k);
        if (!up && !current) {
          connectNotes_[id] =
              "Not found. Switch the haptic device off and on again, keep it close, and make sure "
              "no other app or phone is connected to it. Then press Connect.";
        } else if (current) {
          engine_->links().track(*current);
          connectNotes_.erase(id);
        }
      }
    }
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!alive) co_return;
  connectingIds_.erase(id);
  notify();
  // Thrown on only after the id has been released and the screens told. connectNow and userEnable
  // turn it into the section error.
  if (thrown) std::rethrow_exception(thrown);
}

// ---- Known toys.

bool ToyController::matches(const ToyDevice& d, const KnownToy& k) const {
  // An empty hardware id matches nothing; otherwise two devices that report none would be taken
  // for the same one.
  return d.id == k.id || (k.hw && !k.hw->empty() && *k.hw == d.hardwareId);
}

// Up means within reach and not just connected: a discovered device counts, which lets matchKnown
// choose it for pairing.
bool ToyController::isUp(const ToyDevice& d) const {
  return d.state == State::discovered || d.state == State::connecting ||
         d.state == State::connected;
}

// A remembered toy counts as offline if it is not listed or if its listed device is disconnected
// or failed. knownUnlisted is narrower: a toy listed as disconnected is in this result but not in
// that one.
std::vector<KnownToy> ToyController::knownOffline() const {
  const auto listed = toys();
  std::vector<KnownToy> out;
  for (const auto& k : known_) {
    const bool stands = std::any_of(listed.begin(), listed.end(), [&](const ToyDevice& d) {
      return matches(d, k) && d.state != State::disconnected && d.state != State::failed;
    });
    if (!stands) out.push_back(k);
  }
  return out;
}

std::vector<KnownToy> ToyController::knownUnlisted() const {
  const auto listed = toys();
  std::vector<KnownToy> out;
  for (const auto& k : known_) {
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const ToyDevice& d) { return matches(d, k); }))
      out.push_back(k);
  }
  return out;
}

std::vector<ToyDevice> ToyController::awayToys() const {
  std::vector<ToyDevice> out;
  for (auto& d : toys())
    if (d.state == State::disconnected || d.state == State::failed) out.push_back(std::move(d));
  return out;
}

// Devices the registry still lists come before those known just from the document.
std::optional<std::string> ToyController::notConnectedId() const {
  const auto away = awayToys();
  if (!away.empty()) return away.front().id;
  const auto unlisted = knownUnlisted();
  if (!unlisted.empty()) return unlisted.front().id;
  return std::nullopt;
}

bool ToyController::anyLinkTrouble() const {
  return engine_ && !engine_->links().unhealthy().empty();
}

// The flag alone is not enough, since the links may have recovered before onLinks clears it.
bool ToyController::reconnectingAfterBackground() const {
  return reconnectingAfterBackground_ && anyLinkTrouble();
}

bool ToyController::hasAwayDevices() const {
  return !knownOffline().empty() || !awayToys().empty();
}

void ToyController::remember(const ToyDevice& device) {
  std::vector<std::string> kinds;
  for (const auto& f : device.features) kinds.emplace_back(toys::nameOf(f.kind));
  const std::optional<std::string> hw =
      device.hardwareId.empty() ? std::nullopt : std::optional<std::string>(device.hardwareId);
  // The hardware id finds the entry of a device that came back under a new id, so the entry is
  // updated instead of doubled.
  auto it = std::find_if(known_.begin(), known_.end(), [&](const KnownToy& k) {
    return k.id == device.id || (k.hw && hw && *k.hw == *hw);
  });
  if (it == known_.end()) {
    // A full list takes no new device, while devices already in it are still updated below.
    if (known_.size() >= kMaxKnownToys) return;
    known_.push_back(KnownToy{device.id, device.name, hw, kinds});
  } else {
    const bool sameHw = !hw || it->hw == hw;
    // This runs for each connected device on each registry change, so it stops here when nothing
    // is new and spares a save.
    if (it->id == device.id && it->name == device.name && sameHw && it->kinds == kinds) return;
    if (it->id != device.id) {
      const std::string from = it->id;
      moveSettings(from, device.id);
    }
    it->id = device.id;
    it->name = device.name;
    // A device that reports no hardware id this time does not erase the one already known.
    if (hw) it->hw = hw;
    it->kinds = kinds;
  }
  persist();
}

void ToyController::moveSettings(const std::string& from, const std::string& to) {
  // With equal ids the code below would write each setting and then erase the very entry it wrote.
  if (from == to) return;
  if (auto n = names_.find(from); n != names_.end()) {
    names_[to] = n->second;
    names_.erase(n);
  }
  if (auto c = caps_.find(from); c != caps_.end()) {
    caps_[to] = c->second;
    // The running channel gets the caps under the new id at once, so the device is not driven
    // without them until the next start.
    if (engine_) engine_->channel().setCaps(to, c->second);
    caps_.erase(c);
  }
  if (removedIds_.erase(from) != 0) removedIds_.insert(to);
}

void ToyController::matchKnown() {
  if (!engine_) return;
  const auto devices = registryDevices();
  const auto listed = toys();
  // knownOffline returns a copy, which matters because the loop changes ids in known_ and entries
  // in removedIds_.
  for (const KnownToy& entry : knownOffline()) {
    // A link that is tracked already has the supervisor working on it, and a second attempt from
    // here would run against it.
    const bool supervised = std::any_of(listed.begin(), listed.end(), [&](const ToyDevice& d) {
      return matches(d, entry) && engine_->links().isTracked(d.id);
    });
    if (supervised) continue;
    const ToyDevice* candidate = nullptr;
    for (const auto& d : devices)
      if (d.id == entry.id) candidate = &d;
    // The hardware id can replace the match by id, but only when that one is missing or out of
    // reach. If the old id is disconnected and the same hardware is discovered under a new id, the
    // new one is chosen.
    if (entry.hw && !entry.hw->empty()) {
      for (const auto& d : devices) {
        if (d.hardwareId != *entry.hw) continue;
        if (candidate == nullptr || (!isUp(*candidate) && isUp(d))) candidate = &d;
      }
    }
    // No name match here: an automatic path pairs a device only by its id
    // or hardware id, never a stranger's device that shares its name.
    if (candidate != nullptr && !isUp(*candidate)) candidate = nullptr;
    if (candidate == nullptr) continue;
    // A device the user removed does not come back through its hardware id. Only an entry
    // remembered under that same id may bring it back.
    if (removedIds_.contains(candidate->id) && candidate->id != entry.id) continue;
    if (pairingIds_.contains(candidate->id)) continue;
    const std::string newId = candidate->id;
    if (newId != entry.id) {
      moveSettings(entry.id, newId);
      // A request to enable the device as soon as it connects follows it to the new id.
      if (pendingEnable_.erase(entry.id) != 0) pendingEnable_.insert(newId);
      for (auto& k : known_)
        if (k.id == entry.id) {
          k.id = newId;
          break;
        }
    }
    removedIds_.erase(newId);
    // A connected device is just put under supervision and a discovered one is paired first. One
    // that is connecting is left alone, since that attempt is under way.
    if (candidate->connected()) {
      engine_->links().track(newId);
    } else if (candidate->state == State::discovered) {
      base::runDetached(pairQuiet(newId), "toy quiet pairing");
    }
  }
}

QCoro::Task<> ToyController::reconnectKnown(bool userInitiated) {
  try {
    co_await reconnectKnownInner(userInitiated);
  } catch (...) {
    // An automatic run reports nothing; the ladder tries again.
  }
}

QCoro::Task<> ToyController::reconnectKnownInner(bool userInitiated) {
  // One run at a time. A user's request that arrives meanwhile is remembered and leads to one more
  // run at the end, while an automatic one is dropped.
  if (reconnectBusy_) {
    if (userInitiated) reconnectAgain_ = true;
    co_return;
  }
  if (!hasAwayDevices()) {
    reconnectAttempt_ = 0;
    co_return;
  }
  // An automatic run does nothing while output is halted or before the user has used Bluetooth
  // once. A run the user started passes.
  if (!userInitiated && (halted() || !btGranted_)) co_return;
  auto alive = guard_.token();
  reconnectBusy_ = true;
  reconnectTimer_.cancel();
  nextReconnectDelay_.reset();
  adapterOff_ = false;
  if (ensureStarted()) {
    const std::uint64_t generation = engineGeneration_;
    if (!btGranted_) {
      btGranted_ = true;
      persist();
    }
    const bool wasScanning = engine_->registry().scanning();
    bool started = true;
    try {
      // A request by the user goes to startScan, an automatic run to rescan.
      if (userInitiated) {
        co_await engine_->backend().startScan();
      } else {
        co_await engine_->backend().rescan();
      }
    } catch (...) {
      started = false;
      // Bluetooth off or gone: the wait does not count as a step of the ladder.
      if (alive && isAdapterError(ToyError::classify(std::current_exception()))) adapterOff_ = true;
    }
    if (!alive) co_return;
    // The adapter can be reported as missing by the registry without the scan call throwing, so
    // both are looked at.
    if (engine_ && engine_->registry().adapterError()) adapterOff_ = true;
    if (engine_ && engineGeneration_ == generation) {
      matchKnown();
      // A scan that was running before belongs to somebody else and is not ended here.
      if (!wasScanning && started) {
        scanStopTimer_ = scheduler_.after(kScanWindow, [this, generation] {
          // Things may have changed during the window: a scan the user wants, a pending Connect or
          // a new engine each leave the scan running.
          if (userScanning_ || !connectingIds_.empty() || !engine_ ||
              engineGeneration_ != generation)
            return;
          base::runDetached(stopScanQuietly(*engine_), "toy scan window");
        });
      }
    }
  }
  reconnectBusy_ = false;
  if (reconnectAgain_) {
    reconnectAgain_ = false;
    co_await reconnectKnownInner(true);
  } else {
    scheduleKnown();
  }
}

void ToyController::scheduleKnown() {
  reconnectTimer_.cancel();
  nextReconnectDelay_.reset();
  if (!hasAwayDevices()) {
    reconnectAttempt_ = 0;
    return;
  }
  // Waits in seconds, picked by reconnectAttempt_. The counter keeps rising while the index is
  // clamped, so attempt 0 waits 4 s, attempt 2 waits 30 s, and attempt 5 and later ones wait 300
  // s.
  static constexpr std::array<int, 6> kLadder = {4, 10, 30, 60, 120, 300};
  base::Millis delay;
  // With the adapter off a short fixed wait is used and the counter stands still, so the ladder
  // goes on from the same step when Bluetooth returns.
  if (adapterOff_) {
    delay = 6s;
  } else {
    delay = std::chrono::seconds(
        kLadder[static_cast<std::size_t>(std::clamp(reconnectAttempt_, 0, 5))]);
    ++reconnectAttempt_;
  }
  nextReconnectDelay_ = delay;
  reconnectTimer_ = scheduler_.after(delay, [this] {
    nextReconnectDelay_.reset();
    base::runDetached(reconnectKnown(), "toy reconnect ladder");
  });
}

void ToyController::onRestored(const std::string& previousId, const std::string& newId, bool) {
  if (!engine_) return;
  if (previousId != newId) {
    // The list's size stands for not found, and the loop ends at the first entry with the old id.
    std::size_t first = known_.size();
    for (std::size_t i = 0; i < known_.size() && first == known_.size(); ++i)
      if (known_[i].id == previousId) first = i;
    if (first < known_.size()) {
      // The new id may already have an entry, which is merged so that the device is not listed
      // twice. With the new id at index 0 and the old one at index 1, entry 0 hands over its
      // hardware id if needed and is erased, first drops from 1 to 0, and that entry then takes
      // the new id.
      for (std::size_t i = 0; i < known_.size(); ++i) {
        if (i == first || known_[i].id != newId) continue;
        if (!known_[first].hw) known_[first].hw = known_[i].hw;
        known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < first) --first;
        break;
      }
      known_[first].id = newId;
      persist();
    }
    moveSettings(previousId, newId);
  }
  if (sensorModel_) {
    sensorModel_->onRestored(previousId, newId);
    sensorModel_->refreshSharing();
  }
  syncEnabled();
  engine_->remapAuto();
  applyOverrides();
  notify();
  statusChanged();
}

// Stop All untracks its devices, so the link supervisor does not bring them back. This pairs the
// dropped ones directly, except those removed or already being paired.
void ToyController::reconnectDropped() {
  for (const auto& d : registryDevices()) {
    if (removedIds_.contains(d.id) || pairingIds_.contains(d.id)) continue;
    if (d.state == State::disconnected || d.state == State::failed)
      base::runDetached(pairQuiet(d.id), "toy reconnect");
  }
}

QCoro::Task<> ToyController::remove(std::string id) {
  auto alive = guard_.token();
  std::optional<std::string> hw;
  if (const ToyDevice* d = registryDevice(id); d != nullptr && !d->hardwareId.empty())
    hw = d->hardwareId;
  const auto before = known_.size();
  // The hardware id also removes an entry of the same device remembered under another id, through
  // which matchKnown could pair it again.
  std::erase_if(known_,
                [&](const KnownToy& k) { return k.id == id || (k.hw && hw && *k.hw == *hw); });
  if (known_.size() != before) {
    names_.erase(id);
    caps_.erase(id);
    persist();
  }
  if (!engine_) {
    notify();
    co_return;
  }
  // Tracking ends before the disconnect, or the supervisor could take it for a lost link and
  // reconnect.
  engine_->links().untrack(id);
  engine_->health().clearDevice(id);
  engine_->safety().disableDevice(id);
  engine_->mixer().removeMappingsFor(id);
  if (sensorModel_) sensorModel_->forget(id);
  // Marked before the disconnect is awaited, because onRegistry would otherwise remember the still
  // connected device again.
  removedIds_.insert(id);
  syncEnabled();
  try {
    co_await engine_->backend().disconnect(id);
  } catch (...) {
    if (alive) failWith(std::current_exception(), FailedAction::none, id);
  }
  if (!alive) co_return;
  notify();
  statusChanged();
}

void ToyController::rename(const std::string& id, const std::string& name) {
  const auto first = name.find_first_not_of(" \t\r\n");
  const auto last = name.find_last_not_of(" \t\r\n");
  const std::string trimmed =
      first == std::string::npos ? "" : name.substr(first, last - first + 1);
  // A name of nothing but white space removes the custom name, and the device's own name shows
  // again.
  if (trimmed.empty()) {
    names_.erase(id);
  } else {
    // The limit counts UTF-16 units and not bytes or visible characters: a letter such as ä counts
    // one, most emoji count two or more.
    names_[id] = toys::utf16Length(trimmed) > 40 ? toys::cutUtf16(trimmed, 40) : trimmed;
  }
  persist();
  notify();
  statusChanged();
}

void ToyController::setResumeAfterReconnect(bool on) {
  resumeAfterReconnect_ = on;
  applyReconnectPolicy();
  persist();
  notify();
}

void ToyController::applyReconnectPolicy() {
  // The running supervisor takes the setting at once, not at the next start.
  if (engine_)
    engine_->links().setPolicy(engine_->links().policy().copyWith(resumeAfterReconnect_));
}

std::string ToyController::nameOf(const ToyDevice& device) const {
  const auto it = names_.find(device.id);
  return it != names_.end() ? it->second : device.name;
}

std::string ToyController::nameOf(const KnownToy& known) const {
  const auto it = names_.find(known.id);
  return it != names_.end() ? it->second : known.name;
}

std::string ToyController::nameOfId(const std::string& id) const {
  if (const ToyDevice* d = registryDevice(id)) return nameOf(*d);
  for (const auto& k : known_)
    if (k.id == id) return nameOf(k);
  return "Haptic device";
}

std::string ToyController::targetLabel(const toys::ActuatorRef& actuator) const {
  // Indexed by the numeric value of the feature kind, so the labels must stay in the order of that
  // enum. A new kind needs a label here too, or the index runs past the end.
  static constexpr std::array<const char*, 5> kLabels = {"Vibrate", "Oscillate", "Constrict",
                                                         "Rotate", "Linear"};
  const ToyDevice* d = registryDevice(actuator.deviceId);
  return (d != nullptr ? nameOf(*d) : actuator.deviceId) + " / " +
         kLabels[static_cast<std::size_t>(actuator.kind)];
}

toys::ToyLinkInfo ToyController::linkInfo(const std::string& id) const {
  // A device without supervision reports as healthy, so it does not show as link trouble.
  if (!engine_ || !engine_->links().isTracked(id)) return toys::ToyLinkInfo::healthy();
  return engine_->links().info(id);
}

std::optional<ToyError> ToyController::deviceError(const std::string& id) const {
  return engine_ ? engine_->health().errorFor(id) : std::nullopt;
}

void ToyController::dismissDeviceError(const std::string& id) {
  if (engine_) engine_->health().clearDevice(id);
  notify();
}

bool ToyController::retryToy(const std::string& id) {
  // A link the supervisor can retry is left to it. Otherwise a full connect starts in the
  // background, and the result is false even if that connect later succeeds.
  const bool retried = engine_ && engine_->links().retry(id, true);
  if (!retried) base::runDetached(connectNow(id), "toy connect");
  notify();
  return retried;
}

// ---- Output control and Stop All.

bool ToyController::isEnabled(const std::string& id) const {
  return engine_ && engine_->safety().isEnabled(id);
}

bool ToyController::anyConnected() const {
  const auto listed = toys();
  return std::any_of(listed.begin(), listed.end(),
                     [](const ToyDevice& d) { return d.connected(); });
}

bool ToyController::setEnabled(const std::string& id, bool on) {
  if (!engine_) return false;
  if (on) {
    const ToyDevice* d = registryDevice(id);
    // Enabling is refused during any halt and for a device that is not connected. Callers that
    // mean to end a halt call restoreControl first.
    if (engine_->safety().anyHalt() || d == nullptr || !d->connected()) return false;
    // The sources are cleared before the device may receive output, so it does not start at a
    // level left over from before.
    silenceSources();
    if (onLocalEnable) onLocalEnable();
    engine_->links().track(id);
    engine_->safety().authorizeLocal();
    engine_->enableDevice(id);
    syncEnabled();
    engine_->remapAuto();
    applyOverrides();
  } else {
    engine_->safety().disableDevice(id);
    syncEnabled();
    // The local grant is shared by the enabled devices, so it goes only with the last of them.
    // syncEnabled has to run first, because it brings outputActive_ up to date.
    if (!outputActive_) engine_->safety().removeGrant("local");
  }
  notify();
  statusChanged();
  return true;
}

void ToyController::enablePending() {
  if (!engine_ || halted()) return;
  // Iterates over a copy because entries are erased on the way. Devices not yet connected stay
  // pending for a later registry change.
  const auto pending = pendingEnable_;
  for (const auto& id : pending) {
    const ToyDevice* d = registryDevice(id);
    if (d == nullptr || !d->connected()) continue;
    // Erased before enabling, since setEnabled can lead back here and would then handle the same
    // device twice.
    pendingEnable_.erase(id);
    setEnabled(id, true);
  }
}

void ToyController::enableForCall() {
  enablePending();
  if ((!callHapticAllowed_ && !autoEnable_) || !engine_ || halted()) return;
  for (const auto& d : registryDevices()) {
    // Devices that are on already are skipped and so do not enter enabledForCall_. When the call
    // permission is withdrawn, one the user enabled is therefore not disabled.
    if (!d.connected() || removedIds_.contains(d.id) || engine_->safety().isEnabled(d.id)) continue;
    if (setEnabled(d.id, true)) enabledForCall_.insert(d.id);
  }
}

QCoro::Task<> ToyController::userEnable(std::string id) {
  auto alive = guard_.token();
  try {
    restoreControl();
    const ToyDevice* d = registryDevice(id);
    if (d != nullptr && d->connected()) {
      setEnabled(id, true);
      co_return;
    }
    const bool wasDiscovered = d != nullptr && d->state == State::discovered;
    // Registered before the connect begins: the registry change that reports the device as
    // connected runs enablePending, which turns it on.
    pendingEnable_.insert(id);
    notify();
    if (d != nullptr) co_await pairQuiet(id);
    if (!alive) co_return;
    const ToyDevice* now = registryDevice(id);
    // The full connect with its scan is the second try. A device that had just been discovered is
    // in reach, so the scan would add nothing and is skipped.
    if ((now == nullptr || !now->connected()) && !wasDiscovered) co_await connectNowInner(id);
  } catch (...) {
    if (alive) failWith(std::current_exception(), FailedAction::none, id);
  }
}

void ToyController::setCallHapticAllowed(bool on) {
  if (on == callHapticAllowed_) return;
  callHapticAllowed_ = on;
  if (on) {
    restoreControl();
    enableForCall();
    base::runDetached(reconnectKnown(true), "toy reconnect");
  } else {
    // The set is emptied before the loop, so calls that come back from setEnabled already see it
    // cleared.
    const auto ids = std::exchange(enabledForCall_, {});
    // With autoEnable_ on the devices stay enabled and just their present output is stopped below.
    if (!autoEnable_) {
      for (const auto& id : ids)
        if (isEnabled(id)) setEnabled(id, false);
    }
    silenceSources();
    if (engine_) engine_->safety().stopOutputNow();
    zeroUi();
  }
  notify();
}

void ToyController::revokeCallAllow() {
  enabledForCall_.clear();
  // The hook is called only if the permission was in fact given, so repeated stops do not report
  // it again.
  if (callHapticAllowed_) {
    callHapticAllowed_ = false;
    if (onCallAllowRevoked) onCallAllowRevoked();
  }
}

void ToyController::silenceSources() {
  // The test has to go first: its second half would otherwise move linear actuators to 0.2 after
  // the silence.
  testTimer_.cancel();
  linearRelease_.clear();
  if (manual_) manual_->clear();
  if (pattern_) pattern_->stop();
  if (audio_) audio_->setEnabled(false);
  if (voice_) voice_->setEnabled(false);
  if (sensorModel_) sensorModel_->silence();
}

void ToyController::zeroUi() {
  // Changes the shown levels and sends nothing to a device. Callers stop the output by other
  // means.
  for (auto& [key, level] : levels_) level = 0;
}

void ToyController::muteTelemetry() {
  telemetryMuted_ = true;
  if (sensorModel_) sensorModel_->mute();
}

void ToyController::restoreControl() {
  if (!halted()) return;
  // Tells a Stop All that is still waiting for its disconnects that the user wants the devices
  // back; stopAllInner reads it when it resumes.
  restoreRequested_ = true;
  resume();
  reconnectDropped();
}

void ToyController::resume() {
  // The latch and the halt of the safety layer both have to be cleared before enableForCall, which
  // does nothing while halted returns true.
  stopAllLatched_ = false;
  if (onResumed) onResumed();
  if (engine_) engine_->safety().clearHalt();
  // The user takes the devices back: the warning has been seen.
  if (engine_) engine_->health().clearUndelivered();
  base::runDetached(reconnectKnown(true), "toy reconnect");
  enableForCall();
  if (telemetryMuted_) {
    telemetryMuted_ = false;
    if (sensorModel_) sensorModel_->unmute(sensorSharing_);
    statusChanged();
  }
  notify();
}

bool ToyController::halted() const {
  return stopAllLatched_ || (engine_ && engine_->safety().anyHalt());
}

bool ToyController::userHalted() const {
  // Asks for halted and not for anyHalt as the method above does, so onForeground can go on and
  // lift a halt that came from the background.
  return stopAllLatched_ || (engine_ && engine_->safety().halted());
}

bool ToyController::stopFailed() const {
  return engine_ &&
         (engine_->health().stopFailed() || !engine_->health().undeliveredStops().empty());
}

bool ToyController::stopRetrying() const {
  return engine_ && engine_->health().stopFailed();
}

bool ToyController::stopFailedPowerOff() const {
  return powerOffRequired_ || (engineCrashed() && stopFailed());
}

std::vector<std::string> ToyController::unconfirmedStopNames() const {
  std::vector<std::string> out;
  if (!engine_) return out;
  for (const auto& key : engine_->health().failedStops()) {
    // A key without a value stands for the stop of all devices. A device the registry no longer
    // holds is listed by its plain id.
    if (!key) {
      out.emplace_back("all haptic devices");
    } else if (const ToyDevice* d = registryDevice(*key)) {
      out.push_back(nameOf(*d));
    } else {
      out.push_back(*key);
    }
  }
  // A device that went before its stop got through is named as remembered;
  // the stop of all only when it names no device.
  const auto& failed = engine_->health().failedStops();
  const auto& undelivered = engine_->health().undeliveredStops();
  const bool devicesNamed = std::any_of(undelivered.begin(), undelivered.end(),
                                        [](const auto& key) { return key.has_value(); });
  for (const auto& key : undelivered) {
    // Keys already listed as failed are skipped. For undelivered stops of all devices and of one
    // remembered as Desk, the list gets just Desk.
    if (failed.contains(key) || (!key && devicesNamed)) continue;
    const std::string name = key ? nameOfId(*key) : std::string("all haptic devices");
    // Two devices that show the same name are listed once.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

bool ToyController::hasOwnHapticToStop() const {
  const auto listed = toys();
  // More than connected devices count: an unconfirmed stop, a call permission with listed toys, or
  // a halt with listed or remembered toys also give something to act on.
  return anyConnected() || outputActive_ || stopFailed() || stopFailedPowerOff() ||
         (callHapticAllowed_ && !listed.empty()) ||
         (halted() && (!listed.empty() || !known_.empty()));
}

namespace {

QCoro::Task<> settleWhenStopped(QCoro::Task<std::vector<std::string>> stopping,
                                base::SharedResult<> done) {
  // Task and result are taken by value, so they live in this frame even after stopForExit has
  // returned at its deadline. A failed stop settles the result as well, since the exit waits for
  // an end and not for success.
  try {
    co_await std::move(stopping);
  } catch (...) {
  }
  if (done.pending()) done.complete();
}

}  // namespace

QCoro::Task<> ToyController::stopForExit(base::Millis limit) {
  // The timers go first so that no reconnect or scan callback starts while the devices are being
  // stopped.
  reconnectTimer_.cancel();
  scanStopTimer_.cancel();
  nextReconnectDelay_.reset();
  if (!engine_) co_return;
  stopAllLatched_ = true;
  restoreRequested_ = false;
  pendingEnable_.clear();
  silenceSources();
  std::vector<std::string> ids;
  // Enabled devices are included even when they do not show as connected, since the stop has to
  // cover all that may be running.
  for (const auto& d : registryDevices())
    if (d.connected() || engine_->safety().isEnabled(d.id)) ids.push_back(d.id);
  base::SharedResult<> done(scheduler_);
  // Stop, then disconnect every toy; the exit waits for that, but not long.
  base::runDetached(settleWhenStopped(engine_->safety().emergencyStop(ids, {}), done),
                    "toy exit stop");
  for (const auto& id : ids) engine_->links().untrack(id);
  syncEnabled();
  // Whichever comes first, the stop or the deadline, completes the result. The other one finds it
  // no longer pending and leaves it.
  base::TimerHandle deadline = scheduler_.after(limit, [done]() mutable {
    if (done.pending()) done.complete();
  });
  co_await done;
}

QCoro::Task<> ToyController::stopAll() {
  try {
    co_await stopAllInner();
  } catch (...) {
    failWith(std::current_exception(), FailedAction::none);
  }
}

QCoro::Task<> ToyController::stopAllInner() {
  auto alive = guard_.token();
  // The latch is set before anything is awaited. From here on enabling is refused and an engine
  // started meanwhile begins stopped.
  stopAllLatched_ = true;
  restoreRequested_ = false;
  pendingEnable_.clear();
  silenceSources();
  muteTelemetry();
  if (!engine_) {
    if (onHaltAll) onHaltAll();
    zeroUi();
    revokeCallAllow();
    notify();
    statusChanged();
    co_return;
  }
  const std::uint64_t generation = engineGeneration_;
  std::vector<std::string> ids;
  for (const auto& d : registryDevices())
    if (d.connected() || engine_->safety().isEnabled(d.id)) ids.push_back(d.id);
  auto stopping = engine_->safety().emergencyStop(ids, [this] {
    zeroUi();
    if (onHaltAll) onHaltAll();
  });
  // Without this the supervisor would see the disconnects of the stop as lost links and try to
  // restore them.
  for (const auto& id : ids) engine_->links().untrack(id);
  syncEnabled();
  zeroUi();
  revokeCallAllow();
  notify();
  statusChanged();
  // The wait comes last, so the screens and hooks have been told of the stop before its outcome is
  // known.
  const std::vector<std::string> failed = co_await std::move(stopping);
  if (!alive) co_return;
  // The user resumed while the stop was still under way. Devices can have been disconnected after
  // resume looked for dropped ones, so they are fetched back once more.
  if (!stopAllLatched_ && restoreRequested_) {
    reconnectDropped();
    if (callHapticAllowed_) {
      for (const auto& id : ids) base::runDetached(connectNow(id), "toy connect");
    }
  }
  if (failed.empty()) co_return;
  // A crashed engine cannot confirm the stop, so the user is asked to switch the devices off and
  // retry rebuilds the engine. The generation makes sure that the crash belongs to the engine that
  // was stopped. In both branches the error names the first failed id.
  if (engine_ && engineGeneration_ == generation && engine_->health().crashed()) {
    powerOffRequired_ = true;
    fail(toys::HapticoreFailure(std::nullopt, failed.front()), FailedAction::start);
  } else {
    fail(ToyError::classify(std::make_exception_ptr(std::runtime_error("disconnect failed")),
                            failed.front()),
         FailedAction::none);
  }
}

toys::ToyCaps ToyController::capsFor(const std::string& id) const {
  return engine_ ? engine_->channel().capsFor(id) : toys::ToyCaps{};
}

void ToyController::setIntensityCap(const std::string& id, double cap) {
  if (engine_) {
    engine_->channel().setCaps(
        id,
        capsFor(id).copyWith({.intensityCap = std::isnan(cap) ? 0.0 : std::clamp(cap, 0.0, 1.0)}));
  }
  keepCaps(id);
  notify();
}

void ToyController::rememberCaps(const std::string& id) {
  keepCaps(id);
  // The Safe preset is no longer offered for it.
  notify();
}

void ToyController::keepCaps(const std::string& id) {
  caps_[id] = capsFor(id);
  persist();
}

bool ToyController::shouldOfferSafePreset(const std::string& id) const {
  // Until the document has been loaded, missing caps prove nothing, so no offer is made.
  // Afterwards any caps kept for the device end the offer.
  return stateLoaded_ && !caps_.contains(id);
}

void ToyController::applySafePreset(const std::string& id) {
  if (engine_)
    engine_->channel().setCaps(id,
                               capsFor(id).copyWith({.intensityCap = 0.6, .maxRampPerSec = 0.5}));
  keepCaps(id);
  notify();
  statusChanged();
}

double ToyController::level(const std::string& actuatorKey) const {
  const auto it = levels_.find(actuatorKey);
  return it == levels_.end() ? 0.0 : it->second;
}

void ToyController::drive(const toys::ActuatorRef& actuator, std::optional<double> level) {
  if (!manual_) return;
  const std::string key = actuator.key();
  // No level means that the actuator is released, which shows as 0. A level of 0 is different: it
  // is passed on as a value the manual source holds.
  levels_[key] = level.value_or(0);
  if (actuator.kind == toys::ToyFeatureKind::linear && level) {
    // A linear actuator needs a travel time as well, 500 ms if none has been set. Its release
    // carries no level and takes the common path at the end.
    const auto d = durations_.find(key);
    driveLinear(actuator, static_cast<int>(std::lround(d != durations_.end() ? d->second : 500.0)),
                *level);
    return;
  }
  std::optional<double> value = level;
  if (actuator.kind == toys::ToyFeatureKind::rotate && level) {
    // Direction travels as the sign: 0.4 with the direction set to false is sent as -0.4, while
    // levels_ keeps 0.4 for the screen. Without an entry the sign stays positive.
    const auto dir = directions_.find(key);
    if (dir != directions_.end() && !dir->second) value = -*level;
  }
  manual_->setActuator(actuator, value);
}

void ToyController::driveLinear(const toys::ActuatorRef& actuator, int durationMs,
                                double position) {
  if (!manual_) return;
  manual_->setLinear(actuator, durationMs, position);
  const std::string key = actuator.key();
  levels_[key] = position;
  // The actuator is released 80 ms after the move should have ended, so a move of 400 ms is let go
  // after 480 ms. One handle is kept for each actuator key, and a new move overwrites it.
  linearRelease_[key] = scheduler_.after(base::Millis(durationMs + 80), [this, actuator] {
    if (manual_) manual_->setActuator(actuator, std::nullopt);
  });
}

void ToyController::test(const std::string& id) {
  if (!engine_) return;
  const ToyDevice* d = registryDevice(id);
  if (d == nullptr || !d->connected() || !engine_->safety().canSend(id)) return;
  testTimer_.cancel();
  // Copied because the second half runs 800 ms later, when the registry's entry may have changed
  // or gone.
  const ToyDevice device = *d;
  for (const auto& f : device.features) {
    const toys::ActuatorRef a{id, f.index, f.kind};
    if (f.kind == toys::ToyFeatureKind::linear) {
      driveLinear(a, 400, 0.8);
    } else {
      drive(a, 0.3);
    }
  }
  // The first linear move ends after 400 ms and is released at 480 ms, well before this step moves
  // it back to 0.2. Other actuators ran at 0.3 and are released here.
  testTimer_ = scheduler_.after(800ms, [this, device] {
    for (const auto& f : device.features) {
      const toys::ActuatorRef a{device.id, f.index, f.kind};
      if (f.kind == toys::ToyFeatureKind::linear) {
        driveLinear(a, 400, 0.2);
      } else {
        drive(a, std::nullopt);
      }
    }
  });
}

void ToyController::applyOverrides() {
  if (!engine_) return;
  for (const toys::Mapping& m : engine_->mixer().mappings()) {
    const auto o = overrides_.find(m.id);
    if (o == overrides_.end()) continue;
    // An override replaces gain and curve only where it has them: with just a gain of 0.5, the
    // mapping keeps its curve. Range, smoothing and the enabled state are fixed for each
    // overridden mapping. It runs after remapAuto, so the user's choice has the last word.
    toys::Mapping next = m;
    next.gain = o->second.gain.value_or(m.gain);
    next.curve = o->second.curve.value_or(m.curve);
    next.min = 0;
    next.max = 1;
    next.smoothing = toys::Micros(0);
    next.enabled = true;
    engine_->mixer().addMapping(next);
  }
}

void ToyController::remap() {
  if (!engine_) return;
  engine_->remapAuto();
  applyOverrides();
}

std::vector<toys::ToyStatusEntry> ToyController::localStatus(bool withSensors) const {
  std::vector<toys::ToyStatusEntry> out;
  if (!engine_) return out;
  for (const ToyDevice& d : toys()) {
    ToyDevice named = d;
    named.name = nameOf(d);
    // Stays empty without a sensor model or when sensors are not wanted, and the entry then gets a
    // null pointer. The pointer refers to this local, which ends with the loop step.
    std::optional<std::map<int, double>> values;
    if (withSensors && sensorModel_) values = sensorModel_->statusValues(d.id);
    out.push_back(toys::ToyStatusEntry::fromDevice(named, capsFor(d.id), isEnabled(d.id),
                                                   values ? &*values : nullptr));
  }
  return out;
}

void ToyController::applyPeerStatus(const std::string& participantId,
                                    std::vector<toys::ToyStatusEntry> entries) {
  // The list replaces what was held for this participant and is not merged with it. An empty list
  // removes the participant.
  auto next = peerStatus_;
  if (entries.empty()) {
    next.erase(participantId);
  } else {
    next[participantId] = std::move(entries);
  }
  peerStatus_ = std::move(next);
  notify();
}

void ToyController::clearAllPeers() {
  peerStatus_.clear();
  notify();
}

// ---- Persisted state.

QCoro::Task<> ToyController::attachStore(std::shared_ptr<ToyStateStore> store) {
  auto alive = guard_.token();
  // Changes made from now on can already schedule a save, but flushPersist writes nothing until
  // stateLoaded_ is set below.
  store_ = store;
  // Devices remembered meanwhile stay behind the loaded ones.
  ToyDocumentRead read;
  base::Millis wait = 1s;
  for (;;) {
    try {
      read = co_await store->load();
      break;
    } catch (...) {
      // The store could not be read: read again later, and save nothing
      // before, or the next save would replace a document never seen.
    }
    if (!alive) co_return;
    co_await scheduler_.delay(wait);
    if (!alive) co_return;
    // The waits double up to a limit: 1, 2, 4, 8 and 16 s, then 30 s each time.
    wait = std::min<base::Millis>(wait * 2, 30s);
  }
  if (!alive) co_return;
  // A document from a newer format is used as far as it was read but not written back, since a
  // save would replace it with this older form.
  savesBlocked_ = read.outcome == ToyDocumentOutcome::newerThan;
  const ToyPersistedState& doc = read.state;
  for (const auto& [id, name] : doc.names) names_[id] = name;
  for (const auto& [id, o] : doc.mappings) overrides_[id] = o;
  resumeAfterReconnect_ = doc.resume;
  applyReconnectPolicy();
  std::vector<KnownToy> merged = doc.known;
  // Stored devices keep their places and come first. One remembered meanwhile is added if neither
  // its id nor its hardware id is there yet, and only while the list has room.
  for (const KnownToy& k : known_) {
    if (merged.size() >= kMaxKnownToys) break;
    const bool present = std::any_of(merged.begin(), merged.end(), [&](const KnownToy& m) {
      return m.id == k.id || (m.hw && k.hw && *m.hw == *k.hw);
    });
    if (!present) merged.push_back(k);
  }
  known_ = std::move(merged);
  // A use of Bluetooth before the load counts as well, so the stored value cannot take it back.
  btGranted_ = doc.btGranted || btGranted_;
  sensorMemory_.load(doc);
  // Set only after the names, known devices and sensor memory have been merged; a save before that
  // could have written a document without them.
  stateLoaded_ = true;
  for (const auto& [id, c] : doc.caps) {
    toys::ToyCaps caps;
    caps.intensityCap = c.cap;
    caps.maxRateHz = c.rate;
    caps.maxRampPerSec = c.ramp;
    caps_[id] = caps;
    if (engine_) engine_->channel().setCaps(id, caps);
  }
  applyOverrides();
  if (sensorModel_) sensorModel_->applyStored();
  notify();
  statusChanged();
  co_await reconnectKnown();
}

void ToyController::persist() {
  if (!store_) return;
  // Each change sets the timer anew and the document is built when it fires, so a burst of changes
  // is saved in its final state.
  persistTimer_ = scheduler_.after(
      kPersistDebounce, [this] { base::runDetached(flushPersist(), "toy document save"); });
}

ToyPersistedState ToyController::buildDocument() {
  ToyPersistedState doc;
  doc.known = known_;
  doc.btGranted = btGranted_;
  doc.names = names_;
  for (const auto& [id, c] : caps_)
    doc.caps[id] = StoredCaps{c.intensityCap, c.maxRampPerSec, c.maxRateHz};
  for (const auto& [id, o] : overrides_)
    if (!id.starts_with("sensor:")) doc.mappings[id] = o;
  doc.resume = resumeAfterReconnect_;
  // A running model has the latest sensor settings. Without an engine the loaded ones are written
  // back, so a save does not lose them.
  if (sensorModel_) {
    auto [maps, setups] = sensorModel_->snapshot();
    doc.sensorMaps = std::move(maps);
    doc.sensors = std::move(setups);
  } else {
    doc.sensorMaps = sensorMemory_.mappings;
    doc.sensors = sensorMemory_.setups;
  }
  return doc;
}

QCoro::Task<> ToyController::flushPersist() {
  persistTimer_.cancel();
  // Nothing is written without a store, before its document has been loaded, or when that document
  // has a newer format.
  if (!store_ || !stateLoaded_ || savesBlocked_) co_return;
  // The local pointer keeps the store alive until the save has ended, even if store_ changes
  // during the wait.
  auto store = store_;
  co_await store->save(buildDocument());
}

}  // namespace qv::toys_ui
