/*
 * Turns JSON text into the protocol database and answers lookups on it. parse() walks the text
 * through the read helpers, which signal bad input by throwing, and turns what they throw into a
 * Config error. The specifier and protocol types then serve the two steps of recognising a toy:
 * match its advert, then pick a definition by identifier. Simulated archetypes are simply the
 * configurations of the protocol named "simulated".
 */
#include "toydev/device_database.h"

#include <nlohmann/json.hpp>

namespace qv::toydev {

std::string Error::debug() const {
  return std::string(kindName(kind)) + "(" + message + ")";
}

const char* kindName(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Config:
      return "ConfigError";
    case Error::Kind::DeviceManager:
      return "DeviceManagerError";
    case Error::Kind::Server:
      return "ServerError";
    case Error::Kind::Handshake:
      return "HandshakeError";
    case Error::Kind::NotConnected:
      return "NotConnected";
    case Error::Kind::UnknownDevice:
      return "UnknownDevice";
    case Error::Kind::Unsupported:
      return "Unsupported";
    case Error::Kind::Connection:
      return "DeviceConnectionError";
    case Error::Kind::DeviceSpecific:
      return "DeviceSpecificError";
    case Error::Kind::InvalidEndpoint:
      return "InvalidEndpoint";
    case Error::Kind::Protocol:
      return "ProtocolError";
    case Error::Kind::Io:
      return "IoError";
  }
  return "Error";
}

namespace {

// The index is the enum value less one, as output types count from 1. outputName and
// outputFromName both rely on this order, and the loop bound of 9 has to follow the length of the
// list.
constexpr const char* kOutputNames[] = {
    "vibrate",     "rotate", "oscillate", "constrict",
    "temperature", "led",    "position",  "position_with_duration",
    "spray"};
// Here the index is the enum value itself, with no shift: "battery" is 0 and "position" is 5.
constexpr const char* kInputNames[] = {"battery",  "rssi",  "button",
                                       "pressure", "depth", "position"};

using Json = nlohmann::json;

// Does not derive from std::exception, which is why parse() has a separate catch for it.
struct ParseError {
  std::string what;
};

Range readRange(const Json& j, const char* what) {
  // Exactly two integers pass: [0, 20] becomes Range{0, 20}, while [20] or [0, 20.5] throws.
  if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer())
    throw ParseError{std::string("bad ") + what};
  return Range{j[0].get<int32_t>(), j[1].get<int32_t>()};
}

FeatureSpec readFeature(const Json& j) {
  if (!j.is_object()) throw ParseError{"bad feature"};
  FeatureSpec f;
  f.description = j.value("description", std::string());
  if (j.contains("outputs")) {
    for (const Json& o : j.at("outputs")) {
      // A missing type reads as an empty string, which is no known name, so it is refused like a
      // misspelt one.
      const auto type = outputFromName(o.value("type", std::string()));
      if (!type) throw ParseError{"bad output type"};
      OutputSpec spec;
      spec.type = *type;
      // Unlike duration_ms, steps is required; at() throws when it is absent, and the whole parse
      // fails.
      spec.steps = readRange(o.at("steps"), "steps");
      if (o.contains("duration_ms"))
        spec.durationMs = readRange(o.at("duration_ms"), "duration_ms");
      f.outputs.push_back(spec);
    }
  }
  if (j.contains("inputs")) {
    for (const Json& i : j.at("inputs")) {
      const auto type = inputFromName(i.value("type", std::string()));
      if (!type) throw ParseError{"bad input type"};
      InputSpec spec;
      spec.type = *type;
      if (i.contains("ranges"))
        for (const Json& r : i.at("ranges")) spec.ranges.push_back(readRange(r, "ranges"));
      // Both flags default to false, so an input that sets neither can be neither read nor
      // subscribed to.
      spec.read = i.value("read", false);
      spec.subscribe = i.value("subscribe", false);
      f.inputs.push_back(spec);
    }
  }
  return f;
}

DeviceDefinition readDefinition(const Json& j, std::chrono::milliseconds gap) {
  DeviceDefinition d;
  d.name = j.value("name", std::string());
  if (j.contains("display_name")) d.displayName = j.at("display_name").get<std::string>();
  // gap is the protocol's own value: with 100 there, a definition without message_gap_ms gets 100,
  // and one that says 0 gets 0.
  d.messageGap =
      std::chrono::milliseconds(j.value("message_gap_ms", static_cast<int>(gap.count())));
  if (j.contains("features"))
    for (const Json& f : j.at("features")) d.features.push_back(readFeature(f));
  return d;
}

BluetoothLeSpecifier readBtle(const Json& j) {
  BluetoothLeSpecifier s;
  if (j.contains("names")) s.names = j.at("names").get<std::vector<std::string>>();
  if (j.contains("manufacturer_ids"))
    s.manufacturerIds = j.at("manufacturer_ids").get<std::vector<uint16_t>>();
  if (j.contains("advertised_services"))
    s.advertisedServices = j.at("advertised_services").get<std::vector<std::string>>();
  if (j.contains("services"))
    for (const auto& [service, endpoints] : j.at("services").items())
      for (const auto& [endpoint, characteristic] : endpoints.items())
        s.services[service][endpoint] = characteristic.get<std::string>();
  return s;
}

