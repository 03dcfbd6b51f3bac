// The view of the feature host that modules and slot builders receive.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "feature_api/call_types.h"
#include "feature_api/game_state_port.h"

class QWidget;

namespace qv::docs {
class AccountDocs;
}

namespace qv::feature {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AudioAnalysisHub;
class LiveExtensionChannel;
class ModuleStorage;
class RoomConsentRegistry;
class SignalingService;
class SignalingTransport;

class FeatureHostApi {
 public:
  virtual ~FeatureHostApi() = default;

  virtual SignalingService& signalingService() = 0;
  virtual RoomConsentRegistry& consents() = 0;
  virtual AudioAnalysisHub& audioAnalysis() = 0;
  virtual LiveExtensionChannel& liveExtensions() = 0;
  // A fresh slot over "module." + id + ".state.v1".
  virtual std::unique_ptr<ModuleStorage> storageFor(const std::string& moduleId) = 0;

  virtual const std::optional<CallInfo>& currentCall() const = 0;
  virtual const std::vector<ParticipantRef>& participants() const = 0;
  virtual CallChrome& callChrome() = 0;
  virtual GameStatePort* gameStatePort() const = 0;
  virtual docs::AccountDocs* accountDocs() const = 0;
  virtual const std::optional<std::string>& accountUsername() const = 0;
  virtual bool devBuild() const = 0;
  virtual const AppCapabilities& capabilities() const = 0;
  virtual base::Broadcast<AppCapabilities>& capabilityChanges() = 0;
  // The application's top overlay, or null.
  virtual QWidget* overlayContext() const = 0;

  // Rebuild what shows the modules' slots.
  virtual void invalidateSlots() = 0;
  // The live-room side of the host's signalling transport, or null.
  virtual void attachLiveTransport(std::shared_ptr<SignalingTransport> transport) = 0;
  // The application's lifecycle as the host follows it (the root emits
  // detached when its exit starts); null before attach or without one.
  virtual base::Broadcast<AppLifecycleState>* lifecycleChanges() { return nullptr; }
  // Called whenever the host notifies (call, participants, slots).
  virtual base::Subscription listen(std::function<void()> listener) = 0;
};

}  // namespace qv::feature
