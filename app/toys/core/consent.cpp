/*
 * Keeps track of who in a call or live room may control whose toys, and emits a change when that
 * set alters. In a call each member grants for themselves and others present may then control
 * them; in a live room only the host controls, and joining is itself the consent. Repeated
 * requests that alter nothing emit no event. Ending is final: the flag is never reset, and it
 * blocks new entries and checks.
 */
#include "toys/core/consent.h"

namespace qv::toys {

CallWideConsent::CallWideConsent(std::string localId, std::string roomId)
    : id_(std::move(roomId)), localId_(std::move(localId)) {}

const ControlModes& CallWideConsent::modes() {
  static const ControlModes kModes{ControlMode::onScreen, ControlMode::pattern};
  return kModes;
}

void CallWideConsent::emit(ConsentChangeReason reason, const std::string& member,
                           ControlModes modes) {
  changes_.emit(ConsentChange{reason, member, std::move(modes)});
}

bool CallWideConsent::inCall(const std::string& member) const {
  // The local member is never put into present_, so that set holds only the others and being empty
  // means that nobody else is there.
  return member == localId_ || present_.count(member) != 0;
}

void CallWideConsent::addMember(const std::string& member) {
  if (ended_ || member == localId_) return;
  if (present_.insert(member).second) emit(ConsentChangeReason::joined, member, modes());
}

void CallWideConsent::removeMember(const std::string& member) {
  const bool was = present_.erase(member) > 0;
  // Both erasures run before the test; inside the || the second would be skipped after the first
  // succeeded, and the grant would outlive the member. Someone who comes back has to grant again.
  const bool allowed = granted_.erase(member) > 0;
  if (was || allowed) emit(ConsentChangeReason::left, member, modes());
}

void CallWideConsent::grant(const std::string& member) {
  if (ended_ || !inCall(member)) return;
  if (granted_.insert(member).second) emit(ConsentChangeReason::granted, member, modes());
}

void CallWideConsent::revoke(const std::string& member) {
  if (granted_.erase(member) > 0) emit(ConsentChangeReason::revoked, member, modes());
}

bool CallWideConsent::localAllows() const {
  return !ended_ && granted_.count(localId_) != 0;
}

bool CallWideConsent::isControlled(const std::string& member) const {
  if (ended_ || granted_.count(member) == 0) return false;
  // The local member counts as controlled only while somebody else is present who could do it. For
  // other members the grant is enough.
  return !present_.empty() || member != localId_;
}

bool CallWideConsent::canControl(const std::string& controller, ControlMode mode,
                                 const std::string& target) const {
  // Nobody controls themselves, and both sides must be in the call, but only the target's grant is
  // asked for.
  return !ended_ && controller != target && modes().count(mode) != 0 && inCall(controller) &&
         inCall(target) && granted_.count(target) != 0;
}

void CallWideConsent::end() {
  if (ended_) return;
  ended_ = true;
  // The state is cleared before the event goes out, so a listener that asks back already gets
  // false.
  granted_.clear();
  present_.clear();
  emit(ConsentChangeReason::ended, localId_, modes());
}

LiveRoomConsent::LiveRoomConsent(std::string hostId, std::string roomId)
    : id_(std::move(roomId)), hostId_(std::move(hostId)) {}

const ControlModes& LiveRoomConsent::modes() {
  static const ControlModes kModes{ControlMode::onScreen, ControlMode::pattern, ControlMode::audio,
                                   ControlMode::voice, ControlMode::videoTracking};
  return kModes;
}

void LiveRoomConsent::emit(ConsentChangeReason reason, const std::string& member,
                           ControlModes modes) {
  changes_.emit(ConsentChange{reason, member, std::move(modes)});
}

bool LiveRoomConsent::join(const std::string& member) {
  if (ended_ || member == hostId_) return false;
  // A second join emits nothing but still returns true, since the member has consented.
  if (consented_.insert(member).second) emit(ConsentChangeReason::joined, member, modes());
  return true;
}

void LiveRoomConsent::leave(const std::string& member) {
  sensorMembers_.erase(member);
  if (consented_.erase(member) > 0) emit(ConsentChangeReason::left, member, {});
}

void LiveRoomConsent::setSensors(const std::string& member, bool shared) {
  if (ended_ || member == hostId_) return;
  if (shared) {
    // Sensors can be shared only by a member who has joined. As leave() and revoke() clear both
    // sets, sensorMembers_ stays a subset of consented_.
    if (consented_.count(member) != 0 && sensorMembers_.insert(member).second) {
      emit(ConsentChangeReason::joined, member, {ControlMode::sensors});
    }
  } else if (sensorMembers_.erase(member) > 0) {
    emit(ConsentChangeReason::revoked, member, {ControlMode::sensors});
  }
}

void LiveRoomConsent::revoke(const std::string& member) {
  const bool sensors = sensorMembers_.erase(member) > 0;
  const bool consented = consented_.erase(member) > 0;
  if (sensors || consented) {
    // A copy, because modes() returns a set shared by all rooms that must not gain the sensors
    // mode.
    ControlModes all = modes();
    all.insert(ControlMode::sensors);
    emit(ConsentChangeReason::revoked, member, std::move(all));
  }
}

bool LiveRoomConsent::isControlled(const std::string& member) const {
  return !ended_ && member != hostId_ && consented_.count(member) != 0;
}

bool LiveRoomConsent::canControl(const std::string& controller, ControlMode mode,
                                 const std::string& target) const {
  if (ended_ || controller != hostId_ || target == hostId_ || consented_.count(target) == 0) {
    return false;
  }
  // Sensors are not part of modes(); they need this separate agreement on top of having joined.
  if (mode == ControlMode::sensors) return sensorMembers_.count(target) != 0;
  return modes().count(mode) != 0;
}

void LiveRoomConsent::end() {
  if (ended_) return;
  ended_ = true;
  consented_.clear();
  sensorMembers_.clear();
  emit(ConsentChangeReason::ended, hostId_, {});
}

}  // namespace qv::toys
