/*
 * Keeps timestamped signal values per key and builds the concrete sources on top of them. Writers
 * go through set(), which filters, clamps and stamps a value; readers go through read(), which
 * turns disabled, empty and stale entries into nothing, so a source need not expire its own
 * values. Priority, blend and stale limit come from the kind when the source is built. The pattern
 * source computes its level in tick(); the others here store what callers push in.
 */
#include "toys/core/signal_source.h"

#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

SourceDefaults defaultsOf(SourceKind kind) noexcept {
  using std::chrono::milliseconds;
  switch (kind) {
    case SourceKind::manual:
      return {40, BlendMode::override, std::nullopt};
    case SourceKind::pattern:
      return {20, BlendMode::max, std::nullopt};
    case SourceKind::audio:
      return {10, BlendMode::max, milliseconds(500)};
    case SourceKind::remote:
      return {50, BlendMode::override, milliseconds(500)};
    case SourceKind::voice:
      return {30, BlendMode::max, milliseconds(500)};
    case SourceKind::video:
      return {30, BlendMode::max, milliseconds(500)};
    case SourceKind::sensor:
      return {25, BlendMode::max, milliseconds(1000)};
  }
  // Only a value outside the enumerators gets here; its priority lies below that of every kind.
  return {0, BlendMode::max, std::nullopt};
}

double durationToSignal(int durationMs) noexcept {
  return clampLevel(static_cast<double>(durationMs) / 10000.0);
}

int durationFromSignal(double value) noexcept {
  // Rounding an infinity or not-a-number has no defined result, so both become 0 ms. The sign is
  // dropped below: -0.04 gives 400 ms just as 0.04 does.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::llround(std::fabs(value) * 10000.0));
}

SignalSource::SignalSource(Clock clock, std::string id, SourceKind kind,
                           std::optional<std::optional<Micros>> staleAfter)
    : clock_(std::move(clock)), id_(std::move(id)), kind_(kind) {
  const SourceDefaults d = defaultsOf(kind);
  priority_ = d.priority;
  blend_ = d.blend;
  // The outer optional tells whether the caller chose a limit, the inner one which: an outer value
  // holding nullopt means never stale.
  staleAfter_ = staleAfter ? *staleAfter : d.staleAfter;
}

void SignalSource::set(const std::string& key, std::optional<double> value) {
  // Returning before the stamp keeps the old time too, so a stream of not-a-number readings still
  // goes stale.
  if (value && std::isnan(*value)) return;
  if (value) value = clampSignal(*value);
  const Value v{value, now()};
  if (Value* slot = values_.find(key)) {
    *slot = v;
  } else {
    values_.put(key, v);
  }
}

void SignalSource::declare(const std::string& key) {
  if (!values_.contains(key)) values_.put(key, Value{std::nullopt, now()});
}

std::optional<double> SignalSource::read(const std::string& key) const {
  if (!enabled_) return std::nullopt;
  const Value* v = values_.find(key);
  if (!v || !v->value) return std::nullopt;
  // With a limit of 500 ms a value exactly 500 ms old still counts; anything older is absent,
  // though its key stays.
  if (staleAfter_ && now() - v->at > *staleAfter_) return std::nullopt;
  return v->value;
}

void SignalSource::clear() {
  const Micros t = now();
  for (auto& [key, v] : values_) v = Value{std::nullopt, t};
}

void SignalSource::removeKeys(const std::vector<std::string>& keys) {
  for (const auto& k : keys) values_.erase(k);
}

ManualSource::ManualSource(Clock clock)
    : SignalSource(std::move(clock), "manual", SourceKind::manual) {}

void ManualSource::setActuator(const ActuatorRef& actuator, std::optional<double> value) {
  set(actuator.key(), value);
}

void ManualSource::setLinear(const ActuatorRef& actuator, int durationMs, double position) {
  const std::string key = actuator.key();
  set(key, position);
  set(key + ".dur", durationToSignal(durationMs));
}

PatternSource::PatternSource(Clock clock, std::string id)
    : SignalSource(std::move(clock), std::move(id), SourceKind::pattern) {
  declareKeys();
}

void PatternSource::declareKeys() {
  const std::string name = signalName();
  declare(name);
  if (strokeDurationMs(pattern_)) declare(name + ".dur");
}

// clear() comes first because the signal name changes with pattern_ and patterns have no stale
// limit: a leftover "stroke" would stay readable beside the new "value". The first level appears
// at the next tick().
void PatternSource::start(Pattern pattern) {
  clear();
  pattern_ = std::move(pattern);
  declareKeys();
  startedAt_ = now();
}

void PatternSource::stop() {
  startedAt_.reset();
  clear();
}

void PatternSource::tick() {
  if (!startedAt_) return;
  const std::string name = signalName();
  set(name, levelAt(pattern_, now() - *startedAt_));
  if (const auto ms = strokeDurationMs(pattern_)) set(name + ".dur", durationToSignal(*ms));
}

VoiceControlSource::VoiceControlSource(Clock clock)
    : SignalSource(std::move(clock), "voice", SourceKind::voice) {
  declare("level");
}

void VoiceControlSource::update(double level) {
  // Past this point not-a-number would be stored as a number with a new time; returning lets the
  // last level age.
  if (std::isnan(level)) return;
  // The part above the gate is stretched over 0..1, so the output starts without a jump: 0.05
  // gives 0, 0.525 gives 0.5 and 1 gives 1.
  const double v = clampLevel(level);
  set("level", v > kGate ? (v - kGate) / (1 - kGate) : 0.0);
}

AudioAnalysisSource::AudioAnalysisSource(Clock clock)
    : SignalSource(std::move(clock), "audio", SourceKind::audio) {
  for (const char* k : {"energy", "low", "mid", "high"}) declare(k);
}

void AudioAnalysisSource::update(const AudioBands& bands) {
  const auto put = [this](const char* key, double v) {
    // A not-a-number band is skipped alone and ages while the others are refreshed.
    if (!std::isnan(v)) set(key, clampLevel(v));
  };
  put("energy", bands.energy);
  put("low", bands.low);
  put("mid", bands.mid);
  put("high", bands.high);
}

RemoteSource::RemoteSource(Clock clock, std::string id)
    : SignalSource(std::move(clock), std::move(id), SourceKind::remote) {}

RemoteSensorSource::RemoteSensorSource(Clock clock, const std::string& peerId)
    : SignalSource(std::move(clock), "sensor.remote." + peerId, SourceKind::sensor,
                   std::optional<Micros>(std::chrono::seconds(2))) {}

double videoBallValue(ToyFeatureKind kind, bool active, double amp, double pos,
                      double speed) noexcept {
  // An inactive sample is an explicit 0, not an absent value.
  if (!active) return 0;
  switch (kind) {
    case ToyFeatureKind::vibrate:
      return clampLevel(amp);
    case ToyFeatureKind::oscillate:
    case ToyFeatureKind::rotate:
      return clampLevel(speed);
    case ToyFeatureKind::constrict:
    case ToyFeatureKind::linear:
      return clampLevel(pos);
  }
  return 0;
}

}  // namespace qv::toys
