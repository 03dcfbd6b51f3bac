/*
 * Maps remote-control JSON to compact tactile frames and back. Outgoing messages go through
 * encode, which checks them and turns peer device ids into indexes; incoming ones go through
 * decode, which turns indexes into own device ids. The state lives in the directory passed in:
 * noteOwnStatus fills the own ids, decode records the mode last used on a device feature, and
 * staleToWires reads both to build zeroing messages. A control channel can therefore be zeroed by
 * itself only after its mode was recorded.
 */
#include "room_media/lean/lean_tactile_mapper.h"

#include <algorithm>
#include <cmath>

namespace qv::room_media {

using nlohmann::json;

namespace {

// A name's position must equal the numeric value of its enumerator, because the conversions below
// cast between index and enum. Reordering either side changes what the names mean.
constexpr const char* kModeNames[] = {"voice", "onScreen", "pattern", "videoTracking", "audio"};
constexpr const char* kKindNames[] = {"scalar", "rotate", "linear"};

// The pointer refers into the given JSON value and lives no longer than it. A non-object gives
// null just like a missing key, so callers need one check.
const json* tactileMember(const json& m, const char* key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? nullptr : &*it;
}

json toyStopMessage() {
  return json{{"type", "TOY_STOP"}, {"v", 1}};
}

json toyCtrlMessage(json commands) {
  return json{{"type", "TOY_CTRL"}, {"v", 1}, {"cmds", std::move(commands)}};
}

double clampUnit(double v) {
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

const char* ctrlModeName(lean::CtrlMode mode) noexcept {
  const auto i = static_cast<std::size_t>(mode);
  return i < std::size(kModeNames) ? kModeNames[i] : "voice";
}

const char* ctrlKindName(lean::CtrlKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kKindNames) ? kKindNames[i] : "scalar";
}

std::optional<lean::CtrlMode> ctrlModeFromName(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kModeNames); ++i)
    if (name == kModeNames[i]) return static_cast<lean::CtrlMode>(i);
  return std::nullopt;
}

std::optional<lean::CtrlKind> ctrlKindFromName(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (name == kKindNames[i]) return static_cast<lean::CtrlKind>(i);
  return std::nullopt;
}

// Replaces the whole list, so a message without a devices array leaves it empty, and decode then
// finds no device to map to.
void LeanDeviceDirectory::noteOwnStatus(const json& message) {
  ownIds.clear();
  const json* devices = tactileMember(message, "devices");
  if (!devices || !devices->is_array()) return;
  for (const json& entry : *devices) {
    if (ownIds.size() >= kMaxOwnDevices) break;
    const json* id = tactileMember(entry, "id");
    // An entry without a string id still takes a place, as an empty string, so later devices keep
    // their index. With ids "a", 7, "c" the list is "a", "", "c", and ownId(2) still gives "c".
    ownIds.push_back(id && id->is_string() ? id->get<std::string>() : std::string());
  }
}

std::optional<std::string> LeanDeviceDirectory::ownId(std::size_t index) const {
  if (index >= ownIds.size() || ownIds[index].empty()) return std::nullopt;
  return ownIds[index];
}

