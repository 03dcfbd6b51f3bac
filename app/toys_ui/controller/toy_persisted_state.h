// The toy feature's one persisted document: remembered devices, custom
// names, caps, mapping overrides, the resume setting and the stored sensor
// setups and mappings. Written as version 3; versions 1 to 3 are read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toys/core/mapping.h"

namespace qv::toys_ui {

inline constexpr int kToyDocumentVersion = 3;
inline constexpr std::size_t kMaxKnownToys = 32;

struct KnownToy {
  std::string id;    // 1..200 characters
  std::string name;  // the device's own name, at most 200
  std::optional<std::string> hw;
  std::vector<std::string> kinds;  // feature kind names, in feature order

  bool operator==(const KnownToy&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<KnownToy> fromJson(const nlohmann::json& j);
};

struct StoredToyRef {
  std::string id;
  std::string name;

  bool operator==(const StoredToyRef&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<StoredToyRef> fromJson(const nlohmann::json& j);
};

struct StoredSensorSetup {
  StoredToyRef dev;
  int i = 0;
  std::string kind;
  std::string label;
  bool autoRange = true;
  double deadband = 0.05;
  int smoothMs = 100;
  bool invert = false;
  std::optional<double> rest;
  std::optional<double> max;
  bool live = false;

  bool operator==(const StoredSensorSetup&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<StoredSensorSetup> fromJson(const nlohmann::json& j);
};

struct StoredSensorMapping {
  StoredToyRef srcDev;
  int srcIndex = 0;
  std::string srcKind;
  std::string srcLabel;
  StoredToyRef dstDev;
  int dstFeature = 0;
  toys::ToyFeatureKind dstKind = toys::ToyFeatureKind::vibrate;
  std::optional<double> gain;
  std::optional<toys::Curve> curve;

  bool operator==(const StoredSensorMapping&) const = default;
  nlohmann::ordered_json toJson() const;
  static std::optional<StoredSensorMapping> fromJson(const nlohmann::json& j);
};

struct StoredCaps {
  double cap = 0.5;
  std::optional<double> ramp;
  int rate = 30;
  bool operator==(const StoredCaps&) const = default;
};

struct MappingOverride {
  std::optional<toys::Curve> curve;
  std::optional<double> gain;
  bool operator==(const MappingOverride&) const = default;
};

struct ToyPersistedState {
  std::vector<KnownToy> known;
  bool btGranted = false;
  std::map<std::string, std::string> names;
  std::map<std::string, StoredCaps> caps;
  std::map<std::string, MappingOverride> mappings;
  bool resume = true;
  std::vector<StoredSensorSetup> sensors;
  std::vector<StoredSensorMapping> sensorMaps;

  bool operator==(const ToyPersistedState&) const = default;
  // The compact text, members in their fixed order, "v" 3 first.
  std::string toJson() const;
  static ToyPersistedState fromJson(const nlohmann::json& j);
};

// How a stored text read.
enum class ToyDocumentOutcome {
  read,       // a document of version 1..3
  defaults,   // empty, malformed or of no known version: the defaults
  newerThan,  // written by a later version: the defaults, and never overwritten
};
struct ToyDocumentRead {
  ToyPersistedState state;
  ToyDocumentOutcome outcome = ToyDocumentOutcome::defaults;
};
ToyDocumentRead readToyDocument(std::string_view text);

// The stored sensor setups and mappings, kept by the controller across
// engine restarts and shared with the sensor model.
struct SensorMemory {
  std::vector<StoredSensorSetup> setups;
  std::vector<StoredSensorMapping> mappings;
  void load(const ToyPersistedState& state) {
    setups = state.sensors;
    mappings = state.sensorMaps;
  }
};

}  // namespace qv::toys_ui
