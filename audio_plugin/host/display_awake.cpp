/*
 * Asks the desktop's screen-saver service over D-Bus to keep the display on, and later withdraws
 * the request. The cookie from the Inhibit reply is the shared state: while it is present a
 * request is held, and UnInhibit hands the same number back. The destructor withdraws first and
 * only then closes a private connection.
 */
#include "host/display_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <atomic>

namespace qv::audio {

namespace {

constexpr int kTimeoutMs = 2000;
// Qt finds connections by name, so the serial keeps two objects with an address from sharing one.
std::atomic<int> gSerial{0};

QDBusMessage screenSaverCall(const char* method) {
  return QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QString::fromLatin1(method));
}

}  // namespace

DisplayAwake::DisplayAwake(std::string busAddress) : address_(std::move(busAddress)) {
  if (!address_.empty())
    connectionName_ = "qv-display-awake-" + std::to_string(gSerial.fetch_add(1));
}

DisplayAwake::~DisplayAwake() {
  set(false);
  if (!connectionName_.empty())
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

bool DisplayAwake::set(bool awake) {
  // A second Inhibit would overwrite the first cookie, which could then no longer be withdrawn.
  if (awake == cookie_.has_value()) return true;
  QDBusConnection bus =
      address_.empty() ? QDBusConnection::sessionBus()
                       : QDBusConnection::connectToBus(QString::fromStdString(address_),
                                                       QString::fromStdString(connectionName_));
  if (!bus.isConnected()) {
    // With the cookie gone, a later set(true) asks again instead of returning early.
    cookie_.reset();
    return false;
  }
  if (awake) {
    QDBusMessage call = screenSaverCall("Inhibit");
    call << QStringLiteral("Hushlantern") << QStringLiteral("A call is in progress");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    bool ok = false;
    const uint32_t cookie = reply.arguments().first().toUInt(&ok);
    if (!ok) return false;
    cookie_ = cookie;
    return true;
  }
  QDBusMessage call = screenSaverCall("UnInhibit");
  call << *cookie_;
  cookie_.reset();
  return bus.call(call, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace qv::audio
