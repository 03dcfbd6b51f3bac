#pragma once
// Keeps the desktop shell configured from the user's settings (with
// retries), answers exit requests while background mode is on, and quits
// when the tray menu asks. Main loop only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "desktop_shell/desktop_call_settings.h"
#include "engine/app_host.h"

namespace QCoro {
template <typename T>
class Task;
}

namespace qv::desktop {

class PluginDesktopShell;

// Where the settings live: the text under "calls.desktop.v1" of the plain
// store. Failures are raised.
class DesktopSettingsStore {
 public:
  virtual ~DesktopSettingsStore() = default;
  // None when nothing is stored.
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<void> write(std::string text) = 0;
};

class DesktopBackgroundController {
 public:
  // Subscribes a listener to the friends session's change notifications.
  using FriendsChanges = std::function<base::Subscription(std::function<void()>)>;
  // Asks the application host for a cancelable exit.
  using SystemExit = std::function<void()>;
  using ExitFallback = std::function<QCoro::Task<engine::ExitResponse>()>;
  using RetryDelay = std::function<base::Millis(int failures)>;
  using LogSink = std::function<void(const std::string& text)>;

  // 2^n seconds for n = 1…6, so 2, 4, 8, 16, 32, 64 s and then 64 s.
  static base::Millis defaultRetryDelay(int failures);

  // Does not load: call load() right after. Shell, store and scheduler
  // outlive the controller.
  DesktopBackgroundController(FriendsChanges friendsChanges, PluginDesktopShell& shell,
                              DesktopSettingsStore& store, base::Scheduler& scheduler,
                              SystemExit systemExit, RetryDelay retryDelay = defaultRetryDelay,
                              LogSink log = {});
  ~DesktopBackgroundController();
  DesktopBackgroundController(const DesktopBackgroundController&) = delete;
  DesktopBackgroundController& operator=(const DesktopBackgroundController&) = delete;

  // Never fails: unreadable settings are the empty settings.
  QCoro::Task<void> load();
  QCoro::Task<void> setBackground(bool value);
  QCoro::Task<void> setStartAtLogin(bool value);
  // Hides instead of exiting while background mode is on (and no quit is
  // under way) and hiding works; otherwise answers what the fallback does.
  QCoro::Task<engine::ExitResponse> handleExitRequest(ExitFallback fallback);
  // Once: from then on exit requests go straight to the fallback.
  void quit();
  // While it answers true (an update installs), exit requests skip hiding
  // and go to the fallback, so the exit steps run as after a quit.
  void setExitBypass(std::function<bool()> bypass) { exitBypass_ = std::move(bypass); }
  void dispose();

  const DesktopCallSettings& settings() const { return settings_; }
  bool loaded() const { return loaded_; }
  bool quitting() const { return quitting_; }
  bool backgroundOn() const { return settings_.backgroundOn(); }
  bool startAtLoginOn() const { return settings_.startAtLoginOn(); }
  DesktopLoginState loginState() const;
  std::uint64_t pushGeneration() const { return pushGeneration_; }
  int retryCount() const { return retryCount_; }
  bool retryPending() const { return retryTimer_.active(); }

  // Told on every change of the settings, of loaded and of the login state.
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  QCoro::Task<void> save(DesktopCallSettings next);
  void apply();
  QCoro::Task<void> push(bool background, bool startAtLogin, bool optIn, std::uint64_t generation);
  QCoro::Task<bool> hide();
  void notify();
  void log(const std::string& text) const;

  PluginDesktopShell& shell_;
  DesktopSettingsStore& store_;
  base::Scheduler& scheduler_;
  SystemExit systemExit_;
  std::function<bool()> exitBypass_;
  RetryDelay retryDelay_;
  LogSink log_;

  DesktopCallSettings settings_;
  bool loaded_ = false;
  bool quitting_ = false;
  bool disposed_ = false;
  std::optional<std::pair<bool, bool>> lastPushed_;
  std::uint64_t pushGeneration_ = 0;
  int retryCount_ = 0;
  base::TimerHandle retryTimer_;
  bool userChanged_ = false;
  bool pendingOptIn_ = false;

  base::Broadcast<> changed_;
  base::Subscription friendsSubscription_;
  base::Subscription loginSubscription_;
  base::Subscription eventsSubscription_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::desktop
