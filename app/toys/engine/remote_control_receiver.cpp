/*
 * Turns peers' commands into values in signal sources, which the mixer reads at its next tick.
 * handle sorts the commands: a status list is stored and fed to that peer's sensor source, a stop
 * clears the remote source and calls the safety controller, and a control command passes the
 * checks in control before its value is written. Consent changes arrive through a subscription and
 * clear values whose permission has gone.
 */
#include "toys/engine/remote_control_receiver.h"

#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

bool kindFits(ControlKind kind, ToyFeatureKind feature) {
  switch (kind) {
    case ControlKind::scalar:
      return isScalarKind(feature);
    case ControlKind::rotate:
      return feature == ToyFeatureKind::rotate;
    case ControlKind::linear:
      return feature == ToyFeatureKind::linear;
  }
  // A kind without a case above fits nothing, so control answers unknownTarget.
  return false;
}

}  // namespace

RemoteControlReceiver::RemoteControlReceiver(Clock clock, ConsentState& consent,
                                             std::string localId, Mixer& mixer,
                                             ToyDeviceRegistry& registry, SafetyController& safety,
                                             std::shared_ptr<RemoteSource> remoteSource)
    : clock_(std::move(clock)),
      consent_(consent),
      localId_(std::move(localId)),
      mixer_(mixer),
      registry_(registry),
      safety_(safety),
      remoteSource_(std::move(remoteSource)),
      grantId_("remote:" + consent.id()) {
  if (mixer_.source(remoteSource_->id()) == nullptr) mixer_.addSource(remoteSource_);
  consentSubscription_ =
      consent_.changes().subscribe([this](const ConsentChange& c) { onConsentChange(c); });
  // Consent may already be in force, so the grant is set now instead of waiting for the first
  // change.
  syncGrant();
}

RemoteControlReceiver::~RemoteControlReceiver() = default;

void RemoteControlReceiver::syncGrant() {
  if (consent_.isControlled(localId_)) {
    safety_.addGrant(grantId_);
  } else {
    // Emptied along with the grant, so that old levels do not come back to life when control is
    // granted again.
    remoteSource_->clear();
    safety_.removeGrant(grantId_);
  }
}

void RemoteControlReceiver::onConsentChange(const ConsentChange& change) {
  if (disposed_) return;
  // Values are stored per actuator, not per peer, so those of one peer cannot be picked out. Any
  // change other than joining or granting therefore clears them all, and peers who still have
  // control set theirs again with their next command.
  if (change.reason != ConsentChangeReason::joined &&
      change.reason != ConsentChangeReason::granted) {
    remoteSource_->clear();
  }
  syncGrant();
  for (const auto& [peer, source] : sensorSources_) {
    if (!sensorsGranted(peer)) source->clear();
  }
}

bool RemoteControlReceiver::sensorsGranted(const std::string& peerId) const {
  // The roles are the reverse of those in control: here the local participant is the one who reads
  // and the peer the one who permits.
  return consent_.canControl(localId_, ControlMode::sensors, peerId);
}

const std::vector<ToyStatusEntry>* RemoteControlReceiver::statusOf(
    const std::string& peerId) const {
  auto it = status_.find(peerId);
  return it == status_.end() ? nullptr : &it->second;
}

RemoteSensorSource* RemoteControlReceiver::sensorSourceOf(const std::string& peerId) const {
  auto it = sensorSources_.find(peerId);
  return it == sensorSources_.end() ? nullptr : it->second.get();
}

std::optional<RemoteResult> RemoteControlReceiver::handle(
    const std::string& peerId, const RemoteCommand& command,
    const std::optional<std::string>& seqScope) {
  if (const auto* status = command.as<ToyStatusCommand>()) {
    // Stored without a consent check, so statusOf also answers for peers who share no sensors;
    // feedSensors makes its own check.
    status_[peerId] = status->devices;
    feedSensors(peerId, status->devices);
    return RemoteResult::applied;
  }
  if (command.as<StopAllCommand>()) {
    bool allowed = false;
    // Consent in any one of these modes is enough to stop everything. Sensor consent does not
    // count, as it lets nobody drive the outputs.
    for (auto mode : {ControlMode::voice, ControlMode::onScreen, ControlMode::pattern,
                      ControlMode::videoTracking, ControlMode::audio}) {
      if (consent_.canControl(peerId, mode, localId_)) allowed = true;
    }
    if (!allowed) return RemoteResult::noConsent;
    // Cleared before the stop, or the next mixer tick would read the old levels and set them
    // again.
    remoteSource_->clear();
    safety_.remoteStop();
    return RemoteResult::stopped;
  }
  if (const auto* control = command.as<ControlCommand>()) {
    return this->control(peerId, *control, seqScope.value_or(peerId));
  }
  return std::nullopt;
}

