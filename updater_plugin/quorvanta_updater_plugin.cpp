/*
 * Connects the update framework to the application. Framework callbacks record phase and details
 * in process-wide state and post events to the main window; the window delegate then pushes the
 * state over the method channel and decides what follows. A background check runs at start and
 * hourly, and an update it finds is installed after a short delay or, if the application is busy,
 * once it no longer is. An install asks the window to close, watches it and finally has it
 * destroyed. The callbacks run on the framework's thread, so they keep to atomics, the locked
 * details and posted events.
 */
#include "updater_plugin/quorvanta_updater_plugin.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>
#include <QFileInfo>

#include "base/qt_scheduler.h"
#include "updater_plugin/plugin_dialogs.h"
#include "updater_plugin/quorvanta_updater_plugin_c_api.h"

namespace quorvanta_updater {

using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using namespace std::chrono_literals;

namespace {

// Process-wide: the framework's callbacks change these from its thread.
bool configured = false;
// Goes through setPhase(), except that the constructor and shutdownRequest store it directly.
std::atomic<int> phase{kIdle};
std::atomic<bool> busy{false};
std::atomic<bool> userInitiated{false};
// Set when a background check starts. A found update leaves it set for the window delegate to
// take; the other outcomes clear it in their callbacks.
std::atomic<bool> backgroundCheck{false};
// An update found while the application was busy; taken by the next "busy" call that says false,
// or by the hourly timer.
std::atomic<bool> installPending{false};
std::atomic<QWidget*> mainWindow{nullptr};

// What the state map adds to phase and userInitiated.
struct Details {
  std::mutex mutex;
  std::string version;
  std::string build;
  // A fraction, so 0.5 is 50 percent; empty until the first report after an update is found.
  std::optional<double> progress;
  std::string message;
};
Details& details() {
  static Details d;
  return d;
}

const char* phaseName(int value) {
  switch (value) {
    case kChecking:
      return "checking";
    case kFound:
      return "found";
    case kUptodate:
      return "uptodate";
    case kError:
      return "error";
    case kInstalling:
      return "installing";
    case kDownloading:
      return "downloading";
    default:
      return "idle";
  }
}

class StateEvent : public QEvent {
 public:
  // The event carries the phase it was posted for, because the global phase may have moved on by
  // the time it is delivered.
  StateEvent(int announced, bool foundUpdate)
      : QEvent(static_cast<QEvent::Type>(kStateEventType)),
        announced(announced),
        foundUpdate(foundUpdate) {}
  int announced;
  bool foundUpdate;
};

// Once installing, nothing the framework still reports changes the phase:
// the application's last word stays "installing".
bool setPhase(int value) {
  // A failed exchange reloads current, so a switch to kInstalling made meanwhile by another thread
  // ends the loop instead of being overwritten. A late kError then returns false, and its callback
  // posts nothing.
  int current = phase.load();
  while (current != kInstalling) {
    if (phase.compare_exchange_weak(current, value)) return true;
  }
  return value == kInstalling;
}

void postState(int announced, bool foundUpdate) {
  // postEvent may be called from any thread and takes ownership of the event. While no window is
  // known the report is not posted; learnMainWindow() makes up for it from the current phase.
  if (QWidget* window = mainWindow.load()) {
    QCoreApplication::postEvent(window, new StateEvent(announced, foundUpdate));
  }
}

EncodableValue buildStateMap() {
  EncodableMap map;
  map[EncodableValue("phase")] = EncodableValue(phaseName(phase.load()));
  map[EncodableValue("userInitiated")] = EncodableValue(userInitiated.load());
  Details& d = details();
  std::lock_guard lock(d.mutex);
  if (!d.version.empty()) map[EncodableValue("version")] = EncodableValue(d.version);
  if (!d.build.empty()) map[EncodableValue("build")] = EncodableValue(d.build);
  // Progress and message stay in Details after their phase has passed, so they are sent only in
  // the phase they belong to.
  if (d.progress && phase.load() == kDownloading) {
    map[EncodableValue("progress")] = EncodableValue(*d.progress);
  }
  if (!d.message.empty() && phase.load() == kError) {
    map[EncodableValue("message")] = EncodableValue(d.message);
  }
  return map;
}

void defaultShutdownWatchdog() {
  // After the wait, _exit ends the process without exit handlers or static destructors, so a
  // teardown that hangs cannot keep it alive.
  std::this_thread::sleep_for(2s);
  ::_exit(0);
}

}  // namespace

class FrameworkEngine final : public UpdateEngine {
 public:
  FrameworkEngine(UpdateFrameworkConfig config, UpdateCallbacks callbacks,
                  std::shared_ptr<UpdateDialogs> dialogs)
      : framework_(std::move(config), std::move(callbacks), std::move(dialogs)) {}
  bool configured() const override { return framework_.configured(); }
  void checkWithoutUi() override { framework_.checkWithoutUi(); }
  void checkWithUi() override { framework_.checkWithUi(); }
  void checkWithUiAndInstall() override { framework_.checkWithUiAndInstall(); }

