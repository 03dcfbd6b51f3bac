// How participants tell each other about their toys: one entry per toy
// (state, limits, current sensor values), exchanged in the status command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toys/core/toy_model.h"

namespace qv::toys {

struct ToySensorStatus {
  int i = 0;  // sensor index, 0..63
  ToySensorKind kind = ToySensorKind::pressure;
  std::string label;  // at most 64 units; may be empty
  double value = 0;   // -1..1

  bool operator==(const ToySensorStatus&) const = default;
  // "i", "kind", "label" (when not empty), "value".
  nlohmann::ordered_json toJson() const;
  // Throws ToyFormatError ("bad sensor", "bad sensor kind", ...).
  static ToySensorStatus fromJson(const nlohmann::json& value);
};

struct ToyStatusEntry {
  std::string id;    // 1..128 units
  std::string name;  // 1..64 units
  bool connected = false;
  bool enabled = false;  // the sender allows output to it
  std::optional<double> battery;
  std::vector<ToyFeatureKind> kinds;  // one per feature, in feature order
  std::vector<ToySensorStatus> sensors;
  ToyLinkStatus state = ToyLinkStatus::disconnected;  // consistent with connected
  std::optional<double> cap;
  std::optional<double> ramp;

  bool operator==(const ToyStatusEntry&) const = default;

  // A local toy's entry; readings maps sensor indices to calibrated values
  // and is only used while the toy is connected.
  static ToyStatusEntry fromDevice(const ToyDevice& device, const ToyCaps& caps, bool enabled,
                                   const std::map<int, double>* readings = nullptr);
  // Members in the fixed order; optional ones only when set.
  nlohmann::ordered_json toJson() const;
  // Throws ToyFormatError ("bad device", "bad kinds", ...).
  static ToyStatusEntry fromJson(const nlohmann::json& value);
};

// The entries as they fit into one status command of at most 3800 bytes:
// unchanged, else without sensor labels, else without sensors.
std::vector<ToyStatusEntry> fitToyStatus(const std::vector<ToyStatusEntry>& entries);

inline constexpr std::size_t kToyStatusBudget = 3800;

}  // namespace qv::toys
