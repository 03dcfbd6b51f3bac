/*
 * Keeps a calling application reachable on a D-Bus desktop while its window is hidden, and turns
 * what the user does with call notifications into events. Requests arrive over two method channels
 * and drive the tray icon, badge and notifications. A clicked notification comes back through
 * onNotificationAction and handleToastActivation to deliverCallAlertEvent. The shared desktop
 * presence decides whether closing only hides, whether other launches are forwarded and whether a
 * failed tray icon is retried. Call events wait in a queue, mirrored to a file, until the
 * application both listens and has called getPendingPushes. Replies that arrive late check a
 * shared cell before touching the object.
 */
#include "desktop_calls/desktop_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "base/qt_scheduler.h"
#include "desktop_calls/app_identity.h"
#include "desktop_calls/desktop_entries.h"
#include "desktop_calls/desktop_notifier.h"
#include "desktop_calls/desktop_presence.h"
#include "desktop_calls/single_instance.h"
#include "desktop_calls/tray_icon.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

namespace qv::desktop_calls {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

namespace {

// Set by the constructor and cleared by the destructor only if it still names that object. It does
// not own it.
DesktopCalls* gCurrent = nullptr;
// Counted across the whole process, never reset.
int gQuitTicks = 0;

// Passed with each call alert as its expiry time, so a call that nobody ends does not ask for a
// permanent notification.
constexpr int kCallAlertTimeoutMs = 60 * 1000;
// The notification server's own choice: a message alert is news, not a
// reminder to keep for half a day.
constexpr int kMessageAlertTimeoutMs = -1;

// Null when the arguments are not a map. The readers below accept that null and answer with their
// fallback, so handlers need no check of their own.
const EncodableMap* argumentMap(const MethodCall& call) {
  return call.arguments.get<EncodableMap>();
}

// A missing key and a value of another type both give the fallback, so the caller cannot tell them
// apart.
bool boolArgument(const EncodableMap* map, const char* key, bool fallback) {
  if (map == nullptr) return fallback;
  const EncodableValue* v = engine::findKey(*map, key);
  const bool* b = v ? v->get<bool>() : nullptr;
  return b ? *b : fallback;
}

QString stringArgument(const EncodableMap* map, const char* key) {
  if (map == nullptr) return {};
  const EncodableValue* v = engine::findKey(*map, key);
  const std::string* s = v ? v->get<std::string>() : nullptr;
  return s ? QString::fromStdString(*s) : QString();
}

// The count may arrive as a 32-bit or a 64-bit integer. The wide form keeps only its low 32 bits:
// 4294967297 becomes 1, and 2147483648 becomes negative, which setBadge then turns into 0.
int32_t countArgument(const EncodableMap* map) {
  if (map == nullptr) return 0;
  const EncodableValue* v = engine::findKey(*map, "count");
  if (v == nullptr) return 0;
  if (const auto* i = v->get<int32_t>()) return *i;
  if (const auto* l = v->get<int64_t>()) return static_cast<int32_t>(static_cast<uint64_t>(*l));
  return 0;
}

EncodableValue eventMap(const CallAlertEvent& e) {
  EncodableMap map{{EncodableValue("type"), EncodableValue(e.type)},
                   {EncodableValue("uuid"), EncodableValue(e.uuid)}};
  // The two push fields travel together and depend on ringId alone. The "answered" and "ended"
  // events made in handleToastActivation leave it empty, so their maps hold just type and uuid.
  if (!e.ringId.empty()) {
    map[EncodableValue("ringId")] = EncodableValue(e.ringId);
    map[EncodableValue("sealed")] = EncodableValue(e.sealed);
  }
  return EncodableValue(std::move(map));
}

QDBusConnection connectBus(const std::string& address) {
  if (address.empty()) return QDBusConnection::sessionBus();
  // Qt keeps bus connections by name, and reusing a name would hand back the existing connection.
  // The serial gives each object its own, which the destructor can then disconnect without
  // affecting another.
  static int serial = 0;
  return QDBusConnection::connectToBus(QString::fromStdString(address),
                                       QStringLiteral("qv-desktop-calls-%1").arg(++serial));
}

}  // namespace

DesktopCallsOptions defaultDesktopCallsOptions() {
  DesktopCallsOptions options;
  options.startedHidden = shouldStartHidden(processArguments());
  return options;
}

// Starting from 0, repeated failures give 1000, 2000, 4000, 8000, 16000 and then 30000 for good.
// Doubling stops at 15000, so the result cannot pass 30000. Passing 0 restarts the series.
std::uint32_t nextTrayRetryMs(std::uint32_t previousMs) {
  if (previousMs == 0) return 1000;
  if (previousMs >= 15000) return 30000;
  return previousMs * 2;
}

QString callsDataFolder(const QString& appUserModelId) {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules demand; otherwise
  // the folder would depend on the working directory. Without HOME either, the result is empty and
  // the event queue lives in memory only.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    data = QDir(home).filePath(QStringLiteral(".local/share"));
  }
  return QDir(data).filePath(QStringLiteral("Quorvanta/Calls/") +
                             sanitizeIdentifier(appUserModelId));
}

