#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QThread;

namespace qv::testing {

class FakeScreenSaver;
class FakeLogin1Manager;
class FakeNetworkManager;
class FakeNotifications;
class FakeStatusNotifierWatcher;
class FakeLauncherListener;

// A dbus-daemon of the test's own on a socket in a private folder, with the
// fake services served from a worker thread (so that blocking calls from
// the main thread are answered).
class FakeDesktopBus {
 public:
  FakeDesktopBus();
  ~FakeDesktopBus();
  FakeDesktopBus(const FakeDesktopBus&) = delete;
  FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  const std::string& address() const { return address_; }

  // org.freedesktop.ScreenSaver
  int activeInhibits() const;
  int inhibitCalls() const;
  void setInhibitFails(bool fails);

  // org.freedesktop.login1.Manager: Inhibit holds still open, calls, the
  // last call's arguments; absent on request.
  int logindHolds() const;
  int logindInhibitCalls() const;
  QStringList logindLastArguments() const;
  void setLogindPresent(bool present);

  // org.freedesktop.NetworkManager: NMMetered (0 unknown, 1 yes, 2 no,
  // 3 guessed yes, 4 guessed no).
  void setMetered(uint32_t value);
  int meteredReads() const;
  void setNetworkManagerPresent(bool present);

  // org.freedesktop.Notifications: records what was shown and closed,
  // answers ids (the replaced one when given), emits ActionInvoked on
  // command, can be absent or inhibited.
  struct Notification {
    QString appName;
    uint replacesId = 0;
    uint id = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
  };
  std::vector<Notification> notifications() const;
  std::vector<uint> closedNotifications() const;
  void invokeAction(uint id, const QString& actionKey);
  // The same signal from another connection than the server's.
  void forgeActionInvoked(uint id, const QString& actionKey);
  void setNotificationsPresent(bool present);
  void setInhibited(bool inhibited);

  // org.kde.StatusNotifierWatcher: records the items registered with it;
  // absent, without a host, or restarting (which forgets its items).
  QStringList trayItems() const;
  // The object path each item above named ("/StatusNotifierItem" for an
  // item registered by bus name).
  QStringList trayItemPaths() const;
  int trayRegistrations() const;
  void setWatcherPresent(bool present);
  void setWatcherHost(bool host);
  void restartWatcher();

  // com.canonical.Unity.LauncherEntry "Update" signals: the last count.
  int launcherUpdates() const;
  long long launcherCount() const;
  bool launcherCountVisible() const;
  QString launcherUri() const;

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string connectionName_;
  pid_t daemon_ = -1;
  bool ok_ = false;
  std::string reason_;
  std::unique_ptr<QThread> thread_;
  FakeScreenSaver* screenSaver_ = nullptr;
  FakeLogin1Manager* login1_ = nullptr;
  FakeNetworkManager* networkManager_ = nullptr;
  FakeNotifications* notifications_ = nullptr;
  FakeStatusNotifierWatcher* watcher_ = nullptr;
  FakeLauncherListener* launcher_ = nullptr;
};

}  // namespace qv::testing