 private:
  UpdateFramework framework_;
};

std::unique_ptr<UpdateEngine> makeFrameworkEngine(UpdateFrameworkConfig config,
                                                  UpdateCallbacks callbacks,
                                                  std::shared_ptr<UpdateDialogs> dialogs) {
  return std::make_unique<FrameworkEngine>(std::move(config), std::move(callbacks),
                                           std::move(dialogs));
}

UpdaterPluginOptions programOptions(UpdateFrameworkConfig config, std::string version) {
  UpdaterPluginOptions options;
  options.version = std::move(version);
  config.appName = "Hushlantern";
  config.appVersion = options.version;
  config.downloadFolder = defaultDownloadFolder();
  config.skippedVersionFile = SkippedVersionStore::defaultFile();
  QFileInfo program(QCoreApplication::applicationFilePath());
  config.installTarget = program.absolutePath().toStdString();
  config.programName = program.fileName().toStdString();
  config.installerProgram =
      QDir(program.absolutePath()).filePath("hushlantern-update").toStdString();
  // config is captured by value because the engine is made later, in the plug-in's constructor,
  // when this function has returned.
  options.makeEngine = [config](UpdateCallbacks callbacks) {
    return makeFrameworkEngine(config, std::move(callbacks), std::make_shared<PluginDialogs>());
  };
  return options;
}

void QuorvantaUpdaterPlugin::RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                                   UpdaterPluginOptions options) {
  auto channel = std::make_unique<qv::engine::MethodChannel>(registrar->messenger(), kChannelName);
  registrar->addPlugin(
      std::make_unique<QuorvantaUpdaterPlugin>(registrar, std::move(channel), std::move(options)));
}

