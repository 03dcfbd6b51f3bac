/*
 * Turns the remembered toy state into one compact JSON text and reads such a text back, tolerating
 * damaged parts. readToyDocument parses the text, settles the version and hands the object to
 * ToyPersistedState::fromJson, which builds list entries through their own fromJson. An entry
 * without the members that identify it is dropped alone, while a bad optional value is cut,
 * clamped or replaced by its default, so one broken value does not cost the rest. The writers
 * leave out several values that equal their defaults, and the readers rely on this by taking a
 * missing member as the default.
 */
#include "toys_ui/controller/toy_persisted_state.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "toys/core/toy_json.h"
#include "toys/core/toy_values.h"

namespace qv::toys_ui {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
constexpr std::size_t kMaxEntries = 200;
constexpr std::size_t kMaxIdUnits = 200;

// A text of min..max characters (UTF-16 units, as every peer text).
std::optional<std::string> textOf(const json& j, const char* key, std::size_t min,
                                  std::size_t max) {
  // The length is counted in UTF-16 units, not bytes: an emoji of four UTF-8 bytes counts as 2. A
  // text outside the range is refused here, whereas cutText shortens it.
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  const std::size_t n = toys::utf16Length(s);
  if (n < min || n > max) return std::nullopt;
  return s;
}

// A text cut to max characters; empty when missing or not a text.
std::string cutText(const json& j, const char* key, std::size_t max) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  const auto& s = it->get_ref<const std::string&>();
  return toys::utf16Length(s) > max ? toys::cutUtf16(s, max) : s;
}

// Integers pass too, since is_number covers both forms; a numeric text such as "1" does not.
std::optional<double> finite(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// An index from 0 to 1000. A value written as 2.0 is refused because it is not an integer in JSON,
// and the range is checked in 64 bits before narrowing to int.
std::optional<int> indexOf(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < 0 || v > 1000) return std::nullopt;
  return static_cast<int>(v);
}

// True only for a real boolean equal to value, so a missing or mistyped member gives false.
// Callers use this to pick the default: !exactly(j, "auto", false) falls back to on, exactly(j,
// "live", true) falls back to off.
bool exactly(const json& j, const char* key, bool value) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>() == value;
}

// An unknown curve name reads the same as no curve at all.
std::optional<toys::Curve> curveOf(const json& j) {
  const auto it = j.find("curve");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return toys::tryParse<toys::Curve>(it->get_ref<const std::string&>());
}

// Reads an array through T::fromJson, dropping refused elements and keeping the order of the
// others.
template <class T>
std::vector<T> listOf(const json& j, const char* key, std::size_t max) {
  std::vector<T> out;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  // max bounds the elements looked at, not those accepted: with max 200, the 201st is ignored even
  // if earlier ones were dropped.
  for (std::size_t i = 0; i < it->size() && i < max; ++i) {
    if (auto v = T::fromJson((*it)[i])) out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

ordered_json KnownToy::toJson() const {
  ordered_json j;
  j["id"] = id;
  j["name"] = name;
  if (hw) j["hw"] = *hw;
  if (!kinds.empty()) j["kinds"] = kinds;
  return j;
}

// The id must be non-empty; the name must be present but may be empty. Failing either drops the
// whole toy.
std::optional<KnownToy> KnownToy::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = textOf(j, "id", 1, kMaxIdUnits);
  auto name = textOf(j, "name", 0, kMaxIdUnits);
  if (!id || !name) return std::nullopt;
  // hw is optional, so an overlong or mistyped one is lost without losing the toy.
  KnownToy k{std::move(*id), std::move(*name), textOf(j, "hw", 0, kMaxIdUnits), {}};
  if (const auto it = j.find("kinds"); it != j.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size() && i < kMaxKnownToys; ++i) {
      const json& e = (*it)[i];
      // Kind names the parser does not know are skipped, so the list holds only names that can be
      // turned back into a ToyFeatureKind.
      if (e.is_string() && toys::tryParse<toys::ToyFeatureKind>(e.get_ref<const std::string&>()))
        k.kinds.push_back(e.get<std::string>());
    }
  }
  return k;
}

ordered_json StoredToyRef::toJson() const {
  ordered_json j;
  j["id"] = id;
  j["name"] = name;
  return j;
}

// The name is required beside the id because ToySensorModel::resolve falls back to it when a
// device returns under another id.
std::optional<StoredToyRef> StoredToyRef::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = textOf(j, "id", 1, kMaxIdUnits);
  auto name = textOf(j, "name", 0, kMaxIdUnits);
  if (!id || !name) return std::nullopt;
  return StoredToyRef{std::move(*id), std::move(*name)};
}

ordered_json StoredSensorSetup::toJson() const {
  ordered_json j;
  j["dev"] = dev.toJson();
  j["i"] = i;
  j["kind"] = kind;
  j["label"] = label;
  // Flags are written only when they differ from their defaults; deadband and smooth are written
  // even at theirs.
  if (!autoRange) j["auto"] = false;
  j["deadband"] = deadband;
  j["smooth"] = smoothMs;
  if (invert) j["invert"] = true;
  if (rest) j["rest"] = *rest;
  if (max) j["max"] = *max;
  if (live) j["live"] = true;
  return j;
}

