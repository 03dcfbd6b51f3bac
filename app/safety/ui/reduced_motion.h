// Whether the desktop asks for reduced motion (its animations are off).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include "base/broadcast.h"

namespace qv::safety_ui {

class MotionPreference {
 public:
  virtual ~MotionPreference() = default;
  virtual bool reduced() const = 0;
  // Told when the answer changed.
  virtual base::Broadcast<>& changes() = 0;
};

// A fixed answer that the caller changes (tests, and where no desktop is).
class FixedMotionPreference final : public MotionPreference {
 public:
  explicit FixedMotionPreference(bool reduced = false) : reduced_(reduced) {}
  bool reduced() const override { return reduced_; }
  base::Broadcast<>& changes() override { return changes_; }
  void setReduced(bool reduced);

 private:
  bool reduced_;
  base::Broadcast<> changes_;
};

// The desktop's animation setting through the XDG settings portal
// ("org.gnome.desktop.interface" "enable-animations"), followed through its
// change signal. Motion stays on while the portal does not answer.
class PortalMotionPreference final : public QObject, public MotionPreference {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.Settings";
  static constexpr const char* kNamespace = "org.gnome.desktop.interface";
  static constexpr const char* kKey = "enable-animations";

  explicit PortalMotionPreference(QDBusConnection bus, QObject* parent = nullptr);
  bool reduced() const override { return reduced_; }
  base::Broadcast<>& changes() override { return changes_; }
  // Asks the portal again; the answer arrives later.
  void refresh();

 private Q_SLOTS:
  void onSettingChanged(const QDBusMessage& message);

 private:
  void apply(const QVariant& value);

  QDBusConnection bus_;
  bool reduced_ = false;
  base::Broadcast<> changes_;
};

// The process's answer over the session bus, created on first use.
MotionPreference& desktopMotionPreference();

}  // namespace qv::safety_ui