QuorvantaUpdaterPlugin::QuorvantaUpdaterPlugin(qv::engine::PluginRegistrar* registrar,
                                               std::unique_ptr<qv::engine::MethodChannel> channel,
                                               UpdaterPluginOptions options)
    : registrar_(registrar), channel_(std::move(channel)), options_(std::move(options)) {
  if (options_.version.empty()) options_.version = "0.0.0.0";
  if (!options_.shutdownWatchdog) options_.shutdownWatchdog = defaultShutdownWatchdog;
  if (options_.scheduler) {
    scheduler_ = options_.scheduler;
  } else {
    ownScheduler_ = std::make_unique<qv::base::QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
  // This state outlives a plug-in object, so a second one in the same process must start it
  // afresh, and must do so before the engine exists and its callbacks can write here.
  phase = kIdle;
  busy = false;
  userInitiated = false;
  backgroundCheck = false;
  installPending = false;
  mainWindow = nullptr;
  {
    Details& d = details();
    std::lock_guard lock(d.mutex);
    d.version.clear();
    d.build.clear();
    d.progress.reset();
    d.message.clear();
  }
  channel_->setMethodCallHandler(
      [this](const qv::engine::MethodCall& call, std::unique_ptr<qv::engine::MethodResult> result) {
        HandleMethodCall(call, std::move(result));
      });
  // Without makeEngine there is no engine and the plug-in counts as not configured: the channel
  // still answers, "available" gives false and "check" succeeds without doing anything.
  if (options_.makeEngine) engine_ = options_.makeEngine(callbacks());
  configured = engine_ && engine_->configured();
  delegateId = registrar_->registerTopLevelWindowEventDelegate(
      [this](QWidget* window, QEvent* event) { return HandleWindowMessage(window, event); });
  if (!configured) return;
  // Looked up before the first check, so that its "checking" state can be posted if the window is
  // already known.
  learnMainWindow();
  startBackgroundCheck();
}

QuorvantaUpdaterPlugin::~QuorvantaUpdaterPlugin() {
  // The delegate and the timers capture this and call the engine, so they are withdrawn before the
  // engine is destroyed.
  if (delegateId >= 0) registrar_->unregisterTopLevelWindowEventDelegate(delegateId);
  installTimer_.cancel();
  hourlyTimer_.cancel();
  closeWatch_.cancel();
  engine_.reset();
  configured = false;
  mainWindow = nullptr;
  channel_->setMethodCallHandler({});
}

// The lambdas capture nothing and work on process-wide state alone, so the framework's thread does
// not reach into the plug-in object.
UpdateCallbacks QuorvantaUpdaterPlugin::callbacks() {
  UpdateCallbacks c;
  c.found = [](const UpdateInfo& info) {
    {
      std::lock_guard lock(details().mutex);
      details().version = info.version;
      details().build = info.build;
      details().progress.reset();
      details().message.clear();
    }
    // The details are filled in before the phase changes, so a map built for kFound already has
    // the new version.
    if (setPhase(kFound)) postState(kFound, true);
  };
  c.notFound = [] {
    backgroundCheck = false;
    if (setPhase(kUptodate)) postState(kUptodate, false);
  };
  c.error = [](const std::string& message) {
    {
      std::lock_guard lock(details().mutex);
      details().message = message;
    }
    backgroundCheck = false;
    if (setPhase(kError)) postState(kError, false);
  };
  c.closed = [] {
    backgroundCheck = false;
    userInitiated = false;
    if (setPhase(kIdle)) postState(kIdle, false);
  };
  c.progress = [](double fraction) {
    int percent;
    {
      std::lock_guard lock(details().mutex);
      // -1 means no progress yet, so even a first report of 0 is announced. Later reports are
      // posted when the whole percent changes: 0.428 after 0.421 is still 42 and is dropped, 0.431
      // gives 43 and is posted. The phase test lets a repeated percent through when another phase
      // came between.
      int before = details().progress ? static_cast<int>(*details().progress * 100) : -1;
      details().progress = fraction;
      percent = static_cast<int>(fraction * 100);
      if (percent == before && phase.load() == kDownloading) return;
    }
    if (setPhase(kDownloading)) postState(kDownloading, false);
  };
  c.canShutdown = [] { return !busy.load(); };
  c.shutdownRequest = [] {
    QWidget* window = mainWindow.load();
    // With no window to close, the phase stays as it was.
    if (!window) return;
    // Stored before anything is posted, so that state events still queued from earlier phases are
    // dropped on delivery. The two events below arrive in posting order: the application hears
    // "installing" before its window is asked to close.
    phase = kInstalling;
    postState(kInstalling, false);
    QCoreApplication::postEvent(window,
                                new QEvent(static_cast<QEvent::Type>(kCloseRequestEventType)));
  };
  return c;
}

void QuorvantaUpdaterPlugin::learnMainWindow() {
  // Called from the constructor and again on each method call and window event. Once the window is
  // known it returns here, so the hourly timer is started only once.
  if (mainWindow.load()) return;
  QWidget* top = registrar_->topLevelWindow();
  if (top == nullptr) return;
  mainWindow = top->window();
  if (!configured) return;
  // The runner places the view into its window after registration, so the
  // window may become known only with its first event: the hourly check
  // starts then, and a report that could not be posted before is posted
  // now (found once more starts the install of a background check).
  hourlyTimer_ = scheduler_->every(std::chrono::hours(1), [this] { onHourlyTimer(); });
  const int now = phase.load();
  if (now != kIdle && now != kChecking) postState(now, now == kFound);
}

void QuorvantaUpdaterPlugin::startBackgroundCheck() {
  if (!setPhase(kChecking)) return;
  // Set before the engine is called, so that a result arriving at once is already recognised as a
  // background one.
  backgroundCheck = true;
  postState(kChecking, false);
  engine_->checkWithoutUi();
}

void QuorvantaUpdaterPlugin::pushState() {
  channel_->invokeMethod("state", buildStateMap());
}

void QuorvantaUpdaterPlugin::HandleMethodCall(const qv::engine::MethodCall& call,
                                              std::unique_ptr<qv::engine::MethodResult> result) {
  learnMainWindow();
  const std::string& method = call.method;
  if (method == "available") {
    result->success(EncodableValue(configured));
  } else if (method == "state") {
    result->success(buildStateMap());
  } else if (method == "check") {
    if (configured) {
      userInitiated = true;
      engine_->checkWithUi();
    }
    result->success();
  } else if (method == "busy") {
    // Missing arguments or a value that is not a bool count as not busy.
    const bool* flag = std::get_if<bool>(&call.arguments);
    busy = flag != nullptr && *flag;
    // exchange takes the waiting install, so a repeated "not busy" does not start it again.
    if (configured && !busy.load() && installPending.exchange(false)) {
      engine_->checkWithUiAndInstall();
    }
    result->success();
  } else if (method == "version") {
    result->success(EncodableValue(options_.version));
  } else {
    result->notImplemented();
  }
}

bool QuorvantaUpdaterPlugin::HandleWindowMessage(QWidget* window, QEvent* event) {
  learnMainWindow();
  if (event->type() == static_cast<QEvent::Type>(kStateEventType)) {
    auto* state = static_cast<StateEvent*>(event);
    // Messages queued before the install began are dropped, so the
    // application's last word is "installing".
    if (phase.load() == kInstalling && state->announced != kInstalling) return true;
    // The map is read from the state as it is now, which may be newer than the event.
    pushState();
    // The flag is taken only by a found event. Should learnMainWindow() post the same find again,
    // the second event sees false and schedules nothing.
    if (state->announced == kFound && state->foundUpdate && backgroundCheck.exchange(false)) {
      if (busy.load()) {
        installPending = true;
      } else {
        installTimer_ = scheduler_->after(700ms, [this] { onInstallTimer(); });
      }
    }
    return true;
  }
  if (event->type() == static_cast<QEvent::Type>(kCloseRequestEventType)) {
    closeTicks = 0;
    closeWatch_ = scheduler_->every(500ms, [this] { onCloseWatch(); });
    // The close waits until this delegate has returned, and the QPointer turns null if the window
    // is destroyed before then.
    QPointer<QWidget> target(window);
    QMetaObject::invokeMethod(
        window,
        [target] {
          if (target) target->close();
        },
        Qt::QueuedConnection);
    return true;
  }
  return false;
}

void QuorvantaUpdaterPlugin::onInstallTimer() {
  installTimer_.cancel();
  // Cleared so that the "busy" call or the hourly timer does not start the same install again.
  installPending = false;
  engine_->checkWithUiAndInstall();
}

void QuorvantaUpdaterPlugin::onHourlyTimer() {
  // A waiting install goes before a new check. While the application is busy neither starts, and
  // the next tick looks again.
  if (installPending.load() && !busy.load()) {
    installPending = false;
    engine_->checkWithUiAndInstall();
  } else if (!busy.load()) {
    startBackgroundCheck();
  }
}

void QuorvantaUpdaterPlugin::onCloseWatch() {
  ++closeTicks;
  QWidget* window = mainWindow.load();
  if (!window) return;
  // Ticks are 500 ms apart: a window that is hidden but still exists is given up after 3 ticks,
  // about 1.5 s, and one that stays visible after 16, about 8 s.
  if (closeTicks >= 16 || (closeTicks >= 3 && !window->isVisible())) {
    closeWatch_.cancel();
    // sendEvent returns only after the window has handled the event, so the watchdog must be
    // running first in case that teardown hangs. It is detached because it may outlast this
    // object.
    std::thread(options_.shutdownWatchdog).detach();
    QEvent destroy(static_cast<QEvent::Type>(kQvDestroyWindowEventType));
    QCoreApplication::sendEvent(window, &destroy);
  }
}

}  // namespace quorvanta_updater
