// The end of the microphone column: the setup status, the calibrate and
// "Refine" buttons and, behind "Refine", the five voice output levels. It
// changes nothing itself; every movement goes to its change action.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "settings/settings_model.h"

class QVBoxLayout;

namespace qv::settings {

struct VoiceSetupInputs {
  bool calibrated = false;
  SessionRefineSettings refine;
  std::function<void(const SessionRefineSettings&)> onChange;
  std::function<void()> onCalibrate;
  bool speakingInSession = false;
  bool locked = false;
  std::string status;
};

class VoiceSetupSection : public QWidget {
 public:
  explicit VoiceSetupSection(VoiceSetupInputs inputs, QWidget* parent = nullptr);
  // New inputs from the parent; whether the levels are shown stays.
  void setInputs(VoiceSetupInputs inputs);
  bool refineShown() const { return refineShown_; }
  void toggleRefine();

 private:
  void rebuild();
  // The status line, the lock and the range values, in place.
  void showValues();

  VoiceSetupInputs inputs_;
  bool refineShown_ = false;
  QString lastStatus_;
  std::optional<bool> lockedShown_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  // What the built content shows apart from the values that follow in
  // place (status, lock, ranges).
  struct Shape {
    bool calibrated, speaking, shown;
    bool operator==(const Shape&) const = default;
  };
  std::optional<Shape> shape_;
};

}  // namespace qv::settings
