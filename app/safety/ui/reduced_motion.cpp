/*
 * Keeps a yes-or-no answer on reduced motion and tells subscribers only when it flips. The portal
 * variant listens for the change signal first and then asks for the current value. The
 * asynchronous reply and later signals both end in apply(), which unwraps, checks and inverts the
 * setting. Until a usable value arrives, the answer stays at its default, motion on.
 */
#include "safety/ui/reduced_motion.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace qv::safety_ui {

void FixedMotionPreference::setReduced(bool reduced) {
  if (reduced == reduced_) return;
  reduced_ = reduced;
  changes_.emit();
}

PortalMotionPreference::PortalMotionPreference(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // Connected before the first read, so a change made in between is not missed.
  bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
               QString::fromLatin1(kInterface), QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QDBusMessage)));
  refresh();
}

void PortalMotionPreference::refresh() {
  if (!bus_.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Read"));
  call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<QDBusVariant> reply = *done;
    // No portal, no such setting: motion stays as it is.
    if (!reply.isError()) apply(reply.value().variant());
    done->deleteLater();
  });
}

void PortalMotionPreference::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 3) return;
  // The signal reports other settings too; only this namespace and key count.
  if (args[0].toString() == QLatin1String(kNamespace) &&
      args[1].toString() == QLatin1String(kKey)) {
    apply(args[2]);
  }
}

void PortalMotionPreference::apply(const QVariant& value) {
  // The portal's Read wraps the value in one more variant.
  QVariant v = value;
  // The bound of four ends the unwrapping even for a deeply nested value; whatever is not a bool
  // by then is ignored.
  for (int i = 0; i < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    v = qvariant_cast<QDBusVariant>(v).variant();
  }
  if (v.userType() != QMetaType::Bool) return;
  // The setting says that animations are enabled, so false means reduced.
  const bool reduced = !v.toBool();
  if (reduced == reduced_) return;
  reduced_ = reduced;
  changes_.emit();
}

MotionPreference& desktopMotionPreference() {
  // Never deleted, so the returned reference stays valid until the process ends.
  static auto* preference = new PortalMotionPreference(QDBusConnection::sessionBus());
  return *preference;
}

}  // namespace qv::safety_ui
