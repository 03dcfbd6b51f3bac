/*
 * Holds sources and mappings by id and turns them into channel calls once per tick. A tick gathers
 * contributions into one slot per actuator, apply blends and sends each slot, and releaseUnmapped
 * zeroes actuators that lost their last mapping and drops their slots. Slots outlive the tick, so
 * their two flags tell what changed since the previous one.
 */
#include "toys/engine/mixer.h"

#include <algorithm>
#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

Mixer::Mixer(ToyChannel& channel, Clock clock) : channel_(channel), clock_(std::move(clock)) {}

std::shared_ptr<SignalSource> Mixer::addSource(std::shared_ptr<SignalSource> source) {
  // A null source is handed back without being stored, so the other methods can dereference stored
  // sources unchecked.
  if (!source) return source;
  const std::string id = source->id();
  sources_.put(id, source);
  return source;
}

SignalSource* Mixer::source(const std::string& id) const {
  const auto* s = sources_.find(id);
  return s ? s->get() : nullptr;
}

std::vector<std::shared_ptr<SignalSource>> Mixer::sources() const {
  std::vector<std::shared_ptr<SignalSource>> out;
  out.reserve(sources_.size());
  for (const auto& [id, s] : sources_) out.push_back(s);
  return out;
}

void Mixer::removeSource(const std::string& id) {
  sources_.erase(id);
  mappings_.eraseIf([&](const std::string&, const Entry& e) { return e.mapping.sourceId == id; });
}

const Mapping& Mixer::addMapping(Mapping mapping) {
  const std::string id = mapping.id;
  // Taken before the mapping is moved away, and kept in the entry so that a tick need not build
  // the key again for each mapping.
  std::string key = mapping.actuator.key();
  return mappings_.put(id, Entry{std::move(mapping), std::move(key)}).mapping;
}

const Mapping* Mixer::mapping(const std::string& id) const {
  const Entry* e = mappings_.find(id);
  return e ? &e->mapping : nullptr;
}

std::vector<Mapping> Mixer::mappings() const {
  std::vector<Mapping> out;
  out.reserve(mappings_.size());
  for (const auto& [id, e] : mappings_) out.push_back(e.mapping);
  return out;
}

void Mixer::removeMapping(const std::string& id) {
  mappings_.erase(id);
}

void Mixer::removeMappingsFor(const std::string& deviceId) {
  mappings_.eraseIf(
      [&](const std::string&, const Entry& e) { return e.mapping.actuator.deviceId == deviceId; });
}

void Mixer::replaceAutoMappings(const std::vector<Mapping>& list) {
  mappings_.eraseIf([](const std::string&, const Entry& e) { return e.mapping.isAuto; });
  // A listed mapping with the id of a remaining, non-automatic one replaces that one.
  for (const auto& m : list) addMapping(m);
}

// Returns an index rather than a reference, because a new slot can make the vector move its
// elements.
std::size_t Mixer::slotFor(const std::string& key) {
  auto it = slotIndex_.find(key);
  if (it != slotIndex_.end()) return it->second;
  slots_.emplace_back();
  slotIndex_.emplace(key, slots_.size() - 1);
  return slots_.size() - 1;
}

void Mixer::tick() {
  // Every source advances before the first read, so all mappings of a tick see the same step.
  for (const auto& [id, source] : sources_) source->tick();

  order_.clear();
  for (auto& slot : slots_) {
    slot.contributions.clear();
    slot.mapped = false;
  }
  for (const auto& [id, entry] : mappings_) {
    const Mapping& m = entry.mapping;
    const std::size_t at = slotFor(entry.actuatorKey);
    Slot& slot = slots_[at];
    // Marks the slot before the source is looked up: an actuator whose signal is missing still
    // counts as mapped and gets 0 from apply, or is left alone if it is linear. The flag also puts
    // a slot into order_ just once when several mappings share it.
    if (!slot.mapped) {
      slot.mapped = true;
      order_.push_back(at);
    }
    slot.actuator = m.actuator;
    const auto* found = sources_.find(m.sourceId);
    if (!found) continue;
    const SignalSource& source = **found;
    const auto value = source.read(m.signal);
    if (!value) continue;
    const double s = *value;
    // Curve and gain work on the magnitude, and the sign returns only for a bipolar rotation. With
    // s = -0.5, a curve that leaves 0.5 unchanged and a gain of 1.5, y is 0.75 and the level -0.75
    // for such a rotation, otherwise 0.75.
    const double x = clampLevel(std::fabs(s));
    const double y = applyCurve(m.curve, x) * m.gain;
    double level = y > 0 ? std::min(y, 1.0) : 0.0;  // also 0 for not-a-number
    if (m.actuator.kind == ToyFeatureKind::rotate && m.bipolar && s < 0) level = -level;
    std::optional<int> duration;
    if (m.durationSignal) {
      if (const auto d = source.read(*m.durationSignal)) duration = durationFromSignal(*d);
    }
    slot.contributions.push_back(
        Contribution{source.priority(), source.blend(), &source.id(), level, duration});
  }
  for (const std::size_t at : order_) apply(slots_[at]);
  // Must follow the loop above, since it rebuilds slots_ and so invalidates the indices in order_,
  // and must precede the pump so that its zeros are already in the channel.
  releaseUnmapped();
  channel_.pump();
}

