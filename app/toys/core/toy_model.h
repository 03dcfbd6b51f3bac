// The values that describe a toy: its actuators, its sensors, its state
// and its output caps.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toys/core/toy_enum.h"

namespace qv::toys {

// Only `connected` toys receive output.
enum class ToyConnectionState {
  discovered,
  connecting,
  connected,
  disconnected,
  reconnecting,
  failed
};
template <>
struct EnumInfo<ToyConnectionState> {
  static constexpr std::string_view type = "ToyConnectionState";
  static constexpr std::array<std::string_view, 6> names = {
      "discovered", "connecting", "connected", "disconnected", "reconnecting", "failed"};
};

// vibrate, oscillate and constrict take a level 0..1; rotate a level and a
// direction; linear a position 0..1 and a move duration.
enum class ToyFeatureKind { vibrate, oscillate, constrict, rotate, linear };
template <>
struct EnumInfo<ToyFeatureKind> {
  static constexpr std::string_view type = "ToyFeatureKind";
  static constexpr std::array<std::string_view, 5> names = {"vibrate", "oscillate", "constrict",
                                                            "rotate", "linear"};
};
constexpr bool isScalarKind(ToyFeatureKind k) noexcept {
  return k == ToyFeatureKind::vibrate || k == ToyFeatureKind::oscillate ||
         k == ToyFeatureKind::constrict;
}

// Battery is never a toy sensor (the battery level is a device field).
enum class ToySensorKind { battery, rssi, button, pressure, depth, position };
template <>
struct EnumInfo<ToySensorKind> {
  static constexpr std::string_view type = "ToySensorKind";
  static constexpr std::array<std::string_view, 6> names = {"battery",  "rssi",  "button",
                                                            "pressure", "depth", "position"};
};

// A toy's link as peers exchange it in status messages.
enum class ToyLinkStatus { connected, reconnecting, failed, disconnected };
template <>
struct EnumInfo<ToyLinkStatus> {
  static constexpr std::string_view type = "ToyLinkStatus";
  static constexpr std::array<std::string_view, 4> names = {"connected", "reconnecting", "failed",
                                                            "disconnected"};
};

// One actuator; `index` is its place in the toy's feature list and the key
// for output.
struct ToyFeature {
  ToyFeature(int index, ToyFeatureKind kind, int steps = 1) noexcept
      : index(index), kind(kind), steps(steps < 1 ? 1 : steps) {}
  int index;
  ToyFeatureKind kind;
  int steps;  // at least 1

  bool operator==(const ToyFeature&) const = default;
  // "ToyFeature(0, vibrate, steps=20)".
  std::string toString() const;
};

struct ToySensor {
  int index = 0;
  ToySensorKind kind = ToySensorKind::pressure;
  std::string label;  // may be empty
  int min = 0;        // raw value range reported by the device
  int max = 0;
  bool readable = false;      // a single reading can be requested
  bool subscribable = false;  // continuous readings can be subscribed

  bool operator==(const ToySensor&) const = default;
  // "ToySensor(0, pressure, \"label\", 0..100)".
  std::string toString() const;

  // The raw value in 0..1, or in -1..1 with 0 at raw 0 for depth and
  // position sensors whose range spans below 0 to at least 1. 0 for a
  // range that is empty.
  double normalize(double raw) const noexcept;
};

struct ToyDevice {
  std::string id;  // the back end's device id; the key everywhere
  std::string name;
  ToyConnectionState state = ToyConnectionState::discovered;
  std::string hardwareId;  // stable across ids; may be empty
  std::optional<double> battery;
  std::vector<ToyFeature> features;  // in index order
  std::vector<ToySensor> sensors;    // in index order

  // The given fields replace the toy's; a battery level cannot be cleared.
  struct Changes {
    std::optional<std::string> name;
    std::optional<ToyConnectionState> state;
    std::optional<double> battery;
  };
  ToyDevice copyWith(const Changes& changes) const;

  const ToyFeature* feature(int index) const noexcept;
  const ToySensor* sensor(int index) const noexcept;
  bool connected() const noexcept { return state == ToyConnectionState::connected; }

  bool operator==(const ToyDevice&) const = default;
  // "ToyDevice(id, name, connected)".
  std::string toString() const;
};

// A toy's output limits; the default value applies to every toy without
// caps of its own.
struct ToyCaps {
  double intensityCap = 0.5;  // highest scalar or rotate level, 0..1
  int maxRateHz = 30;
  std::optional<double> maxRampPerSec;  // largest rise of a level per second

  struct Changes {
    std::optional<double> intensityCap;
    std::optional<int> maxRateHz;
    std::optional<double> maxRampPerSec;
    bool clearRamp = false;  // removes the ramp whatever maxRampPerSec says
  };
  ToyCaps copyWith(const Changes& changes) const;

  // maxRateHz clamped to 20..60.
  int effectiveRateHz() const noexcept;
  // The ramp when it is finite and above 0.
  std::optional<double> effectiveRampPerSec() const noexcept;
  // intensityCap clamped to 0..1, not-a-number read as 0.
  double effectiveCap() const noexcept;

  bool operator==(const ToyCaps&) const = default;
};

}  // namespace qv::toys

template <>
struct std::hash<qv::toys::ToyFeature> {
  std::size_t operator()(const qv::toys::ToyFeature& f) const noexcept;
};
template <>
struct std::hash<qv::toys::ToySensor> {
  std::size_t operator()(const qv::toys::ToySensor& s) const noexcept;
};
