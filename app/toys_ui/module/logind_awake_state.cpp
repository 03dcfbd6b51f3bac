#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include "toys_ui/module/system_awake_state.h"

namespace qv::toys_ui {

namespace {

class LogindAwakeState final : public SystemAwakeState {
 public:
  explicit LogindAwakeState(std::optional<std::string> address) : address_(std::move(address)) {}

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
    QDBusPendingCall pending = bus.asyncCall(call, 2000);
    co_await pending;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = pending;
    if (reply.isError() || !reply.value().isValid()) co_return false;
    hold_ = reply.value();
    co_return true;
  }

  bool held() const override { return hold_.isValid(); }

 private:
  QDBusConnection connection() {
    if (!address_) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(QString::fromStdString(*address_),
                                         QStringLiteral("qv-toys-logind"));
  }

  std::optional<std::string> address_;
  QDBusUnixFileDescriptor hold_;
};

}  // namespace

std::unique_ptr<SystemAwakeState> makeLogindAwakeState(std::optional<std::string> busAddress) {
  return std::make_unique<LogindAwakeState>(std::move(busAddress));
}

}  // namespace qv::toys_ui