DesktopCalls* createDesktopCalls(engine::PluginRegistrar* registrar, DesktopCallsOptions options) {
  auto calls = std::make_unique<DesktopCalls>(registrar, std::move(options));
  // Taken before the move, which leaves calls empty. The registrar owns the object from then on,
  // and the returned pointer is only a view of it.
  DesktopCalls* raw = calls.get();
  registrar->addPlugin(std::move(calls));
  return raw;
}

DesktopCalls* DesktopCalls::current() {
  return gCurrent;
}

// The initialisers read options_ and not the parameter, which has already been moved from. This
// holds only while options_ is declared before startedHidden_, bus_ and scheduler_ in the class,
// since members are initialised in declaration order.
DesktopCalls::DesktopCalls(engine::PluginRegistrar* registrar, DesktopCallsOptions options)
    : registrar_(registrar),
      options_(std::move(options)),
      startedHidden_(options_.startedHidden),
      bus_(connectBus(options_.sessionBusAddress)),
      scheduler_(options_.scheduler),
      self_(std::make_shared<DesktopCalls*>(this)) {
  gCurrent = this;
  if (scheduler_ == nullptr) {
    ownScheduler_ = std::make_unique<base::QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
  // The default, _exit, ends the process at once: no destructors, no atexit handlers. Whatever
  // must happen before a quit has to be done before this is called.
  if (!options_.exitProcess) options_.exitProcess = [](int code) { ::_exit(code); };
  const AppIdentity& identity = appIdentity();
  callUi_ = identity.callUi;
  // The callbacks given to this server, the tray and the notifier capture a plain this. That is
  // sound because all three are members, which the destructor resets while the object still
  // exists.
  singleInstance_ = std::make_unique<SingleInstanceServer>([this] { showMainWindow(); });
  TrayIcon::Hooks hooks;
  hooks.activate = [this] { showMainWindow(); };
  hooks.command = [this](int command) {
    if (command == kMenuOpen) showMainWindow();
    if (command == kMenuQuit) quit();
  };
  hooks.watcherRestarted = [this] { onWatcherRestarted(); };
  tray_ = std::make_unique<TrayIcon>(bus_, identity.displayName, std::move(hooks));
  notifier_ = std::make_unique<DesktopNotifier>(bus_, identity.displayName);
  notifier_->setActionHandler(
      [this](quint32 id, const QString& key) { onNotificationAction(id, key); });
  // Read before the channels are installed and before anything can be queued. savePendingEvents
  // rewrites the whole file from memory, so an event queued first would wipe out those left by an
  // earlier run.
  if (callUi_) loadPendingEvents();

  // A hidden launch expects the application to turn on background mode soon. If that has not
  // happened when this single timer fires, onHiddenStartCheck brings the window up.
  if (startedHidden_) {
    hiddenStartTimer_ = std::make_unique<QTimer>();
    hiddenStartTimer_->setSingleShot(true);
    hiddenStartTimer_->setInterval(options_.hiddenStartCheckMs);
    QObject::connect(hiddenStartTimer_.get(), &QTimer::timeout, [this] { onHiddenStartCheck(); });
    hiddenStartTimer_->start();
  }
  installChannels();
  setPresenceListener([this] { onPresenceChanged(); });
  // Called once by hand so that single-instance listening matches the presence as it stands now,
  // not only after the next change. It needs singleInstance_, which was created above.
  onPresenceChanged();
}

// The shared cell is emptied first, so notification replies and channel calls that arrive during
// or after the teardown find null and leave the members alone. The presence listener goes next,
// because the steps after it change the presence.
DesktopCalls::~DesktopCalls() {
  *self_ = nullptr;
  setPresenceListener({});
  while (!activeCalls_.empty()) {
    // A copy, because endCallAlert erases this entry and a reference to its key would dangle. That
    // erase is also what lets the loop advance.
    const QString uuid = activeCalls_.begin()->first;
    endCallAlert(uuid);
  }
  removeTrayIcon();
  setBackgroundMode(false);
  hiddenStartTimer_.reset();
  trayRetryTimer_.cancel();
  quitTimer_.cancel();
  shellSink_.reset();
  incomingSink_.reset();
  if (registrar_) {
    engine::MethodChannel(registrar_->messenger(), kShellChannel).setMethodCallHandler({});
    engine::EventChannel(registrar_->messenger(), kShellEvents).setStreamHandler({});
    // Mirrors installChannels, which registers the incoming-call pair only when callUi_ is set.
    if (callUi_) {
      engine::MethodChannel(registrar_->messenger(), kIncomingCallChannel).setMethodCallHandler({});
      engine::EventChannel(registrar_->messenger(), kIncomingCallEvents).setStreamHandler({});
    }
  }
  // These go before the disconnect below because the notifier and the tray work over bus_.
  notifier_.reset();
  tray_.reset();
  singleInstance_.reset();
  // Only a connection opened by connectBus for a given address is closed. The default session bus
  // is shared by the whole process and must stay open for its other users.
  if (!options_.sessionBusAddress.empty()) QDBusConnection::disconnectFromBus(bus_.name());
  // A newer object may have taken the slot since, and it must stay reachable through current().
  if (gCurrent == this) gCurrent = nullptr;
}

void DesktopCalls::installChannels() {
  if (registrar_ == nullptr) return;
  engine::BinaryMessenger& messenger = registrar_->messenger();
  // Handlers hold a weak reference to the cell, not to this. Two checks are needed: lock fails
  // once the cell is gone, and a null inside it means the destructor has started.
  std::weak_ptr<DesktopCalls*> cell = self_;
  // Wraps a member function as a channel handler. A call that finds no object is still answered,
  // with notImplemented, so its sender is not left waiting.
  auto route = [cell](auto member) {
    return [cell, member](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      const auto self = cell.lock();
      if (!self || *self == nullptr) {
        result->notImplemented();
        return;
      }
      ((*self)->*member)(call, std::move(result));
    };
  };
  shellChannel_ = std::make_unique<engine::MethodChannel>(messenger, kShellChannel);
  shellChannel_->setMethodCallHandler(route(&DesktopCalls::handleShellCall));
  shellEvents_ = std::make_unique<engine::EventChannel>(messenger, kShellEvents);
  engine::StreamHandler shellStreams;
  shellStreams.onListen =
      [cell](const EncodableValue&,
             std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
    if (const auto self = cell.lock(); self && *self) (*self)->shellSink_ = std::move(sink);
    return std::nullopt;
  };
  shellStreams.onCancel = [cell](const EncodableValue&) -> std::optional<engine::MethodError> {
    if (const auto self = cell.lock(); self && *self) (*self)->shellSink_.reset();
    return std::nullopt;
  };
  shellEvents_->setStreamHandler(std::move(shellStreams));
  if (!callUi_) return;
  incomingChannel_ = std::make_unique<engine::MethodChannel>(messenger, kIncomingCallChannel);
  incomingChannel_->setMethodCallHandler(route(&DesktopCalls::handleIncomingCall));
  incomingEvents_ = std::make_unique<engine::EventChannel>(messenger, kIncomingCallEvents);
  engine::StreamHandler incomingStreams;
  incomingStreams.onListen =
      [cell](const EncodableValue&,
             std::unique_ptr<engine::EventSink> sink) -> std::optional<engine::MethodError> {
    if (const auto self = cell.lock(); self && *self) (*self)->incomingSink_ = std::move(sink);
    return std::nullopt;
  };
  // Cancelling also clears pendingDrained_. Events are then queued again, and a new listener must
  // call getPendingPushes once more before any are sent to it directly.
  incomingStreams.onCancel = [cell](const EncodableValue&) -> std::optional<engine::MethodError> {
    if (const auto self = cell.lock(); self && *self) {
      (*self)->incomingSink_.reset();
      (*self)->pendingDrained_ = false;
    }
    return std::nullopt;
  };
  incomingEvents_->setStreamHandler(std::move(incomingStreams));
}

QWidget* DesktopCalls::mainWindow() const {
  QWidget* window = registrar_ ? registrar_->topLevelWindow() : nullptr;
  return window ? window->window() : nullptr;
}

void DesktopCalls::showMainWindow() {
  QWidget* window = mainWindow();
  if (window == nullptr) return;
  // Plain show would leave a minimised window minimised, while showNormal would also undo a
  // maximised state. So showNormal is kept for the minimised case.
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

void DesktopCalls::hideMainWindow() {
  if (QWidget* window = mainWindow()) window->hide();
}

// False means nothing was done and the close may go ahead. The window is hidden only while
// inBackground() holds.
bool DesktopCalls::hideOnClose() {
  if (!desktopPresence().inBackground()) return false;
  hideMainWindow();
  if (!closeNoticeShown_) {
    // Closing did not end the program: said once, so nobody wonders why
    // calls still ring or where it went.
    closeNoticeShown_ = true;
    const QString& name = appIdentity().displayName;
    DesktopNotifier::Notification n;
    n.summary = xmlEscape(name + QStringLiteral(" is still running"));
    n.body =
        xmlEscape(QStringLiteral("Calls can still reach you. To leave, choose Quit in its "
                                 "menu in the notification area."));
    n.hints.insert(QStringLiteral("desktop-entry"),
                   sanitizeIdentifier(appIdentity().appUserModelId));
    n.hints.insert(QStringLiteral("suppress-sound"), true);
    // The outcome is ignored: the notice has no actions, so its id is not needed later, and a
    // failed one is not repeated because the flag is already set.
    notifier_->notify(n, [](std::optional<quint32>, const QString&) {});
  }
  return true;
}

bool DesktopCalls::singleInstanceListening() const {
  return singleInstance_ && singleInstance_->listening();
}

void DesktopCalls::onPresenceChanged() {
  // Other launches are forwarded exactly while closing only hides.
  singleInstance_->setListening(desktopPresence().inBackground(), appIdentity().appUserModelId);
}

// Without background mode, a window that stayed hidden would leave a running program the user
// cannot see or reach.
void DesktopCalls::onHiddenStartCheck() {
  if (desktopPresence().inBackground()) return;
  QWidget* window = mainWindow();
  if (window && !window->isVisible()) showMainWindow();
}

// ---- Desktop shell ----

void DesktopCalls::handleShellCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const EncodableMap* args = argumentMap(call);
  if (call.method == "configure") {
    const bool background = boolArgument(args, "background", false);
    const bool startAtLogin = boolArgument(args, "startAtLogin", false);
    const bool userOptIn = boolArgument(args, "userOptIn", false);
    applyDesktopSettings(background);
    // No packaged build exists on this platform: the autostart entry.
    const AppIdentity& identity = appIdentity();
    // Starting at login counts only together with background mode: background false with
    // startAtLogin true passes false here, just as if both were off.
    const LoginItemReply reply =
        updateRunAtLogin(background && startAtLogin, userOptIn, identity.appUserModelId,
                         identity.displayName, moduleFilePath());
    EncodableMap map{{EncodableValue("loginItem"), EncodableValue(reply.loginItem.toStdString())}};
    if (!reply.error.isEmpty())
      map[EncodableValue("error")] = EncodableValue(reply.error.toStdString());
    result->success(EncodableValue(std::move(map)));
    // A hidden launch that turns out not to run in the background shows its window now and does
    // not wait for the hidden-start timer. The reply has already been sent by this point.
    if (!background && startedHidden_) {
      QWidget* window = mainWindow();
      if (window && !window->isVisible()) showMainWindow();
    }
  } else if (call.method == "hideWindow") {
    // Refused without a visible icon, since hiding the window would then take away the user's way
    // back to it.
    if (desktopPresence().trayShown) {
      hideMainWindow();
      result->success();
    } else {
      result->error("no_tray", "The notification area icon is not available.");
    }
  } else if (call.method == "showWindow") {
    showMainWindow();
    result->success();
  } else if (call.method == "setBadge") {
    setBadge(countArgument(args));
    result->success();
  } else if (call.method == "setActivity") {
    // Text made only of spaces becomes empty, which brings back the "ready for calls" wording in
    // the tray.
    activity_ = stringArgument(args, "text").trimmed();
    updateTrayTip();
    result->success();
  } else if (call.method == "notify") {
    showMessageAlert(stringArgument(args, "title"), stringArgument(args, "body"),
                     boolArgument(args, "flash", true), boolArgument(args, "silent", false));
    result->success();
  } else {
    result->notImplemented();
  }
}

void DesktopCalls::applyDesktopSettings(bool background) {
  // The mode must change before the icon is touched: addTrayIcon schedules a retry after a failure
  // only if background mode is already on.
  setBackgroundMode(background);
  if (background) {
    registerLauncherEntry();
    addTrayIcon();
  } else {
    removeTrayIcon();
  }
}

void DesktopCalls::registerLauncherEntry() {
  if (launcherRegistered_) return;
  // Set before the attempt, so the entry is written at most once per object, even if the attempt
  // fails. Later alerts come through here without repeating the work.
  launcherRegistered_ = true;
  const AppIdentity& identity = appIdentity();
  ensureLauncherEntry(identity.appUserModelId, identity.displayName, moduleFilePath());
}

void DesktopCalls::addTrayIcon() {
  if (desktopPresence().trayShown) return;
  if (tray_->add()) {
    trayRetryMs_ = 0;
    trayRetryTimer_.cancel();
    setTrayShown(true);
    updateTrayTip();
    // The badge may have been set while no icon was shown, so the stored count is sent again to
    // the new one.
    if (badgeCount_ > 0) setBadge(badgeCount_);
    return;
  }
  // Outside background mode a failure is final, and no timer is left running.
  if (!desktopPresence().backgroundMode) return;
  trayRetryMs_ = nextTrayRetryMs(trayRetryMs_);
  trayRetryTimer_ = scheduler_->after(base::Millis(trayRetryMs_), [this] {
    // Both conditions are tested again because the mode may have been switched off, or the icon
    // added by another route, while the timer was waiting. A new failure schedules the next,
    // longer delay.
    if (desktopPresence().backgroundMode && !desktopPresence().trayShown) addTrayIcon();
  });
}

void DesktopCalls::removeTrayIcon() {
  // Cancelled before the trayShown test: with no icon up, a retry may still be pending and would
  // add one after it was unwanted.
  trayRetryTimer_.cancel();
  trayRetryMs_ = 0;
  if (!desktopPresence().trayShown) return;
  tray_->remove();
  setTrayShown(false);
}

void DesktopCalls::onWatcherRestarted() {
  // The desktop's tray came back: whatever it showed is gone.
  if (desktopPresence().backgroundMode) {
    // Done directly, as removeTrayIcon does nothing when trayShown is false. The flag must be
    // cleared or addTrayIcon would return at once, and the delay restarts because this is a fresh
    // tray.
    tray_->remove();
    setTrayShown(false);
    trayRetryTimer_.cancel();
    trayRetryMs_ = 0;
    addTrayIcon();
  }
  // addTrayIcon resends the badge only when it succeeds. This covers a failed attempt and the case
  // where background mode is off.
  if (badgeCount_ > 0) setBadge(badgeCount_);
}

// An incoming call outranks the activity, which outranks the ready text. With several calls the
// one with the smallest uuid is named, which need not be the newest.
QString DesktopCalls::trayToolTip() const {
  const QString& name = appIdentity().displayName;
  QString doing = activity_;
  // The text follows the name and a colon, so "In a call with Ann" reads "in a call with Ann"
  // there. trayStatusLine stands alone and keeps the capital.
  if (!doing.isEmpty()) doing[0] = doing[0].toLower();
  QString tip = !activeCalls_.empty()
                    ? name + QStringLiteral(": incoming call from ") + activeCalls_.begin()->second
                : doing.isEmpty() ? name + QStringLiteral(": ready for calls")
                                  : name + QStringLiteral(": ") + doing;
  if (tip.size() > kTrayTipLimit) tip.truncate(kTrayTipLimit);
  return tip;
}

QString DesktopCalls::trayStatusLine() const {
  if (!activeCalls_.empty())
    return QStringLiteral("Incoming call: ") + activeCalls_.begin()->second;
  return activity_.isEmpty() ? QStringLiteral("Ready for calls") : activity_;
}

void DesktopCalls::updateTrayTip() {
  // Nothing is lost by skipping: addTrayIcon calls this again once the icon is up, and the texts
  // are built from current state.
  if (!desktopPresence().trayShown) return;
  tray_->setToolTip(trayToolTip());
  tray_->setStatusLine(trayStatusLine());
}

void DesktopCalls::setBadge(int count) {
  // Negative counts become 0. The value is stored even with no icon, for addTrayIcon and
  // onWatcherRestarted to send later.
  badgeCount_ = std::max(0, count);
  tray_->setBadge(badgeCount_, sanitizeIdentifier(appIdentity().appUserModelId));
}

void DesktopCalls::quit() {
  // Started before the application is asked to leave, so the process still ends if the request is
  // ignored. A listener gets a "quit" event; without one the window is asked to close, queued so
  // that it happens after this handler has returned.
  quitTimer_ = scheduler_->every(base::Millis(kQuitTickMs), [this] { onQuitTick(); });
  if (shellSink_) {
    shellSink_->success(EncodableMap{{EncodableValue("type"), EncodableValue("quit")}});
  } else if (QWidget* window = mainWindow()) {
    QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
  }
}

void DesktopCalls::onQuitTick() {
  QWidget* window = mainWindow();
  // A hidden or absent window lets the process end at the first tick, after 6 seconds. A visible
  // one gets more time: the first two ticks return and the third ends it, 18 seconds after the
  // first quit.
  if (window && window->isVisible()) {
    ++gQuitTicks;
    if (gQuitTicks < 3) return;
  }
  quitTimer_.cancel();
  // Must come before exitProcess, whose default does not return and runs no destructor that could
  // take the icon down.
  removeTrayIcon();
  options_.exitProcess(0);
}

// ---- Alerts ----

void DesktopCalls::showMessageAlert(const QString& title, const QString& body, bool flash,
                                    bool silent) {
  QWidget* window = mainWindow();
  // A duration of 0 keeps the alert going until the window becomes active, so it is not raised for
  // a window that already is.
  if (flash && window && !window->isActiveWindow()) QApplication::alert(window, 0);
  registerLauncherEntry();
  DesktopNotifier::Notification n;
  // Notification servers may read the text as markup, so characters such as < in a title or
  // message have to be escaped to appear as written.
  n.summary = xmlEscape(title);
  n.body = xmlEscape(body);
  // Actions are a flat list of key and label pairs. By the notification convention, "default" is
  // the key reported when the notification itself is clicked.
  n.actions = {QStringLiteral("default"), QStringLiteral("Open")};
  n.hints.insert(QStringLiteral("desktop-entry"), sanitizeIdentifier(appIdentity().appUserModelId));
  if (silent) {
    n.hints.insert(QStringLiteral("suppress-sound"), true);
  } else {
    n.hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  }
  n.timeoutMs = kMessageAlertTimeoutMs;
  std::weak_ptr<DesktopCalls*> cell = self_;
  // The id arrives later, after the channel call has been answered. It is remembered so that
  // onNotificationAction can tell a message from a call; without an id nothing is recorded.
  notifier_->notify(n, [cell](std::optional<quint32> id, const QString&) {
    const auto self = cell.lock();
    if (!self || *self == nullptr || !id) return;
    (*self)->messageNotifications_.insert(*id);
    (*self)->notifier_->hold(*id);
  });
}

void DesktopCalls::showCallAlert(const QString& uuid, const QString& caller, Done done) {
  notifyCall(uuid, caller, std::move(done));
}

void DesktopCalls::updateCallAlert(const QString& uuid, const QString& caller, Done done) {
  notifyCall(uuid, caller, std::move(done));
}

void DesktopCalls::notifyCall(const QString& uuid, const QString& caller, Done done) {
  registerLauncherEntry();
  // Shows and ends draw from one counter, so their order can be compared when a reply arrives
  // late.
  const std::uint32_t sequence = notificationSequence_++;
  latestShow_[uuid] = sequence;
  DesktopNotifier::Notification n;
  auto held = notificationIds_.find(uuid);
  // Zero asks for a new notification. A known id makes the server replace the one already on
  // screen, so an update does not add a second alert.
  n.replacesId = held == notificationIds_.end() ? 0 : held->second;
  n.summary = QStringLiteral("Incoming call");
  n.body = xmlEscape(caller);
  n.actions = {QStringLiteral("default"), QStringLiteral("Open"),    QStringLiteral("answer"),
               QStringLiteral("Answer"),  QStringLiteral("decline"), QStringLiteral("Decline")};
  // Level 2 is critical. The hint has to travel as a D-Bus byte, hence uchar; a plain int would go
  // out with another type.
  n.hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
  n.hints.insert(QStringLiteral("sound-name"), QStringLiteral("phone-incoming-call"));
  n.hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
  n.hints.insert(QStringLiteral("desktop-entry"), sanitizeIdentifier(appIdentity().appUserModelId));
  n.timeoutMs = kCallAlertTimeoutMs;
  std::weak_ptr<DesktopCalls*> cell = self_;
  notifier_->notify(n, [cell, uuid, caller, sequence, done = std::move(done)](
                           std::optional<quint32> id, const QString& error) {
    const auto self = cell.lock();
    if (!self || *self == nullptr) return;
    DesktopCalls& calls = **self;
    if (!id) {
      if (done) done(error.isEmpty() ? QStringLiteral("The notification was not shown.") : error);
      return;
    }
    auto ended = calls.latestEnd_.find(uuid);
    // Example: a show takes sequence 5, the call ends and takes 6, then the reply to 5 arrives. As
    // 6 is greater than 5, the notification is closed at once and not recorded, and the caller
    // still gets success.
    if (ended != calls.latestEnd_.end() && ended->second > sequence) {
      // The call ended while this was on its way.
      calls.notifier_->close(*id);
      if (done) done(QString());
      return;
    }
    calls.notificationIds_[uuid] = *id;
    calls.callOfNotification_[*id] = uuid;
    calls.notifier_->hold(*id);
    // Only the newest show sets the caller. If show 5 says "Ann" and update 6 says "Ann Lee", a
    // late reply to 5 does not bring the old name back.
    if (calls.latestShow_[uuid] == sequence) {
      calls.activeCalls_[uuid] = caller;
      calls.updateTrayTip();
    }
    if (done) done(QString());
  });
}

void DesktopCalls::endCallAlert(const QString& uuid) {
  if (uuid.isEmpty()) return;
  activeCalls_.erase(uuid);
  // Recorded even when no notification is known yet, because a show may still be on its way.
  // notifyCall compares against this number when the reply comes.
  latestEnd_[uuid] = notificationSequence_++;
  if (auto it = notificationIds_.find(uuid); it != notificationIds_.end()) {
    // Forgotten before the close, so a later action carrying this id finds no call and is ignored.
    callOfNotification_.erase(it->second);
    notifier_->close(it->second);
    notificationIds_.erase(it);
  }
  updateTrayTip();
}

void DesktopCalls::onNotificationAction(quint32 id, const QString& key) {
  if (messageNotifications_.contains(id)) {
    if (key == QLatin1String("default")) showMainWindow();
    return;
  }
  auto it = callOfNotification_.find(id);
  if (it == callOfNotification_.end()) return;
  // A click on the body becomes "open", while other keys pass unchanged. The action then goes
  // through the same argument string as any other activation, so both routes share one handler.
  const QString action = key == QLatin1String("default") ? QStringLiteral("open") : key;
  handleToastActivation(toastArguments(action, it->second));
}

void DesktopCalls::handleToastActivation(const QString& arguments) {
  const ToastActivation activation = parseToastArguments(arguments);
  if (!activation.valid()) {
    showMainWindow();
    return;
  }
  const bool pushData = activation.hasPushData();
  const QString& uuid = activation.uuid;
  // Actions other than "open" take effect once per uuid: a second "answer" for the same call
  // returns here and sends no second event. Opening may be repeated.
  if (activation.action != QLatin1String("open")) {
    const QString key = activation.action + QLatin1Char(':') + uuid;
    if (handledActions_.contains(key)) return;
    handledActions_.insert(key);
  }
  if (activation.action == QLatin1String("answer")) {
    endCallAlert(uuid);
    showMainWindow();
  } else if (activation.action == QLatin1String("decline")) {
    endCallAlert(uuid);
  } else {
    showMainWindow();
    auto active = activeCalls_.find(uuid);
    if (active != activeCalls_.end()) {
      // Still ringing: the alert comes back with the same caller.
      const QString caller = active->second;
      // The entry comes back only when the reply reaches notifyCall, so until then the tray does
      // not list this call. The caller was copied first because the erase destroys it.
      activeCalls_.erase(active);
      showCallAlert(uuid, caller, {});
    } else if (pushData) {
      // No alert is active for this pushed call yet. The mark lets the first updateCall raise one,
      // where an update for an unknown call would otherwise do nothing.
      openedPushCalls_.insert(uuid);
    }
  }
  const std::string u = uuid.toStdString();
  // The push goes out before "answered" or "ended", so the listener learns about the call before
  // it learns what the user did with it.
  if (pushData)
    deliverCallAlertEvent(
        {"push", u, activation.ringId.toStdString(), activation.sealed.toStdString()});
  if (activation.action == QLatin1String("answer")) deliverCallAlertEvent({"answered", u, {}, {}});
  if (activation.action == QLatin1String("decline")) deliverCallAlertEvent({"ended", u, {}, {}});
}

void DesktopCalls::deliverCallAlertEvent(const CallAlertEvent& event) {
  // Both are needed: a listener alone is not enough until getPendingPushes has emptied the queue,
  // or new events would overtake older ones.
  if (pendingDrained_ && incomingSink_) {
    incomingSink_->success(eventMap(event));
    return;
  }
  pendingEvents_.push_back(event);
  // When the limit is passed the oldest event is dropped, so the queue keeps the most recent ones.
  if (pendingEvents_.size() > kMaxPendingEvents) pendingEvents_.erase(pendingEvents_.begin());
  savePendingEvents();
}

void DesktopCalls::savePendingEvents() {
  const QString folder = callsDataFolder(appIdentity().appUserModelId);
  if (folder.isEmpty()) return;
  const QString path = QDir(folder).filePath(QStringLiteral("pending.txt"));
  // An empty queue is stored as no file at all, so the next start does not load events that were
  // already handed over.
  if (pendingEvents_.empty()) {
    QFile::remove(path);
    return;
  }
  if (!QDir().mkpath(folder)) return;
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Written beside and renamed over, so a crash keeps the old queue whole.
  const QString temporary = path + QStringLiteral(".tmp");
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
  const std::string text = formatPendingEvents(pendingEvents_);
  // A short write or a failed flush counts as failure: the temporary file is removed and the
  // earlier queue stays in place.
  const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                           static_cast<qint64>(text.size()) &&
                       file.flush();
  file.close();
  // The system rename replaces an existing target in one step. QFile::rename would refuse because
  // the target exists.
  if (!written || ::rename(QFile::encodeName(temporary).constData(),
                           QFile::encodeName(path).constData()) != 0) {
    QFile::remove(temporary);
  }
}

// The file is only read here. It stays until getPendingPushes empties the queue, so events survive
// another restart if nobody collects them.
void DesktopCalls::loadPendingEvents() {
  const QString folder = callsDataFolder(appIdentity().appUserModelId);
  if (folder.isEmpty()) return;
  QFile file(QDir(folder).filePath(QStringLiteral("pending.txt")));
  if (!file.open(QIODevice::ReadOnly)) return;
  pendingEvents_ = parsePendingEvents(file.readAll().toStdString());
}

// ---- Incoming-call channel ----

void DesktopCalls::handleIncomingCall(const MethodCall& call,
                                      std::unique_ptr<MethodResult> result) {
  const EncodableMap* args = argumentMap(call);
  // Shared because the reply has several holders: this function, its exception handler and
  // answerDone, which is stored in a copyable std::function until the notification server
  // responds.
  std::shared_ptr<MethodResult> reply(std::move(result));
  auto answerDone = [reply](const QString& error) {
    if (error.isEmpty()) {
      reply->success();
    } else {
      reply->error("incoming_call_failed", error.toStdString());
    }
  };
  try {
    const std::string& method = call.method;
    if (method == "reportIncomingCall" || method == "updateCall") {
      const QString uuid = stringArgument(args, "uuid");
      if (uuid.isEmpty()) {
        reply->error("invalid_argument", "uuid");
        return;
      }
      QString caller = stringArgument(args, "callerName");
      if (caller.isEmpty()) caller = QStringLiteral("Incoming call");
      if (method == "reportIncomingCall") {
        // A repeated report of a ringing call succeeds without a second alert and leaves the
        // caller name as it is. Changing the name takes updateCall.
        if (activeCalls_.count(uuid) != 0) {
          reply->success();
        } else {
          showCallAlert(uuid, caller, answerDone);
        }
      } else if (openedPushCalls_.remove(uuid)) {
        // Removing the mark makes this happen once. Later updates take the normal path below,
        // which needs an active alert.
        showCallAlert(uuid, caller, answerDone);
      } else if (activeCalls_.count(uuid) != 0) {
        updateCallAlert(uuid, caller, answerDone);
      } else {
        // An update for a call with no alert succeeds and does nothing, so one that arrives after
        // endCall does not make the call ring again.
        reply->success();
      }
    } else if (method == "endCall") {
      const QString uuid = stringArgument(args, "uuid");
      openedPushCalls_.remove(uuid);
      endCallAlert(uuid);
      reply->success();
    } else if (method == "getPendingPushes") {
      EncodableList pushes;
      std::vector<CallAlertEvent> others;
      for (const CallAlertEvent& e : pendingEvents_) {
        if (e.type == "push") {
          pushes.push_back(eventMap(e));
        } else {
          others.push_back(e);
        }
      }
      // Cleared and saved before the others are delivered again below, since any that cannot be
      // sent directly go back into this same queue.
      pendingEvents_.clear();
      savePendingEvents();
      pendingDrained_ = true;
      reply->success(EncodableValue(std::move(pushes)));
      // Sent after the reply. With a push and an "answered" queued for one call, the push is in
      // the reply and "answered" follows through the sink. Without a listener these events are
      // queued and saved again.
      for (const CallAlertEvent& e : others) deliverCallAlertEvent(e);
    } else if (method == "getVoipToken") {
      // No push channel exists for an unpackaged desktop application.
      reply->success();
    } else if (method == "readiness") {
      reply->success(EncodableMap{
          {EncodableValue("notificationsEnabled"), EncodableValue(notifier_->serverAvailable())},
          {EncodableValue("doNotDisturb"), EncodableValue(notifier_->inhibited())},
          {EncodableValue("pushAvailable"), EncodableValue(false)}});
    } else if (method == "requestNotificationPermission") {
      // No prompt is shown: the answer is simply whether a notification server is available.
      reply->success(EncodableValue(notifier_->serverAvailable()));
    } else if (method == "openSettings") {
      // This desktop has no notification settings page to open.
      reply->success();
    } else {
      reply->notImplemented();
    }
  } catch (const std::exception& e) {
    // Something may throw after the reply was already given, for instance while the remaining
    // events are delivered, and a call must not be answered twice.
    if (!reply->answered()) reply->error("incoming_call_failed", e.what());
  }
}

}  // namespace qv::desktop_calls
