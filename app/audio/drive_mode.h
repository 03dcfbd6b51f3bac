#pragma once
// Drive mode: between words the background drops to a low floor after a
// hold time and rumble is cut, for the user's own microphone ("my mic") and
// per peer ("listening"). Peers announce their microphone with DRIVE_MODE.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audio/change_notifier.h"
#include "audio/native_library.h"

namespace qv::audio {

// What drive mode asks of the call audio port that is attached.
class DriveModePort {
 public:
  virtual ~DriveModePort() = default;
  virtual void setDriveSender(bool on) = 0;
  virtual void setDriveParams(double floorDb, double holdMs, double hpfHz) = 0;
  // Applied to the peer's receive slot when it holds one.
  virtual void setDriveListener(const std::string& peerId, bool on) = 0;
};

class DriveModeSettings : public ChangeNotifier {
 public:
  static constexpr double kDefaultFloorDb = -30, kMinFloorDb = -45, kMaxFloorDb = -12;
  static constexpr double kDefaultHoldMs = 250, kMinHoldMs = 100, kMaxHoldMs = 1500;
  static constexpr double kDefaultHpfHz = 120, kMinHpfHz = 80, kMaxHpfHz = 200;
  static constexpr std::string_view kStoreKey = "quorvanta.drivemode.v1";

  DriveModeSettings() = default;
  static DriveModeSettings& instance();

  // A call starts: drive mode off, both peer sets empty, the port told.
  void attach(DriveModePort& port);
  // Only the attached port: clears the call's state and the signal hook.
  void detach(DriveModePort& port);

  bool mic() const { return mic_; }
  void setMic(bool on);
  bool listening(const std::string& peerId) const { return listening_.contains(peerId); }
  void setListening(const std::string& peerId, bool on);
  bool remoteMic(const std::string& peerId) const { return remoteMic_.contains(peerId); }
  void setRemoteMic(const std::string& peerId, bool on);
  void forgetPeer(const std::string& peerId);
  bool anyActive() const { return mic_ || !listening_.empty(); }

  double floorDb() const { return floorDb_; }
  double holdMs() const { return holdMs_; }
  double hpfHz() const { return hpfHz_; }
  // Omitted values stay; each is clamped to its range; saved afterwards.
  void setAdvanced(std::optional<double> floorDb, std::optional<double> holdMs,
                   std::optional<double> hpfHz);
  void resetAdvanced() { setAdvanced(kDefaultFloorDb, kDefaultHoldMs, kDefaultHpfHz); }

  // Restores the stored {"floorDb", "holdMs", "hpfHz"}; a bad document
  // changes nothing. Notifies unless there was no text.
  void load(const std::optional<std::string>& text);
  std::string toJson() const;

  // {"type":"DRIVE_MODE","on":<on>}
  static std::string signalJson(bool on);
  // The signal's flag, or none when the text is no DRIVE_MODE signal.
  static std::optional<bool> parseSignal(std::string_view text);

  void setSaveHook(std::function<void(std::string json)> hook) { save_ = std::move(hook); }
  void setSignalHook(std::function<void(bool on)> hook) { signal_ = std::move(hook); }

 private:
  bool mic_ = false;
  std::set<std::string> listening_;
  std::set<std::string> remoteMic_;
  double floorDb_ = kDefaultFloorDb;
  double holdMs_ = kDefaultHoldMs;
  double hpfHz_ = kDefaultHpfHz;
  DriveModePort* port_ = nullptr;
  std::function<void(std::string)> save_;
  std::function<void(bool)> signal_;
};

// The three drive-mode exports, bound at their first use (one per call
// audio port). A missing library or export answers false.
class DriveModeNative {
 public:
  explicit DriveModeNative(AudioLibraryOpener open = openQuorvantaAudioLibrary)
      : open_(std::move(open)) {}

  bool setSender(bool on);
  bool setListener(std::uint32_t slot, bool on);
  bool setParams(double floorDb, double holdMs, double hpfHz);

 private:
  void* bind(int which);

  AudioLibraryOpener open_;
  std::shared_ptr<NativeLibrary> library_;
  bool opened_ = false;
  void* slots_[3] = {nullptr, nullptr, nullptr};
  bool resolved_[3] = {false, false, false};
};

}  // namespace qv::audio
