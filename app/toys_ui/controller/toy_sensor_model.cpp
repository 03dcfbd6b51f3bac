/*
 * Decides which toy sensors should be streaming, keeps their latest readings, and puts stored
 * setups and mappings back when their devices appear. A sensor is wanted while it is live, shared
 * or feeding a mapping; reconcile compares that with the hub's subscriptions and subscribes,
 * unsubscribes or leaves a pending retry alone. Readings arrive in onReading, which updates the
 * view and, while sharing, leads to throttled status calls. applyStored carries memory_ into the
 * engine and snapshot carries engine state back, in that order. Muting empties the wanted set
 * without forgetting which sensors were live.
 */
#include "toys_ui/controller/toy_sensor_model.h"

#include <algorithm>

namespace qv::toys_ui {

namespace {

using toys::ToyDevice;

// The one key form shared by the live, shared, retry, view and applied sets: device "d1", sensor 2
// gives "d1/2". splitKey undoes it.
std::string keyOf(const std::string& deviceId, int index) {
  return deviceId + "/" + std::to_string(index);
}

// (device id, index) of a sensor key.
std::optional<std::pair<std::string, int>> splitKey(const std::string& key) {
  // The last slash is used because a device id may itself contain one: "a/b/3" splits into "a/b"
  // and 3.
  const auto slash = key.rfind('/');
  if (slash == std::string::npos || slash + 1 >= key.size()) return std::nullopt;
  int index = 0;
  for (std::size_t i = slash + 1; i < key.size(); ++i) {
    // Only digits are accepted, and the size is tested before the next digit is added, so index
    // never passes 1000009 and cannot overflow.
    if (key[i] < '0' || key[i] > '9' || index > 100000) return std::nullopt;
    index = index * 10 + (key[i] - '0');
  }
  return std::make_pair(key.substr(0, slash), index);
}

bool isSensorMapping(const std::string& id) {
  return id.starts_with("sensor:");
}

// Tells whether a device has the sensor a stored entry describes. The kind must match by name; an
// empty stored label matches any label, a filled one must be equal.
bool sensorFits(const ToyDevice& d, int index, const std::string& kind, const std::string& label,
                bool subscribable) {
  const toys::ToySensor* s = d.sensor(index);
  if (s == nullptr || toys::nameOf(s->kind) != kind) return false;
  if (!label.empty() && s->label != label) return false;
  return !subscribable || s->subscribable;
}

}  // namespace

// Reads the signal form that optionFor and onRestored build: "s:d1/2" gives ("d1", 2). Another
// prefix, or no index after the slash, gives nothing.
std::optional<std::pair<std::string, int>> sensorOfSignal(const std::string& signal) {
  if (!signal.starts_with("s:")) return std::nullopt;
  return splitKey(signal.substr(2));
}

ToySensorModel::ToySensorModel(toys::Hapticore& engine, Callbacks callbacks, SensorMemory& memory)
    : engine_(engine), cb_(std::move(callbacks)), memory_(memory) {
  // Both handlers capture this, so the subscriptions are kept as members for dispose to cancel.
  readSub_ = engine_.sensors().readings().subscribe(
      [this](const toys::SensorReading& r) { onReading(r); });
  changeSub_ = engine_.sensors().changes().subscribe([this] { afterHubChange(); });
}

ToySensorModel::~ToySensorModel() {
  dispose();
}

// The union of the three reasons to stream a sensor. It is worked out afresh on each call, so
// dropping one reason does not stop a sensor another still needs.
std::set<std::string> ToySensorModel::wantedKeys() const {
  std::set<std::string> wanted;
  // Empty while muted, so reconcile then takes every sensor as unwanted.
  if (muted_) return wanted;
  wanted.insert(liveKeys_.begin(), liveKeys_.end());
  wanted.insert(sharedKeys_.begin(), sharedKeys_.end());
  const std::string& source = engine_.sensorSource().id();
  for (const toys::Mapping& m : engine_.mixer().mappings()) {
    // Mappings fed by other sources are passed over; their signals do not name a sensor here.
    if (m.sourceId != source) continue;
    if (auto s = sensorOfSignal(m.signal)) wanted.insert(keyOf(s->first, s->second));
  }
  return wanted;
}

// Brings the hub in line with wantedKeys for one sensor. Callers must change the live set, shared
// set or mixer first, as the decision is read from them.
void ToySensorModel::reconcile(const std::string& deviceId, int index) {
  const std::string key = keyOf(deviceId, index);
  const bool wanted = wantedKeys().contains(key);
  toys::ToySensorHub& hub = engine_.sensors();
  if (wanted && !hub.isSubscribed(deviceId, index)) {
    // A running timer will try again by itself; subscribing now would bypass the growing delay.
    if (retryPending(key)) return;
    if (!hub.subscribe(deviceId, index)) subscribeFailed(deviceId, index);
  } else if (!wanted) {
    // Forgets the failure count as well, so the next time the sensor is wanted it starts again
    // from the shortest delay.
    dropRetry(key);
    if (hub.isSubscribed(deviceId, index)) {
      hub.unsubscribe(deviceId, index);
      emptyView(key);
    }
  }
}

// Records a failed or lost subscription, builds the message shown for it and, while attempts
// remain, arms one timer that runs reconcile again. Each further failure comes back here through
// reconcile.
void ToySensorModel::subscribeFailed(const std::string& deviceId, int index) {
  const std::string key = keyOf(deviceId, index);
  Retry& r = retries_[key];
  const int n = r.attempts;
  r.attempts = n + 1;
  const ToyDevice* d = engine_.registry().find(deviceId);
  if (d == nullptr || !d->connected()) {
    r.message = "The haptic device is not connected; live readings start when it is back.";
  } else {
    r.message = "Live readings could not be started";
    if (auto e = engine_.health().errorFor(deviceId))
      r.message += " (" + std::string(e->message()) + ")";
    r.message += ". ";
    r.message +=
        r.attempts <= kMaxRetries ? "Trying again..." : "Switch Live off and on to try again.";
  }
  r.timer.reset();
  if (r.attempts <= kMaxRetries) {
    // The delay doubles with the failures so far and stops at 30 seconds: 1, 2, 4, 8, 16, 30. n is
    // below kMaxRetries here, which keeps the shift small.
    const auto delay =
        std::min<toys::Micros>(std::chrono::seconds(1) * (1LL << n), std::chrono::seconds(30));
    r.timer = engine_.scheduler().schedule(delay, [this, key, deviceId, index] {
      // Locals first: dropping the timer may drop this closure.
      ToySensorModel* self = this;
      const std::string k = key, id = deviceId;
      const int i = index;
      // The timer is cleared before reconcile, because retryPending would otherwise still be true
      // and reconcile would return without trying.
      if (auto it = self->retries_.find(k); it != self->retries_.end()) it->second.timer.reset();
      if (self->disposed_ || self->muted_) return;
      self->reconcile(id, i);
      self->notify();
    });
  }
  notify();
}

// Runs when the hub reports a change. Wanted sensors that lost their subscription on a connected
// device enter the retry path, and views whose sample is gone are emptied.
void ToySensorModel::afterHubChange() {
  if (!muted_ && !disposed_) {
    for (const std::string& key : wantedKeys()) {
      const auto s = splitKey(key);
      // A pending retry is skipped so that repeated hub changes do not use up attempts.
      if (!s || engine_.sensors().isSubscribed(s->first, s->second) || retryPending(key)) continue;
      const ToyDevice* d = engine_.registry().find(s->first);
      if (d != nullptr && d->connected()) subscribeFailed(s->first, s->second);
    }
  }
  for (auto& [key, view] : views_) {
    const auto s = splitKey(key);
    if (s && !engine_.sensors().hasSample(s->first, s->second)) view.reset();
  }
  notify();
}

void ToySensorModel::onReading(const toys::SensorReading& r) {
  if (muted_ || disposed_) return;
  const std::string key = keyOf(r.deviceId, r.sensorIndex);
  // A reading that was pushed, not fetched by a read, proves the stream works, so the failure
  // message and count go. A fetched one proves nothing about the subscription.
  if (!r.fromRead && retries_.contains(key) && !retries_[key].message.empty()) {
    dropRetry(key);
    notify();
  }
  views_[key] =
      SensorView{r.raw, r.normalized,
                 engine_.sensorSource().calibratedValue(r.deviceId, r.sensorIndex).value_or(0)};
  if (sharing_) statusSoon();
}

// Limits status calls during a stream of readings. The first goes out at once; a reading that
// comes too soon arms a timer, so the last values of a burst are still sent after the stream
// stops.
void ToySensorModel::statusSoon() {
  const toys::Micros t = engine_.clock()();
  if (!lastStatus_ || t - *lastStatus_ >= kStatusEvery) {
    lastStatus_ = t;
    // A direct call makes a waiting one needless.
    statusTimer_.reset();
    if (cb_.status) cb_.status();
    return;
  }
  if (statusTimer_) return;
  statusTimer_ = engine_.scheduler().schedule(kStatusEvery, [this] {
    ToySensorModel* self = this;  // dropping the timer may drop this closure
    self->statusTimer_.reset();
    if (self->disposed_ || !self->sharing_) return;
    self->lastStatus_ = self->engine_.clock()();
    if (self->cb_.status) self->cb_.status();
  });
}

// sharing_ must change before refreshSharing, which reads it to decide which keys are shared.
void ToySensorModel::setSharing(bool on) {
  if (muted_ || on == sharing_) return;
  sharing_ = on;
  refreshSharing();
  if (!on) statusTimer_.reset();
  notify();
}

// Rebuilds the shared keys for the devices in the registry and reconciles each of their sensors,
// shared or not. unmute depends on the second part: it also brings back live and mapped sensors.
void ToySensorModel::refreshSharing() {
  for (const ToyDevice& d : engine_.registry().devices()) {
    for (const toys::ToySensor& s : d.sensors) {
      const std::string key = keyOf(d.id, s.index);
      const bool shared =
          sharing_ && d.connected() && (!cb_.allowed || cb_.allowed(d.id)) && s.subscribable;
      if (shared) {
        sharedKeys_.insert(key);
      } else {
        sharedKeys_.erase(key);
      }
      reconcile(d.id, s.index);
    }
  }
}

// Nothing at all means no status for this device; an empty map means the device is known but no
// sensor has a calibrated value yet.
std::optional<std::map<int, double>> ToySensorModel::statusValues(
    const std::string& deviceId) const {
  if (!sharing_ || muted_) return std::nullopt;
  const ToyDevice* d = engine_.registry().find(deviceId);
  if (d == nullptr) return std::nullopt;
  std::map<int, double> out;
  for (const toys::ToySensor& s : d->sensors) {
    if (auto v = engine_.sensorSource().calibratedValue(deviceId, s.index)) out[s.index] = *v;
  }
  return out;
}

// Describes a sensor as a mapping source. For "d1/2" the option id is "local:d1/2" and the signal
// "s:d1/2"; the kind name stands in for an empty label. Sensors that cannot be subscribed give no
// option.
std::optional<ToySensorOption> ToySensorModel::optionFor(const ToyDevice& d, int index) const {
  const toys::ToySensor* s = d.sensor(index);
  if (s == nullptr || !s->subscribable) return std::nullopt;
  const std::string key = keyOf(d.id, index);
  const std::string label = s->label.empty() ? std::string(toys::nameOf(s->kind)) : s->label;
  return ToySensorOption{"local:" + key,
                         label + " (" + (cb_.nameOf ? cb_.nameOf(d) : d.name) + ")",
                         engine_.sensorSource().id(),
                         "s:" + key,
                         d.id,
                         index};
}

std::vector<ToySensorOption> ToySensorModel::localOptions() const {
  std::vector<ToySensorOption> out;
  for (const ToyDevice& d : engine_.registry().devices()) {
    if (!d.connected() || (cb_.allowed && !cb_.allowed(d.id))) continue;
    for (const toys::ToySensor& s : d.sensors) {
      if (auto o = optionFor(d, s.index)) out.push_back(std::move(*o));
    }
  }
  return out;
}

std::optional<toys::Mapping> ToySensorModel::createMapping(const ToySensorOption& option,
                                                           const toys::ActuatorRef& actuator,
                                                           double gain, toys::Curve curve) {
  toys::SensorMappingRequest request;
  request.deviceId = option.deviceId;
  request.sensorIndex = static_cast<int>(option.sensorIndex);
  request.actuator = actuator;
  request.gain = gain;
  request.curve = curve;
  // Rotation is the one actuator kind asked for as bipolar.
  request.bipolar = actuator.kind == toys::ToyFeatureKind::rotate;
  auto mapping = engine_.mapSensor(request);
  if (!mapping) return std::nullopt;
  // Remembered so that removeMapping can find which sensor to reconcile.
  options_[mapping->id] = option;
  // Must follow mapSensor: wantedKeys finds the new need in the mixer's mappings.
  reconcile(option.deviceId, static_cast<int>(option.sensorIndex));
  return mapping;
}

void ToySensorModel::removeMapping(const std::string& mappingId) {
  if (engine_.mixer().mapping(mappingId) == nullptr) return;
  // Removed from the mixer before reconcile, or the sensor would still look wanted and stay
  // subscribed.
  engine_.mixer().removeMapping(mappingId);
  if (auto it = options_.find(mappingId); it != options_.end()) {
    const ToySensorOption option = it->second;
    options_.erase(it);
    reconcile(option.deviceId, static_cast<int>(option.sensorIndex));
  }
  if (auto it = applied_.find(mappingId); it != applied_.end()) {
    // The stored twin is erased too, as applyStored would otherwise create the mapping again. It
    // is found by comparing whole values, so applied_ and memory_ must hold equal copies.
    const StoredSensorMapping stored = it->second;
    applied_.erase(it);
    auto& list = memory_.mappings;
    if (auto pos = std::find(list.begin(), list.end(), stored); pos != list.end()) list.erase(pos);
  }
  if (cb_.persist) cb_.persist();
  notify();
}

// Finds the connected device a stored reference means. An equal id wins wherever it stands in the
// list; otherwise the first fitting device with the same name is taken, provided it does not
// already belong to another saved entry.
const ToyDevice* ToySensorModel::resolve(const StoredToyRef& ref,
                                         const std::function<bool(const ToyDevice&)>& fits) const {
  const auto savedId = [this](const std::string& id) {
    for (const auto& s : memory_.setups)
      if (s.dev.id == id) return true;
    for (const auto& m : memory_.mappings)
      if (m.srcDev.id == id || m.dstDev.id == id) return true;
    return false;
  };
  const ToyDevice* byName = nullptr;
  for (const ToyDevice& d : engine_.registry().devices()) {
    if (!d.connected() || !fits(d)) continue;
    const ToyDevice* same = engine_.registry().find(d.id);
    if (d.id == ref.id) return same;
    if (byName != nullptr || d.name != ref.name) continue;
    const auto r = rebound_.find(d.id);
    // rebound_ maps a device's present id to the one it was saved under. Say "a" returned as "b"
    // and its setup was rebound: "b" now counts as saved, yet mappings still naming "a" must match
    // it, and this entry lets them.
    if ((r != rebound_.end() && r->second == ref.id) || (r == rebound_.end() && !savedId(d.id)))
      byName = same;
  }
  return byName;
}

// Moves a stored reference to the device's present id and notes the old one for resolve. Nothing
// is noted when the ids already agree.
void ToySensorModel::rebind(const std::string& deviceId, StoredToyRef& ref) {
  if (ref.id == deviceId) return;
  rebound_[deviceId] = ref.id;
  ref.id = deviceId;
}

// Puts stored setups and mappings into the engine for the devices present now. It can be called
// repeatedly: what was applied is remembered, and what finds no device waits for a later call.
void ToySensorModel::applyStored() {
  if (disposed_) return;
  bool changed = false;
  for (StoredSensorSetup& setup : memory_.setups) {
    const ToyDevice* d = resolve(setup.dev, [&](const ToyDevice& x) {
      // Calibration is restored even for a sensor that cannot be subscribed; only the live flag
      // below needs that.
      return sensorFits(x, setup.i, setup.kind, setup.label, false);
    });
    if (d == nullptr) continue;
    const std::string key = keyOf(d->id, setup.i);
    // Applying once per sensor keeps later changes to the calibration from being overwritten by
    // the stored values.
    if (appliedSetups_.contains(key)) continue;
    appliedSetups_.insert(key);
    const std::string deviceId = d->id;
    rebind(deviceId, setup.dev);
    toys::SensorCalibration cal;
    cal.autoRange = setup.autoRange;
    cal.deadband = setup.deadband;
    cal.smoothing = std::chrono::milliseconds(setup.smoothMs);
    cal.invert = setup.invert;
    // minSpan has no stored counterpart, so each restored setup gets this value.
    cal.minSpan = 0.05;
    engine_.sensorSource().setCalibration(deviceId, setup.i, cal);
    // The maximum is passed before the rest value.
    engine_.sensorSource().restoreBounds(deviceId, setup.i, setup.max, setup.rest);
    const toys::ToySensor* s = d->sensor(setup.i);
    if (setup.live && s != nullptr && s->subscribable) {
      liveKeys_.insert(key);
      reconcile(deviceId, setup.i);
    }
    changed = true;
  }
  for (StoredSensorMapping& stored : memory_.mappings) {
    bool already = false;
    // Compared by value, so two identical stored mappings lead to one applied mapping.
    for (const auto& [id, m] : applied_) already = already || m == stored;
    if (already) continue;
    const ToyDevice* src = resolve(stored.srcDev, [&](const ToyDevice& x) {
      return sensorFits(x, stored.srcIndex, stored.srcKind, stored.srcLabel, true);
    });
    const ToyDevice* dst = resolve(stored.dstDev, [&](const ToyDevice& x) {
      const toys::ToyFeature* f = x.feature(stored.dstFeature);
      return f != nullptr && f->kind == stored.dstKind;
    });
    if (src == nullptr || dst == nullptr) continue;
    const toys::ActuatorRef actuator{dst->id, stored.dstFeature, stored.dstKind};
    const std::string id = toys::Hapticore::sensorMappingId(src->id, stored.srcIndex, actuator);
    if (engine_.mixer().mapping(id) != nullptr) {
      // The mapping already exists, so it is only linked to its stored twin; snapshot can then
      // copy its gain and curve back.
      applied_[id] = stored;
      continue;
    }
    const auto option = optionFor(*src, stored.srcIndex);
    if (!option) continue;
    const std::string srcId = src->id, dstId = dst->id;
    if (!createMapping(*option, actuator, stored.gain.value_or(1.0),
                       stored.curve.value_or(toys::Curve::linear)))
      continue;
    // Rebound before being copied into applied_, so that the copy equals the entry in memory_ and
    // later searches by value find it.
    rebind(srcId, stored.srcDev);
    rebind(dstId, stored.dstDev);
    applied_[id] = stored;
    changed = true;
  }
  if (changed) {
    // Sets the sensor sources to the current automation state after the additions.
    applyAutomation();
    notify();
  }
}

std::pair<std::vector<StoredSensorMapping>, std::vector<StoredSensorSetup>>
ToySensorModel::snapshot() {
  // Stored setups must reach the engine first. A device that has just connected still has default
  // calibration, and the loop below would take that as the truth and drop its stored setup.
  applyStored();
  std::vector<StoredSensorSetup> setups = memory_.setups;
  const toys::SensorCalibration defaults;
  for (const ToyDevice& d : engine_.registry().devices()) {
    // Entries of absent devices stay as they are in memory; only connected ones are rebuilt from
    // the engine.
    if (!d.connected()) continue;
    for (const toys::ToySensor& s : d.sensors) {
      std::erase_if(setups,
                    [&](const StoredSensorSetup& x) { return x.dev.id == d.id && x.i == s.index; });
      const toys::SensorCalState* state = engine_.sensorSource().calibrationState(d.id, s.index);
      const toys::SensorCalibration cal = state != nullptr ? state->calibration : defaults;
      std::optional<double> rest, max;
      if (state != nullptr && state->rest) rest = state->rest;
      if (state != nullptr && state->max) max = state->max;
      const bool live = liveKeys_.contains(keyOf(d.id, s.index));
      const bool plain = cal.autoRange == defaults.autoRange && cal.deadband == defaults.deadband &&
                         cal.smoothing == defaults.smoothing && cal.invert == defaults.invert;
      // A sensor with default settings, no bounds and no live flag needs no entry, and its old one
      // was erased above.
      if (plain && !rest && !max && !live) continue;
      StoredSensorSetup out;
      out.dev = {d.id, d.name};
      out.i = s.index;
      out.kind = std::string(toys::nameOf(s.kind));
      out.label = s.label;
      out.autoRange = cal.autoRange;
      out.deadband = cal.deadband;
      out.smoothMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(cal.smoothing).count());
      out.invert = cal.invert;
      out.rest = rest;
      out.max = max;
      out.live = live;
      setups.push_back(std::move(out));
    }
  }
  memory_.setups = setups;
  for (auto& [id, stored] : applied_) {
    const toys::Mapping* m = engine_.mixer().mapping(id);
    if (m == nullptr) continue;
    // Searched before gain and curve change, because the search compares whole values and would
    // miss the entry afterwards.
    auto pos = std::find(memory_.mappings.begin(), memory_.mappings.end(), stored);
    stored.gain = m->gain;
    stored.curve = m->curve;
    if (pos != memory_.mappings.end()) *pos = stored;
  }
  return {memory_.mappings, setups};
}

