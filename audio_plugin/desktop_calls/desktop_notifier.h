#pragma once
// org.freedesktop.Notifications: shows, replaces and closes notifications
// and reports the actions the user invoked, only from the server that owns
// the name and only for notifications we created and still hold.
#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class QDBusMessage;

namespace qv::desktop_calls {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  struct Notification {
    quint32 replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;  // key, label, key, label, ...
    QVariantMap hints;
    int timeoutMs = -1;
  };
  using Shown = std::function<void(std::optional<quint32> id, const QString& error)>;
  using ActionHandler = std::function<void(quint32 id, const QString& actionKey)>;

  DesktopNotifier(QDBusConnection bus, QString appName);
  ~DesktopNotifier() override;

  // The answer comes later, on this thread.
  void notify(const Notification& notification, Shown shown);
  void close(quint32 id);
  // Held ids are the ones whose actions count.
  void hold(quint32 id) { held_.insert(id); }
  void release(quint32 id) { held_.remove(id); }
  void setActionHandler(ActionHandler handler) { onAction_ = std::move(handler); }

  // A server answers GetServerInformation.
  bool serverAvailable() const;
  // The server's "Inhibited" property, false when it has none.
  bool inhibited() const;

 private Q_SLOTS:
  void onActionInvoked(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  QString appName_;
  QSet<quint32> held_;
  ActionHandler onAction_;
};

}  // namespace qv::desktop_calls
