#pragma once
// What the updater plug-in reports about itself, as the application reads
// it from the "state" map of "quorvanta/updater".
#include <optional>
#include <string>
#include <string_view>

namespace qv::engine {
class EncodableValue;
}

namespace qv::updater {

enum class UpdatePhase {
  idle,
  checking,
  found,
  downloading,
  extracting,
  installing,
  uptodate,
  error
};

const char* phaseName(UpdatePhase phase);
// None for a text that names no phase.
std::optional<UpdatePhase> phaseNamed(std::string_view name);

struct UpdaterState {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<std::string> version;
  std::optional<std::string> build;
  // 0 to 1 while downloading; only finite numbers count.
  std::optional<double> progress;
  std::optional<std::string> message;
  bool userInitiated = false;

  // Anything that is not a map is the initial state; an unknown phase is
  // idle; members of the wrong type are absent.
  static UpdaterState fromMap(const engine::EncodableValue& value);
  // "", the version, or the version + " (build " + build + ")".
  std::string versionLabel() const;

  friend bool operator==(const UpdaterState&, const UpdaterState&) = default;
};

}  // namespace qv::updater