// Goes from the lowest priority to the highest: an override replaces the value so far, anything
// else wins only with a larger magnitude. Levels 0.8 at priority 1, an override of 0.3 at 2 and
// -0.5 at 3 give 0.8, then 0.3, then -0.5. Sorting by blend mode and source id as well keeps the
// order of different sources independent of the order of their mappings.
double Mixer::blend(std::vector<Contribution>& list) const {
  std::sort(list.begin(), list.end(), [](const Contribution& a, const Contribution& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.blend != b.blend) return a.blend < b.blend;
    return *a.sourceId < *b.sourceId;
  });
  double value = 0;
  for (const auto& c : list) {
    if (c.blend == BlendMode::override) {
      value = c.level;
    } else if (std::fabs(c.level) > std::fabs(value)) {
      value = c.level;
    }
  }
  return value;
}

void Mixer::apply(Slot& slot) {
  const ActuatorRef& a = slot.actuator;
  const bool any = !slot.contributions.empty();
  if (a.kind == ToyFeatureKind::linear) {
    if (!any) return;  // left where it is
    const double level = blend(slot.contributions);
    const Contribution* timed = nullptr;
    for (const auto& c : slot.contributions) {
      // The duration comes from the highest-priority contribution that has one, which need not be
      // the one that set the level. On equal priority the first in blend's sorted order stays.
      if (c.durationMs && (!timed || c.priority > timed->priority)) timed = &c;
    }
    // Without a given duration the move lasts one period of the channel's rate, rounded up: at 15
    // Hz, 66.7 ms becomes 67.
    const int duration =
        timed
            ? *timed->durationMs
            : static_cast<int>(std::ceil(1000.0 / channel_.capsFor(a.deviceId).effectiveRateHz()));
    channel_.setLinear(a.deviceId, a.featureIndex, duration, std::fabs(level));
    return;
  }
  const double level = any ? blend(slot.contributions) : 0.0;
  if (a.kind == ToyFeatureKind::rotate) {
    // The sign becomes the direction and the magnitude the speed, so -0.4 is sent as false and
    // 0.4; a level of 0 counts as the positive direction.
    channel_.setRotate(a.deviceId, a.featureIndex, level >= 0, std::fabs(level));
  } else {
    channel_.setScalar(a.deviceId, a.featureIndex, std::fabs(level));
  }
}

void Mixer::releaseUnmapped() {
  // An actuator whose last mapping went gets one 0, or the channel would go
  // on repeating its last level while another actuator feeds the watchdog.
  bool erase = false;
  for (auto& slot : slots_) {
    // Both flags together pick the one tick in which the mapping went. A linear actuator gets no
    // command and keeps its position.
    if (slot.wasMapped && !slot.mapped) {
      const ActuatorRef& a = slot.actuator;
      if (a.kind == ToyFeatureKind::rotate) {
        channel_.setRotate(a.deviceId, a.featureIndex, true, 0);
      } else if (a.kind != ToyFeatureKind::linear) {
        channel_.setScalar(a.deviceId, a.featureIndex, 0);
      }
    }
    slot.wasMapped = slot.mapped;
    if (!slot.mapped) erase = true;
  }
  if (!erase) return;
  std::vector<Slot> kept;
  kept.reserve(slots_.size());
  for (auto& slot : slots_) {
    if (slot.mapped) kept.push_back(std::move(slot));
  }
  slots_ = std::move(kept);
  slotIndex_.clear();
  // Dropping slots shifts the later ones, so every index is rebuilt. The keys match those stored
  // in the entries because both come from the actuator's key().
  for (std::size_t i = 0; i < slots_.size(); ++i) slotIndex_.emplace(slots_[i].actuator.key(), i);
}

}  // namespace qv::toys
