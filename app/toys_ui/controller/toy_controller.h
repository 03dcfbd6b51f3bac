// The application's one owner of the local haptic devices: it starts the
// haptic engine on first need, scans, pairs and reconnects remembered
// devices, enables output, applies caps and Stop All, keeps the error state
// the screens show and persists the toy document. Main loop only; every
// change a screen shows ends with `changed()`.
//
// Operations the screens start are coroutines that never throw: a failure
// ends as a classified error (`sectionError`) or a connect note.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/async_result.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "toys/core/toy_status.h"
#include "toys/engine/hapticore.h"
#include "toys_ui/controller/toy_persisted_state.h"
#include "toys_ui/controller/toy_state_store.h"
#include "toys_ui/controller/toy_ui_enums.h"

namespace qv::toys {
class DemoDeviceBackend;
class ManualSource;
class PatternSource;
class AudioAnalysisSource;
class VoiceControlSource;
}  // namespace qv::toys

namespace qv::toys_ui {

class ToySensorModel;

// A periodic driver with a fixed interval; a second start keeps the first
// callback.
class TimerTickDriver {
 public:
  TimerTickDriver(base::Scheduler& scheduler, base::Millis interval)
      : scheduler_(scheduler), interval_(interval) {}
  void start(std::function<void()> callback) {
    if (!timer_.active()) timer_ = scheduler_.every(interval_, std::move(callback));
  }
  void stop() { timer_.cancel(); }
  bool running() const noexcept { return timer_.active(); }

 private:
  base::Scheduler& scheduler_;
  base::Millis interval_;
  base::TimerHandle timer_;
};

// The product's back end: demo over native (Bluetooth on, no simulated
// toys), or over the faulted stand-in when the library cannot be used.
std::unique_ptr<toys::ToyBackend> createToyBackend(base::Scheduler& scheduler);

class ToyController {
 public:
  using BackendFactory = std::function<std::unique_ptr<toys::ToyBackend>()>;
  using AsyncAction = std::function<QCoro::Task<>()>;

  struct Options {
    AsyncAction openPermissionSettings;
    AsyncAction openBluetoothSettings;
    // Tests inject theirs; the product's is createToyBackend.
    BackendFactory backendFactory;
  };

  static constexpr base::Millis kTick{16};
  static constexpr base::Millis kWatchdogPeriod{250};
  static constexpr base::Millis kPersistDebounce{400};
  static constexpr base::Millis kConnectWait{12000};
  static constexpr base::Millis kScanWindow{8000};
  static constexpr base::Millis kExitStopLimit{1000};

  ToyController(base::Clock& clock, base::Scheduler& scheduler, Options options = {});
  ~ToyController();
  ToyController(const ToyController&) = delete;
  ToyController& operator=(const ToyController&) = delete;

  // ---- Hooks the toy module sets (each called only when set).
  std::function<void()> onEngineStarted, onLocalEnable, onHaltAll, onDocksChanged, onStatusChanged,
      onSensorStatus, onResumed, onCallAllowRevoked;
  std::function<bool()> keepsRunningInBackground;
  // Stored for the toy module; the controller never calls it.
  AsyncAction openTracker;

  // Every visible change.
  base::Broadcast<>& changes() noexcept { return changes_; }

