/*
 * Turns requested levels into back end commands in two stages: the setters shape a level and queue
 * one sample per feature, and pump sends the queue once the toy's output interval has passed. A
 * drop to zero after a positive level went out does not wait for pump, but flushes from within the
 * setter. The queue, ramp progress, last sent samples and active features live in one shared state
 * per toy, made on first use and dropped by the stop hook. A stop can come in the middle of a
 * send, so the sending methods work on a held pointer to that state.
 */
#include "toys/engine/toy_channel.h"

#include <algorithm>
#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

const ToyCaps kDefaultCaps{};

// The result points into the vector, so it must not be kept across a putFeature or eraseFeature on
// the same table.
template <class V>
V* findFeature(std::vector<std::pair<int, V>>& map, int feature) {
  for (auto& [f, v] : map) {
    if (f == feature) return &v;
  }
  return nullptr;
}

template <class V>
void putFeature(std::vector<std::pair<int, V>>& map, int feature, const V& value) {
  if (V* v = findFeature(map, feature)) {
    *v = value;
  } else {
    map.emplace_back(feature, value);
  }
}

template <class V>
void eraseFeature(std::vector<std::pair<int, V>>& map, int feature) {
  map.erase(
      std::remove_if(map.begin(), map.end(), [&](const auto& e) { return e.first == feature; }),
      map.end());
}

}  // namespace

ToyChannel::ToyChannel(ToyBackend& backend, Clock clock, ToyDeviceRegistry& registry,
                       SafetyController& safety)
    : backend_(backend), clock_(std::move(clock)), registry_(registry), safety_(safety) {
  // The hook captures this, so the channel has to stay alive for as long as the controller can
  // call it.
  safety_.addStopHook([this](const std::optional<std::string>& id) { onStop(id); });
}

// Caps live outside DeviceState, so a stop does not reset them. A new cap or ramp shapes the next
// requested level, while pump reads the rate afresh on each pass.
const ToyCaps& ToyChannel::setCaps(const std::string& deviceId, ToyCaps caps) {
  return caps_[deviceId] = caps;
}

const ToyCaps& ToyChannel::capsFor(const std::string& deviceId) const {
  auto it = caps_.find(deviceId);
  return it == caps_.end() ? kDefaultCaps : it->second;
}

const ToyFeature* ToyChannel::featureOf(const std::string& deviceId, int featureIndex) const {
  const ToyDevice* device = registry_.find(deviceId);
  if (!device || !device->connected()) return nullptr;
  return device->feature(featureIndex);
}

// After a stop has erased the state, the next call starts afresh, with no ramp progress, no sent
// levels and no last flush, so pump does not hold back the first sample.
ToyChannel::StatePtr& ToyChannel::stateOf(const std::string& deviceId) {
  if (StatePtr* s = states_.find(deviceId)) return *s;
  return states_.put(deviceId, std::make_shared<DeviceState>());
}

double ToyChannel::shape(const std::string& deviceId, DeviceState& state, const ToyFeature& feature,
                         double requested) {
  const ToyCaps& caps = capsFor(deviceId);
  const int steps = feature.steps;
  const double x = clampLevel(requested);
  double v = x;
  bool rising = false;
  const auto ramp = caps.effectiveRampPerSec();
  // The ramp moves only when a level is requested; pump does not advance it. At 0.5 per second a
  // first request for 1.0 yields 0 and starts the clock, and the same request 250 ms later yields
  // 0.125. Requests at or below the reached level apply at once.
  if (ramp && x > 0) {
    const Micros now = clock_();
    const Ramp* progress = findFeature(state.ramps, feature.index);
    if (!progress) {
      v = 0;
    } else if (x <= progress->level) {
      v = x;
    } else {
      // A clock reading earlier than the stored one counts as no time passed, so the level cannot
      // fall back through it.
      const double elapsed = std::max(0.0, static_cast<double>((now - progress->at).count()) / 1e6);
      v = std::clamp(progress->level + *ramp * elapsed, 0.0, x);
    }
    // The level is stored before quantising. If the floored value were kept, calls too close
    // together to gain a whole step would never climb.
    putFeature(state.ramps, feature.index, Ramp{now, v});
    rising = v < x;
  } else {
    eraseFeature(state.ramps, feature.index);
  }
  const double scaled = v * steps;
  // Rounding down while rising keeps the output from running ahead of the ramp: 0.125 of 20 steps
  // is 2.5 and gives 2, not 3.
  const double n = rising ? std::floor(scaled) : std::round(scaled);
  const double c = std::floor(caps.effectiveCap() * steps);
  return std::min(n, c) / steps;
}

