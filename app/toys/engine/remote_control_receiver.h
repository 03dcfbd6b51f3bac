// Applies the remote-control commands of one consent scope to the local
// toys: checks consent, target, sequence and rate, writes the values into
// a remote signal source the mixer blends like any other, feeds the sensor
// values peers share into per-peer sources, and keeps the safety
// controller's remote grant in step with the consent.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/subscription.h"
#include "toys/core/consent.h"
#include "toys/core/remote_command.h"
#include "toys/core/signal_source.h"
#include "toys/engine/mixer.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/toy_device_registry.h"

namespace qv::toys {

class RemoteControlReceiver {
 public:
  static constexpr Micros kMinInterval = Micros(16'666);  // 60 commands a second
  static constexpr Micros kSensorFeedInterval = std::chrono::milliseconds(100);

  // The remote source joins the mixer when it is not there yet.
  RemoteControlReceiver(Clock clock, ConsentState& consent, std::string localId, Mixer& mixer,
                        ToyDeviceRegistry& registry, SafetyController& safety,
                        std::shared_ptr<RemoteSource> remoteSource);
  ~RemoteControlReceiver();
  RemoteControlReceiver(const RemoteControlReceiver&) = delete;
  RemoteControlReceiver& operator=(const RemoteControlReceiver&) = delete;

  // Nothing for the grant commands (the toy module handles them). The
  // sequence scope defaults to the peer's id.
  std::optional<RemoteResult> handle(const std::string& peerId, const RemoteCommand& command,
                                     const std::optional<std::string>& seqScope = std::nullopt);
  // The apply path of one control command.
  RemoteResult control(const std::string& peerId, const ControlCommand& command,
                       const std::string& seqScope);

  // "remote:" + the consent's id.
  const std::string& grantId() const noexcept { return grantId_; }
  // Whether the peer shares its sensors with the local participant.
  bool sensorsGranted(const std::string& peerId) const;
  // The peer's last status list.
  const std::vector<ToyStatusEntry>* statusOf(const std::string& peerId) const;
  RemoteSensorSource* sensorSourceOf(const std::string& peerId) const;

  // Stops following the consent and takes the peers' sensor sources (with
  // their mappings) out of the mixer.
  void dispose();

 private:
  void syncGrant();
  void onConsentChange(const ConsentChange& change);
  void feedSensors(const std::string& peerId, const std::vector<ToyStatusEntry>& list);
  void ensureMapping(const std::string& actuatorKey, const ToyFeature& feature,
                     const std::string& deviceId);

  Clock clock_;
  ConsentState& consent_;
  std::string localId_;
  Mixer& mixer_;
  ToyDeviceRegistry& registry_;
  SafetyController& safety_;
  std::shared_ptr<RemoteSource> remoteSource_;
  std::string grantId_;
  std::unordered_map<std::string, std::int64_t> lastSeq_;
  std::unordered_map<std::string, Micros> lastAccepted_;
  // The remote mapping's id per actuator key this receiver drove.
  std::unordered_map<std::string, std::string> mappingIds_;
  std::map<std::string, std::vector<ToyStatusEntry>> status_;
  std::map<std::string, std::shared_ptr<RemoteSensorSource>> sensorSources_;
  // Per peer: when each of its sensors ("device/index") was last fed.
  std::map<std::string, std::unordered_map<std::string, Micros>> lastFeed_;
  base::Subscription consentSubscription_;
  bool disposed_ = false;
};

}  // namespace qv::toys