  // ---- Engine start and lifecycle.
  bool ensureStarted();
  QCoro::Task<> restartEngine();
  QCoro::Task<> retry();
  void dismissError();
  QCoro::Task<> openSettings();
  std::optional<toys::ToyError> sectionError() const;
  bool engineCrashed() const;
  const std::optional<std::string>& settingsOpenError() const noexcept {
    return settingsOpenError_;
  }
  // Which of the system's settings pages this build can open.
  bool hasBluetoothSettings() const noexcept {
    return static_cast<bool>(options_.openBluetoothSettings);
  }
  bool hasPermissionSettings() const noexcept {
    return static_cast<bool>(options_.openPermissionSettings);
  }
  FailedAction failedAction() const noexcept { return failedAction_; }
  void onBackground();
  void onForeground();
  void onCallEnded();
  void setSensorSharing(bool on);
  bool sensorSharing() const noexcept { return sensorSharing_; }
  bool telemetryMuted() const noexcept { return telemetryMuted_; }
  void setVoiceAutomation(bool on);
  void setAudioAutomation(bool on);
  void feedVoice(double level);
  void feedAudio(double level);
  void checkWatchdog();
  // One output tick, as the 16 ms driver runs it.
  void tick() { onTick(); }
  bool outputActive() const noexcept { return outputActive_; }
  bool tickRunning() const noexcept { return tick_.running(); }
  bool watchdogRunning() const noexcept { return watchdog_.active(); }
  toys::Hapticore* engine() noexcept { return engine_.get(); }
  // Counts engine starts: what a holder of engine parts compares, since a
  // new engine may sit at the old one's address.
  std::uint64_t engineGeneration() const noexcept { return engineGeneration_; }
  ToySensorModel* sensorModel() noexcept { return sensorModel_.get(); }
  std::map<std::string, std::string>& peerNames() noexcept { return peerNames_; }

  // ---- Scanning, pairing and connecting.
  std::vector<toys::ToyDevice> toys() const;
  std::vector<toys::ToyDevice> discovered() const;
  bool scanning() const;
  QCoro::Task<> startScan();
  QCoro::Task<> stopScan();
  QCoro::Task<> pair(std::string id);
  QCoro::Task<> connectNow(std::string id);
  bool isConnectBusy(const std::string& id) const { return connectingIds_.contains(id); }
  std::optional<std::string> connectNote(const std::string& id) const;

  // ---- Known toys and automatic reconnection.
  const std::vector<KnownToy>& knownDevices() const noexcept { return known_; }
  std::vector<KnownToy> knownOffline() const;
  std::vector<KnownToy> knownUnlisted() const;
  std::vector<toys::ToyDevice> awayToys() const;
  std::optional<std::string> notConnectedId() const;
  bool anyLinkTrouble() const;
  bool reconnectingAfterBackground() const;
  QCoro::Task<> reconnectKnown(bool userInitiated = false);
  QCoro::Task<> remove(std::string id);
  void rename(const std::string& id, const std::string& name);
  void setResumeAfterReconnect(bool on);
  bool resumeAfterReconnect() const noexcept { return resumeAfterReconnect_; }
  std::string nameOf(const toys::ToyDevice& device) const;
  std::string nameOf(const KnownToy& known) const;
  std::string nameOfId(const std::string& id) const;
  std::string targetLabel(const toys::ActuatorRef& actuator) const;
  toys::ToyLinkInfo linkInfo(const std::string& id) const;
  std::optional<toys::ToyError> deviceError(const std::string& id) const;
  void dismissDeviceError(const std::string& id);
  bool retryToy(const std::string& id);
  const std::set<std::string>& removedIds() const noexcept { return removedIds_; }
  // The wait before the next automatic reconnect run, while one is armed.
  std::optional<base::Millis> nextReconnectDelay() const noexcept { return nextReconnectDelay_; }
  bool reconnectTimerArmed() const noexcept { return reconnectTimer_.active(); }
  bool btGranted() const noexcept { return btGranted_; }