// A trailing * makes the rest a prefix: "Toy-*" compares four characters, so "Toy-7" fits and
// "Toy" does not. A lone * fits any name, and a * elsewhere is an ordinary character.
bool nameMatches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '*')
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == name;
}

}  // namespace

const char* outputName(OutputType t) {
  return kOutputNames[static_cast<int>(t) - 1];
}
const char* inputName(InputType t) {
  return kInputNames[static_cast<int>(t)];
}

std::optional<OutputType> outputFromName(const std::string& name) {
  for (int i = 0; i < 9; ++i)
    if (name == kOutputNames[i]) return static_cast<OutputType>(i + 1);
  return std::nullopt;
}

std::optional<InputType> inputFromName(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kInputNames[i]) return static_cast<InputType>(i);
  return std::nullopt;
}

BluetoothLeSpecifier BluetoothLeSpecifier::fromAdvert(
    const std::string& name, const std::map<uint16_t, std::vector<uint8_t>>& data,
    const std::vector<Uuid>& services) {
  BluetoothLeSpecifier s;
  s.names.push_back(name);
  for (const auto& [company, bytes] : data) s.manufacturerIds.push_back(company);
  s.advertisedServices = services;
  return s;
}

// One hit in any of the three lists is enough; they are alternatives, not joint conditions. Empty
// advertised names are passed over, or the pattern * would claim nameless devices. The services
// map plays no part, and a specifier whose three lists are empty matches nothing.
bool BluetoothLeSpecifier::matches(const BluetoothLeSpecifier& advert) const {
  for (const std::string& pattern : names)
    for (const std::string& name : advert.names)
      if (!name.empty() && nameMatches(pattern, name)) return true;
  for (uint16_t id : manufacturerIds)
    for (uint16_t seen : advert.manufacturerIds)
      if (id == seen) return true;
  for (const Uuid& u : advertisedServices)
    for (const Uuid& seen : advert.advertisedServices)
      if (u == seen) return true;
  return false;
}

std::vector<ProtocolSpecifier> ProtocolDefinition::specifiers() const {
  std::vector<ProtocolSpecifier> out;
  if (btle) out.emplace_back(*btle);
  return out;
}

std::optional<DeviceDefinition> ProtocolDefinition::definitionFor(
    const std::optional<std::string>& id) const {
  if (id) {
    auto it = configurations.find(*id);
    if (it != configurations.end()) return it->second;
  }
  // An unknown identifier is no error: it gets the defaults, which may themselves be absent.
  return defaults;
}

Result<DeviceDatabase> DeviceDatabase::builtIn() {
  return parse(builtInDatabaseText());
}

Result<DeviceDatabase> DeviceDatabase::parse(std::string_view text) {
  try {
    const Json root = Json::parse(text);
    // A missing version reads as 0 and is refused like any other number but 1.
    if (!root.is_object() || root.value("version", 0) != 1)
      return makeError(Error::Kind::Config, "device database: unsupported version");
    DeviceDatabase db;
    for (const auto& [name, p] : root.at("protocols").items()) {
      ProtocolDefinition def;
      def.name = name;
      def.handler = p.value("handler", std::string("lantern"));
      // Read before the definitions below, which inherit it as their default gap.
      def.messageGap = std::chrono::milliseconds(p.value("message_gap_ms", 0));
      if (p.contains("btle")) def.btle = readBtle(p.at("btle"));
      if (p.contains("defaults")) def.defaults = readDefinition(p.at("defaults"), def.messageGap);
      if (p.contains("configurations")) {
        for (const Json& c : p.at("configurations")) {
          DeviceDefinition d = readDefinition(c, def.messageGap);
          // Each listed identifier gets its own copy of the definition; one that is listed again
          // later in the protocol overwrites the earlier entry.
          for (const Json& id : c.at("identifier")) def.configurations[id.get<std::string>()] = d;
        }
      }
      db.protocols_.emplace(name, std::move(def));
    }
    return db;
  } catch (const ParseError& e) {
    return makeError(Error::Kind::Config, "device database: " + e.what);
  } catch (const std::exception& e) {
    return makeError(Error::Kind::Config, std::string("device database: ") + e.what());
  }
}

const ProtocolDefinition* DeviceDatabase::protocol(const std::string& name) const {
  auto it = protocols_.find(name);
  return it == protocols_.end() ? nullptr : &it->second;
}

// The pointer leads into this database, so it must not be kept across a merge() that replaces
// "simulated".
const DeviceDefinition* DeviceDatabase::archetype(const std::string& name) const {
  const ProtocolDefinition* sim = protocol("simulated");
  if (sim == nullptr) return nullptr;
  auto it = sim->configurations.find(name);
  return it == sim->configurations.end() ? nullptr : &it->second;
}

void DeviceDatabase::merge(DeviceDatabase other) {
  // Protocols are swapped whole, not blended: an extra text that defines "simulated" with one
  // configuration leaves that one archetype and drops the earlier ones. Names that other lacks
  // stay as they were.
  for (auto& [name, p] : other.protocols_) protocols_.insert_or_assign(name, std::move(p));
}

std::vector<std::string> DeviceDatabase::archetypeNames() const {
  std::vector<std::string> out;
  if (const ProtocolDefinition* sim = protocol("simulated"))
    for (const auto& [name, def] : sim->configurations) out.push_back(name);
  return out;
}

}  // namespace qv::toydev
