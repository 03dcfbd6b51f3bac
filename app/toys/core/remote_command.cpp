/*
 * Converts the commands between their typed form and JSON. Writing starts with the version and
 * type, then one visitor adds the members of the command held in the variant. Reading checks the
 * version, picks the branch by type and stops at the first bad member with a ToyFormatError.
 * Members that no branch looks up are ignored. Consent and the order of sequence numbers play no
 * part here.
 */
#include "toys/core/remote_command.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "toys/core/toy_json.h"
#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

// Being noreturn lets callers use an optional or iterator right after its check, and lets fromJson
// end without a return.
[[noreturn]] void commandFormatError(const std::string& message) {
  throw ToyFormatError(message);
}

// The modes come from a sorted set, so the names are written in enum order, however the set was
// filled.
nlohmann::ordered_json modeNames(const ControlModes& modes) {
  auto list = nlohmann::ordered_json::array();
  for (auto m : modes) list.push_back(std::string(nameOf(m)));
  return list;
}

// "modes" as a set: an array of at most 6 mode names.
ControlModes parseModes(const nlohmann::json& list) {
  // The limit counts list items before duplicates merge in the set, so seven entries fail even if
  // they repeat one mode. An empty list passes here.
  if (!list.is_array() || list.size() > 6) commandFormatError("bad modes");
  ControlModes modes;
  for (const auto& item : list) {
    const auto mode =
        item.is_string() ? tryParse<ControlMode>(item.get<std::string>()) : std::nullopt;
    if (!mode) commandFormatError("bad mode");
    modes.insert(*mode);
  }
  return modes;
}

// For offers and accepts, which must name at least one mode. A revoke calls parseModes directly,
// because its list may be missing or empty.
ControlModes parseRequiredModes(const nlohmann::json& v) {
  auto it = v.find("modes");
  if (it == v.end()) commandFormatError("modes required");
  ControlModes modes = parseModes(*it);
  if (modes.empty()) commandFormatError("empty modes");
  return modes;
}

// A JSON integer (no fraction, no exponent) in lo..hi.
std::optional<std::int64_t> integerIn(const nlohmann::json& v, const char* key, std::int64_t lo,
                                      std::int64_t hi) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  // The upper bound is compared as unsigned, because a value above the int64 range would turn
  // negative in the cast. lo needs no test in this branch as long as callers pass 0, as they all
  // do; a positive lo would need one.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  const auto n = it->get<std::int64_t>();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

