// What each control mode wants of every actuator of one controlled peer,
// resolved into one output per actuator on every send tick: the on-screen
// control wins while allowed, otherwise the highest fresh wish; actuators
// without a usable wish get an explicit zero (linear ones keep their
// position). Also the pattern objects a remote pattern plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toys/core/consent.h"
#include "toys/core/mapping.h"
#include "toys/core/pattern.h"
#include "toys/core/toy_clock.h"
#include "toys_ui/controller/toy_ui_enums.h"

namespace qv::toys_ui {

struct Contribution {
  double value = 0;
  toys::Micros at{0};
  bool clockwise = true;
  std::int64_t durationMs = 0;
};

struct BlendedOutput {
  toys::ActuatorRef actuator;
  toys::ControlMode mode = toys::ControlMode::onScreen;
  double value = 0;
  bool clockwise = true;
  std::int64_t durationMs = 0;
};

struct SentSample {
  double value = 0;
  bool clockwise = true;
  std::int64_t durationMs = 0;
  toys::Micros at{0};
};

class TargetBlender {
 public:
  static constexpr toys::Micros kStaleAfter = std::chrono::milliseconds(500);

  // No value (or NaN) removes that mode's wish.
  void set(toys::ControlMode mode, const toys::ActuatorRef& actuator, std::optional<double> value,
           toys::Micros at, bool clockwise = true, std::int64_t durationMs = 0);
  // Allowed modes in checking order; at most one output per actuator, in
  // the order actuators were first set.
  std::vector<BlendedOutput> resolve(toys::Micros now,
                                     const std::vector<toys::ControlMode>& allowed) const;
  std::vector<toys::ActuatorRef> actuators() const;
  bool empty() const noexcept { return actuators_.empty(); }
  void clearModes(const std::vector<toys::ControlMode>& modes);
  void clearAll();

 private:
  struct Slot {
    toys::ActuatorRef actuator;
    // In first-set order; removing and setting again moves a mode last.
    std::vector<std::pair<toys::ControlMode, Contribution>> wishes;
  };
  Slot* find(const std::string& key);
  std::vector<std::pair<std::string, Slot>> actuators_;
};

// The core's pattern object for a kind, speed and level (both 0..1); none
// for a kind that has none.
std::optional<toys::Pattern> buildToyPattern(ToyPatternKind kind, double speed, double level);

}  // namespace qv::toys_ui
