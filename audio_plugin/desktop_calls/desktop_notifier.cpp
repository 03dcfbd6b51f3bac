/*
 * Notifications travel over D-Bus in both directions: requests go out as method calls, and the
 * user's choice comes back as the ActionInvoked signal. Showing and closing do not block, while
 * the two state queries wait for the server up to a time limit. The set of held ids links the two
 * directions, since an action is passed on only while its id is held. A caller therefore has to
 * hold the id it receives from notify before actions on it count.
 */
#include "desktop_calls/desktop_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace qv::desktop_calls {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The two queries block the calling thread, so this bounds how long a silent server can stall it.
constexpr int kQueryTimeoutMs = 1000;
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString appName)
    : bus_(std::move(bus)), appName_(std::move(appName)) {
  if (bus_.isConnected()) {
    // From any sender: onActionInvoked checks who it was.
    bus_.connect(QString(), kPath, QString::fromLatin1(kNotificationsService),
                 QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
  }
}

DesktopNotifier::~DesktopNotifier() {
  if (bus_.isConnected()) {
    bus_.disconnect(QString(), kPath, QString::fromLatin1(kNotificationsService),
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
  }
}

void DesktopNotifier::notify(const Notification& n, Shown shown) {
  if (!bus_.isConnected()) {
    // Without a bus the callback runs before notify returns; otherwise it runs from the event
    // loop.
    shown(std::nullopt, QStringLiteral("The session bus is not available."));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), kPath, QString::fromLatin1(kNotificationsService),
      QStringLiteral("Notify"));
  // The order and the types are the signature of Notify: application name, replaced id (0 for a
  // new one), icon, summary, body, actions, hints, timeout. Changing a type, such as the unsigned
  // id, makes the call mismatch.
  call << appName_ << n.replacesId << QString() << n.summary << n.body << n.actions << n.hints
       << n.timeoutMs;
  // The watcher is a child of this object, so if the notifier is destroyed first, the callback is
  // not called.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [shown = std::move(shown)](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<quint32> reply = *w;
            w->deleteLater();
            if (reply.isError()) {
              shown(std::nullopt, reply.error().message().isEmpty() ? reply.error().name()
                                                                    : reply.error().message());
            } else {
              shown(reply.value(), QString());
            }
          });
}

void DesktopNotifier::close(quint32 id) {
  // The id is dropped before the bus is checked, so a late action on it is ignored even if the
  // close request cannot be sent.
  held_.remove(id);
  if (!bus_.isConnected() || id == 0) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), kPath, QString::fromLatin1(kNotificationsService),
      QStringLiteral("CloseNotification"));
  call << id;
  bus_.asyncCall(call);
}

bool DesktopNotifier::serverAvailable() const {
  if (!bus_.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), kPath, QString::fromLatin1(kNotificationsService),
      QStringLiteral("GetServerInformation"));
  return bus_.call(call, QDBus::Block, kQueryTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

bool DesktopNotifier::inhibited() const {
  if (!bus_.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService), kPath,
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kNotificationsService) << QStringLiteral("Inhibited");
  const QDBusMessage reply = bus_.call(get, QDBus::Block, kQueryTimeoutMs);
  // A server without this property answers with an error, which reads as not inhibited.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void DesktopNotifier::onActionInvoked(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 2) return;
  const quint32 id = args.at(0).toUInt();
  // Checked before the owner, because asking for the owner is a round trip to the bus.
  if (!held_.contains(id)) return;
  // Only the notification server may answer for the user.
  const QString owner =
      bus_.interface() ? bus_.interface()->serviceOwner(QString::fromLatin1(kNotificationsService))
                       : QString();
  // The sender of a signal is given as a unique connection name, so it is compared with the unique
  // name that owns the service now. With no owner, nothing is accepted.
  if (owner.isEmpty() || message.service() != owner) return;
  if (onAction_) onAction_(id, args.at(1).toString());
}

}  // namespace qv::desktop_calls
