/*
 * Holds three on/off choices; a setter tells the listeners first and then hands the whole document
 * to the save hook, if one is set. Restoring notifies too but bypasses the hook, so loading writes
 * nothing back.
 */
#include "audio/platform_voice_processing.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"

namespace qv::audio {

PlatformVoiceProcessing& PlatformVoiceProcessing::instance() {
  static PlatformVoiceProcessing settings;
  return settings;
}

void PlatformVoiceProcessing::setEchoCancellation(bool on) {
  echoCancellation_ = on;
  changed();
}

void PlatformVoiceProcessing::setNoiseSuppression(bool on) {
  noiseSuppression_ = on;
  changed();
}

void PlatformVoiceProcessing::setBluetoothHeadsetMic(bool on) {
  bluetoothHeadsetMic_ = on;
  changed();
}

void PlatformVoiceProcessing::changed() {
  notify();
  if (!save_) return;
  try {
    save_(toJson());
  } catch (...) {
    // A failed save keeps the settings of this run.
  }
}

std::string PlatformVoiceProcessing::toJson() const {
  nlohmann::ordered_json doc;
  doc["echoAuto"] = echoCancellation_;
  doc["noise"] = noiseSuppression_;
  doc["btMic"] = bluetoothHeadsetMic_;
  return doc.dump();
}

void PlatformVoiceProcessing::load(const std::optional<std::string>& text) {
  if (!text) return;
  const auto doc = app::parseJsonBounded(*text);
  if (!doc) return;
  if (!doc->is_object()) return;
  // Compares JSON values, so the stored value must be a real boolean: 1 or "true" counts as off,
  // like a missing key.
  auto isTrue = [&](const char* key) {
    const auto it = doc->find(key);
    return it != doc->end() && *it == true;
  };
  // With {"echoAuto": 0} echo cancellation stays on, because the number 0 is not equal to false
  // here.
  const auto echo = doc->find("echoAuto");
  // Only a stored false turns echo cancellation off.
  echoCancellation_ = !(echo != doc->end() && *echo == false);
  noiseSuppression_ = isTrue("noise");
  bluetoothHeadsetMic_ = isTrue("btMic");
  notify();
}

}  // namespace qv::audio
