/*
 * Converts toy status between the local device model, the wire JSON and back, and shrinks a status
 * list to its size budget. On the sending side fromDevice builds an entry from a device, its caps
 * and the latest readings, fitToyStatus trims the list, and toJson writes each entry. On the
 * receiving side fromJson checks a peer's object and throws ToyFormatError for a broken required
 * member, while some optional members are dropped or bounded instead. The text limits are shared
 * by both directions, so a change to one affects what is sent as well as what is accepted.
 */
#include "toys/core/toy_status.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "toys/core/remote_command.h"
#include "toys/core/toy_json.h"
#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

// These limits count UTF-16 code units, not bytes or characters: a character outside the basic
// plane, such as most emoji, counts as 2.
constexpr std::size_t kMaxLabelUnits = 64;
constexpr std::size_t kMaxNameUnits = 64;
constexpr std::size_t kMaxIdUnits = 128;

// Being noreturn, it ends the caller's path, so the code after a failed check may rely on the
// member being there and well typed.
[[noreturn]] void statusFormatError(const char* message) {
  throw ToyFormatError(message);
}

bool isFiniteNumber(const nlohmann::json& v) {
  return v.is_number() && std::isfinite(v.get<double>());
}

// A string member of 1..max units, else none.
std::optional<std::string> boundedText(const nlohmann::json& object, const char* key,
                                       std::size_t minUnits, std::size_t maxUnits) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  // The lower bound is the caller's: labels pass 0 and may be empty, ids and names pass 1 and may
  // not.
  const std::size_t units = utf16Length(text);
  if (units < minUnits || units > maxUnits) return std::nullopt;
  return text;
}

}  // namespace

nlohmann::ordered_json ToySensorStatus::toJson() const {
  nlohmann::ordered_json j;
  j["i"] = i;
  j["kind"] = std::string(nameOf(kind));
  // An empty label is left out, and fromJson reads a missing label as empty, so the two agree.
  if (!label.empty()) j["label"] = label;
  j["value"] = value;
  return j;
}

ToySensorStatus ToySensorStatus::fromJson(const nlohmann::json& v) {
  if (!v.is_object()) statusFormatError("bad sensor");
  ToySensorStatus s;
  auto kind = v.find("kind");
  const auto parsed = kind != v.end() && kind->is_string()
                          ? tryParse<ToySensorKind>(kind->get<std::string>())
                          : std::nullopt;
  // A missing, non-string or unknown kind ends here, and so does battery, which has a field of its
  // own in the entry.
  if (!parsed || *parsed == ToySensorKind::battery) statusFormatError("bad sensor kind");
  s.kind = *parsed;
  if (auto label = v.find("label"); label != v.end()) {
    auto text = boundedText(v, "label", 0, kMaxLabelUnits);
    if (!text) statusFormatError("bad sensor label");
    s.label = std::move(*text);
  }
  auto index = v.find("i");
  // Only whole numbers from 0 to 63 pass; 3.0 is a real and is refused. An unsigned value too
  // large for 64 signed bits turns negative in the conversion and fails the first comparison.
  if (index == v.end() || !index->is_number_integer() || index->get<std::int64_t>() < 0 ||
      index->get<std::int64_t>() > 63) {
    statusFormatError("bad sensor index");
  }
  s.i = static_cast<int>(index->get<std::int64_t>());
  auto value = v.find("value");
  if (value == v.end() || !isFiniteNumber(*value)) statusFormatError("bad sensor value");
  s.value = clampSignal(value->get<double>());
  return s;
}

ToyStatusEntry ToyStatusEntry::fromDevice(const ToyDevice& device, const ToyCaps& caps,
                                          bool enabled, const std::map<int, double>* readings) {
  ToyStatusEntry e;
  e.id = device.id;
  // Peers refuse an entry with an empty or long name, and with it the list.
  e.name = cutUtf16(device.name.empty() ? device.id : device.name, kMaxNameUnits);
  e.battery = device.battery;
  e.connected = device.connected();
  e.enabled = enabled;
  // One kind for each feature in the feature order, repeats included: two vibrate motors give two
  // entries.
  for (const auto& f : device.features) e.kinds.push_back(f.kind);
  // A toy that is not connected sends no sensors, even if old readings for it remain. A sensor
  // without a reading is skipped rather than sent with a made-up value.
  if (readings && e.connected) {
    for (const auto& sensor : device.sensors) {
      auto it = readings->find(sensor.index);
      if (it == readings->end()) continue;
      e.sensors.push_back(ToySensorStatus{sensor.index, sensor.kind,
                                          cutUtf16(sensor.label, kMaxLabelUnits),
                                          clampSignal(it->second)});
    }
  }
  switch (device.state) {
    case ToyConnectionState::connected:
      e.state = ToyLinkStatus::connected;
      break;
    case ToyConnectionState::reconnecting:
      e.state = ToyLinkStatus::reconnecting;
      break;
    case ToyConnectionState::failed:
      e.state = ToyLinkStatus::failed;
      break;
    // Discovered and connecting have no link status of their own, so peers see them as
    // disconnected.
    default:
      e.state = ToyLinkStatus::disconnected;
  }
  // Peers get the limits in effect, not the stored ones. The cap is therefore always present here,
  // while the ramp is absent when the stored one is unusable.
  e.cap = caps.effectiveCap();
  e.ramp = caps.effectiveRampPerSec();
  return e;
}