std::optional<StoredSensorSetup> StoredSensorSetup::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto devIt = j.find("dev");
  auto dev = devIt != j.end() ? StoredToyRef::fromJson(*devIt) : std::nullopt;
  const auto index = indexOf(j, "i");
  // Device and index say which sensor the setup belongs to, so without both there is nothing to
  // apply it to.
  if (!dev || !index) return std::nullopt;
  StoredSensorSetup s;
  s.dev = std::move(*dev);
  s.i = *index;
  s.rest = finite(j, "rest");
  s.max = finite(j, "max");
  if (s.rest) s.rest = std::clamp(*s.rest, 0.0, 1.0);
  if (s.max) s.max = std::clamp(*s.max, 0.0, 1.0);
  // Each bound may be valid alone yet contradict the other: rest 0.8 with max 0.3 discards both,
  // since neither can be told to be the right one.
  if (s.rest && s.max && *s.rest > *s.max) s.rest.reset(), s.max.reset();
  s.kind = cutText(j, "kind", 20);
  s.label = cutText(j, "label", 64);
  s.autoRange = !exactly(j, "auto", false);
  // Missing gives 0.05; 1.5 becomes 0.9.
  s.deadband = std::clamp(finite(j, "deadband").value_or(0.05), 0.0, 0.9);
  // Clamped before rounding, so the result fits an int: 99.6 becomes 100 and 1e12 becomes 5000.
  s.smoothMs =
      static_cast<int>(std::lround(std::clamp(finite(j, "smooth").value_or(100.0), 0.0, 5000.0)));
  s.invert = exactly(j, "invert", true);
  s.live = exactly(j, "live", true);
  return s;
}

ordered_json StoredSensorMapping::toJson() const {
  ordered_json j;
  j["src"] = ordered_json{
      {"dev", srcDev.toJson()}, {"i", srcIndex}, {"kind", srcKind}, {"label", srcLabel}};
  // The actuator kind is stored by name, so fromJson must find a name it can parse or it refuses
  // the mapping.
  j["dst"] = ordered_json{
      {"dev", dstDev.toJson()}, {"f", dstFeature}, {"kind", std::string(toys::nameOf(dstKind))}};
  if (gain) j["gain"] = *gain;
  if (curve) j["curve"] = std::string(toys::nameOf(*curve));
  return j;
}

std::optional<StoredSensorMapping> StoredSensorMapping::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto src = j.find("src");
  const auto dst = j.find("dst");
  if (src == j.end() || dst == j.end() || !src->is_object() || !dst->is_object())
    return std::nullopt;
  const auto srcDevIt = src->find("dev");
  const auto dstDevIt = dst->find("dev");
  auto srcDev = srcDevIt != src->end() ? StoredToyRef::fromJson(*srcDevIt) : std::nullopt;
  auto dstDev = dstDevIt != dst->end() ? StoredToyRef::fromJson(*dstDevIt) : std::nullopt;
  const auto i = indexOf(*src, "i");
  const auto f = indexOf(*dst, "f");
  const auto kindIt = dst->find("kind");
  const auto kind =
      kindIt != dst->end() && kindIt->is_string()
          ? toys::tryParse<toys::ToyFeatureKind>(kindIt->get_ref<const std::string&>())
          : std::nullopt;
  // The source's kind and label are only cut texts and may be empty; the destination kind is
  // required because it is part of the actuator reference.
  if (!srcDev || !dstDev || !i || !f || !kind) return std::nullopt;
  StoredSensorMapping m;
  m.srcDev = std::move(*srcDev);
  m.srcIndex = *i;
  m.srcKind = cutText(*src, "kind", 20);
  m.srcLabel = cutText(*src, "label", 64);
  m.dstDev = std::move(*dstDev);
  m.dstFeature = *f;
  m.dstKind = *kind;
  m.curve = curveOf(j);
  // Without a gain the field stays unset, and applyStored then uses 1.0; a stored 3.5 is held to
  // 2.0.
  if (auto g = finite(j, "gain")) m.gain = std::clamp(*g, 0.0, 2.0);
  return m;
}

