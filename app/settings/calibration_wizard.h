// The microphone calibration wizard: the level step, six takes and the fit,
// all run by the audio setup service; the wizard starts the calibration,
// moves it on at the user's command, shows the service's state and cancels.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "settings/settings_audio.h"
#include "settings/settings_model.h"

class QVBoxLayout;

namespace qv::settings {

// The input peak: label, a 16-high bar and the value in dBFS.
class PeakMeter : public QWidget {
 public:
  explicit PeakMeter(QWidget* parent = nullptr);
  void setValue(double dbfs);
  double value() const { return value_; }
  QColor fillColor() const;
  QString valueText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = -120;
};

// The level trace in a dark rounded box; redrawn only when the number of
// levels or the newest one changed.
class LevelWaveform : public QWidget {
 public:
  explicit LevelWaveform(QWidget* parent = nullptr);
  void setLevels(const std::vector<double>& levels);
  int repaints() const { return repaints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<double> levels_;
  int repaints_ = 0;
};

class CalibrationWizardDialog : public QWidget {
 public:
  using JoinAction = std::function<QCoro::Task<>()>;
  CalibrationWizardDialog(SettingsAudio& audio, SettingsAudio::PermissionRequest permission,
                          JoinAction join, QWidget* parent = nullptr);
  ~CalibrationWizardDialog() override;

  bool busy() const { return busy_; }
  bool recording() const { return recording_; }
  const LevelHistory& history() const { return history_; }
  int rebuilds() const { return rebuilds_; }

  void begin();
  void continueFromLevel();
  void record();
  void toggleAutoGain(bool active);
  void cancel();
  void join();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onState(const audio_setup::AudioSetupState& state);
  void rebuild();
  void updateLive();
  void close();
  void afterFrame(std::function<void()> fn);
  // Sets busy (and recording), awaits, clears while still open.
  void guarded(bool asRecording, std::function<QCoro::Task<>()> action);

  SettingsAudio& audio_;
  SettingsAudio::PermissionRequest permission_;
  JoinAction join_;
  bool busy_ = false;
  bool recording_ = false;
  bool begun_ = false;
  bool awaitingStart_ = false;
  bool started_ = false;  // the calibration this wizard began is under way
  bool completionHandled_ = false;
  bool closed_ = false;
  LevelHistory history_;
  int rebuilds_ = 0;

  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QPointer<PeakMeter> meter_;
  QPointer<LevelWaveform> waveform_;
  QPointer<QWidget> progress_;
  QString lastStatus_;
  // The shown structure; the meter, waveform and progress follow in place.
  struct Shown {
    WizardView view;
    double gain = 0;
    bool operator==(const Shown& o) const {
      return view.complete == o.view.complete && view.title == o.view.title &&
             view.prompt == o.view.prompt && view.phrase == o.view.phrase &&
             view.showMeters == o.view.showMeters && view.status == o.view.status &&
             view.buttons == o.view.buttons && view.levelStep == o.view.levelStep && gain == o.gain;
    }
  };
  std::optional<Shown> shown_;
  bool autoGainShown_ = false;
  base::Subscription subscription_;
  base::LifetimeGuard alive_;
};

// Opens the wizard as a modal of at most 620 wide that the backdrop does not
// close; completes when it closes.
QCoro::Task<> showCalibrationWizard(QWidget* context, CalibrationWizardDialog::JoinAction join,
                                    SettingsAudio::PermissionRequest permission,
                                    SettingsAudio& audio);

}  // namespace qv::settings