void ToyChannel::setScalar(const std::string& deviceId, int featureIndex, double level) {
  const ToyFeature* f = featureOf(deviceId, featureIndex);
  if (!f || !isScalarKind(f->kind)) return;
  // Copied because the pointer was reached through the registry's own entry, which is good only
  // until the registry changes.
  const ToyFeature feature = *f;
  StatePtr state = stateOf(deviceId);
  const double shaped = shape(deviceId, *state, feature, level);
  submit(deviceId, featureIndex, Sample{Kind::scalar, shaped, true, 0});
}

void ToyChannel::setRotate(const std::string& deviceId, int featureIndex, bool clockwise,
                           double level) {
  const ToyFeature* f = featureOf(deviceId, featureIndex);
  if (!f || f->kind != ToyFeatureKind::rotate) return;
  const ToyFeature feature = *f;
  StatePtr state = stateOf(deviceId);
  const double shaped = shape(deviceId, *state, feature, level);
  submit(deviceId, featureIndex, Sample{Kind::rotate, shaped, clockwise, 0});
}

void ToyChannel::setLinear(const std::string& deviceId, int featureIndex, int durationMs,
                           double position) {
  const ToyFeature* f = featureOf(deviceId, featureIndex);
  if (!f || f->kind != ToyFeatureKind::linear) return;
  // A position skips shape, so cap, ramp and steps do not apply to it. Durations are held between
  // 100 and 60000 ms.
  submit(deviceId, featureIndex,
         Sample{Kind::linear, clampLevel(position), true, std::clamp(durationMs, 100, 60000)});
}

// Gates a sample and queues it over any older one for the same feature, so only the newest waits.
// When sending is not allowed, scalar and rotate samples still go on, but as zero.
void ToyChannel::submit(const std::string& deviceId, int featureIndex, Sample sample) {
  StatePtr state = stateOf(deviceId);
  const bool allowed = safety_.canSend(deviceId);
  if (!allowed) {
    eraseFeature(state->ramps, featureIndex);
    // Level 0 is a position for a linear feature and not rest, so a blocked move is dropped,
    // together with a queued one, and not turned into zero.
    if (sample.kind == Kind::linear) {
      if (const Sample* p = findFeature(state->pending, featureIndex);
          p && p->kind == Kind::linear) {
        eraseFeature(state->pending, featureIndex);
      }
      return;
    }
    sample.level = 0;
    sample.durationMs = 0;
  }
  const bool active =
      (sample.kind == Kind::linear || sample.level > 0) && sample.level >= 0 && allowed;
  auto& set = state->active;
  const auto at = std::find(set.begin(), set.end(), featureIndex);
  if (active && at == set.end()) set.push_back(featureIndex);
  if (!active && at != set.end()) set.erase(at);
  // The watchdog hears about the toy as a whole: one feature at zero does not report it idle while
  // another is still active.
  safety_.watchdog().feed(deviceId, !set.empty());
  putFeature(state->pending, featureIndex, sample);
  if (sample.kind != Kind::linear && sample.level == 0) {
    // Compared with what was sent, not with what is queued: a positive level that never left is
    // simply overwritten and needs no hurried zero.
    const Sample* last = findFeature(state->sent, featureIndex);
    if (last && last->level > 0) state->urgent = true;
  }
  if (state->urgent) flush(deviceId, state);
}