std::string ToyPersistedState::toJson() const {
  ordered_json j;
  j["v"] = kToyDocumentVersion;
  if (!resume) j["resume"] = false;
  if (!known.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& k : known) list.push_back(k.toJson());
    j["known"] = std::move(list);
  }
  if (btGranted) j["btGranted"] = true;
  ordered_json n = ordered_json::object();
  // names, caps and mappings are written even when empty, unlike the lists, which appear only with
  // content.
  for (const auto& [id, name] : names) n[id] = name;
  j["names"] = std::move(n);
  ordered_json c = ordered_json::object();
  // The range is the member caps; inside the loop the same name means one entry's value.
  for (const auto& [id, caps] : caps) {
    ordered_json e;
    e["cap"] = caps.cap;
    e["rate"] = caps.rate;
    if (caps.ramp) e["ramp"] = *caps.ramp;
    c[id] = std::move(e);
  }
  j["caps"] = std::move(c);
  ordered_json m = ordered_json::object();
  for (const auto& [id, o] : mappings) {
    // An override with neither gain nor curve is still written as an empty object and reads back
    // as an empty override.
    ordered_json e = ordered_json::object();
    if (o.gain) e["gain"] = *o.gain;
    if (o.curve) e["curve"] = std::string(toys::nameOf(*o.curve));
    m[id] = std::move(e);
  }
  j["mappings"] = std::move(m);
  if (!sensors.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& s : sensors) list.push_back(s.toJson());
    j["sensors"] = std::move(list);
  }
  if (!sensorMaps.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& s : sensorMaps) list.push_back(s.toJson());
    j["sensorMaps"] = std::move(list);
  }
  return toys::dumpCompact(j);
}

namespace {

std::optional<int> versionOf(const json& j) {
  const auto it = j.find("v");
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // Clamped before narrowing: 4294967297 would otherwise wrap to 1 and pass as a known version,
  // but becomes 1000000 and counts as newer.
  return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), -1, 1000000));
}

}  // namespace

ToyPersistedState ToyPersistedState::fromJson(const json& j) {
  ToyPersistedState s;
  if (!j.is_object()) return s;
  const auto v = versionOf(j);
  // Any version outside the readable range yields plain defaults; readToyDocument checks the
  // version itself to tell newer from malformed.
  if (!v || *v < 1 || *v > kToyDocumentVersion) return s;
  if (const auto it = j.find("names"); it != j.end() && it->is_object()) {
    for (const auto& [id, name] : it->items()) {
      // An empty custom name is treated as none.
      if (name.is_string() && !name.get_ref<const std::string&>().empty())
        s.names[id] = name.get<std::string>();
    }
  }
  if (const auto it = j.find("caps"); it != j.end() && it->is_object()) {
    for (const auto& [id, e] : it->items()) {
      if (!e.is_object()) continue;
      const auto cap = e.find("cap");
      const auto rate = e.find("rate");
      if (cap == e.end() || rate == e.end() || !cap->is_number() || !rate->is_number()) continue;
      StoredCaps c;
      const double capValue = cap->get<double>();
      c.cap = std::isnan(capValue) ? 0.0 : std::clamp(capValue, 0.0, 1.0);
      const double r = rate->get<double>();
      // Fractions are cut, then the value is held to 20..60 while still a double, so the cast
      // cannot overflow: 45.9 gives 45, 10 gives 20.
      c.rate = std::isfinite(r) ? static_cast<int>(std::clamp(std::trunc(r), 20.0, 60.0)) : 30;
      // A ramp of zero or less means no ramp.
      if (auto ramp = finite(e, "ramp"); ramp && *ramp > 0) c.ramp = *ramp;
      s.caps[id] = c;
    }
  }
  if (const auto it = j.find("mappings"); it != j.end() && it->is_object()) {
    for (const auto& [id, e] : it->items()) {
      if (!e.is_object()) continue;
      MappingOverride o;
      o.curve = curveOf(e);
      if (auto g = finite(e, "gain")) o.gain = std::clamp(*g, 0.0, 2.0);
      s.mappings[id] = o;
    }
  }
  // Members are honoured only from the version that has them: known and btGranted from 3, the
  // sensor lists from 2. A version 2 text carrying btGranted still reads as not granted.
  if (*v == 3) s.known = listOf<KnownToy>(j, "known", kMaxKnownToys);
  if (*v >= 2) {
    s.sensors = listOf<StoredSensorSetup>(j, "sensors", kMaxEntries);
    s.sensorMaps = listOf<StoredSensorMapping>(j, "sensorMaps", kMaxEntries);
  }
  s.resume = !exactly(j, "resume", false);
  s.btGranted = *v == 3 && exactly(j, "btGranted", true);
  return s;
}

ToyDocumentRead readToyDocument(std::string_view text) {
  ToyDocumentRead out;
  if (text.empty()) return out;
  const auto j = toys::parseBoundedJson(text);
  if (!j || !j->is_object()) return out;
  const auto v = versionOf(*j);
  // Tested before the malformed case so the caller learns it must keep the stored text.
  if (v && *v > kToyDocumentVersion) {
    out.outcome = ToyDocumentOutcome::newerThan;
    return out;
  }
  if (!v || *v < 1) return out;
  try {
    out.state = ToyPersistedState::fromJson(*j);
    // Set only after the state was built, so an exception leaves the outcome at defaults.
    out.outcome = ToyDocumentOutcome::read;
  } catch (const std::exception&) {
    out.state = {};
  }
  return out;
}

}  // namespace qv::toys_ui
