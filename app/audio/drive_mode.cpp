/*
 * Keeps the drive mode switches of the current call together with tuning values that outlast it,
 * and passes both on to whichever port is attached. Setters change the stored state first, then
 * tell the port if there is one, and notify listeners last, so a callback already reads the new
 * value. Attaching and detaching reset the call's state but leave the three tuning numbers alone.
 * The native binding at the end resolves its library functions on demand and reports plain success
 * or failure.
 */
#include "audio/drive_mode.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/bounded_json.h"

namespace qv::audio {

DriveModeSettings& DriveModeSettings::instance() {
  static DriveModeSettings settings;
  return settings;
}

// The sender is switched off explicitly and the tuning values are pushed here because they may
// have been loaded or changed while no port was attached to receive them.
void DriveModeSettings::attach(DriveModePort& port) {
  port_ = &port;
  mic_ = false;
  listening_.clear();
  remoteMic_.clear();
  port.setDriveSender(false);
  port.setDriveParams(floorDb_, holdMs_, hpfHz_);
  notify();
}

// A detach from a port that has already been replaced is ignored, so a late teardown of one call
// cannot wipe the state of the next. The save hook stays, since tuning values are not tied to a
// call.
void DriveModeSettings::detach(DriveModePort& port) {
  if (port_ != &port) return;
  port_ = nullptr;
  signal_ = nullptr;
  mic_ = false;
  listening_.clear();
  remoteMic_.clear();
  notify();
}

void DriveModeSettings::setMic(bool on) {
  // Returning early on an unchanged value keeps the port, the signal hook and the listeners from
  // hearing the same state twice.
  if (mic_ == on) return;
  mic_ = on;
  if (port_) port_->setDriveSender(on);
  if (signal_) signal_(on);
  notify();
}

void DriveModeSettings::setListening(const std::string& peerId, bool on) {
  if (listening(peerId) == on) return;
  if (on) {
    listening_.insert(peerId);
  } else {
    listening_.erase(peerId);
  }
  if (port_) port_->setDriveListener(peerId, on);
  notify();
}

void DriveModeSettings::setRemoteMic(const std::string& peerId, bool on) {
  // The set operations themselves report whether membership changed, so a repeated announcement
  // from a peer causes no notification.
  const bool changed = on ? remoteMic_.insert(peerId).second : remoteMic_.erase(peerId) > 0;
  if (changed) notify();
}

void DriveModeSettings::forgetPeer(const std::string& peerId) {
  // Both erasures run before the test; written inside the || expression, the second would be
  // skipped whenever the first succeeded. Listeners hear at most one notification.
  const bool a = listening_.erase(peerId) > 0;
  const bool b = remoteMic_.erase(peerId) > 0;
  if (a || b) notify();
}

void DriveModeSettings::setAdvanced(std::optional<double> floorDb, std::optional<double> holdMs,
                                    std::optional<double> hpfHz) {
  floorDb_ = std::clamp(floorDb.value_or(floorDb_), kMinFloorDb, kMaxFloorDb);
  holdMs_ = std::clamp(holdMs.value_or(holdMs_), kMinHoldMs, kMaxHoldMs);
  hpfHz_ = std::clamp(hpfHz.value_or(hpfHz_), kMinHpfHz, kMaxHpfHz);
  if (port_) port_->setDriveParams(floorDb_, holdMs_, hpfHz_);
  notify();
  if (save_) {
    try {
      save_(toJson());
    } catch (...) {
      // A failed save keeps the settings of this run.
    }
  }
}

std::string DriveModeSettings::toJson() const {
  nlohmann::ordered_json doc;
  doc["floorDb"] = floorDb_;
  doc["holdMs"] = holdMs_;
  doc["hpfHz"] = hpfHz_;
  return doc.dump();
}

void DriveModeSettings::load(const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  const auto doc = app::parseJsonBounded(*text);
  if (doc && doc->is_object()) {
    // All three or none: a value of the wrong type leaves the current ones.
    auto number = [&](const char* key, double fallback, double lo,
                      double hi) -> std::optional<double> {
      const auto it = doc->find(key);
      // A missing key takes the default, not the current value. For example, {"floorDb":-60} gives
      // a floor of -45 after clamping, a hold of 250 and a filter value of 120.
      if (it == doc->end()) return fallback;
      if (!it->is_number()) return std::nullopt;
      return std::clamp(it->get<double>(), lo, hi);
    };
    const auto floor = number("floorDb", kDefaultFloorDb, kMinFloorDb, kMaxFloorDb);
    const auto hold = number("holdMs", kDefaultHoldMs, kMinHoldMs, kMaxHoldMs);
    const auto hpf = number("hpfHz", kDefaultHpfHz, kMinHpfHz, kMaxHpfHz);
    if (floor && hold && hpf) {
      floorDb_ = *floor;
      holdMs_ = *hold;
      hpfHz_ = *hpf;
    }
  }
  notify();
}

std::string DriveModeSettings::signalJson(bool on) {
  return on ? R"({"type":"DRIVE_MODE","on":true})" : R"({"type":"DRIVE_MODE","on":false})";
}

std::optional<bool> DriveModeSettings::parseSignal(std::string_view text) {
  // A cheap substring test spares unrelated messages the JSON parse; the exact check of the type
  // field follows below.
  if (text.find("DRIVE_MODE") == std::string_view::npos) return std::nullopt;
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto type = doc->find("type");
  const auto on = doc->find("on");
  if (type == doc->end() || *type != "DRIVE_MODE" || on == doc->end() || !on->is_boolean()) {
    return std::nullopt;
  }
  return on->get<bool>();
}

// Both the library opening and each symbol lookup are marked as done before they are attempted, so
// a failure is remembered and not retried. If opening fails, all three operations keep answering
// false for the life of this object.
void* DriveModeNative::bind(int which) {
  static constexpr const char* kNames[3] = {"quorvanta_audio_set_drive_sender",
                                            "quorvanta_audio_set_drive_listener",
                                            "quorvanta_audio_set_drive_params"};
  if (resolved_[which]) return slots_[which];
  resolved_[which] = true;
  if (!opened_) {
    opened_ = true;
    try {
      library_ = open_();
    } catch (...) {
      library_.reset();
    }
  }
  if (library_) slots_[which] = library_->symbol(kNames[which]);
  return slots_[which];
}

// Success is a native result of exactly 1 here, unlike the version 2 core, whose exports answer 0.
bool DriveModeNative::setSender(bool on) {
  auto* fn = reinterpret_cast<std::int32_t (*)(std::int32_t)>(bind(0));
  return fn != nullptr && fn(on ? 1 : 0) == 1;
}

bool DriveModeNative::setListener(std::uint32_t slot, bool on) {
  auto* fn = reinterpret_cast<std::int32_t (*)(std::uint32_t, std::int32_t)>(bind(1));
  return fn != nullptr && fn(slot, on ? 1 : 0) == 1;
}

bool DriveModeNative::setParams(double floorDb, double holdMs, double hpfHz) {
  auto* fn = reinterpret_cast<std::int32_t (*)(float, float, float)>(bind(2));
  return fn != nullptr && fn(static_cast<float>(floorDb), static_cast<float>(holdMs),
                             static_cast<float>(hpfHz)) == 1;
}

}  // namespace qv::audio
