// The desktop settings portal as far as the motion setting goes.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace qv::safety_ui::testing {

class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortalSettings(QDBusConnection bus) : bus_(std::move(bus)) {}
  bool animations = true;
  int reads = 0;

  // Emits SettingChanged as the portal does.
  void change(bool enabled) {
    animations = enabled;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
           << QVariant::fromValue(QDBusVariant(enabled));
    bus_.send(signal);
  }

 public Q_SLOTS:
  // Read answers the value wrapped in one more variant.
  QDBusVariant Read(const QString& ns, const QString& key) {
    ++reads;
    if (ns != QLatin1String("org.gnome.desktop.interface") ||
        key != QLatin1String("enable-animations")) {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
  }

 private:
  QDBusConnection bus_;
};

}  // namespace qv::safety_ui::testing