nlohmann::ordered_json ToyStatusEntry::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["connected"] = connected;
  j["state"] = std::string(nameOf(state));
  j["enabled"] = enabled;
  // Absent values are left out, not written as null: fromJson refuses a null battery and with it
  // the whole entry.
  if (battery) j["battery"] = *battery;
  if (cap) j["cap"] = *cap;
  if (ramp) j["ramp"] = *ramp;
  auto kindNames = nlohmann::ordered_json::array();
  for (auto k : kinds) kindNames.push_back(std::string(nameOf(k)));
  j["kinds"] = std::move(kindNames);
  if (!sensors.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : sensors) list.push_back(s.toJson());
    j["sensors"] = std::move(list);
  }
  return j;
}

ToyStatusEntry ToyStatusEntry::fromJson(const nlohmann::json& v) {
  if (!v.is_object()) statusFormatError("bad device");
  auto kinds = v.find("kinds");
  // The count is checked before anything is stored; the kinds themselves are parsed at the end.
  if (kinds == v.end() || !kinds->is_array() || kinds->size() > 32) statusFormatError("bad kinds");
  ToyStatusEntry e;
  auto connected = v.find("connected");
  // A missing or non-boolean flag reads as false, and the same goes for enabled below.
  e.connected = connected != v.end() && connected->is_boolean() && connected->get<bool>();
  std::optional<ToyLinkStatus> state;
  if (auto s = v.find("state"); s != v.end() && s->is_string()) {
    state = tryParse<ToyLinkStatus>(s->get<std::string>());
  }
  // The flag decides when the two members disagree. With connected true and state failed the entry
  // becomes connected; with connected false and state connected it becomes disconnected; with
  // connected false and state reconnecting the state is kept.
  const bool agrees = state && ((*state == ToyLinkStatus::connected) == e.connected);
  e.state =
      agrees ? *state : (e.connected ? ToyLinkStatus::connected : ToyLinkStatus::disconnected);
  if (auto sensors = v.find("sensors"); sensors != v.end()) {
    if (!sensors->is_array() || sensors->size() > 16) statusFormatError("bad sensors");
    // One bad sensor throws out of the loop and so refuses the whole entry.
    for (const auto& item : *sensors) e.sensors.push_back(ToySensorStatus::fromJson(item));
  }
  auto id = boundedText(v, "id", 1, kMaxIdUnits);
  if (!id) statusFormatError("bad id");
  e.id = std::move(*id);
  auto name = boundedText(v, "name", 1, kMaxNameUnits);
  if (!name) statusFormatError("bad name");
  e.name = std::move(*name);
  auto enabled = v.find("enabled");
  e.enabled = enabled != v.end() && enabled->is_boolean() && enabled->get<bool>();
  if (auto battery = v.find("battery"); battery != v.end()) {
    // Battery is stricter than cap and ramp: a bad value throws, while a bad cap or ramp is
    // ignored and stays unset.
    if (!isFiniteNumber(*battery)) statusFormatError("bad battery");
    e.battery = clampLevel(battery->get<double>());
  }
  if (auto cap = v.find("cap"); cap != v.end() && isFiniteNumber(*cap)) {
    e.cap = clampLevel(cap->get<double>());
  }
  if (auto ramp = v.find("ramp"); ramp != v.end() && isFiniteNumber(*ramp)) {
    const double r = ramp->get<double>();
    // A ramp of 250 becomes 100, and one of 0 or below stays unset.
    if (r > 0) e.ramp = std::min(r, 100.0);
  }
  for (const auto& item : *kinds) {
    const auto kind =
        item.is_string() ? tryParse<ToyFeatureKind>(item.get<std::string>()) : std::nullopt;
    // An unknown kind refuses the entry instead of being skipped, so the list never comes out
    // shorter than the one sent.
    if (!kind) statusFormatError("bad kind");
    e.kinds.push_back(*kind);
  }
  return e;
}

namespace {

std::size_t encodedSize(const std::vector<ToyStatusEntry>& entries) {
  // Measures the list as a complete encoded command, so whatever encode adds around the entries
  // counts towards the budget.
  return RemoteCommand(ToyStatusCommand{entries}).encode().size();
}

}  // namespace

std::vector<ToyStatusEntry> fitToyStatus(const std::vector<ToyStatusEntry>& entries) {
  if (encodedSize(entries) <= kToyStatusBudget) return entries;
  // Works on a copy and gives up the least needed first: labels, then all sensors. Entries are
  // never dropped, so each toy stays in the list.
  std::vector<ToyStatusEntry> unlabelled = entries;
  for (auto& e : unlabelled) {
    for (auto& s : e.sensors) {
      s.label.clear();
      s.value = clampSignal(s.value);
    }
  }
  if (encodedSize(unlabelled) <= kToyStatusBudget) return unlabelled;
  for (auto& e : unlabelled) e.sensors.clear();
  return unlabelled;
}

}  // namespace qv::toys
