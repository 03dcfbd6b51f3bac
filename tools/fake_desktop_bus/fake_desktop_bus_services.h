/*
 * Stands in for desktop services on a test bus: each service object answers D-Bus calls through
 * its public slots and properties and keeps counts and records that a test reads back.
 * FakeDesktopBus serves them from a worker thread while the test runs on the main one, so single
 * values are atomics, and lists, sets and strings have a mutex beside them. The launcher listener
 * offers no service; its slot takes in signals.
 */
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "fake_desktop_bus/fake_desktop_bus.h"

namespace qv::testing {

// Qt exports the slots under the interface name in Q_CLASSINFO; without it the name would be made
// from the class name and calls to the real interface would fail.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::atomic<bool> fail{false};
  std::atomic<int> calls{0};
  int active() const {
    std::lock_guard lk(lock_);
    return static_cast<int>(cookies_.size());
  }

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason);
  void UnInhibit(uint cookie);

 private:
  mutable std::mutex lock_;
  std::set<uint> cookies_;
  uint next_ = 100;
};

// org.freedesktop.login1.Manager's Inhibit: each hold is a pipe whose
// write end goes to the caller; the hold lasts while that end is open.
class FakeLogin1Manager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  ~FakeLogin1Manager() override;
  std::atomic<int> calls{0};
  QStringList lastArguments() const {
    std::lock_guard lk(lock_);
    return last_;
  }
  // Holds whose caller end is still open.
  int active();

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode);

 private:
  mutable std::mutex lock_;
  // Plain descriptors: the vector does not close them, so whoever drops an entry has to close it
  // as well.
  std::vector<int> readEnds_;
  QStringList last_;
};

class FakeNetworkManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
  Q_PROPERTY(uint Metered READ metered)
 public:
  std::atomic<uint> value{0};
  std::atomic<int> reads{0};
  // Not const because the read itself is counted, which shows a test whether a client asked.
  uint metered() {
    reads.fetch_add(1);
    return value.load();
  }
};

class FakeNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  Q_PROPERTY(bool Inhibited READ inhibited)
 public:
  // Public like the two vectors it guards: hold it and copy them, as a new entry may reallocate a
  // vector under a reader.
  mutable std::mutex lock;
  std::vector<FakeDesktopBus::Notification> shown;
  std::vector<uint> closedIds;
  std::atomic<bool> inhibitedValue{false};
  std::atomic<int> serverInfoCalls{0};
  bool inhibited() const { return inhibitedValue.load(); }

 public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int timeout);
  void CloseNotification(uint id);
  QStringList GetCapabilities();
  // Qt D-Bus sends the return value as the first output and each non-const reference as a further
  // one, so the reply carries four strings in this order.
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 private:
  uint next_ = 1;
};

class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
 public:
  // Guards both lists below: an item is the same index in each, so add or remove in both under one
  // hold.
  mutable std::mutex lock;
  QStringList registered;  // bus names
  QStringList paths;       // the item's object path, one per name above
  std::atomic<bool> host{true};
  std::atomic<int> registrations{0};
  bool hostRegistered() const { return host.load(); }
  QStringList items() const {
    std::lock_guard lk(lock);
    return registered;
  }
  QStringList itemPaths() const {
    std::lock_guard lk(lock);
    return paths;
  }
  int protocolVersion() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString&) {}
  // Like a real watcher, forgets the items of a connection that went.
  void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
};

class FakeLauncherListener : public QObject {
  Q_OBJECT
 public:
  std::atomic<int> updates{0};
  // Starts at -1 so that no count yet differs from a count of 0.
  std::atomic<qint64> count{-1};
  std::atomic<bool> visible{false};
  mutable std::mutex lock;
  QString uri;

 public Q_SLOTS:
  void onUpdate(const QString& appUri, const QVariantMap& properties);
};

}  // namespace qv::testing