// Carries mappings and per-sensor state over when a device returns under a new id. The device may
// be the source, the actuator or both, so each end is tested separately.
void ToySensorModel::onRestored(const std::string& previousId, const std::string& newId) {
  if (previousId == newId) return;
  const std::string& source = engine_.sensorSource().id();
  for (const toys::Mapping& m : engine_.mixer().mappings()) {
    if (!isSensorMapping(m.id) || m.sourceId != source) continue;
    auto sensor = sensorOfSignal(m.signal);
    if (!sensor) continue;
    const bool srcMoves = sensor->first == previousId;
    const bool dstMoves = m.actuator.deviceId == previousId;
    if (!srcMoves && !dstMoves) continue;
    const std::string srcId = srcMoves ? newId : sensor->first;
    toys::ActuatorRef actuator = m.actuator;
    if (dstMoves) actuator.deviceId = newId;
    toys::Mapping moved = m;
    // The mapping id is derived from both ends, so it has to be worked out again along with the
    // signal: "s:d1/2" becomes "s:d9/2" when d1 returns as d9. Gain and curve come along with the
    // copy.
    moved.id = toys::Hapticore::sensorMappingId(srcId, sensor->second, actuator);
    moved.signal = "s:" + keyOf(srcId, sensor->second);
    moved.actuator = actuator;
    moved.min = 0;
    moved.max = 1;
    moved.smoothing = toys::Micros(0);
    moved.enabled = true;
    moved.isAuto = false;
    engine_.mixer().removeMapping(m.id);
    options_.erase(m.id);
    engine_.mixer().addMapping(moved);
    if (auto a = applied_.find(m.id); a != applied_.end()) {
      auto stored = a->second;
      applied_.erase(a);
      applied_[moved.id] = stored;
    }
    // The option is taken only from those on offer now, so it is set only when the sensor's device
    // is connected and allowed.
    for (const auto& o : localOptions()) {
      if (o.id == "local:" + keyOf(srcId, sensor->second)) options_[moved.id] = o;
    }
  }
  dropRetriesOf(previousId);
  // Keys inside a set cannot be edited in place, so a new set is built; keys of other devices pass
  // through unchanged.
  const auto rekey = [&](std::set<std::string>& keys) {
    std::set<std::string> out;
    for (const std::string& k : keys) {
      const auto s = splitKey(k);
      out.insert(s && s->first == previousId ? keyOf(newId, s->second) : k);
    }
    keys = std::move(out);
  };
  rekey(liveKeys_);
  // With the applied keys moved, applyStored sees the setups as done and does not write the stored
  // calibration over the current one.
  rekey(appliedSetups_);
  for (auto it = views_.begin(); it != views_.end();) {
    const auto s = splitKey(it->first);
    it = s && s->first == previousId ? views_.erase(it) : std::next(it);
  }
  notify();
}