// Mapping is all or nothing: one bad command makes the entire TOY_CTRL message TactileNotMapped,
// so the caller does not get a partial set of frames. A stop is a result of its own and carries no
// frame.
TactileEncoding LeanTactileMapper::encode(const json& message, const LeanDeviceDirectory& dir) {
  const json* type = tactileMember(message, "type");
  if (!type || !type->is_string()) return TactileNotMapped{};
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "TOY_STOP") return TactileStopRequest{};
  if (t == "TOY_BALL") {
    const json* active = tactileMember(message, "active");
    const json* pos = tactileMember(message, "pos");
    const json* amp = tactileMember(message, "amp");
    const json* speed = tactileMember(message, "speed");
    if (!active || !active->is_boolean() || !pos || !pos->is_number() || !amp ||
        !amp->is_number() || !speed || !speed->is_number())
      return TactileNotMapped{};
    lean::TactileBall ball;
    ball.active = active->get<bool>();
    ball.pos = pos->get<float>();
    ball.amp = amp->get<float>();
    ball.speed = speed->get<float>();
    if (const json* freq = tactileMember(message, "freq"); freq && freq->is_number())
      ball.freq = freq->get<float>();
    return TactileFrames{{ball}};
  }
  if (t != "TOY_CTRL") return TactileNotMapped{};
  const json* cmds = tactileMember(message, "cmds");
  if (!cmds || !cmds->is_array() || cmds->empty() || cmds->size() > kMaxCommands)
    return TactileNotMapped{};
  std::vector<lean::TactileCtrlBin> bins;
  for (const json& entry : *cmds) {
    if (!entry.is_object()) return TactileNotMapped{};
    const json* mode = tactileMember(entry, "mode");
    const json* kind = tactileMember(entry, "kind");
    const json* device = tactileMember(entry, "device");
    const json* feature = tactileMember(entry, "feature");
    const json* value = tactileMember(entry, "value");
    if (!mode || !mode->is_string() || !kind || !kind->is_string() || !device ||
        !device->is_string() || !feature || !feature->is_number_integer() || !value ||
        !value->is_number())
      return TactileNotMapped{};
    const auto m = ctrlModeFromName(mode->get_ref<const std::string&>());
    const auto k = ctrlKindFromName(kind->get_ref<const std::string&>());
    if (!m || !k) return TactileNotMapped{};
    // The position in peerIds becomes the device byte, so its order must match the list the
    // receiver indexes with. With duplicate ids the first one is used.
    const auto found =
        std::find(dir.peerIds.begin(), dir.peerIds.end(), device->get<std::string>());
    if (found == dir.peerIds.end()) return TactileNotMapped{};
    const auto index = static_cast<std::size_t>(found - dir.peerIds.begin());
    if (index > 255) return TactileNotMapped{};
    // The cap keeps a huge unsigned number representable as a signed one; 1000 is still above 255,
    // so the check below rejects it.
    const std::int64_t f = feature->is_number_unsigned()
                               ? static_cast<std::int64_t>(
                                     std::min<std::uint64_t>(feature->get<std::uint64_t>(), 1000))
                               : feature->get<std::int64_t>();
    if (f < 0 || f > 255) return TactileNotMapped{};
    lean::CtrlCommand command;
    command.device = static_cast<std::uint8_t>(index);
    command.feature = static_cast<std::uint8_t>(f);
    command.kind = *k;
    const double v = value->get<double>();
    // Scales 0..1 to the full 16-bit range: 0.5 gives 32767.5, which rounds to 32768, and 1.7 is
    // clamped and gives 65535. NaN would pass through the clamp, so it is replaced by 0 first.
    command.value =
        static_cast<std::uint16_t>(std::lround((std::isnan(v) ? 0.0 : clampUnit(v)) * 65535.0));
    const json* clockwise = tactileMember(entry, "clockwise");
    // Clockwise unless the message explicitly says false; a missing or non-boolean member means
    // true.
    command.clockwise = !(clockwise && clockwise->is_boolean() && !clockwise->get<bool>());
    // The duration is read for linear commands alone. 70000 becomes 65535 and -5 becomes 0; a
    // fractional number is not an integer type and leaves durationMs untouched.
    if (const json* d = tactileMember(entry, "durationMs");
        *k == lean::CtrlKind::linear && d && d->is_number_integer()) {
      const std::int64_t ms =
          d->is_number_unsigned()
              ? static_cast<std::int64_t>(std::min<std::uint64_t>(d->get<std::uint64_t>(), 65535))
              : d->get<std::int64_t>();
      command.durationMs = static_cast<std::uint16_t>(std::clamp<std::int64_t>(ms, 0, 65535));
    }
    // A bin has a single mode, so commands are grouped by it in order of first appearance. Modes
    // voice, audio, voice give two frames: voice with two commands, then audio with one.
    auto bin = std::find_if(bins.begin(), bins.end(),
                            [&](const lean::TactileCtrlBin& b) { return b.mode == *m; });
    if (bin == bins.end()) bin = bins.insert(bins.end(), lean::TactileCtrlBin{*m, {}});
    bin->commands.push_back(command);
  }
  TactileFrames frames;
  for (auto& bin : bins) frames.frames.emplace_back(std::move(bin));
  return frames;
}

