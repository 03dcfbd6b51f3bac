// Owns the feature modules for the process: turns the application's call
// state, blocks, join wishes and lifecycle into module hooks in a fixed
// order, guards every call into a module, and gives each module storage,
// consent, signalling, extension channels and the microphone level.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/feature_module.h"
#include "feature_api/hubs.h"
#include "feature_api/live_extension_channel.h"
#include "feature_api/module_storage.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/signaling_transport.h"

namespace qv::base {
class Clock;
}

namespace qv::feature {

// What the application reports of the current call besides its kind.
struct CallSync {
  std::optional<std::string> roomId;
  // Not blocked, the local user's entry included (marked isLocal).
  std::vector<ParticipantRef> participants;
  std::vector<std::string> blockedPresent;
};

class FeatureHost final : public FeatureHostApi {
 public:
  using ModulePtr = std::shared_ptr<FeatureModule>;
  // A slot with the module that contributed it.
  template <class Slot>
  struct Placed {
    const FeatureModule* module;
    std::string moduleId;
    Slot slot;
  };

  // Throws InvalidArgument ("modules", "duplicate module id") and the
  // errors of signal-kind registration. `clock` runs the rate gates.
  FeatureHost(std::vector<ModulePtr> modules, std::shared_ptr<AppPersistence> persistence,
              const base::Clock& clock);
  ~FeatureHost() override;
  FeatureHost(const FeatureHost&) = delete;
  FeatureHost& operator=(const FeatureHost&) = delete;

  bool hasModules() const { return !modules_.empty(); }
  // Every registered module counts as enabled.
  std::vector<ModulePtr> enabledModules() const;
  const std::string& moduleIdOf(const FeatureModule& module) const;

  // Once: each module's onAttach in order, awaited one after the other;
  // then the host follows `lifecycle` (when given and there are modules).
  QCoro::Task<> attach(base::Broadcast<AppLifecycleState>* lifecycle = nullptr);
  base::Broadcast<AppLifecycleState>* lifecycleChanges() override { return lifecycle_; }
  bool attached() const { return attached_; }
  void attachPeerTransport(std::shared_ptr<SignalingTransport> transport);
  void attachLiveTransport(std::shared_ptr<SignalingTransport> transport) override;
  void setBlockedPredicate(SignalingService::BlockedPredicate blocked);

  // After every change of the shell state: the kind of the current call
  // (none outside a call) and who is in it.
  void syncCall(std::optional<ActivityKind> kind, CallSync call = {});
  void participantBlocked(const std::string& participantId);
  QCoro::Task<bool> confirmJoin();
  void endForExit();
  void onAppLifecycle(AppLifecycleState state);

  bool cameraActive();
  QCoro::Task<> stopCameras();

  // Slots, in the order the call screen, tiles and settings show them; each
  // module's getter guarded. Running the builders is the UI layer's part.
  std::vector<Placed<CallPanelSlot>> callDockSlots();
  std::vector<Placed<CallToolbarSlot>> callToolbarSlots();
  std::vector<Placed<ParticipantBadgeSlot>> participantBadgeSlots();
  std::vector<Placed<SettingsSectionSlot>> settingsSections();

  // Reports a module's failure as "quorvanta_app feature module " + id.
  static void report(const std::string& moduleId, std::exception_ptr error);

  // Set by the application core.
  void setOverlayContextProvider(std::function<QWidget*()> provider) {
    overlayContextProvider_ = std::move(provider);
  }
  void setGameStatePort(GameStatePort* port);
  void setAccountDocs(docs::AccountDocs* docs) { accountDocs_ = docs; }
  void setAccountUsername(std::optional<std::string> name) { accountUsername_ = std::move(name); }
  void setDevBuild(bool dev) { devBuild_ = dev; }
  LiveExtensionChannel& peerExtensions() { return peerExtensions_; }
  bool backgrounded() const { return backgrounded_; }
  std::int64_t callCounter() const { return callCounter_; }

  // FeatureHostApi
  SignalingService& signalingService() override { return *signaling_; }
  RoomConsentRegistry& consents() override { return consents_; }
  AudioAnalysisHub& audioAnalysis() override { return audioAnalysis_; }
  LiveExtensionChannel& liveExtensions() override { return liveExtensions_; }
  std::unique_ptr<ModuleStorage> storageFor(const std::string& moduleId) override;
  const std::optional<CallInfo>& currentCall() const override { return currentCall_; }
  const std::vector<ParticipantRef>& participants() const override { return participants_; }
  CallChrome& callChrome() override { return callChrome_; }
  GameStatePort* gameStatePort() const override { return gameStatePort_; }
  docs::AccountDocs* accountDocs() const override { return accountDocs_; }
  const std::optional<std::string>& accountUsername() const override { return accountUsername_; }
  bool devBuild() const override { return devBuild_; }
  const AppCapabilities& capabilities() const override { return capabilities_; }
  base::Broadcast<AppCapabilities>& capabilityChanges() override { return capabilityChanges_; }
  QWidget* overlayContext() const override;
  void invalidateSlots() override { notifyListeners(); }
  base::Subscription listen(std::function<void()> listener) override;

 private:
  struct Entry {
    ModulePtr module;
    std::string id;
  };

  // Runs `fn` on a module; a throw is reported and gives false.
  template <class F>
  bool guard(const Entry& m, F&& fn);
  QCoro::Task<> guardAsync(const Entry& m, std::function<QCoro::Task<>()> fn);
  void endCall();
  void dispatchConsent(const RoomConsentChange& change);
  std::optional<std::vector<std::string>> broadcastTargets() const;
  SwitchingSignalingTransport& transport();
  void notifyListeners() { changes_.emit(); }
  bool started(const Entry& m) const { return startedModules_.count(m.id) != 0; }
  void forEachStarted(const std::function<void(FeatureModule&)>& fn);
  template <class Slot, class Getter>
  std::vector<Placed<Slot>> collect(Getter getter);

  CallChrome callChrome_;
  std::shared_ptr<AppPersistence> persistence_;
  std::function<QWidget*()> overlayContextProvider_;
  GameStatePort* gameStatePort_ = nullptr;
  docs::AccountDocs* accountDocs_ = nullptr;
  std::optional<std::string> accountUsername_;
  bool devBuild_ = false;
  LiveExtensionChannel liveExtensions_;
  LiveExtensionChannel peerExtensions_;
  std::unique_ptr<SwitchingSignalingTransport> transport_;
  std::vector<Entry> modules_;
  AppCapabilities capabilities_;
  base::Broadcast<AppCapabilities> capabilityChanges_;
  AudioAnalysisHub audioAnalysis_;
  RoomConsentRegistry consents_;
  std::unique_ptr<SignalingService> signaling_;
  std::optional<CallInfo> currentCall_;
  std::set<std::string> startedModules_;
  std::int64_t callCounter_ = 0;
  std::vector<ParticipantRef> participants_;
  bool attached_ = false;
  bool backgrounded_ = false;
  std::set<std::string> blockedPresent_;
  base::Broadcast<> changes_;
  base::Subscription consentSubscription_;
  base::Subscription lifecycleSubscription_;
  base::Broadcast<AppLifecycleState>* lifecycle_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::feature
