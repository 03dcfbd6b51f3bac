/*
 * Converts toy commands, patterns, ball samples and device status to and from the JSON bodies sent
 * between participants, and lists the message kinds with a check for each. Outgoing bodies come
 * from the payload and toJson functions. Incoming ones pass small typed readers or are rebuilt
 * into the form RemoteCommand::fromJson reads, so that command rules stay in one place. Malformed
 * input raises ToyFormatError, except for ball samples, where parse returns an empty optional.
 */
#include "toys_ui/wire/control_wire.h"

#include <algorithm>
#include <cmath>

#include "toys/core/signal_source.h"
#include "toys/core/toy_json.h"
#include "toys/core/toy_values.h"

namespace qv::toys_ui {

namespace {

using toys::ToyFormatError;

// False for a body that is no object as well as for a missing key, so callers may index the key
// once this has returned true.
bool isList(const WireJson& body, const char* key) {
  if (!body.is_object()) return false;
  const auto it = body.find(key);
  return it != body.end() && it->is_array();
}

// A JSON integer (never a double, whatever its value) of at least 0.
std::optional<std::int64_t> nonNegativeInteger(const WireJson& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library stores unsigned and signed integers apart. An unsigned value above INT64_MAX,
  // such as 9223372036854775808, would turn negative in the cast and is refused first.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  const auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return n;
}

// Takes integers too, so 1 reads as 1.0; strings, booleans and null give an empty result.
std::optional<double> finiteNumber(const WireJson& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number()) return std::nullopt;
  const double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> boolean(const WireJson& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

constexpr std::string_view kWirePatternKinds[] = {"constant", "sine",   "pulse",
                                                  "ramp",     "random", "stroke"};

}  // namespace

bool isVersion1(const WireJson& body) {
  if (!body.is_object()) return false;
  const auto it = body.find("v");
  // The integer test comes first because 1.0 compares equal to 1 but is not accepted as a version.
  return it != body.end() && it->is_number_integer() && *it == 1;
}

ToyKindSpec statusKindSpec() {
  return {
      std::string(kToyStatus), 4, 1, kStatusMaxBytes, true, false, false, [](const WireJson& b) {
        return isList(b, "devices");
      }};
}

// Most checks here are shallow and look at the version or the presence of a list; the parse
// functions judge the content. The ball is the exception, as its check runs the full
// BallSample::parse.
std::vector<ToyKindSpec> controlSignalingKinds() {
  const auto v1 = [](const WireJson& b) { return isVersion1(b); };
  return {
      {std::string(kToyGrant), 20, 1, 512, false, false, false,
       [](const WireJson& b) {
         // Any string passes as op at this point; parseGrant narrows it to the three known ones.
         if (!isVersion1(b)) return false;
         const auto op = b.find("op");
         return op != b.end() && op->is_string();
       }},
      {std::string(kToyCtrl), 45, 1, 8192, true, false, false,
       [](const WireJson& b) { return isList(b, "cmds"); }},
      {std::string(kToyPattern), 10, 1, 512, true, false, false, v1},
      {std::string(kToyHello), 10, 1, 128, false, false, false, v1},
      {std::string(kToyBall), 70, 1, 256, true, true, false,
       [](const WireJson& b) { return BallSample::parse(b).has_value(); }},
      {std::string(kToyStop), 10, 1, 128, false, false, true, v1},
  };
}

// Absent modes leave the key out, while an empty list is written as an empty array, so the
// receiver can tell the two apart. Repeated modes are dropped and the first order is kept: A, B, A
// becomes A, B.
WireJson grantPayload(std::string_view op,
                      const std::optional<std::vector<toys::ControlMode>>& modes, bool callWide) {
  WireJson body = WireJson::object();
  body["v"] = 1;
  body["op"] = std::string(op);
  if (callWide) body["scope"] = "call";
  if (modes) {
    auto list = WireJson::array();
    std::vector<toys::ControlMode> seen;
    for (const auto m : *modes) {
      if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
      seen.push_back(m);
      list.push_back(std::string(toys::nameOf(m)));
    }
    body["modes"] = std::move(list);
  }
  return body;
}

WireJson controlPayload(const std::vector<toys::ControlCommand>& commands) {
  WireJson body = WireJson::object();
  body["v"] = 1;
  auto list = WireJson::array();
  for (const auto& c : commands) {
    WireJson j = toys::RemoteCommand(c).toJson();
    // The version stands once on the body and the list holds control commands only, so both fields
    // would be repeated in vain. parseControl puts them back.
    j.erase("v");
    j.erase("type");
    list.push_back(std::move(j));
  }
  body["cmds"] = std::move(list);
  return body;
}

std::vector<toys::ControlCommand> parseControl(const WireJson& body) {
  // The order matters: indexing a const JSON object requires that the key exists, which isList has
  // shown by the time the size is read. A list of exactly kMaxCommandsPerBody entries still
  // passes.
  if (!isVersion1(body) || !isList(body, "cmds") || body["cmds"].size() > kMaxCommandsPerBody) {
    throw ToyFormatError("bad frame");
  }
  std::vector<toys::ControlCommand> out;
  for (const auto& entry : body["cmds"]) {
    if (!entry.is_object()) throw ToyFormatError("bad command");
    nlohmann::json j = nlohmann::json::object();
    j["v"] = 1;
    j["type"] = "control";
    // The entry's keys are written after the defaults, so an entry with its own "type" replaces
    // "control". The check of the parsed command's type below is what then rejects any other
    // command.
    for (const auto& [key, value] : entry.items()) j[key] = nlohmann::json(value);
    const toys::RemoteCommand command = toys::RemoteCommand::fromJson(j);
    const auto* control = command.as<toys::ControlCommand>();
    if (control == nullptr) throw ToyFormatError("bad command");
    // A bad entry throws out of the loop, so the caller gets either the whole list or nothing.
    out.push_back(*control);
  }
  return out;
}

toys::RemoteCommand parseGrant(const WireJson& body) {
  if (!body.is_object()) throw ToyFormatError("bad op");
  const auto op = body.find("op");
  const std::string text = op != body.end() && op->is_string() ? op->get<std::string>() : "";
  // The short wire words map to the command names fromJson knows, so "offer" becomes "grantOffer".
  // The comparison is exact, and "Offer" is refused.
  const char* type = text == "offer"    ? "grantOffer"
                     : text == "accept" ? "grantAccept"
                     : text == "revoke" ? "grantRevoke"
                                        : nullptr;
  if (type == nullptr) throw ToyFormatError("bad op");
  nlohmann::json j = nlohmann::json::object();
  j["v"] = 1;
  j["type"] = type;
  const auto modes = body.find("modes");
  // Null reads as absent.
  if (modes != body.end() && !modes->is_null()) j["modes"] = nlohmann::json(*modes);
  return toys::RemoteCommand::fromJson(j);
}

WireJson PatternParams::toJson() const {
  WireJson body = WireJson::object();
  body["v"] = 1;
  body["on"] = on;
  body["kind"] = kind;
  body["speed"] = speed;
  body["level"] = level;
  body["seq"] = seq;
  return body;
}

// Wrong types, missing fields and unknown kinds are refused, but a finite speed or level out of
// range is pulled to the nearest end: 1.7 becomes 1 and -0.2 becomes 0.
PatternParams PatternParams::parse(const WireJson& body) {
  if (!isVersion1(body)) throw ToyFormatError("bad pattern");
  const auto on = boolean(body, "on");
  const auto kindIt = body.find("kind");
  const auto speed = finiteNumber(body, "speed");
  const auto level = finiteNumber(body, "level");
  const auto seq = nonNegativeInteger(body, "seq");
  if (!on || kindIt == body.end() || !kindIt->is_string() || !speed || !level || !seq) {
    throw ToyFormatError("bad pattern");
  }
  const std::string kind = kindIt->get<std::string>();
  if (std::find(std::begin(kWirePatternKinds), std::end(kWirePatternKinds), kind) ==
      std::end(kWirePatternKinds)) {
    throw ToyFormatError("bad pattern");
  }
  return {*on, kind, std::clamp(*speed, 0.0, 1.0), std::clamp(*level, 0.0, 1.0), *seq};
}

double roundBallValue(double x) noexcept {
  // std::round rounds halves away from zero; the scaled value is nudged by
  // its own rounding error so that 0.12345 (stored a hair below) still
  // counts as a half.
  const double scaled = x * 10000.0;
  if (!std::isfinite(scaled)) return x;  // too large to have decimals worth keeping
  // For 0.12345 the scaled value is about 1234.5 and the nudge about 0.0000012, so it rounds to
  // 1235 and gives 0.1235. copysign moves negative values away from zero in the same way.
  const double nudged = scaled + std::copysign(1e-9 * std::max(1.0, std::fabs(scaled)), scaled);
  return std::round(nudged) / 10000.0;
}

WireJson BallSample::toJson() const {
  WireJson body = WireJson::object();
  body["v"] = 1;
  body["seq"] = seq;
  body["active"] = active;
  body["pos"] = roundBallValue(pos);
  body["amp"] = roundBallValue(amp);
  body["speed"] = roundBallValue(speed);
  if (freq) {
    body["freq"] = roundBallValue(*freq);
  } else {
    // Written as null so that the key is present in either case; parse treats null and a missing
    // key alike.
    body["freq"] = nullptr;
  }
  return body;
}

std::optional<BallSample> BallSample::parse(const WireJson& body) {
  if (!isVersion1(body)) return std::nullopt;
  const auto seq = nonNegativeInteger(body, "seq");
  const auto active = boolean(body, "active");
  const auto pos = finiteNumber(body, "pos");
  const auto amp = finiteNumber(body, "amp");
  const auto speed = finiteNumber(body, "speed");
  if (!seq || !active || !pos || !amp || !speed) return std::nullopt;
  for (const double x : {*pos, *amp, *speed}) {
    // Unlike a pattern's speed and level, values out of range are refused, not clamped. NaN cannot
    // slip past these comparisons, because finiteNumber has already turned it away.
    if (x < 0 || x > 1) return std::nullopt;
  }
  BallSample s{*seq, *active, *pos, *amp, *speed, std::nullopt};
  const auto f = body.find("freq");
  if (f != body.end() && !f->is_null()) {
    const auto freq = finiteNumber(body, "freq");
    // A frequency has only a lower bound. One that is present but unusable refuses the whole
    // sample instead of being dropped.
    if (!freq || *freq < 0) return std::nullopt;
    s.freq = *freq;
  }
  return s;
}

double BallSample::valueFor(toys::ToyFeatureKind kind) const noexcept {
  // The arguments are not in the order of the fields: amp goes before pos. The frequency plays no
  // part in the value.
  return toys::videoBallValue(kind, active, amp, pos, speed);
}

std::size_t wireBytes(const WireJson& body) {
  // Measures the compact form without indentation. Invalid UTF-8 is replaced rather than raising
  // an exception, so a broken device name cannot make the measuring fail.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
}

WireJson statusPayload(const std::vector<toys::ToyStatusEntry>& list) {
  WireJson body = WireJson::object();
  body["v"] = 1;
  auto devices = WireJson::array();
  for (const auto& e : list) devices.push_back(e.toJson());
  body["devices"] = std::move(devices);
  return body;
}

std::vector<toys::ToyStatusEntry> fitStatusForWire(const std::vector<toys::ToyStatusEntry>& list) {
  std::vector<toys::ToyStatusEntry> kept;
  for (const auto& e : list) {
    // Counts the entries kept, so those skipped for their id do not use up a place.
    if (kept.size() >= kMaxStatusEntries) break;
    const std::size_t units = toys::utf16Length(e.id);
    if (units < 1 || units > kMaxStatusIdUnits) continue;
    // The lists are cut on a copy, which leaves the caller's entries whole; resize keeps the first
    // ones.
    toys::ToyStatusEntry copy = e;
    if (copy.kinds.size() > kMaxStatusKinds) copy.kinds.resize(kMaxStatusKinds);
    if (copy.sensors.size() > kMaxStatusSensors) copy.sensors.resize(kMaxStatusSensors);
    kept.push_back(std::move(copy));
  }
  // This may still leave the body too large, so entries are then dropped from the end until the
  // complete payload fits. Devices early in the list therefore have priority, and the result can
  // be empty.
  std::vector<toys::ToyStatusEntry> fitted = toys::fitToyStatus(kept);
  while (!fitted.empty() && wireBytes(statusPayload(fitted)) > kStatusMaxBytes) fitted.pop_back();
  return fitted;
}

std::vector<toys::ToyStatusEntry> parseStatus(const WireJson& body) {
  if (!isList(body, "devices")) throw ToyFormatError("bad devices");
  nlohmann::json j = nlohmann::json::object();
  j["v"] = 1;
  // The wire body carries no type, so it is added here for fromJson to choose the status command.
  j["type"] = "toyStatus";
  j["devices"] = nlohmann::json(body["devices"]);
  const toys::RemoteCommand command = toys::RemoteCommand::fromJson(j);
  return command.as<toys::ToyStatusCommand>()->devices;
}

}  // namespace qv::toys_ui
