#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toydev/result.h"
#include "toydev/types.h"

namespace qv::toydev {

struct ProtocolDefinition {
  std::string name;
  std::string handler;  // the protocol handler that speaks to the device
  std::optional<BluetoothLeSpecifier> btle;
  std::chrono::milliseconds messageGap{0};
  std::optional<DeviceDefinition> defaults;
  std::map<std::string, DeviceDefinition> configurations;  // by identifier

  std::vector<ProtocolSpecifier> specifiers() const;
  // The definition for an identifier: its configuration, else the defaults.
  std::optional<DeviceDefinition> definitionFor(const std::optional<std::string>& id) const;
};

// The protocols the library knows, read from JSON.
class DeviceDatabase {
 public:
  // The database built into the library.
  static Result<DeviceDatabase> builtIn();
  static Result<DeviceDatabase> parse(std::string_view json);

  const std::map<std::string, ProtocolDefinition>& protocols() const { return protocols_; }
  const ProtocolDefinition* protocol(const std::string& name) const;
  // Simulated archetypes are the configurations of the "simulated" protocol.
  const DeviceDefinition* archetype(const std::string& name) const;
  std::vector<std::string> archetypeNames() const;
  // Protocols of the other database replace those of the same name.
  void merge(DeviceDatabase other);

 private:
  std::map<std::string, ProtocolDefinition> protocols_;
};

std::string_view builtInDatabaseText();

}  // namespace qv::toydev
