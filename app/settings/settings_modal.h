// The one settings dialog: the microphone and output columns, the session
// panels, every settings section in its fixed order, the legal links, the
// visualizer frame rate and the connection log. It stores nothing; every
// change goes to the service that owns it.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "net/diagnostic_entry.h"
#include "settings/settings_audio.h"
#include "settings/shell_settings_inputs.h"

class QBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::audio {
class TextNotifier;
}

namespace qv::settings {

class VoiceSetupSection;
struct DeviceSelect;

// The sections other parts of the application provide; an absent builder
// leaves its place empty.
struct SettingsSectionSlots {
  using Builder = std::function<QWidget*(QWidget* parent)>;
  std::function<QWidget*(QWidget* parent, listening::ArchiveService& service,
                         const std::string& roomId)>
      archive;
  Builder desktopBackground;
  Builder platformVoice;
  Builder driveMode;
  Builder callTuning;
  Builder update;
};

struct SettingsDialogInputs {
  SettingsAudio* audio = nullptr;
  SettingsAudio::PermissionRequest microphonePermission;
  bool visualizerShown = true;
  std::function<void(bool)> visualizerChanged;
  bool sessionActive = false;
  // Absent while a session is active.
  std::function<QCoro::Task<>()> join;
  // "<n> FPS", none until the visualizer reports a rate.
  base::ValueNotifier<std::optional<std::string>>* frameRate = nullptr;
  // The quality tier in use; the process-wide one when null.
  audio::TextNotifier* qualityTier = nullptr;
  ShellSettingsInputs shell;
  SettingsSectionSlots sections;
  // Plain text to the clipboard; the system clipboard when absent.
  std::function<void(const std::string&)> copyText;
  // Opens the calibration wizard; `showCalibrationWizard` when absent.
  std::function<void(QWidget* context)> openWizard;
};

class SettingsModal : public QWidget {
 public:
  explicit SettingsModal(SettingsDialogInputs inputs, QWidget* parent = nullptr);
  ~SettingsModal() override;

  bool busy() const { return busy_; }
  std::optional<double> pendingVolume() const { return pendingVolume_; }
  int columnBuilds() const { return columnBuilds_; }

  // The one path of device, quality, monitoring and volume changes: dropped
  // while another runs.
  void run(std::function<QCoro::Task<>()> action);
  // Cancels a running calibration, then closes.
  QCoro::Task<> close();
  // Closes, then joins; nothing without a join action.
  QCoro::Task<> join();
  void copyDiagnostics();
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildColumns();
  void placeColumns();
  QWidget* micColumn(QWidget* parent);
  QWidget* outputColumn(QWidget* parent);
  void showColumnValues(const DeviceSelect& input, const std::optional<DeviceSelect>& output);
  void showPendingVolume();
  // Locks and unlocks the controls that the busy flag and the step lock.
  void showColumnLocks();
  bool qualityLocked(audio_setup::CalibrationStep step) const;
  void rebuildFeedback();
  void rebuildLog();
  void updateFrameRate();
  void buildBody();
  double windowWidth() const;

  SettingsDialogInputs in_;
  bool busy_ = false;
  bool closed_ = false;
  bool visualizerEnabled_;
  std::int64_t dvrWindow_;
  std::optional<double> pendingVolume_;
  int columnBuilds_ = 0;
  std::optional<bool> stacked_;
  std::string valuesKey_;
  std::string locksKey_;

  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QWidget* feedbackHolder_ = nullptr;
  QWidget* columnsHolder_ = nullptr;
  QPointer<QWidget> columns_;
  QPointer<QWidget> mic_;
  QPointer<QWidget> output_;
  // The device drop-downs (`web::WebSelect`) of the shown columns.
  QPointer<QWidget> inputSelect_;
  QPointer<QWidget> outputSelect_;
  QPointer<QWidget> dvrSelect_;
  // A `web::SettingsCheckRow`.
  QPointer<QWidget> visualizer_;
  QPointer<VoiceSetupSection> voiceSetup_;
  QWidget* logHolder_ = nullptr;
  QLabel* fps_ = nullptr;
  QWidget* fpsSpace_ = nullptr;

  base::Subscription stateSub_;
  base::Subscription tierSub_;
  base::Subscription frameSub_;
  base::Subscription logSub_;
  base::Subscription feedbackSub_;
  base::LifetimeGuard alive_;
};

// Opens the dialog as a modal of at most 900 wide that the backdrop does
// not close; completes when it closes.
QCoro::Task<> showSettingsModal(QWidget* context, SettingsDialogInputs inputs);

}  // namespace qv::settings
