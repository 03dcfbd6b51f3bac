// A feature module for tests that writes every hook it sees to a shared log
// ("games:start CallInfo(1, live, r1)"), throws from the hooks it is told
// to, and can hold its asynchronous hooks until the test lets them go.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/completer.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/feature_module.h"

namespace qv::feature::testing {

using HookLog = std::vector<std::string>;

class RecordingModule : public FeatureModule {
 public:
  RecordingModule(std::string id, std::shared_ptr<HookLog> log,
                  std::vector<SignalingKind> kinds = {})
      : id_(std::move(id)), log_(std::move(log)), kinds_(std::move(kinds)) {}

  // Hook names ("attach", "start", "join", "leave", "end", "consent",
  // "background", "resume", "confirm", "docks", "camera") that throw.
  std::set<std::string> throwing;
  bool confirmAnswer = true;
  bool keepsCamera = false;
  bool camera = false;
  // When set, attach (confirm) waits for it.
  std::shared_ptr<base::Completer<bool>> attachGate;
  std::shared_ptr<base::Completer<bool>> confirmGate;
  std::vector<CallPanelSlot> docks;
  std::vector<ParticipantBadgeSlot> badges;
  std::vector<SettingsSectionSlot> sections;
  FeatureHostApi* host = nullptr;

  std::string id() const override { return id_; }
  std::vector<SignalingKind> signalingKinds() const override { return kinds_; }

  QCoro::Task<> onAttach(FeatureHostApi& h) override {
    note("attach");
    if (attachGate) co_await *attachGate;
    host = &h;
    note("attached");
  }
  QCoro::Task<bool> confirmRoomJoin() override {
    note("confirm");
    if (confirmGate) co_return co_await *confirmGate;
    co_return confirmAnswer;
  }
  void onCallStarted(const CallInfo& call) override { note("start " + call.toString()); }
  void onParticipantJoined(const CallInfo& call, const ParticipantRef& p) override {
    note("join " + std::to_string(call.sequence) + " " + p.id);
  }
  void onParticipantLeft(const ParticipantRef& p) override { note("leave " + p.id); }
  void onConsentChanged(const RoomConsentChange& c) override {
    note(std::string("consent ") + (c.granted ? "+" : "-") + c.moduleId + "@" + c.roomId);
  }
  void onCallEnded() override { note("end"); }
  void onAppBackgrounded() override { note("background"); }
  void onAppResumed() override { note("resume"); }
  bool keepsCameraInBackground() const override { return keepsCamera; }
  bool cameraActive() const override {
    if (throwing.count("camera")) throw std::runtime_error("camera query failed");
    return camera;
  }
  QCoro::Task<> stopCamera() override {
    note("stopCamera");
    camera = false;
    co_return;
  }
  std::vector<CallPanelSlot> callDocks() const override {
    if (throwing.count("docks")) throw std::runtime_error("docks failed");
    return docks;
  }
  std::vector<ParticipantBadgeSlot> participantBadges() const override { return badges; }
  std::vector<SettingsSectionSlot> settingsSections() const override { return sections; }

 private:
  void note(const std::string& what) const {
    const std::string hook = what.substr(0, what.find(' '));
    log_->push_back(id_ + ":" + what);
    if (throwing.count(hook)) throw std::runtime_error(hook + " failed");
  }

  std::string id_;
  std::shared_ptr<HookLog> log_;
  std::vector<SignalingKind> kinds_;
};

}  // namespace qv::feature::testing
