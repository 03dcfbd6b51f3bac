/*
 * Holds off idle through logind by keeping the file descriptor that Inhibit returns. Turning on
 * reuses a valid descriptor or asks the bus and stores the one in the reply; turning off, or
 * destroying the object, replaces it with an empty one and makes no bus call. That descriptor is
 * the whole state of the hold, so a failed request leaves nothing behind and the next one starts
 * afresh.
 */
#include <QCoroDBusPendingCall>
#include <atomic>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include "toys_ui/module/system_awake_state.h"

namespace qv::toys_ui {

namespace {

// Numbers the connection names: the first object gets qv-toys-logind-0, the next qv-toys-logind-1.
std::atomic<int> gConnectionSerial{0};

class LogindAwakeState final : public SystemAwakeState {
 public:
  explicit LogindAwakeState(std::optional<std::string> address)
      : address_(std::move(address)),
        name_(QStringLiteral("qv-toys-logind-%1").arg(gConnectionSerial.fetch_add(1))) {}
  ~LogindAwakeState() override {
    hold_ = QDBusUnixFileDescriptor();
    // A bus of our own, under a name of its own, so that a later one is
    // never handed this connection.
    if (address_) QDBusConnection::disconnectFromBus(name_);
  }

  QCoro::Task<bool> set(bool on) override {
    if (!on) {
      hold_ = QDBusUnixFileDescriptor();  // closing our end ends the hold
      co_return true;
    }
    if (hold_.isValid()) co_return true;
    QDBusConnection bus = connection();
    if (!bus.isConnected()) co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Hushlantern")
         << QStringLiteral("Haptic devices are connected") << QStringLiteral("block");
    // With no answer in 2000 ms the reply becomes an error, so set() gives false instead of
    // waiting on.
    QDBusPendingCall pending = bus.asyncCall(call, 2000);
    co_await pending;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = pending;
    // A reply without an error must still carry a usable descriptor; storing an invalid one would
    // report true with nothing held.
    if (reply.isError() || !reply.value().isValid()) co_return false;
    hold_ = reply.value();
    co_return true;
  }

  bool held() const override { return hold_.isValid(); }

 private:
  QDBusConnection connection() {
    if (!address_) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(QString::fromStdString(*address_), name_);
  }

  std::optional<std::string> address_;
  QString name_;
  QDBusUnixFileDescriptor hold_;
};

}  // namespace

std::unique_ptr<SystemAwakeState> makeLogindAwakeState(std::optional<std::string> busAddress) {
  return std::make_unique<LogindAwakeState>(std::move(busAddress));
}

}  // namespace qv::toys_ui
