/*
 * Turns the plug-in's loosely typed "state" map into an UpdaterState and translates phases to and
 * from their names on the channel. Each member is looked up and type-checked by itself, so a
 * missing or mistyped one is dropped while the rest are still read. Both directions of the phase
 * names use one table.
 */
#include "updater/updater_state.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/encodable_value.h"

namespace qv::updater {

namespace {

// A phase added to the enum needs an entry and a larger count here; without one, phaseName() would
// call it "idle" and phaseNamed() would not find its name.
constexpr std::array<std::pair<UpdatePhase, const char*>, 8> kPhaseNames{{
    {UpdatePhase::idle, "idle"},
    {UpdatePhase::checking, "checking"},
    {UpdatePhase::found, "found"},
    {UpdatePhase::downloading, "downloading"},
    {UpdatePhase::extracting, "extracting"},
    {UpdatePhase::installing, "installing"},
    {UpdatePhase::uptodate, "uptodate"},
    {UpdatePhase::error, "error"},
}};

std::optional<std::string> stateText(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* value = engine::findKey(map, key);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<double> stateNumber(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* value = engine::findKey(map, key);
  if (value == nullptr) return std::nullopt;
  double number = 0;
  // A whole number may arrive as an integer of either width, so an int32 1 is read as 1.0.
  if (const auto* d = value->get<double>()) {
    number = *d;
  } else if (const auto* i = value->get<std::int32_t>()) {
    number = *i;
  } else if (const auto* l = value->get<std::int64_t>()) {
    number = static_cast<double>(*l);
  } else {
    return std::nullopt;
  }
  // NaN or infinity would print as a percentage of nothing.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

const char* phaseName(UpdatePhase phase) {
  for (const auto& [p, name] : kPhaseNames)
    if (p == phase) return name;
  return "idle";
}

std::optional<UpdatePhase> phaseNamed(std::string_view name) {
  for (const auto& [p, text] : kPhaseNames)
    if (name == text) return p;
  return std::nullopt;
}

UpdaterState UpdaterState::fromMap(const engine::EncodableValue& value) {
  UpdaterState state;
  const auto* map = value.get<engine::EncodableMap>();
  if (map == nullptr) return state;
  // A phase such as "paused" becomes idle, yet the version and the other members are still taken.
  if (auto phase = stateText(*map, "phase"))
    state.phase = phaseNamed(*phase).value_or(UpdatePhase::idle);
  state.version = stateText(*map, "version");
  state.build = stateText(*map, "build");
  state.message = stateText(*map, "message");
  state.progress = stateNumber(*map, "progress");
  const engine::EncodableValue* user = engine::findKey(*map, "userInitiated");
  // Only a boolean true counts; the number 1 or the text "true" gives false.
  state.userInitiated = user != nullptr && user->get<bool>() != nullptr && *user->get<bool>();
  return state;
}

std::string UpdaterState::versionLabel() const {
  // A build without a version gives "". Version "2.1" with build "40" gives "2.1 (build 40)".
  if (!version) return {};
  if (!build) return *version;
  return *version + " (build " + *build + ")";
}

}  // namespace qv::updater