// Removes what is remembered about a device. Stored mappings go if either end is the device.
void ToySensorModel::forget(const std::string& deviceId) {
  const std::string& source = engine_.sensorSource().id();
  for (const toys::Mapping& m : engine_.mixer().mappings()) {
    const auto s = sensorOfSignal(m.signal);
    if (m.sourceId == source && s && s->first == deviceId) removeMapping(m.id);
  }
  std::erase_if(memory_.mappings, [&](const StoredSensorMapping& m) {
    return m.srcDev.id == deviceId || m.dstDev.id == deviceId;
  });
  std::erase_if(memory_.setups, [&](const StoredSensorSetup& s) { return s.dev.id == deviceId; });
  // Depends on the stored mappings having been trimmed just above: an applied entry is dropped
  // when its twin is no longer there.
  std::erase_if(applied_, [&](const auto& entry) {
    return std::find(memory_.mappings.begin(), memory_.mappings.end(), entry.second) ==
           memory_.mappings.end();
  });
  const auto ofDevice = [&](const std::string& key) {
    const auto s = splitKey(key);
    return s && s->first == deviceId;
  };
  std::erase_if(appliedSetups_, ofDevice);
  std::erase_if(liveKeys_, ofDevice);
  std::erase_if(sharedKeys_, ofDevice);
  // Called after the memory is trimmed, so the device's entries are already out of it.
  if (cb_.persist) cb_.persist();
  dropRetriesOf(deviceId);
  engine_.sensors().unsubscribeAll(deviceId);
  for (auto& [key, view] : views_)
    if (ofDevice(key)) view.reset();
}

