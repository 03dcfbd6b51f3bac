#pragma once
// Per input device: whether each of its first two inputs is processed and
// whether they are captured as a stereo pair. The plug-in reports the
// current device; its choice is pushed to the plug-in.
#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audio/change_notifier.h"
#include "base/lifetime_guard.h"
#include "engine/encodable_value.h"

namespace qv::audio {

class InputChannelSettings : public ChangeNotifier {
 public:
  static constexpr std::string_view kStoreKey = "quorvanta.inputchannels.v1";

  struct Entry {
    bool p1 = true;  // input 1 processed
    bool p2 = true;  // input 2 processed
    bool stereo = false;
    bool operator==(const Entry&) const = default;
  };

  // The plug-in's input-channel status map, or none.
  using StatusHook = std::function<QCoro::Task<std::optional<engine::EncodableMap>>()>;
  using PushHook = std::function<QCoro::Task<void>(int mask, bool stereo)>;

  InputChannelSettings() = default;
  static InputChannelSettings& instance();

  bool input1Processed() const { return current().p1; }
  bool input2Processed() const { return current().p2; }
  bool stereoMic() const { return current().stereo; }
  // False on a one-channel input.
  bool stereoSelected() const { return inputChannels_ >= 2 && stereoMic(); }
  // Bit 0 input 1 processed, bit 1 input 2; 3 on a one-channel input.
  int mask() const;
  const std::string& inputName() const { return inputName_; }
  int inputChannels() const { return inputChannels_; }
  bool stereoActive() const { return stereoActive_; }
  bool guarded() const { return guarded_; }
  const std::map<std::string, Entry>& entries() const { return entries_; }

  // Change the current device's entry; nothing without a current device.
  void setInput1Processed(bool on);
  void setInput2Processed(bool on);
  void setStereoMic(bool on);

  // Re-reads the input status; pushes when the device changed, notifies
  // when anything changed. Hook failures change nothing.
  QCoro::Task<void> refresh();

  void load(const std::optional<std::string>& text);
  std::string toJson() const;

  void setStatusHook(StatusHook hook) { status_ = std::move(hook); }
  void setPushHook(PushHook hook) { push_ = std::move(hook); }
  void setSaveHook(std::function<void(std::string json)> hook) { save_ = std::move(hook); }

 private:
  Entry current() const;
  void change(const std::function<void(Entry&)>& edit);
  void push();

  std::map<std::string, Entry> entries_;
  std::string inputName_;
  int inputChannels_ = 1;
  bool stereoActive_ = false;
  bool guarded_ = false;
  StatusHook status_;
  PushHook push_;
  std::function<void(std::string)> save_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::audio
