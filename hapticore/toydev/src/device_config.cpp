/*
 * Works out which protocol a sighted toy speaks and which definition it gets. The builder stacks
 * up to two extra texts on the built-in database and checks the simulated devices; the finished
 * configuration maps an advert or simulated address to a protocol and identifier, and those to a
 * definition. Definitions handed out are kept as user records behind a mutex, which guards nothing
 * else here.
 */
#include "toydev/device_config.h"

#include <cstdio>
#include <set>

namespace qv::toydev {

std::string simulatedAddress(unsigned n) {
  char buf[48];
  // Just the low 16 bits of n show: 258 ends in 01:02, and 65536 gives the same text as 0.
  std::snprintf(buf, sizeof buf, "SimulatedDevice(5A:00:00:00:%02X:%02X)", (n >> 8) & 0xFF,
                n & 0xFF);
  return buf;
}

DeviceConfiguration::DeviceConfiguration(DeviceDatabase db,
                                         std::vector<SimulatedDeviceEntry> simulated)
    : db_(std::move(db)), simulated_(std::move(simulated)) {}

std::optional<DeviceConfiguration::Match> DeviceConfiguration::protocolFor(
    const BluetoothLeSpecifier& advert) const {
  for (const auto& [name, protocol] : db_.protocols()) {
    if (!protocol.btle || !protocol.btle->matches(advert)) continue;
    // The pointer leads into db_, so a Match must not outlive this configuration.
    Match m{&protocol, std::nullopt};
    // Without a usable name the identifier stays empty, and definitionFor falls back to the
    // protocol's defaults.
    if (!advert.names.empty() && !advert.names.front().empty()) m.identifier = advert.names.front();
    return m;
  }
  return std::nullopt;
}

std::optional<DeviceConfiguration::Match> DeviceConfiguration::protocolForSimulated(
    const std::string& address) const {
  const ProtocolDefinition* sim = db_.protocol("simulated");
  if (sim == nullptr) return std::nullopt;
  for (const SimulatedDeviceEntry& e : simulated_)
    if (e.address == address) return Match{sim, e.identifier};
  return std::nullopt;
}

std::optional<DeviceDefinition> DeviceConfiguration::deviceDefinition(
    const UserDeviceIdentifier& id) {
  std::lock_guard lock(mutex_);
  auto it = userRecords_.find(id);
  if (it != userRecords_.end()) return it->second;
  const ProtocolDefinition* protocol = db_.protocol(id.protocol);
  if (protocol == nullptr) return std::nullopt;
  std::optional<DeviceDefinition> def = protocol->definitionFor(id.identifier);
  if (!def) return std::nullopt;
  // From now on the same id gets this record; a failed lookup stores nothing.
  userRecords_.emplace(id, *def);
  return def;
}

bool DeviceConfiguration::hasUserRecord(const UserDeviceIdentifier& id) const {
  std::lock_guard lock(mutex_);
  return userRecords_.count(id) > 0;
}

size_t DeviceConfiguration::userRecordCount() const {
  std::lock_guard lock(mutex_);
  return userRecords_.size();
}

Result<DeviceConfigurationBuilder> DeviceConfigurationBuilder::load(
    std::optional<std::string_view> baseConfig, std::optional<std::string_view> userConfig) {
  Result<DeviceDatabase> db = DeviceDatabase::builtIn();
  if (!db) return db.error();
  DeviceDatabase merged = std::move(db.value());
  // Order matters: merge replaces a protocol of the same name whole, so the user text wins over
  // the base text, and both over the built-in one.
  for (const auto& extra : {baseConfig, userConfig}) {
    if (!extra) continue;
    Result<DeviceDatabase> more = DeviceDatabase::parse(*extra);
    if (!more) return more.error();
    merged.merge(std::move(more.value()));
  }
  return DeviceConfigurationBuilder(std::move(merged));
}

DeviceConfigurationBuilder& DeviceConfigurationBuilder::addSimulated(SimulatedDeviceEntry entry) {
  simulated_.push_back(std::move(entry));
  return *this;
}

Result<std::shared_ptr<DeviceConfiguration>> DeviceConfigurationBuilder::finish() {
  // Fixed addresses are gathered first so generated ones dodge them wherever they stand: an
  // unaddressed entry followed by one fixed at number 1 gets number 2.
  std::set<std::string> addresses;
  for (const SimulatedDeviceEntry& e : simulated_)
    if (e.address) addresses.insert(*e.address);
  std::vector<SimulatedDeviceEntry> entries = simulated_;
  unsigned next = 1;
  std::set<std::string> seen;
  for (SimulatedDeviceEntry& e : entries) {
    if (db_.archetype(e.archetype) == nullptr)
      return makeError(Error::Kind::Config, "unknown simulated archetype \"" + e.archetype + "\"");
    // The archetype was just found among the simulated configurations, so this default leads
    // definitionFor to that entry.
    if (!e.identifier) e.identifier = e.archetype;
    if (!e.address) {
      while (addresses.count(simulatedAddress(next)) > 0) ++next;
      e.address = simulatedAddress(next++);
    }
    if (!seen.insert(*e.address).second)
      return makeError(Error::Kind::Config,
                       "two simulated devices share the address " + *e.address);
  }
  return std::make_shared<DeviceConfiguration>(db_, std::move(entries));
}

}  // namespace qv::toydev