void ToySensorModel::applyAutomation() {
  for (const auto& source : engine_.mixer().sources()) {
    if (source->kind() == toys::SourceKind::sensor) source->setEnabled(automation_);
  }
}

// Stops all sensor streaming and automation. liveKeys_ is left as it is, which lets unmute
// subscribe those sensors again.
void ToySensorModel::mute() {
  // Set first, so a hub change caused by the unsubscribing below does not start retries.
  muted_ = true;
  automation_ = false;
  applyAutomation();
  sharing_ = false;
  sharedKeys_.clear();
  statusTimer_.reset();
  retries_.clear();
  // Held as a separate value, so unsubscribing does not alter the list being walked.
  const auto subscribed = engine_.sensors().subscribed();
  for (const auto& [device, index] : subscribed) engine_.sensors().unsubscribe(device, index);
  for (auto& [key, view] : views_) view.reset();
  notify();
}

// Subscriptions come back through refreshSharing. automation_ is not touched, so sensor sources
// stay disabled after this call.
void ToySensorModel::unmute(bool sharing) {
  if (!muted_) return;
  muted_ = false;
  sharing_ = sharing;
  refreshSharing();
  notify();
}

void ToySensorModel::silence() {
  automation_ = false;
  applyAutomation();
}

// May be called more than once; the destructor calls it too. The timers and subscriptions hold
// this, so they are dropped here, and disposed_ stops handlers that still run.
void ToySensorModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  statusTimer_.reset();
  retries_.clear();
  readSub_.cancel();
  changeSub_.cancel();
  views_.clear();
}

