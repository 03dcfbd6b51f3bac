/*
 * Stands in for the desktop's screen saver, logind, NetworkManager, notification and tray watcher
 * services on a private bus, and listens for launcher badge updates. The constructor starts
 * dbus-daemon, connects through Qt, moves the service objects to one thread and registers them on
 * a single named connection. D-Bus calls reach the objects on that thread while tests read and
 * steer them from their own, so shared fields are atomic or behind each object's mutex. Taking a
 * service away only releases its bus name; its object stays registered. The service pointers stay
 * null if construction stops early, which is why the getters test them.
 */
#include "fake_desktop_bus/fake_desktop_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "fake_desktop_bus/fake_desktop_bus_services.h"
#include "service_env/service_env.h"

namespace qv::testing {

namespace {
// Qt keeps connections by name for the whole process, so each attempt takes a fresh number and
// cannot pick up an earlier connection.
std::atomic<int> gSerial{0};
}

// A refused call is counted too, but takes no cookie. Once an error reply has been sent, Qt
// ignores the returned 0.
uint FakeScreenSaver::Inhibit(const QString&, const QString&) {
  calls.fetch_add(1);
  if (fail.load()) {
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("inhibit refused"));
    return 0;
  }
  std::lock_guard lk(lock_);
  const uint cookie = next_++;
  cookies_.insert(cookie);
  return cookie;
}

void FakeScreenSaver::UnInhibit(uint cookie) {
  // The same counter as in Inhibit, so one hold taken and released counts as 2.
  calls.fetch_add(1);
  std::lock_guard lk(lock_);
  // A cookie is good for one release; the second attempt with it gets the error.
  if (cookies_.erase(cookie) == 0)
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown cookie"));
}

// Closes the read ends of holds that active() has not yet found released.
FakeLogin1Manager::~FakeLogin1Manager() {
  for (int fd : readEnds_) ::close(fd);
}

// The hold is a pipe: the client gets the write end and we keep the read end. The hold lasts until
// the last copy of the write end is closed, which also happens when the client dies.
QDBusUnixFileDescriptor FakeLogin1Manager::Inhibit(const QString& what, const QString& who,
                                                   const QString& why, const QString& mode) {
  calls.fetch_add(1);
  int ends[2];
  // Close-on-exec keeps child processes from inheriting a write end, which would make a released
  // hold look active.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
    return {};
  }
  std::lock_guard lk(lock_);
  last_ = {what, who, why, mode};
  readEnds_.push_back(ends[0]);
  // With our own write end left open, the read end would never report a hang-up.
  QDBusUnixFileDescriptor out(ends[1]);  // a copy; ours closes below
  ::close(ends[1]);
  return out;
}

// Counts the holds by sweeping out those released: a read end whose writers are all gone reports
// POLLHUP. The zero timeout keeps poll from waiting. Of two holds with one closed by the client,
// one read end is closed here and the result is 1.
int FakeLogin1Manager::active() {
  std::lock_guard lk(lock_);
  std::erase_if(readEnds_, [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) {
      ::close(fd);
      return true;
    }
    return false;
  });
  return static_cast<int>(readEnds_.size());
}

// A replacement keeps the id it names, without a check that it was ever shown, and uses up no new
// one. It is appended as well, so shown is a log of calls and not the set now on screen.
uint FakeNotifications::Notify(const QString& appName, uint replacesId, const QString&,
                               const QString& summary, const QString& body,
                               const QStringList& actions, const QVariantMap& hints, int timeout) {
  std::lock_guard lk(lock);
  const uint id = replacesId != 0 ? replacesId : next_++;
  shown.push_back({appName, replacesId, id, summary, body, actions, hints, timeout});
  return id;
}

// Only records the request: the entry in shown stays, and no closing signal is sent.
void FakeNotifications::CloseNotification(uint id) {
  {
    std::lock_guard lk(lock);
    closedIds.push_back(id);
  }
}

QStringList FakeNotifications::GetCapabilities() {
  return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
}

