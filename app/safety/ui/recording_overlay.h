// Above every screen: a pulsing red badge per recording at the top of the
// window, and, when somebody else starts recording, a prompt over the whole
// window until the user has answered it once.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/broadcast.h"
#include "safety/recording_values.h"

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace qv::safety {
class RecordingNoticeService;
}

namespace qv::safety_ui {

class InsetReporter;
class InsetValue;
class MotionPreference;

// What the prompt's answers do. Failures are swallowed.
struct RecordingActions {
  std::function<QCoro::Task<>()> muteMicrophone;
  std::function<QCoro::Task<>()> turnCameraOff;
  std::function<QCoro::Task<>()> leave;
  std::function<bool()> cameraActive;
  // The call toolbar's kill switches, shown across the bottom while asking.
  std::function<std::vector<QWidget*>(QWidget* parent)> killSwitches;
};

class FlashingRecordingBadge : public QWidget {
 public:
  static constexpr int kSweepMs = 900;
  static inline const QColor kRed{0xD3, 0x2F, 0x2F};
  static inline const QColor kDarkRed{0x7F, 0x00, 0x00};

  FlashingRecordingBadge(const QString& text, MotionPreference& motion, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;
  bool pulsing() const;
  QColor background() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void followMotion();

  MotionPreference& motion_;
  QLabel* label_;
  QVariantAnimation* pulse_;
  double value_ = 0;
  base::Subscription motionChanged_;
};

// The full-window question about one recording.
class ConsentPrompt : public QWidget {
 public:
  ConsentPrompt(safety::RecordingNoticeService& notices, safety::RemoteRecording recording,
                const RecordingActions& actions, QWidget* parent = nullptr);
  const safety::RemoteRecording& recording() const { return recording_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The answer first, so the prompt never comes back because an action failed.
  void answer(const std::function<QCoro::Task<>()>& action);

  safety::RecordingNoticeService& notices_;
  safety::RemoteRecording recording_;
  QWidget* card_ = nullptr;
};

class RecordingOverlay : public QWidget {
 public:
  RecordingOverlay(safety::RecordingNoticeService& notices, QWidget* child,
                   RecordingActions actions, MotionPreference& motion, InsetValue& insets,
                   QWidget* parent = nullptr);
  // Over the desktop's motion setting and the process's badge inset.
  RecordingOverlay(safety::RecordingNoticeService& notices, QWidget* child,
                   RecordingActions actions, QWidget* parent = nullptr);
  ~RecordingOverlay() override;

  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void place();

  safety::RecordingNoticeService& notices_;
  QPointer<QWidget> child_;
  RecordingActions actions_;
  MotionPreference& motion_;
  InsetValue& insets_;
  QPointer<QWidget> badges_;
  QVBoxLayout* column_ = nullptr;
  std::map<QString, QPointer<FlashingRecordingBadge>> shown_;
  QPointer<ConsentPrompt> prompt_;
  QPointer<QWidget> killSwitches_;
  base::Subscription changes_;
};

}  // namespace qv::safety_ui