std::optional<std::string> ToySensorModel::retryMessage(const std::string& key) const {
  const auto it = retries_.find(key);
  if (it == retries_.end() || it->second.message.empty()) return std::nullopt;
  return it->second.message;
}

int ToySensorModel::attempts(const std::string& key) const {
  const auto it = retries_.find(key);
  return it == retries_.end() ? 0 : it->second.attempts;
}

// An entry without a timer is not pending: either its retry is running now or the attempts are
// used up, and reconcile may then try at once.
bool ToySensorModel::retryPending(const std::string& key) const {
  const auto it = retries_.find(key);
  return it != retries_.end() && it->second.timer != nullptr;
}

void ToySensorModel::setLive(const std::string& key, bool live) {
  if (live) {
    liveKeys_.insert(key);
  } else {
    liveKeys_.erase(key);
  }
  // Switching off unsubscribes only when no sharing or mapping needs the sensor. It then also
  // clears the failure count, which is why the message advises switching off and on.
  if (auto s = splitKey(key)) reconcile(s->first, s->second);
  notify();
}

void ToySensorModel::dropRetry(const std::string& key) {
  retries_.erase(key);
}

void ToySensorModel::dropRetriesOf(const std::string& deviceId) {
  std::erase_if(retries_, [&](const auto& entry) {
    const auto s = splitKey(entry.first);
    return s && s->first == deviceId;
  });
}

// Empties the value but keeps the key in views_; an unknown key is ignored.
void ToySensorModel::emptyView(const std::string& key) {
  if (auto it = views_.find(key); it != views_.end()) it->second.reset();
}

}  // namespace qv::toys_ui
