/*
 * Calibrates sensor readings and publishes each as two signals, the calibrated level and the raw
 * value under the same key plus ".raw". update runs a reading through range, dead band and
 * smoothing, using a state kept per sensor key. Clearing a sensor or device drops its signals and
 * last values but keeps the calibration and bounds, so a returning toy need not learn its range
 * again. Moving a device carries the states over to the new id.
 */
#include "toys/core/sensor_source.h"

#include <algorithm>
#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The closing slash keeps device "a1" from matching the keys of "a10". The form has to agree with
// sensorSignalKey.
std::string devicePrefix(const std::string& deviceId) {
  return "s:" + deviceId + "/";
}

}  // namespace

SensorSource::SensorSource(Clock clock)
    : SignalSource(std::move(clock), "sensor", SourceKind::sensor,
                   std::optional<Micros>(kStaleAfter)) {}

// Creates the state on first use, so calibration and bounds can be set before the first reading.
SensorCalState& SensorSource::stateOf(const std::string& key) {
  if (SensorCalState* s = cal_.find(key)) return *s;
  return cal_.put(key, SensorCalState{});
}

void SensorSource::forget(SensorCalState& state) {
  state.smoothed.reset();
  state.smoothedAt.reset();
  state.value.reset();
  state.valueAt.reset();
}

void SensorSource::update(const std::string& deviceId, int sensorIndex, double normalized) {
  // Dropped before it touches the state, since smoothing would carry not-a-number into every later
  // level.
  if (std::isnan(normalized)) return;
  const std::string key = sensorSignalKey(deviceId, sensorIndex);
  SensorCalState& s = stateOf(key);
  const SensorCalibration& c = s.calibration;
  const double raw = clampSignal(normalized);
  // The bounds apply to the magnitude and the sign returns at the end, so -0.5 and 0.5 share one
  // range.
  const double sign = raw < 0 ? -1.0 : 1.0;
  const double m = std::fabs(raw);

  if (c.autoRange) {
    // Learned bounds only widen, and a restored one stays put. Readings 0.2, 0.8 and 0.5 give rest
    // 0.2 and max 0.8, so the last one calibrates to 0.5.
    if (!s.restFixed) s.rest = s.rest ? std::min(*s.rest, m) : m;
    if (!s.maxFixed) s.max = s.max ? std::max(*s.max, m) : m;
  } else {
    if (!s.rest) s.rest = 0.0;
    if (!s.max) s.max = 1.0;
  }
  const double rest = s.rest.value_or(0.0);
  const double span = s.max ? *s.max - rest : 0.0;
  double cal = 0;
  // Below the minimum span the level stays 0, even with invert, which is why the inversion sits
  // inside this branch.
  if (span >= c.minSpan) {
    cal = std::clamp((m - rest) / span, 0.0, 1.0);
    if (c.invert) cal = 1 - cal;
  }
  // What lies above the dead band is stretched back to the full range, so the level starts from 0
  // without a jump: with dead band 0.2, 0.6 becomes 0.5.
  double g = cal > c.deadband ? (cal - c.deadband) / (1 - c.deadband) : 0.0;

  const Micros t = now();
  if (c.smoothing.count() > 0 && s.smoothed && s.smoothedAt) {
    const double p = *s.smoothed;
    const double dt = static_cast<double>((t - *s.smoothedAt).count());
    // Weighted by the time passed, so uneven reading intervals are fine: after one smoothing time
    // about 63% of the gap is closed.
    g = p + (g - p) * (1 - std::exp(-dt / static_cast<double>(c.smoothing.count())));
  }
  s.smoothed = g;
  s.smoothedAt = t;
  s.value = sign * g;
  s.valueAt = t;
  set(key, sign * g);
  set(key + ".raw", raw);
}

std::optional<double> SensorSource::calibratedValue(const std::string& deviceId,
                                                    int sensorIndex) const {
  const SensorCalState* s = calibrationState(deviceId, sensorIndex);
  if (!s || !s->value || !s->valueAt) return std::nullopt;
  // The limit itself still counts as fresh.
  if (now() - *s->valueAt > kStaleAfter) return std::nullopt;
  return s->value;
}

void SensorSource::restoreBounds(const std::string& deviceId, int sensorIndex,
                                 std::optional<double> max, std::optional<double> rest) {
  if (max && !std::isfinite(*max)) max.reset();
  if (rest && !std::isfinite(*rest)) rest.reset();
  if (max) max = std::clamp(*max, 0.0, 1.0);
  if (rest) rest = std::clamp(*rest, 0.0, 1.0);
  // Compared after clamping; a contradictory pair is refused whole, before any state is created.
  if (max && rest && *max < *rest) return;
  if (!max && !rest) return;
  SensorCalState& s = stateOf(sensorSignalKey(deviceId, sensorIndex));
  if (rest) {
    s.rest = rest;
    // Stops update from learning this bound; the other one keeps learning unless it is fixed too.
    s.restFixed = true;
  }
  if (max) {
    s.max = max;
    s.maxFixed = true;
  }
}

void SensorSource::setCalibration(const std::string& deviceId, int sensorIndex,
                                  const SensorCalibration& calibration) {
  stateOf(sensorSignalKey(deviceId, sensorIndex)).calibration = calibration;
}

void SensorSource::clearSensor(const std::string& deviceId, int sensorIndex) {
  const std::string key = sensorSignalKey(deviceId, sensorIndex);
  if (has(key)) set(key, std::nullopt);
  if (has(key + ".raw")) set(key + ".raw", std::nullopt);
  if (SensorCalState* s = cal_.find(key)) forget(*s);
}

void SensorSource::clearDevice(const std::string& deviceId) {
  const std::string prefix = devicePrefix(deviceId);
  for (const auto& key : keys()) {
    // The prefix also matches the ".raw" keys.
    if (startsWith(key, prefix)) set(key, std::nullopt);
  }
  for (auto& [key, state] : cal_) {
    if (startsWith(key, prefix)) forget(state);
  }
}

void SensorSource::moveDevice(const std::string& previousId, const std::string& newId) {
  if (previousId == newId) return;
  const std::string from = devicePrefix(previousId);
  const std::string to = devicePrefix(newId);
  // Collected first, so that nothing is added to cal_ while it is being walked. "s:a/0" becomes
  // "s:b/0" and replaces a state already there.
  std::vector<std::pair<std::string, SensorCalState>> moving;
  for (const auto& [key, state] : cal_) {
    if (startsWith(key, from)) moving.emplace_back(to + key.substr(from.size()), state);
  }
  cal_.eraseIf(
      [&](const std::string& key, const SensorCalState&) { return startsWith(key, from); });
  for (auto& [key, state] : moving) cal_.put(key, std::move(state));
  // Runs after the states have left the old id, so it drops the old signals without forgetting the
  // moved values.
  clearDevice(previousId);
}

}  // namespace qv::toys