  // ---- Output control and Stop All.
  bool isEnabled(const std::string& id) const;
  bool setEnabled(const std::string& id, bool on);
  QCoro::Task<> userEnable(std::string id);
  void setCallHapticAllowed(bool on);
  bool callHapticAllowed() const noexcept { return callHapticAllowed_; }
  void setAutoEnable(bool on) { autoEnable_ = on; }
  void restoreControl();
  void resume();
  bool anyConnected() const;
  QCoro::Task<> stopAll();
  // The program ends: every toy stopped and disconnected, waited for at
  // most `limit` (the disconnects go on after it).
  QCoro::Task<> stopForExit(base::Millis limit = kExitStopLimit);
  // The same from any thread, for an exit that hangs (the exit watchdog's
  // last chance): stops and disconnects through the running engine's
  // library, bounded; nothing without one.
  std::function<void()> lastChanceStop() const;
  bool halted() const;
  bool userHalted() const;
  // A stop not confirmed: still retried, or its device went before it got
  // through (then nothing retries it).
  bool stopFailed() const;
  bool stopRetrying() const;
  bool stopFailedPowerOff() const;
  bool powerOffRequired() const noexcept { return powerOffRequired_; }
  std::vector<std::string> unconfirmedStopNames() const;
  bool hasOwnHapticToStop() const;
  toys::ToyCaps capsFor(const std::string& id) const;
  void setIntensityCap(const std::string& id, double cap);
  void rememberCaps(const std::string& id);
  bool shouldOfferSafePreset(const std::string& id) const;
  void applySafePreset(const std::string& id);
  void test(const std::string& id);
  void drive(const toys::ActuatorRef& actuator, std::optional<double> level);
  void applyOverrides();
  void remap();
  double level(const std::string& actuatorKey) const;
  std::vector<toys::ToyStatusEntry> localStatus(bool withSensors = true) const;
  void applyPeerStatus(const std::string& participantId, std::vector<toys::ToyStatusEntry> entries);
  void clearPeer(const std::string& participantId) { applyPeerStatus(participantId, {}); }
  void clearAllPeers();
  const std::map<std::string, std::vector<toys::ToyStatusEntry>>& peerStatus() const noexcept {
    return peerStatus_;
  }
  // The demo device's own level and the strongest scalar output level: each
  // its own observable, so a level change repaints a meter and rebuilds
  // nothing else.
  double demoLevel() const noexcept { return demoLevel_.value(); }
  double demoOutputLevel() const noexcept { return demoOutputLevel_.value(); }
  base::ValueNotifier<double>& demoLevelValue() noexcept { return demoLevel_; }
  base::ValueNotifier<double>& demoOutputLevelValue() noexcept { return demoOutputLevel_; }

  // ---- Persisted state.
  QCoro::Task<> attachStore(std::shared_ptr<ToyStateStore> store);
  void persist();
  QCoro::Task<> flushPersist();
  bool stateLoaded() const noexcept { return stateLoaded_; }

 private:
  struct Waiter;

  toys::Clock toyClock() const;
  void fail(const toys::ToyError& error, FailedAction action);
  void failWith(std::exception_ptr error, FailedAction action, std::optional<std::string> id = {});
  template <class F>
  void guard(F&& step);
  void notify();
  void statusChanged();
  void syncEnabled();
  void onTick();
  void onRegistry();
  void onSafety(const toys::SafetyEvent& event);
  void onLinks();
  void onHealth();
  void attachDemo();
  void declareSignals();
  void zeroUi();
  void silenceSources();
  void muteTelemetry();
  void revokeCallAllow();
  void enableForCall();
  void enablePending();
  void remember(const toys::ToyDevice& device);
  void keepCaps(const std::string& id);
  void moveSettings(const std::string& from, const std::string& to);
  void matchKnown();
  void scheduleKnown();
  void reconnectDropped();
  void applyReconnectPolicy();
  void onRestored(const std::string& previousId, const std::string& newId, bool resumed);
  bool hasAwayDevices() const;
  std::optional<std::string> currentIdFor(const std::string& wanted,
                                          const std::optional<std::string>& hw,
                                          const std::optional<std::string>& name,
                                          const KnownToy* known) const;
  QCoro::Task<bool> waitUntil(std::function<bool()> condition);
  void wakeWaiters();
  QCoro::Task<> pairQuiet(std::string id);
  QCoro::Task<> connectNowInner(std::string id);
  QCoro::Task<> reconnectKnownInner(bool userInitiated);
  QCoro::Task<> stopAllInner();
  void driveLinear(const toys::ActuatorRef& actuator, int durationMs, double position);
  void teardownEngine(bool dispose = true);
  std::vector<toys::ToyDevice> registryDevices() const;
  const toys::ToyDevice* registryDevice(const std::string& id) const;
  bool isUp(const toys::ToyDevice& d) const;
  bool matches(const toys::ToyDevice& d, const KnownToy& k) const;
  ToyPersistedState buildDocument();

