/*
 * Keeps the latest wish of each control mode per actuator and folds them into one output per
 * actuator on request. An actuator gets its slot at its first usable value and keeps it when its
 * wishes are cleared, so resolve() goes on sending it a zero unless it is linear. Age is judged
 * against the time the caller passes; stale wishes stay stored and are merely skipped. The pattern
 * builder below shares none of this state.
 */
#include "toys_ui/wire/target_blender.h"

#include <algorithm>
#include <cmath>

namespace qv::toys_ui {

namespace {

bool allowedMode(const std::vector<toys::ControlMode>& allowed, toys::ControlMode m) {
  return std::find(allowed.begin(), allowed.end(), m) != allowed.end();
}

}  // namespace

TargetBlender::Slot* TargetBlender::find(const std::string& key) {
  for (auto& [k, slot] : actuators_)
    if (k == key) return &slot;
  return nullptr;
}

void TargetBlender::set(toys::ControlMode mode, const toys::ActuatorRef& actuator,
                        std::optional<double> value, toys::Micros at, bool clockwise,
                        std::int64_t durationMs) {
  const std::string key = actuator.key();
  Slot* slot = find(key);
  const bool usable = value && std::isfinite(*value);
  // Checked before a slot is made, so removing a wish of an unknown actuator adds nothing.
  if (!usable) {
    if (slot != nullptr)
      std::erase_if(slot->wishes, [&](const auto& w) { return w.first == mode; });
    return;
  }
  if (slot == nullptr) {
    actuators_.push_back({key, Slot{actuator, {}}});
    // Taken after the push, which may move the slots and leave older pointers dangling.
    slot = &actuators_.back().second;
  }
  const Contribution c{std::clamp(*value, 0.0, 1.0), at, clockwise, durationMs};
  for (auto& w : slot->wishes) {
    if (w.first == mode) {
      // Overwriting in place keeps the mode's position, which decides ties in resolve().
      w.second = c;
      return;
    }
  }
  slot->wishes.emplace_back(mode, c);
}

std::vector<BlendedOutput> TargetBlender::resolve(
    toys::Micros now, const std::vector<toys::ControlMode>& allowed) const {
  std::vector<BlendedOutput> out;
  out.reserve(actuators_.size());
  const bool onScreenAllowed = allowedMode(allowed, toys::ControlMode::onScreen);
  for (const auto& [key, slot] : actuators_) {
    const std::pair<toys::ControlMode, Contribution>* best = nullptr;
    for (const auto& w : slot.wishes) {
      if (w.first == toys::ControlMode::onScreen) {
        if (onScreenAllowed) {
          // Taken whatever its value or age: an on-screen 0 beats a pattern at 0.8.
          best = &w;
          break;
        }
        continue;
      }
    }
    if (best == nullptr) {
      for (const auto& w : slot.wishes) {
        if (w.first == toys::ControlMode::onScreen || !allowedMode(allowed, w.first)) continue;
        if (now - w.second.at > kStaleAfter) continue;
        // Strictly greater, so of equal wishes the one set first stays.
        if (best == nullptr || w.second.value > best->second.value) best = &w;
      }
    }
    if (best != nullptr) {
      out.push_back({slot.actuator, best->first, best->second.value, best->second.clockwise,
                     best->second.durationMs});
    } else if (slot.actuator.kind != toys::ToyFeatureKind::linear) {
      // The zero carries the first allowed mode; front() on an empty list would be undefined,
      // hence the on-screen fallback.
      out.push_back({slot.actuator, allowed.empty() ? toys::ControlMode::onScreen : allowed.front(),
                     0.0, true, 0});
    }
  }
  return out;
}

std::vector<toys::ActuatorRef> TargetBlender::actuators() const {
  std::vector<toys::ActuatorRef> out;
  for (const auto& [key, slot] : actuators_) out.push_back(slot.actuator);
  return out;
}

void TargetBlender::clearModes(const std::vector<toys::ControlMode>& modes) {
  for (auto& [key, slot] : actuators_)
    std::erase_if(slot.wishes, [&](const auto& w) { return allowedMode(modes, w.first); });
}

void TargetBlender::clearAll() {
  for (auto& [key, slot] : actuators_) slot.wishes.clear();
}

std::optional<toys::Pattern> buildToyPattern(ToyPatternKind kind, double speed, double level) {
  using std::chrono::milliseconds;
  // Speed 0..1 gives 0.2 to 4.0 Hz, so the divisions below never meet a zero there.
  const double f = speed * 3.8 + 0.2;
  const auto ms = [](double v) { return milliseconds(static_cast<std::int64_t>(std::llround(v))); };
  switch (kind) {
    case ToyPatternKind::off:
    case ToyPatternKind::constant:
      return toys::ConstantPattern{level};
    case ToyPatternKind::sine:
      return toys::SinePattern{f, 0.0, level, 0.0};
    case ToyPatternKind::pulse:
      return toys::PulsePattern{f, 0.5, level, 0.0};
    case ToyPatternKind::ramp:
      return toys::RampPattern{ms(1000.0 / f), true, 0.0, level};
    case ToyPatternKind::random:
      // Speed 0.5 gives 2.1 Hz and a step of 500 / 2.1, rounded to 238 ms.
      return toys::RandomPattern{7, ms(std::clamp(std::round(500.0 / f), 60.0, 4000.0)), 0.0, level,
                                 true};
    case ToyPatternKind::stroke:
      return toys::StrokePattern{ms(std::clamp(std::round(2000.0 / f), 300.0, 20000.0)), 0.0,
                                 std::clamp(level, 0.1, 1.0)};
  }
  return std::nullopt;
}

}  // namespace qv::toys_ui
