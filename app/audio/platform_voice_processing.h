#pragma once
// The user's choices for the capture path outside the voice core: echo
// cancellation, noise suppression and the Bluetooth headset microphone. The
// channel client sends them to the plug-in; the echo-canceller route policy
// follows the echo-cancellation choice.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/change_notifier.h"

namespace qv::audio {

class PlatformVoiceProcessing : public ChangeNotifier {
 public:
  static constexpr std::string_view kStoreKey = "quorvanta.platformvoice.v1";

  PlatformVoiceProcessing() = default;
  static PlatformVoiceProcessing& instance();

  bool echoCancellation() const { return echoCancellation_; }
  bool noiseSuppression() const { return noiseSuppression_; }
  bool bluetoothHeadsetMic() const { return bluetoothHeadsetMic_; }
  // Store, notify, then save.
  void setEchoCancellation(bool on);
  void setNoiseSuppression(bool on);
  void setBluetoothHeadsetMic(bool on);

  // {"echoAuto": bool, "noise": bool, "btMic": bool}
  std::string toJson() const;
  // Restores a stored document; anything that is not JSON changes nothing.
  void load(const std::optional<std::string>& text);

  void setSaveHook(std::function<void(std::string json)> hook) { save_ = std::move(hook); }

 private:
  void changed();

  bool echoCancellation_ = true;
  bool noiseSuppression_ = false;
  bool bluetoothHeadsetMic_ = false;
  std::function<void(std::string)> save_;
};

}  // namespace qv::audio
