#pragma once
// The settings dialog's "Calls on this computer" section.
#include <QWidget>

#include "base/subscription.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace qv::desktop {

class DesktopBackgroundController;

// Draws the section for one controller and rebuilds on its every change.
// Identifiers: "desktop-calls-section", "desktop-calls-background",
// "desktop-calls-login" (absent while start at login is unavailable).
class DesktopBackgroundSection : public QWidget {
 public:
  explicit DesktopBackgroundSection(DesktopBackgroundController& controller,
                                    QWidget* parent = nullptr);

 private:
  void rebuild();

  DesktopBackgroundController& controller_;
  QCheckBox* background_ = nullptr;
  QLabel* backgroundHint_ = nullptr;
  QWidget* loginRow_ = nullptr;
  QCheckBox* login_ = nullptr;
  QLabel* loginHint_ = nullptr;
  base::Subscription subscription_;
};

// What the settings dialog places: the section of the controller that the
// nearest DesktopBackgroundScope carries, or nothing without one. Looked up
// again whenever the widget moves in the tree.
class DesktopBackgroundSettingsSection : public QWidget {
 public:
  explicit DesktopBackgroundSettingsSection(QWidget* parent = nullptr);
  DesktopBackgroundSection* section() const { return section_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void resolve();

  QVBoxLayout* layout_;
  DesktopBackgroundController* controller_ = nullptr;
  DesktopBackgroundSection* section_ = nullptr;
};

}  // namespace qv::desktop
