// The feature module "toys": owns the toy controller, creates one
// remote-control session per call that supports toys (pumped every 33 ms
// while it has work, otherwise once when its next step is due),
// registers the seven toy signalling kinds and routes their signals,
// broadcasts the local toy status (retrying failed sends), mirrors the
// session's activity into the room consent "toys", installs the live-room
// relay in the host and offers the call dock, badge and settings section
// through the given screens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "feature_api/feature_module.h"
#include "feature_api/hubs.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/module/toy_background_keep_alive.h"
#include "toys_ui/module/toy_screens.h"
#include "toys_ui/session/toy_control_session.h"
#include "toys_ui/wire/control_wire.h"

namespace qv::toys_ui {

class ToyModule final : public feature::FeatureModule {
 public:
  static constexpr const char* kId = "toys";
  static constexpr base::Millis kPumpEvery{33};
  static constexpr int kMaxStatusRetries = 90;

  struct Options {
    ToyController::AsyncAction openPermissionSettings;
    ToyController::AsyncAction openBluetoothSettings;
    ToyController::AsyncAction openTracker;
    // The composition root's ball feed, kept for the module's life.
    base::Broadcast<BallSample>* ballVideoFeed = nullptr;
    // The application's side of the platform messenger; none without one.
    engine::BinaryMessenger* messenger = nullptr;
    std::shared_ptr<ToyScreens> screens;
    std::shared_ptr<SystemAwakeState> awake;
    // Tests inject theirs; the product's is createToyBackend.
    ToyController::BackendFactory backendFactory;
  };

  ToyModule(base::Clock& clock, base::Scheduler& scheduler, Options options);
  ~ToyModule() override;

  // The program ends: every toy stopped and disconnected (bounded), first
  // of the modules' exit steps.
  QCoro::Task<> stopForExit();

  // ---- The feature module.
  std::string id() const override { return kId; }
  std::vector<feature::SignalingKind> signalingKinds() const override;
  QCoro::Task<> onAttach(feature::FeatureHostApi& host) override;
  void onCallStarted(const feature::CallInfo& call) override;
  void onParticipantJoined(const feature::CallInfo& call,
                           const feature::ParticipantRef& participant) override;
  void onParticipantLeft(const feature::ParticipantRef& participant) override;
  void onConsentChanged(const feature::RoomConsentChange& change) override;
  void onCallEnded() override;
  void onAppResumed() override;
  void onAppBackgrounded() override;
  std::vector<feature::CallPanelSlot> callDocks() const override;
  std::vector<feature::ParticipantBadgeSlot> participantBadges() const override;
  std::vector<feature::SettingsSectionSlot> settingsSections() const override;

  // ---- What screens and the composition root read.
  ToyController& controller() noexcept { return *controller_; }
  ToyPlatform& platform() noexcept { return platform_; }
  ToyBackgroundKeepAlive* keepAlive() noexcept { return keepAlive_.get(); }
  base::ValueNotifier<std::shared_ptr<ToyControlSession>>& currentSession() noexcept {
    return currentSession_;
  }
  base::ValueNotifier<bool>& videoGranted() noexcept { return videoGranted_; }
  ToyUiProfile profile() const noexcept { return ToyUiProfile::simple; }
  // The session is pumped: on every tick, or once at its next due step.
  bool pumpRunning() const noexcept { return tickDriver_.running() || dueTimer_.active(); }
  // Pumped on every tick.
  bool pumpTicking() const noexcept { return tickDriver_.running(); }
  int statusRetryAttempts() const noexcept { return statusRetryAttempts_; }
  bool statusRetryPending() const noexcept {
    return statusRetryAll_ || !statusRetryTargets_.empty();
  }

  // ---- Operations.
  QCoro::Task<> setShareToyControl(std::shared_ptr<ToyControlSession> session, bool share);
  void receiveStatus(const std::string& from, const WireJson& payload);
  std::shared_ptr<ToyControlSession> ensureSession(const feature::CallInfo& call);
  QCoro::Task<bool> send(std::string kind, WireJson payload,
                         std::optional<std::string> to = std::nullopt);
  void broadcastStatus(std::optional<std::string> to = std::nullopt);
  // One pump tick as the driver runs it.
  void pumpOnce();

  // A step of the call end that tests make fail.
  std::function<void()> callEndProbe;

 private:
  // After a pump: ticks while there is work, else one timer for the next
  // due step.
  void pacePump();
  // Work arrived: ticks from now on.
  void wakePump();
  void sendStatus(const std::vector<toys::ToyStatusEntry>& list, std::optional<std::string> to);
  QCoro::Task<> sendStatusTask(WireJson payload, std::optional<std::string> to, bool retry);
  // retry: the failed send was itself a retry, which keeps the count.
  void wantStatusRetry(const std::optional<std::string>& to, bool retry);
  void statusRetryStep();
  bool consentHeld() const;
  void sendSensorStatus();
  void mirrorConsent(const std::string& roomId, bool active);
  void syncVideoGranted();
  void endSession();
  void onSignal(const feature::InboundSignal& signal);
  void onAudio(const feature::AudioAnalysisFrame& frame);

  base::Clock& clock_;
  Options options_;
  std::unique_ptr<ToyController> controller_;
  // The exit watchdog's last chance stops the toys too.
  std::uint64_t lastChanceHook_ = 0;
  ToyPlatform platform_;
  std::unique_ptr<ToyBackgroundKeepAlive> keepAlive_;
  base::Scheduler& scheduler_;
  TimerTickDriver tickDriver_;
  base::TimerHandle dueTimer_;
  base::ValueNotifier<std::shared_ptr<ToyControlSession>> currentSession_;
  base::ValueNotifier<bool> videoGranted_{false};
  feature::FeatureHostApi* host_ = nullptr;

  bool statusRetryAll_ = false;
  std::vector<std::string> statusRetryTargets_;
  int statusRetryAttempts_ = 0;
  bool inRetryStep_ = false;

  base::Subscription audioSub_, signalSub_, readySub_, sessionSub_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys_ui