std::optional<json> LeanTactileMapper::decode(const lean::LeanIncoming& incoming,
                                              LeanDeviceDirectory& dir) {
  if (const auto* bin = std::get_if<lean::IncomingCtrlBin>(&incoming)) {
    json commands = json::array();
    // Commands for an index without an own id are skipped while the rest still go through; when
    // none is left there is no message at all.
    for (const lean::CtrlCommand& c : bin->commands) {
      const auto id = dir.ownId(c.device);
      if (!id) continue;
      // Remembered for staleToWires, which looks the mode up by device and feature. The latest
      // mode replaces an earlier one.
      dir.modes[{c.device, c.feature}] = bin->mode;
      json command = {{"mode", ctrlModeName(bin->mode)},
                      {"device", *id},
                      {"feature", c.feature},
                      {"kind", ctrlKindName(c.kind)},
                      {"value", c.value / 65535.0}};
      if (c.kind == lean::CtrlKind::rotate) command["clockwise"] = c.clockwise;
      if (c.kind == lean::CtrlKind::linear) command["durationMs"] = c.durationMs.value_or(0);
      command["seq"] = bin->seq;
      commands.push_back(std::move(command));
    }
    if (commands.empty()) return std::nullopt;
    return toyCtrlMessage(std::move(commands));
  }
  if (const auto* levels = std::get_if<lean::IncomingLevels>(&incoming)) {
    json commands = json::array();
    for (std::size_t i = 0; i < levels->levels.size(); ++i) {
      // The levels belong to consecutive devices: channel 2 with three levels addresses devices 2,
      // 3 and 4.
      const std::size_t index = levels->channel + i;
      const auto id = dir.ownId(index);
      if (!id) continue;
      dir.modes[{static_cast<std::uint8_t>(index), 0}] = lean::CtrlMode::onScreen;
      commands.push_back({{"mode", "onScreen"},
                          {"device", *id},
                          {"feature", 0},
                          {"kind", "scalar"},
                          {"value", levels->levels[i] / 255.0},
                          {"seq", levels->seq}});
    }
    if (commands.empty()) return std::nullopt;
    return toyCtrlMessage(std::move(commands));
  }
  if (const auto* ball = std::get_if<lean::IncomingBall>(&incoming)) {
    // encode passes these floats on unclamped, so the 0..1 range is enforced on this side. An
    // absent freq becomes an explicit null.
    return json{{"type", "TOY_BALL"},
                {"v", 1},
                {"seq", ball->seq},
                {"active", ball->ball.active},
                {"pos", clampUnit(ball->ball.pos)},
                {"amp", clampUnit(ball->ball.amp)},
                {"speed", clampUnit(ball->ball.speed)},
                {"freq", ball->ball.freq ? json(*ball->ball.freq) : json(nullptr)}};
  }
  return std::nullopt;
}

// Builds precise zeroing messages when the stale channels can be named, and otherwise a single
// TOY_STOP. One unknown device or mode discards what was built so far, because leaving that
// channel out would leave it without a zero.
std::vector<json> LeanTactileMapper::staleToWires(const lean::LeanStaleSet& stale,
                                                  const LeanDeviceDirectory& dir,
                                                  std::int64_t seq) {
  const std::vector<json> fallback{toyStopMessage()};
  if (stale.all || stale.channels.empty()) return fallback;
  bool ball = false;
  json commands = json::array();
  for (const lean::LeanTactileChannel& channel : stale.channels) {
    if (std::holds_alternative<lean::LeanBallChannel>(channel)) {
      ball = true;
    } else if (const auto* levels = std::get_if<lean::LeanLevelsChannel>(&channel)) {
      const auto id = dir.ownId(levels->channel);
      if (!id) return fallback;
      commands.push_back({{"mode", "onScreen"},
                          {"device", *id},
                          {"feature", 0},
                          {"kind", "scalar"},
                          {"value", 0.0},
                          {"seq", seq}});
    } else if (const auto* ctrl = std::get_if<lean::LeanCtrlChannel>(&channel)) {
      const auto id = dir.ownId(ctrl->device);
      const auto mode = dir.modes.find({ctrl->device, ctrl->feature});
      if (!id || mode == dir.modes.end()) return fallback;
      commands.push_back({{"mode", ctrlModeName(mode->second)},
                          {"device", *id},
                          {"feature", ctrl->feature},
                          {"kind", "scalar"},
                          {"value", 0.0},
                          {"seq", seq}});
    }
  }
  std::vector<json> out;
  // A stale ball gives one inactive TOY_BALL, placed ahead of a single TOY_CTRL that holds the
  // zeroed channels; both use the caller's seq.
  if (ball)
    out.push_back({{"type", "TOY_BALL"},
                   {"v", 1},
                   {"seq", seq},
                   {"active", false},
                   {"pos", 0.0},
                   {"amp", 0.0},
                   {"speed", 0.0},
                   {"freq", nullptr}});
  if (!commands.empty()) out.push_back(toyCtrlMessage(std::move(commands)));
  return out;
}

}  // namespace qv::room_media