// Qt sends reference parameters as further reply values, so the client receives four strings with
// the returned name first.
QString FakeNotifications::GetServerInformation(QString& vendor, QString& version,
                                                QString& specVersion) {
  serverInfoCalls.fetch_add(1);
  vendor = QStringLiteral("qv");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("fake-notifications");
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
  // Counts repeated registrations too, although the lists below keep a single entry for them.
  registrations.fetch_add(1);
  std::lock_guard lk(lock);
  // Items name themselves by bus name, or by object path from their own
  // connection.
  const bool byPath = service.startsWith(QLatin1Char('/'));
  // "/Item" sent by connection :1.7 is stored as the name :1.7 with the path /Item. A bus name is
  // stored as given, with the default path.
  const QString name = byPath ? message().service() : service;
  const QString path = byPath ? service : QStringLiteral("/StatusNotifierItem");
  // The two lists run in parallel: one index describes one item, so they must be changed together
  // and under the lock.
  for (int i = 0; i < registered.size(); ++i)
    if (registered[i] == name && paths[i] == path) return;
  registered.push_back(name);
  paths.push_back(path);
}

void FakeStatusNotifierWatcher::onNameOwnerChanged(const QString& name, const QString&,
                                                   const QString& newOwner) {
  // An empty new owner means that the name has left the bus; other changes of owner keep the item.
  if (!newOwner.isEmpty()) return;
  std::lock_guard lk(lock);
  // Goes backwards because removal shifts later entries down, and goes on after a hit because one
  // name can have several paths.
  for (int i = registered.size() - 1; i >= 0; --i) {
    if (registered[i] != name) continue;
    registered.removeAt(i);
    paths.removeAt(i);
  }
}

// A property that the sender leaves out reads as false or 0, so an update without a count also
// resets the stored one.
void FakeLauncherListener::onUpdate(const QString& appUri, const QVariantMap& properties) {
  {
    std::lock_guard lk(lock);
    uri = appUri;
  }
  // Tests wait on the count, then read the flag: the flag goes first.
  visible.store(properties.value(QStringLiteral("count-visible")).toBool());
  count.store(properties.value(QStringLiteral("count")).toLongLong());
  updates.fetch_add(1);
}

// Each early return leaves ok_ false and a reason. What was made up to then is freed by the
// destructor, which checks every part.
FakeDesktopBus::FakeDesktopBus() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvbus-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    reason_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  const std::string socket = (dir_ / "bus").string();
  address_ = "unix:path=" + socket;
  {
    // The block closes the stream, so the file is complete before the daemon reads it.
    std::ofstream config(dir_ / "bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>"
           << address_
           << "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  std::string configArg = "--config-file=" + (dir_ / "bus.conf").string();
  std::string program = "dbus-daemon";
  // The daemon stays our direct child, so the destructor can signal it and wait for it by pid.
  std::string nofork = "--nofork";
  char* argv[] = {program.data(), configArg.data(), nofork.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // An environment of its own: the bus hands it to anything it runs.
  std::vector<std::string> env = qv::testing::serviceEnvironment(dir_ / "home", dir_ / "run");
  const auto envp = qv::testing::pointersTo(env);
  const int rc = posix_spawnp(&daemon_, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling some
    // other process.
    daemon_ = -1;
    reason_ = "dbus-daemon could not be started (is it installed?)";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Shares its ten seconds with the connection loop below. A timeout here is not an error yet,
  // since that loop still makes one attempt.
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The socket can exist a moment before the daemon accepts on it (slow
  // under load): try again until the deadline.
  QDBusConnection bus(QString{});
  do {
    connectionName_ = "qv-fake-desktop-bus-" + std::to_string(gSerial.fetch_add(1));
    bus = QDBusConnection::connectToBus(QString::fromStdString(address_),
                                        QString::fromStdString(connectionName_));
    if (bus.isConnected()) break;
    // A failed connection also stays in Qt's table until removed by name; the next round starts
    // with a new name.
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  if (!bus.isConnected()) {
    reason_ = "cannot connect to the private bus";
    return;
  }
  // With a thread of their own the services can answer while the test's thread is blocked in a
  // D-Bus call.
  thread_ = std::make_unique<QThread>();
  thread_->start();
  screenSaver_ = new FakeScreenSaver;
  login1_ = new FakeLogin1Manager;
  networkManager_ = new FakeNetworkManager;
  notifications_ = new FakeNotifications;
  watcher_ = new FakeStatusNotifierWatcher;
  launcher_ = new FakeLauncherListener;
  // Moved before they are registered, so that no call is handled on the constructing thread. Qt
  // can only move objects that have no parent, and these have none.
  for (QObject* o : std::initializer_list<QObject*>{screenSaver_, networkManager_, notifications_,
                                                    watcher_, launcher_, login1_})
    o->moveToThread(thread_.get());
  // The chain stops at the first failure. Each object is registered before its bus name, so a
  // client that sees the name also finds the object. The launcher match leaves sender and path
  // empty and so takes updates from any application; the NameOwnerChanged match lets the watcher
  // forget items that leave the bus.
  const bool registered =
      bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver_,
                         QDBusConnection::ExportAllSlots) &&
      bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), networkManager_,
                         QDBusConnection::ExportAllProperties) &&
      bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
      bus.registerObject(QStringLiteral("/org/freedesktop/login1"), login1_,
                         QDBusConnection::ExportAllSlots) &&
      bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
      bus.registerService(QStringLiteral("org.freedesktop.NetworkManager")) &&
      bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), notifications_,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
      bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
      bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher_,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
      bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
      bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                  QStringLiteral("Update"), launcher_, SLOT(onUpdate(QString, QVariantMap))) &&
      bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                  watcher_, SLOT(onNameOwnerChanged(QString, QString, QString)));
  if (!registered) {
    reason_ = "cannot register the fake services";
    return;
  }
  ok_ = true;
}

