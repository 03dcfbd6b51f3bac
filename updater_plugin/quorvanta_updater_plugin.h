#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "updater_plugin/update_framework.h"

class QWidget;
class QEvent;

namespace quorvanta_updater {

inline constexpr const char* kChannelName = "quorvanta/updater";

// Phases as the plug-in numbers them; downloading is reported while a
// package is being fetched.
enum Phase : int {
  kIdle = 0,
  kChecking = 1,
  kFound = 2,
  kUptodate = 3,
  kError = 4,
  kInstalling = 5,
  kDownloading = 6,
};

// Events posted to the main window and handled by the plug-in's window
// delegate on the platform thread.
inline constexpr int kStateEventType = 0xD701;
inline constexpr int kCloseRequestEventType = 0xD702;

// The framework as the plug-in drives it (the real one, or a test's).
class UpdateEngine {
 public:
  virtual ~UpdateEngine() = default;
  virtual bool configured() const = 0;
  virtual void checkWithoutUi() = 0;
  virtual void checkWithUi() = 0;
  virtual void checkWithUiAndInstall() = 0;
};

struct UpdaterPluginOptions {
  // Makes the framework with the plug-in's callbacks.
  std::function<std::unique_ptr<UpdateEngine>(UpdateCallbacks)> makeEngine;
  // Timers; null: a Qt scheduler of the plug-in's own.
  qv::base::Scheduler* scheduler = nullptr;
  // Started on its own thread once the main window is destroyed after an
  // install's close; by default ends the process with 0 after 2 s.
  std::function<void()> shutdownWatchdog;
  std::string version;  // "0.0.0.0" when empty
};

// The options of the shipped plug-in: the build's feed, key and version,
// its dialogs and the installer beside the program.
UpdaterPluginOptions builtInOptions();
// The options for this program with the feed, key and certificates of
// `config`: its own folder is the install target with "hushlantern-update"
// beside it, downloads and the skipped version in the XDG folders, the
// plug-in's own dialogs.
UpdaterPluginOptions programOptions(UpdateFrameworkConfig config, std::string version);
// The application version from the build, "0.0.0.0" when it has none.
std::string applicationVersion();

class QuorvantaUpdaterPlugin : public qv::engine::Plugin {
 public:
  static void RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                    UpdaterPluginOptions options);

  QuorvantaUpdaterPlugin(qv::engine::PluginRegistrar* registrar,
                         std::unique_ptr<qv::engine::MethodChannel> channel,
                         UpdaterPluginOptions options);
  ~QuorvantaUpdaterPlugin() override;

  void HandleMethodCall(const qv::engine::MethodCall& call,
                        std::unique_ptr<qv::engine::MethodResult> result);
  bool HandleWindowMessage(QWidget* window, QEvent* event);

 private:
  void learnMainWindow();
  void startBackgroundCheck();
  void pushState();
  void onInstallTimer();
  void onHourlyTimer();
  void onCloseWatch();
  UpdateCallbacks callbacks();

  qv::engine::PluginRegistrar* registrar_;
  std::unique_ptr<qv::engine::MethodChannel> channel_;
  int delegateId = -1;
  UpdaterPluginOptions options_;
  std::unique_ptr<qv::base::Scheduler> ownScheduler_;
  qv::base::Scheduler* scheduler_;
  std::unique_ptr<UpdateEngine> engine_;
  qv::base::TimerHandle installTimer_;
  qv::base::TimerHandle hourlyTimer_;
  qv::base::TimerHandle closeWatch_;
  int closeTicks = 0;
};

}  // namespace quorvanta_updater
