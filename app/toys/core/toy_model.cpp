/*
 * Implements the value types that describe a toy: display text, lookups by index, changed copies,
 * sensor scaling, effective output limits and hashes. Nothing here changes an object in place. The
 * caps keep the numbers they were given, and the effective methods bound them on reading, so code
 * that applies a limit should go through those.
 */
#include "toys/core/toy_model.h"

#include <algorithm>
#include <cmath>

#include "toys/core/toy_values.h"

namespace qv::toys {

std::string ToyFeature::toString() const {
  return "ToyFeature(" + std::to_string(index) + ", " + std::string(nameOf(kind)) +
         ", steps=" + std::to_string(steps) + ")";
}

std::string ToySensor::toString() const {
  return "ToySensor(" + std::to_string(index) + ", " + std::string(nameOf(kind)) + ", \"" + label +
         "\", " + std::to_string(min) + ".." + std::to_string(max) + ")";
}

double ToySensor::normalize(double raw) const noexcept {
  // An empty or reversed range leaves here, before clamp, which needs lo <= hi, and before a
  // division by zero.
  if (!(min < max)) return 0.0;
  const double lo = min;
  const double hi = max;
  // Not-a-number counts as 0 and is then clamped too: in a range of 10..20 it becomes 10 and
  // normalizes to 0.
  const double v = std::clamp(std::isnan(raw) ? 0.0 : raw, lo, hi);
  const bool bipolar =
      (kind == ToySensorKind::depth || kind == ToySensorKind::position) && min < 0 && max >= 1;
  // Each side is scaled by its own end, so raw 0 stays 0. For -50..100, raw -25 gives -0.5 and raw
  // 50 gives 0.5.
  if (bipolar) return v >= 0 ? v / hi : -(v / lo);
  return (v - lo) / (hi - lo);
}

ToyDevice ToyDevice::copyWith(const Changes& changes) const {
  ToyDevice copy = *this;
  if (changes.name) copy.name = *changes.name;
  if (changes.state) copy.state = *changes.state;
  if (changes.battery) copy.battery = *changes.battery;
  return copy;
}

const ToyFeature* ToyDevice::feature(int index) const noexcept {
  for (const auto& f : features) {
    // Matches the index field, not the position in the vector. The pointer refers into this
    // device, so it ends with the device or with a change to its list.
    if (f.index == index) return &f;
  }
  return nullptr;
}

const ToySensor* ToyDevice::sensor(int index) const noexcept {
  for (const auto& s : sensors) {
    if (s.index == index) return &s;
  }
  return nullptr;
}

std::string ToyDevice::toString() const {
  return "ToyDevice(" + id + ", " + name + ", " + std::string(nameOf(state)) + ")";
}

ToyCaps ToyCaps::copyWith(const Changes& changes) const {
  ToyCaps copy = *this;
  if (changes.intensityCap) copy.intensityCap = *changes.intensityCap;
  if (changes.maxRateHz) copy.maxRateHz = *changes.maxRateHz;
  if (changes.maxRampPerSec) copy.maxRampPerSec = *changes.maxRampPerSec;
  // Runs last so that it wins over a ramp given in the same change.
  if (changes.clearRamp) copy.maxRampPerSec.reset();
  return copy;
}

int ToyCaps::effectiveRateHz() const noexcept {
  return std::clamp(maxRateHz, 20, 60);
}

std::optional<double> ToyCaps::effectiveRampPerSec() const noexcept {
  // A zero, negative or non-finite ramp reads as none, the same as no ramp set.
  if (maxRampPerSec && std::isfinite(*maxRampPerSec) && *maxRampPerSec > 0) return maxRampPerSec;
  return std::nullopt;
}

double ToyCaps::effectiveCap() const noexcept {
  return clampLevel(intensityCap);
}

}  // namespace qv::toys

namespace {
std::size_t mixModelHash(std::size_t h, std::size_t v) noexcept {
  // The shifts make the result depend on the order of the fields, so swapped values usually hash
  // differently.
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
}  // namespace

std::size_t std::hash<qv::toys::ToyFeature>::operator()(
    const qv::toys::ToyFeature& f) const noexcept {
  std::size_t h = std::hash<int>{}(f.index);
  h = mixModelHash(h, static_cast<std::size_t>(f.kind));
  return mixModelHash(h, std::hash<int>{}(f.steps));
}

std::size_t std::hash<qv::toys::ToySensor>::operator()(
    const qv::toys::ToySensor& s) const noexcept {
  // Takes in only fields that operator== compares, so equal sensors hash alike. A field that
  // equality ignores must not be added.
  std::size_t h = std::hash<int>{}(s.index);
  h = mixModelHash(h, static_cast<std::size_t>(s.kind));
  h = mixModelHash(h, std::hash<std::string>{}(s.label));
  h = mixModelHash(h, std::hash<int>{}(s.min));
  h = mixModelHash(h, std::hash<int>{}(s.max));
  h = mixModelHash(h, s.readable ? 1 : 0);
  return mixModelHash(h, s.subscribable ? 3 : 2);
}
