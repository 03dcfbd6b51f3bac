// The interface every feature module implements. The host calls the hooks
// on the UI loop, one module after the other in registration order, and
// guards every call; what a module leaves out has the default below.
#pragma once

#include <QCoroTask>

#include <string>
#include <vector>

#include "feature_api/call_types.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/slots.h"

namespace qv::feature {

class FeatureHostApi;

class FeatureModule {
 public:
  virtual ~FeatureModule() = default;

  // Unique among the host's modules; keys storage, consent, reports and UI.
  virtual std::string id() const = 0;
  // Registered once, when the host is built.
  virtual std::vector<SignalingKind> signalingKinds() const = 0;
  // Once, when the application attaches the host; the module keeps `host`.
  virtual QCoro::Task<> onAttach(FeatureHostApi& host) = 0;

  // Asked before the local user joins a room; false refuses the join.
  virtual QCoro::Task<bool> confirmRoomJoin() { co_return true; }
  virtual void onCallStarted(const CallInfo& call) { (void)call; }
  // Also for the local user's own entry. Only after onCallStarted.
  virtual void onParticipantJoined(const CallInfo& call, const ParticipantRef& participant) {
    (void)call;
    (void)participant;
  }
  // Left, blocked, or the call ended.
  virtual void onParticipantLeft(const ParticipantRef& participant) { (void)participant; }
  // A consent of this module in some room was granted or revoked.
  virtual void onConsentChanged(const RoomConsentChange& change) { (void)change; }
  virtual void onCallEnded() {}
  virtual void onAppBackgrounded() {}
  virtual void onAppResumed() {}

  virtual bool keepsCameraInBackground() const { return false; }
  virtual bool cameraActive() const { return false; }
  virtual QCoro::Task<> stopCamera() { co_return; }

  virtual std::vector<CallPanelSlot> callDocks() const { return {}; }
  virtual std::vector<CallToolbarSlot> callToolbarSlots() const { return {}; }
  virtual std::vector<ParticipantBadgeSlot> participantBadges() const { return {}; }
  virtual std::vector<SettingsSectionSlot> settingsSections() const { return {}; }
};

}  // namespace qv::feature