FakeDesktopBus::~FakeDesktopBus() {
  // The services' thread ends first: a call it is answering finishes while
  // the connection still exists (its reply went to a connection already
  // gone and crashed), and calls still queued go with the objects.
  if (thread_) {
    // quit() ends the event loop and wait() returns when the thread has finished. After that the
    // objects can be deleted from here.
    thread_->quit();
    thread_->wait();
  }
  // Empty if construction ended before the first connection attempt, in which case there is
  // nothing to unregister.
  if (!connectionName_.empty()) {
    QDBusConnection bus(QString::fromStdString(connectionName_));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    // Made only by forgeActionInvoked(); for a name that Qt does not know, this does nothing.
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_ + "-forger"));
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
  }
  // Their thread has finished, so nothing runs them any more.
  delete screenSaver_;
  delete login1_;
  delete networkManager_;
  delete notifications_;
  delete watcher_;
  delete launcher_;
  // The daemon goes after both connections are closed, and waitpid() collects it so that no zombie
  // remains.
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    int status = 0;
    waitpid(daemon_, &status, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Asking also sweeps: active() drops the holds whose clients have closed their end since the last
// call.
int FakeDesktopBus::logindHolds() const {
  return login1_ ? login1_->active() : 0;
}

int FakeDesktopBus::logindInhibitCalls() const {
  return login1_ ? login1_->calls.load() : 0;
}

QStringList FakeDesktopBus::logindLastArguments() const {
  return login1_ ? login1_->lastArguments() : QStringList{};
}

// Constructing a QDBusConnection from a name gives a handle to the existing connection. Holds
// already given out stay open when the name goes.
void FakeDesktopBus::setLogindPresent(bool present) {
  QDBusConnection bus(QString::fromStdString(connectionName_));
  if (present) {
    bus.registerService(QStringLiteral("org.freedesktop.login1"));
  } else {
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
  }
}

int FakeDesktopBus::activeInhibits() const {
  return screenSaver_ ? screenSaver_->active() : 0;
}

// Counts releases and refused calls as well as granted holds.
int FakeDesktopBus::inhibitCalls() const {
  return screenSaver_ ? screenSaver_->calls.load() : 0;
}

// Applies to later Inhibit calls; holds already granted stay, and releasing them still works.
void FakeDesktopBus::setInhibitFails(bool fails) {
  if (screenSaver_) screenSaver_->fail.store(fails);
}

// Changes what the next read returns. No change signal is sent from here, so a client has to read
// again to notice.
void FakeDesktopBus::setMetered(uint32_t value) {
  if (networkManager_) networkManager_->value.store(value);
}

int FakeDesktopBus::meteredReads() const {
  return networkManager_ ? networkManager_->reads.load() : 0;
}

void FakeDesktopBus::setNetworkManagerPresent(bool present) {
  QDBusConnection bus(QString::fromStdString(connectionName_));
  if (present)
    bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
  else
    bus.unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
}

// The copy is complete before the lock is released, so the caller can go through it while new
// calls arrive.
std::vector<FakeDesktopBus::Notification> FakeDesktopBus::notifications() const {
  if (!notifications_) return {};
  std::lock_guard lk(notifications_->lock);
  return notifications_->shown;
}

std::vector<uint> FakeDesktopBus::closedNotifications() const {
  if (!notifications_) return {};
  std::lock_guard lk(notifications_->lock);
  return notifications_->closedIds;
}

// The id is not checked against the notifications shown, so a test can also send an action for one
// that does not exist.
void FakeDesktopBus::invokeAction(uint id, const QString& actionKey) {
  // Sent from the server's own connection, so it carries the name's owner.
  QDBusConnection bus(QString::fromStdString(connectionName_));
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  bus.send(signal);
}

// Sends the same signal from a second connection, which does not own the notifications name. Path,
// interface and arguments match invokeAction(), so a client can only tell the two apart by the
// sender.
void FakeDesktopBus::forgeActionInvoked(uint id, const QString& actionKey) {
  const QString name = QString::fromStdString(connectionName_ + "-forger");
  QDBusConnection forger = QDBusConnection::connectToBus(QString::fromStdString(address_), name);
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  forger.send(signal);
  forger.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));  // flushes the send
}