// Checks mode, consent, target, sequence and rate in that order and records nothing until all have
// passed. A refused command thus uses up neither its sequence number nor the rate interval: number
// 7, turned down as rateLimited, can be sent again as 7.
RemoteResult RemoteControlReceiver::control(const std::string& peerId,
                                            const ControlCommand& command,
                                            const std::string& seqScope) {
  if (command.mode == ControlMode::sensors) return RemoteResult::ignored;
  if (!consent_.canControl(peerId, command.mode, localId_)) return RemoteResult::noConsent;
  const ToyDevice* device = registry_.find(command.device);
  const ToyFeature* feature =
      device && device->connected() ? device->feature(command.feature) : nullptr;
  if (!feature || !kindFits(command.kind, feature->kind)) return RemoteResult::unknownTarget;
  auto seq = lastSeq_.find(seqScope);
  // Numbers must rise within a scope, whatever the actuator: after 5, both 5 and 4 are stale and 6
  // passes.
  if (seq != lastSeq_.end() && seq->second >= command.seq) return RemoteResult::stale;
  const double x = clampLevel(command.value);
  const std::string actuatorKey = ActuatorRef::actuatorKey(command.device, command.feature);
  // Peer and actuator together, so that neither two peers nor two features of one toy use up each
  // other's interval.
  const std::string rateKey = peerId + "|" + actuatorKey;
  const Micros now = clock_();
  auto last = lastAccepted_.find(rateKey);
  // A value of 0 skips the limit so that switching off is not held back. 10,000 µs after an
  // accepted command, 0.4 is rateLimited but 0 is applied; that 0 then starts a new interval for
  // the next positive value.
  if (x > 0 && last != lastAccepted_.end() && now - last->second < kMinInterval) {
    return RemoteResult::rateLimited;
  }
  lastSeq_[seqScope] = command.seq;
  lastAccepted_[rateKey] = now;
  ensureMapping(actuatorKey, *feature, command.device);
  switch (command.kind) {
    case ControlKind::linear:
      remoteSource_->set(actuatorKey, x);
      // The duration travels as a second signal beside the position, under the key that
      // ensureMapping gives the mapping as its durationSignal.
      remoteSource_->set(actuatorKey + ".dur", durationToSignal(command.durationMs));
      break;
    case ControlKind::rotate:
      // The sign carries the direction: 0.6 counter-clockwise is stored as -0.6.
      remoteSource_->set(actuatorKey, command.clockwise ? x : -x);
      break;
    case ControlKind::scalar:
      remoteSource_->set(actuatorKey, x);
      break;
  }
  return RemoteResult::applied;
}

void RemoteControlReceiver::ensureMapping(const std::string& actuatorKey, const ToyFeature& feature,
                                          const std::string& deviceId) {
  // Added again whenever the mixer lost it (a remap, a removed toy), or the
  // commands would answer `applied` and drive nothing.
  auto known = mappingIds_.find(actuatorKey);
  if (known == mappingIds_.end()) {
    known =
        mappingIds_.emplace(actuatorKey, remoteMappingId(remoteSource_->id(), actuatorKey)).first;
  }
  const std::string& id = known->second;
  if (mixer_.mapping(id)) return;
  Mapping m;
  m.id = id;
  m.sourceId = remoteSource_->id();
  m.signal = actuatorKey;
  m.actuator = ActuatorRef{deviceId, feature.index, feature.kind};
  // Without this the mixer would drop the sign, and counter-clockwise commands would turn
  // clockwise.
  m.bipolar = feature.kind == ToyFeatureKind::rotate;
  if (feature.kind == ToyFeatureKind::linear) m.durationSignal = actuatorKey + ".dur";
  m.isAuto = false;
  mixer_.addMapping(std::move(m));
}

void RemoteControlReceiver::feedSensors(const std::string& peerId,
                                        const std::vector<ToyStatusEntry>& list) {
  if (!sensorsGranted(peerId)) {
    // Only an existing source is emptied; a peer without sensor consent does not get one created.
    if (auto* source = sensorSourceOf(peerId)) source->clear();
    return;
  }
  auto& source = sensorSources_[peerId];
  // The lookup above inserts a null pointer for a new peer, which is filled here and joins the
  // mixer once.
  if (!source) {
    source = std::make_shared<RemoteSensorSource>(clock_, peerId);
    mixer_.addSource(source);
  }
  const Micros now = clock_();
  auto& fedAt = lastFeed_[peerId];
  std::set<std::string> listed;
  for (const auto& entry : list) {
    for (const auto& sensor : entry.sensors) {
      const std::string key = entry.id + "/" + std::to_string(sensor.i);
      // Noted before the interval check, because a sensor skipped for its rate is still listed and
      // must not lose its value in the clean-up below.
      listed.insert(key);
      auto fed = fedAt.find(key);
      // After a value at 0 ms, one at 60 ms is skipped and not kept for later, and one at 100 ms
      // is taken.
      if (fed != fedAt.end() && now - fed->second < kSensorFeedInterval) continue;
      fedAt[key] = now;
      // A sensor of a disconnected toy is set to no value, so its last reading does not go on
      // driving an actuator.
      source->set("s:" + key, entry.connected ? std::optional<double>(sensor.value) : std::nullopt);
    }
  }
  // Keys and feed times follow the peer's latest list, so a peer cannot
  // grow them without bound.
  std::vector<std::string> dropped;
  for (const auto& signal : source->keys()) {
    // Strips the "s:" prefix to get back the listed form: "s:toy/3" becomes "toy/3".
    if (listed.count(signal.substr(2)) == 0) dropped.push_back(signal);
  }
  source->removeKeys(dropped);
  std::erase_if(fedAt, [&](const auto& e) { return listed.count(e.first) == 0; });
}

void RemoteControlReceiver::dispose() {
  if (disposed_) return;
  // Set first, so that onConsentChange ignores a change that still arrives during the teardown.
  disposed_ = true;
  consentSubscription_.cancel();
  for (const auto& [peer, source] : sensorSources_) mixer_.removeSource(source->id());
  sensorSources_.clear();
}

}  // namespace qv::toys