void ToyChannel::pump() {
  // A flush can lead to onStop, which erases from states_, so the loop runs over copied ids and
  // looks each one up again.
  pumpKeys_.clear();
  for (const auto& [id, state] : states_) pumpKeys_.push_back(id);
  const Micros now = clock_();
  for (const auto& id : pumpKeys_) {
    const StatePtr* slot = states_.find(id);
    if (!slot) continue;
    const StatePtr state = *slot;
    if (!state->pending.empty()) {
      const auto interval = Micros(1'000'000 / capsFor(id).effectiveRateHz());
      if (state->urgent || !state->lastFlush || now - *state->lastFlush >= interval) {
        flush(id, state);
      }
    }
    // A flush that skipped each of its samples leaves lastFlush as it was, so a repeat can still
    // fall due in the same pass.
    if (state->pending.empty()) keepAlive(id, state);
  }
}

void ToyChannel::send(const std::string& deviceId, int featureIndex, const Sample& sample) {
  switch (sample.kind) {
    case Kind::linear:
      backend_.sendLinear(deviceId, featureIndex, sample.level, sample.durationMs);
      break;
    case Kind::rotate:
      backend_.sendRotate(deviceId, featureIndex, sample.level, sample.clockwise);
      break;
    case Kind::scalar:
      backend_.sendScalar(deviceId, featureIndex, sample.level);
      break;
  }
}

void ToyChannel::flush(const std::string& deviceId, const StatePtr& state) {
  // The state is held by the caller: a send may stop the toy (and drop its
  // state) midway.
  FeatureMap<Sample> batch;
  // Emptying the queue before sending lets a sample submitted during a send land in the new queue
  // and not in the batch being walked.
  batch.swap(state->pending);
  state->urgent = false;
  bool sentAny = false;
  for (const auto& [feature, sample] : batch) {
    const Sample* last = findFeature(state->sent, feature);
    const double lastLevel = last ? last->level : 0.0;
    bool skip = false;
    // Direction matters only while turning, so a second zero is skipped whichever way it points.
    // Linear samples are never skipped.
    if (sample.kind == Kind::rotate) {
      skip = sample.level == lastLevel &&
             (sample.level == 0 || (last && sample.clockwise == last->clockwise));
    } else if (sample.kind == Kind::scalar) {
      skip = sample.level == lastLevel;
    }
    if (skip) continue;
    send(deviceId, feature, sample);
    putFeature(state->sent, feature, sample);
    sentAny = true;
  }
  if (sentAny) state->lastFlush = clock_();
  // Hand the buffer back, so a steady flow allocates nothing.
  if (state->pending.empty()) {
    batch.clear();
    state->pending.swap(batch);
  }
}

void ToyChannel::keepAlive(const std::string& deviceId, const StatePtr& state) {
  if (state->sent.empty() || !state->lastFlush) return;
  if (!safety_.canSend(deviceId)) return;
  const Micros now = clock_();
  if (now - *state->lastFlush < kKeepAlive) return;
  bool resent = false;
  for (std::size_t i = 0; i < state->sent.size(); ++i) {
    // Read by index and copied, since a send that leads back into flush may grow the table.
    const auto [feature, sample] = state->sent[i];
    if (sample.kind == Kind::linear || sample.level <= 0) continue;
    send(deviceId, feature, sample);
    resent = true;
  }
  if (resent) state->lastFlush = clock_();
}

// Sends nothing itself. Forgetting the sent levels is what ends the keep-alive repeats after a
// stop; no id means all toys.
void ToyChannel::onStop(const std::optional<std::string>& deviceId) {
  if (deviceId) {
    states_.erase(*deviceId);
  } else {
    states_.clear();
  }
}

}  // namespace qv::toys
