#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toydev/device_database.h"
#include "toydev/result.h"
#include "toydev/types.h"

namespace qv::toydev {

struct SimulatedDeviceEntry {
  std::string archetype;
  std::optional<std::string> identifier;  // the archetype name when not given
  std::optional<std::string> address;     // assigned by the configuration when not given
};

// The finished configuration: the database, the simulated devices, and the
// user-device records made for every device the library has identified.
class DeviceConfiguration {
 public:
  struct Match {
    const ProtocolDefinition* protocol = nullptr;
    std::optional<std::string> identifier;
  };

  explicit DeviceConfiguration(DeviceDatabase db, std::vector<SimulatedDeviceEntry> simulated);

  const DeviceDatabase& database() const { return db_; }
  const std::vector<SimulatedDeviceEntry>& simulatedDevices() const { return simulated_; }

  // The protocol for a Bluetooth LE advert; the identifier is its name.
  std::optional<Match> protocolFor(const BluetoothLeSpecifier& advert) const;
  std::optional<Match> protocolForSimulated(const std::string& address) const;

  // The definition the device gets; its user-device record is made the
  // first time an identifier is asked for.
  std::optional<DeviceDefinition> deviceDefinition(const UserDeviceIdentifier& id);
  bool hasUserRecord(const UserDeviceIdentifier& id) const;
  size_t userRecordCount() const;

 private:
  DeviceDatabase db_;
  std::vector<SimulatedDeviceEntry> simulated_;
  mutable std::mutex mutex_;
  std::map<UserDeviceIdentifier, DeviceDefinition> userRecords_;
};

class DeviceConfigurationBuilder {
 public:
  // The built-in database, extended by a base and a user configuration
  // (JSON databases whose protocols replace the built-in ones by name).
  static Result<DeviceConfigurationBuilder> load(std::optional<std::string_view> baseConfig,
                                                 std::optional<std::string_view> userConfig);

  DeviceConfigurationBuilder& addSimulated(SimulatedDeviceEntry entry);
  // Checks the simulated devices: a known archetype each, one address each.
  Result<std::shared_ptr<DeviceConfiguration>> finish();

 private:
  explicit DeviceConfigurationBuilder(DeviceDatabase db) : db_(std::move(db)) {}
  DeviceDatabase db_;
  std::vector<SimulatedDeviceEntry> simulated_;
};

// The address text of the n-th simulated device of a configuration.
std::string simulatedAddress(unsigned n);

}  // namespace qv::toydev
