// The three voice sections of the settings dialog (microphone processing,
// drive mode, call tuning) and the drive-mode controls the participants
// list reuses. They hold no settings: every value lives in the shared
// process-wide objects, and every control calls one of their setters.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/subscription.h"

class QLabel;
class QVBoxLayout;

namespace qv::audio {
class DriveModeSettings;
class InputChannelSettings;
class PlatformVoiceProcessing;
class VoiceFxCallFlag;
}  // namespace qv::audio
namespace qv::persistence {
class AppPersistence;
}
namespace qv::room_media {
class CallDiagLog;
class CallTuning;
}  // namespace qv::room_media

namespace qv::settings {

struct SettingsSectionSlots;

// The shared objects the sections show, and the loaders that restore them.
struct VoiceSettingsObjects {
  room_media::CallTuning* tuning = nullptr;
  room_media::CallDiagLog* diagLog = nullptr;
  audio::PlatformVoiceProcessing* platformVoice = nullptr;
  audio::InputChannelSettings* inputChannels = nullptr;
  audio::DriveModeSettings* driveMode = nullptr;
  audio::VoiceFxCallFlag* voiceFx = nullptr;
  // Once per process; later calls complete at once.
  std::function<QCoro::Task<>()> ensureCallTuningLoaded;
  std::function<QCoro::Task<>()> ensurePlatformVoiceLoaded;
  // The input polling timer's.
  base::Scheduler* scheduler = nullptr;
  // Plain text to the clipboard (may throw); the system clipboard when absent.
  std::function<void(const std::string&)> copyText;

  // The process-wide objects with their loaders over `store`.
  static VoiceSettingsObjects processWide(std::shared_ptr<persistence::AppPersistence> store,
                                          base::Scheduler& scheduler);
};

// Fills the dialog's three voice slots with these sections.
void addVoiceSections(SettingsSectionSlots& sectionSlots, VoiceSettingsObjects objects);

// A small blue "Drive mode" label.
QLabel* driveModeChip(QWidget* parent);

// A check row with a title and a dimmer hint under it; tapping calls
// `onChange` with the opposite value.
QWidget* hintedCheckRow(const QString& title, const QString& hint, bool value,
                        std::function<void(bool)> onChange, const QString& id, QWidget* parent);

// "My mic": drive mode of the sound the user sends.
class DriveModeMicSwitch : public QWidget {
 public:
  DriveModeMicSwitch(audio::DriveModeSettings& settings, QWidget* parent = nullptr);

 private:
  void rebuild();
  audio::DriveModeSettings& settings_;
  QPointer<QWidget> content_;
  base::Subscription sub_;
};

// Drive mode of what the user hears from one participant.
class DriveModeListenerSwitch : public QWidget {
 public:
  DriveModeListenerSwitch(audio::DriveModeSettings& settings, std::string participantId,
                          QWidget* parent = nullptr);

 private:
  void rebuild();
  audio::DriveModeSettings& settings_;
  std::string participantId_;
  QPointer<QWidget> content_;
  base::Subscription sub_;
};

class CallTuningSection : public QWidget {
 public:
  explicit CallTuningSection(VoiceSettingsObjects objects, QWidget* parent = nullptr);
  bool copied() const { return copied_; }

 private:
  void rebuild();
  void copyLog();
  VoiceSettingsObjects in_;
  bool copied_ = false;
  QPointer<QWidget> content_;
  base::Subscription tuningSub_;
  base::Subscription statsSub_;
  base::Subscription logSub_;
};

class PlatformVoiceSection : public QWidget {
 public:
  static constexpr base::Millis kPollPeriod{2000};
  explicit PlatformVoiceSection(VoiceSettingsObjects objects, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void refreshInputs();
  VoiceSettingsObjects in_;
  QPointer<QWidget> content_;
  base::Subscription voiceSub_;
  base::Subscription inputsSub_;
  base::TimerHandle poll_;
  bool started_ = false;
  bool loaded_ = false;
  base::LifetimeGuard alive_;
};

class DriveModeSection : public QWidget {
 public:
  explicit DriveModeSection(audio::DriveModeSettings& settings, QWidget* parent = nullptr);

 private:
  void rebuild();
  audio::DriveModeSettings& settings_;
  QPointer<QWidget> content_;
  base::Subscription sub_;
};

}  // namespace qv::settings