// The members are checked in a fixed order, from mode to seq, so a command with several bad
// members reports the first of them.
ControlCommand parseControl(const nlohmann::json& v) {
  ControlCommand c;
  // Gives null both for a missing member and for one that is not a string. The pointer refers into
  // v, so no text is copied.
  const auto text = [&](const char* key) -> const std::string* {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* mode = text("mode");
  const auto parsedMode = mode ? tryParse<ControlMode>(*mode) : std::nullopt;
  if (!parsedMode) commandFormatError("bad mode");
  c.mode = *parsedMode;
  const std::string* kind = text("kind");
  const auto parsedKind = kind ? tryParse<ControlKind>(*kind) : std::nullopt;
  if (!parsedKind) commandFormatError("bad kind");
  c.kind = *parsedKind;
  const std::string* device = text("device");
  // A missing device counts as length 0 and fails the same check, so the dereference after it is
  // reached only with a string.
  const std::size_t deviceUnits = device ? utf16Length(*device) : 0;
  if (deviceUnits < 1 || deviceUnits > 128) commandFormatError("bad device");
  c.device = *device;
  const auto feature = integerIn(v, "feature", 0, 63);
  if (!feature) commandFormatError("bad feature");
  c.feature = static_cast<int>(*feature);
  auto value = v.find("value");
  // JSON integers count as well, so 1 and 1.0 read alike. Infinity and not-a-number, which a JSON
  // value built in code can hold, are refused.
  if (value == v.end() || !value->is_number() || !std::isfinite(value->get<double>())) {
    commandFormatError("bad value");
  }
  c.value = value->get<double>();
  if (c.kind == ControlKind::rotate) {
    auto cw = v.find("clockwise");
    // Only an explicit false turns the direction; a missing or non-boolean member reads as true.
    c.clockwise = !(cw != v.end() && cw->is_boolean() && !cw->get<bool>());
  }
  if (c.kind == ControlKind::linear) {
    // Required for a linear command, up to one minute. For other kinds the member is not read and
    // durationMs stays 0.
    const auto duration = integerIn(v, "durationMs", 0, 60000);
    if (!duration) commandFormatError("bad durationMs");
    c.durationMs = static_cast<int>(*duration);
  }
  const auto seq = integerIn(v, "seq", 0, RemoteCommand::kMaxSeq);
  if (!seq) commandFormatError("bad seq");
  c.seq = *seq;
  return c;
}

// fromJson compares against these same strings, so a renamed or added type has to change in both
// places.
struct TypeName {
  std::string_view operator()(const ToyStatusCommand&) const { return "toyStatus"; }
  std::string_view operator()(const GrantOfferCommand&) const { return "grantOffer"; }
  std::string_view operator()(const GrantAcceptCommand&) const { return "grantAccept"; }
  std::string_view operator()(const GrantRevokeCommand&) const { return "grantRevoke"; }
  std::string_view operator()(const ControlCommand&) const { return "control"; }
  std::string_view operator()(const StopAllCommand&) const { return "stopAll"; }
};

// Writes through the reference into the caller's object. ordered_json keeps insertion order, so
// the order of the assignments is the order of the members in the text.
struct Members {
  nlohmann::ordered_json& j;
  void operator()(const ToyStatusCommand& c) const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& e : c.devices) list.push_back(e.toJson());
    j["devices"] = std::move(list);
  }
  void operator()(const GrantOfferCommand& c) const { j["modes"] = modeNames(c.modes); }
  void operator()(const GrantAcceptCommand& c) const { j["modes"] = modeNames(c.modes); }
  void operator()(const GrantRevokeCommand& c) const {
    // No member stands for every mode, while a set that is present but empty is written as an
    // empty list; reading keeps the two apart.
    if (c.modes) j["modes"] = modeNames(*c.modes);
  }
  void operator()(const ControlCommand& c) const {
    j["mode"] = std::string(nameOf(c.mode));
    j["device"] = c.device;
    j["feature"] = c.feature;
    j["kind"] = std::string(nameOf(c.kind));
    j["value"] = c.value;
    // Written just for the kind that parseControl reads them for. A scalar command with clockwise
    // false therefore comes back with the default true.
    if (c.kind == ControlKind::rotate) j["clockwise"] = c.clockwise;
    if (c.kind == ControlKind::linear) j["durationMs"] = c.durationMs;
    j["seq"] = c.seq;
  }
  void operator()(const StopAllCommand&) const {}
};

}  // namespace

std::string_view RemoteCommand::type() const noexcept {
  return std::visit(TypeName{}, body_);
}

nlohmann::ordered_json RemoteCommand::toJson() const {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["type"] = std::string(type());
  std::visit(Members{j}, body_);
  return j;
}

std::string RemoteCommand::encode() const {
  return dumpCompact(toJson());
}

RemoteCommand RemoteCommand::fromJson(const nlohmann::json& v) {
  const auto version = v.is_object() ? v.find("v") : v.end();
  // Compared as a number, so 1.0 passes like 1, while the string "1" does not.
  if (!v.is_object() || version == v.end() || !version->is_number() || *version != 1) {
    commandFormatError("unsupported version");
  }
  auto typeIt = v.find("type");
  // Static, so that the reference below has a lasting object to bind to when the type is missing
  // or not a string.
  static const std::string kNoType;
  const std::string& type =
      typeIt != v.end() && typeIt->is_string() ? typeIt->get_ref<const std::string&>() : kNoType;
  if (type == "toyStatus") {
    auto devices = v.find("devices");
    if (devices == v.end() || !devices->is_array() || devices->size() > 16) {
      commandFormatError("bad devices");
    }
    ToyStatusCommand c;
    for (const auto& item : *devices) c.devices.push_back(ToyStatusEntry::fromJson(item));
    return c;
  }
  if (type == "grantOffer") return GrantOfferCommand{parseRequiredModes(v)};
  if (type == "grantAccept") return GrantAcceptCommand{parseRequiredModes(v)};
  if (type == "grantRevoke") {
    auto modes = v.find("modes");
    if (modes == v.end()) return GrantRevokeCommand{std::nullopt};
    return GrantRevokeCommand{parseModes(*modes)};
  }
  if (type == "control") return parseControl(v);
  if (type == "stopAll") return StopAllCommand{};
  commandFormatError("unknown type");
}

}  // namespace qv::toys