  base::Clock& clock_;
  base::Scheduler& scheduler_;
  Options options_;
  base::Broadcast<> changes_;

  struct AnyThreadSlot;
  std::shared_ptr<AnyThreadSlot> anyThread_;
  std::unique_ptr<toys::Hapticore> engine_;
  std::uint64_t engineGeneration_ = 0;
  toys::DemoDeviceBackend* demo_ = nullptr;
  std::shared_ptr<toys::ManualSource> manual_;
  std::shared_ptr<toys::PatternSource> pattern_;
  std::shared_ptr<toys::AudioAnalysisSource> audio_;
  std::shared_ptr<toys::VoiceControlSource> voice_;
  std::unique_ptr<ToySensorModel> sensorModel_;
  base::Subscription registrySub_, safetySub_, healthSub_, linksSub_, demoLevelSub_, demoOutputSub_;
  TimerTickDriver tick_;
  base::TimerHandle watchdog_;

  SensorMemory sensorMemory_;
  std::shared_ptr<ToyStateStore> store_;
  bool stateLoaded_ = false;
  bool savesBlocked_ = false;  // the stored document is newer than this program
  base::TimerHandle persistTimer_;

  bool sensorSharing_ = false;
  bool telemetryMuted_ = false;
  bool crashHandled_ = false;
  FailedAction failedAction_ = FailedAction::none;
  std::optional<toys::ToyError> controllerError_;
  std::optional<std::string> settingsOpenError_;
  bool outputActive_ = false;

  std::map<std::string, std::string> names_;
  std::vector<KnownToy> known_;
  bool btGranted_ = false;
  bool resumeAfterReconnect_ = true;
  std::map<std::string, toys::ToyCaps> caps_;
  std::map<std::string, MappingOverride> overrides_;

  bool stopAllLatched_ = false;
  bool powerOffRequired_ = false;
  bool restoreRequested_ = false;
  bool callHapticAllowed_ = false;
  bool autoEnable_ = false;
  std::set<std::string> enabledForCall_;
  std::set<std::string> pendingEnable_;

  bool userScanning_ = false;
  std::set<std::string> pairingIds_;
  std::set<std::string> connectingIds_;
  std::map<std::string, std::string> connectNotes_;
  std::vector<std::shared_ptr<Waiter>> connectWaiters_;

  std::set<std::string> removedIds_;
  int reconnectAttempt_ = 0;
  base::TimerHandle reconnectTimer_;
  std::optional<base::Millis> nextReconnectDelay_;
  bool reconnectBusy_ = false;
  bool reconnectAgain_ = false;
  bool adapterOff_ = false;
  bool adapterWasDown_ = false;
  base::TimerHandle scanStopTimer_;
  bool reconnectingAfterBackground_ = false;

  std::map<std::string, std::string> peerNames_;
  std::map<std::string, std::vector<toys::ToyStatusEntry>> peerStatus_;
  base::ValueNotifier<double> demoLevel_{0.0};
  base::ValueNotifier<double> demoOutputLevel_{0.0};

  std::map<std::string, double> levels_;
  std::map<std::string, bool> directions_;
  std::map<std::string, double> durations_;
  std::map<std::string, base::TimerHandle> linearRelease_;
  base::TimerHandle testTimer_;

  base::LifetimeGuard guard_;
};

}  // namespace qv::toys_ui
