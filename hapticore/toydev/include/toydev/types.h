#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::toydev {

// Output and input kinds. The output numbers are the engine's output types;
// input types count from 0 (battery) to 5 (position).
enum class OutputType : uint8_t {
  Vibrate = 1,
  Rotate = 2,
  Oscillate = 3,
  Constrict = 4,
  Temperature = 5,
  Led = 6,
  Position = 7,
  PositionWithDuration = 8,
  Spray = 9,
};

enum class InputType : uint8_t {
  Battery = 0,
  Rssi = 1,
  Button = 2,
  Pressure = 3,
  Depth = 4,
  Position = 5
};

const char* outputName(OutputType t);
const char* inputName(InputType t);
std::optional<OutputType> outputFromName(const std::string& name);
std::optional<InputType> inputFromName(const std::string& name);

struct Range {
  int32_t min = 0;
  int32_t max = 0;
  bool operator==(const Range&) const = default;
};

struct OutputSpec {
  OutputType type = OutputType::Vibrate;
  Range steps{0, 20};
  std::optional<Range> durationMs;  // position with duration only
  bool operator==(const OutputSpec&) const = default;
};

struct InputSpec {
  InputType type = InputType::Battery;
  std::vector<Range> ranges;  // may be empty: the engine then assumes a default
  bool read = false;
  bool subscribe = false;
  bool operator==(const InputSpec&) const = default;
};

// A feature is addressed by its index: its position in the device's list.
struct FeatureSpec {
  std::string description;
  std::vector<OutputSpec> outputs;
  std::vector<InputSpec> inputs;
  bool operator==(const FeatureSpec&) const = default;
};

struct DeviceDefinition {
  std::string name;
  std::optional<std::string> displayName;
  std::vector<FeatureSpec> features;
  std::chrono::milliseconds messageGap{0};
};

// A Bluetooth LE protocol specifier: what identifies a peripheral and which
// characteristic of which service carries each endpoint.
using Uuid = std::string;  // lower-case, 36 characters
using Endpoint = std::string;

struct BluetoothLeSpecifier {
  std::vector<std::string> names;  // exact, or a prefix ending in "*"
  std::vector<uint16_t> manufacturerIds;
  std::vector<Uuid> advertisedServices;
  std::map<Uuid, std::map<Endpoint, Uuid>> services;

  // Built from what a peripheral advertises.
  static BluetoothLeSpecifier fromAdvert(const std::string& name,
                                         const std::map<uint16_t, std::vector<uint8_t>>& data,
                                         const std::vector<Uuid>& services);
  // Whether an advert-built specifier fits this protocol specifier.
  bool matches(const BluetoothLeSpecifier& advert) const;
};

struct SimulatedSpecifier {
  std::string address;
};

using ProtocolSpecifier = std::variant<BluetoothLeSpecifier, SimulatedSpecifier>;

// The user-device identifier under which the configuration keeps a record.
struct UserDeviceIdentifier {
  std::string address;
  std::string protocol;
  std::optional<std::string> identifier;
  auto operator<=>(const UserDeviceIdentifier&) const = default;
};

// A sensor reading as the library delivers it.
struct InputReading {
  uint32_t feature = 0;
  InputType type = InputType::Battery;
  // battery and button: 0..255; rssi: -128..127; the others: unsigned 32-bit
  int64_t value = 0;
};

}  // namespace qv::toydev