void FakeDesktopBus::setNotificationsPresent(bool present) {
  QDBusConnection bus(QString::fromStdString(connectionName_));
  if (present)
    bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  else
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

void FakeDesktopBus::setInhibited(bool inhibited) {
  if (notifications_) notifications_->inhibitedValue.store(inhibited);
}

// An index here matches the same index in trayItemPaths(), provided that no item came or went
// between the two calls.
QStringList FakeDesktopBus::trayItems() const {
  return watcher_ ? watcher_->items() : QStringList();
}

QStringList FakeDesktopBus::trayItemPaths() const {
  return watcher_ ? watcher_->itemPaths() : QStringList();
}

int FakeDesktopBus::trayRegistrations() const {
  return watcher_ ? watcher_->registrations.load() : 0;
}

// Removing the watcher also empties its lists, so after a return items are listed only once they
// register again. The registration count is not reset.
void FakeDesktopBus::setWatcherPresent(bool present) {
  QDBusConnection bus(QString::fromStdString(connectionName_));
  if (present) {
    bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  } else {
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    std::lock_guard lk(watcher_->lock);
    watcher_->registered.clear();
    watcher_->paths.clear();
  }
}

void FakeDesktopBus::setWatcherHost(bool host) {
  if (watcher_) watcher_->host.store(host);
}

// Clients see the name lose its owner and gain one again. As trayRegistrations() keeps counting, a
// rise after this call shows that an item registered anew.
void FakeDesktopBus::restartWatcher() {
  setWatcherPresent(false);
  setWatcherPresent(true);
}

int FakeDesktopBus::launcherUpdates() const {
  return launcher_ ? launcher_->updates.load() : 0;
}

// Returns -1 when there is no listener, to set that apart from a count of 0.
long long FakeDesktopBus::launcherCount() const {
  return launcher_ ? launcher_->count.load() : -1;
}

bool FakeDesktopBus::launcherCountVisible() const {
  return launcher_ && launcher_->visible.load();
}

// A QString cannot be atomic like the other launcher fields, so it is copied under the lock.
QString FakeDesktopBus::launcherUri() const {
  if (!launcher_) return {};
  std::lock_guard lk(launcher_->lock);
  return launcher_->uri;
}

}  // namespace qv::testing
