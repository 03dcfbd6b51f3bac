/*
 * Keeps the desktop shell in line with the user's background and start-at-login settings, and
 * decides whether an exit request hides the window or ends the application. Loading, saving and
 * friends changes all lead to one apply step, which pushes the current pair of settings only when
 * it is new or carries a fresh opt-in. A push that is not applied schedules a retry through that
 * same step. Nothing is pushed until the settings have been loaded.
 */
#include "desktop_shell/desktop_background_controller.h"

#include <QCoroTask>
#include <QtGlobal>
#include <algorithm>
#include <exception>

#include "base/detached_task.h"
#include "desktop_shell/plugin_desktop_shell.h"

namespace qv::desktop {

base::Millis DesktopBackgroundController::defaultRetryDelay(int failures) {
  // The wait doubles with each failure: 1 gives 2 s, 3 gives 8 s, and from 6 on it stays at 64 s.
  const int n = std::clamp(failures, 1, 6);
  const auto seconds = std::clamp<std::int64_t>(std::int64_t{1} << n, 2, 120);
  return base::Millis(seconds * 1000);
}

DesktopBackgroundController::DesktopBackgroundController(
    FriendsChanges friendsChanges, PluginDesktopShell& shell, DesktopSettingsStore& store,
    base::Scheduler& scheduler, SystemExit systemExit, RetryDelay retryDelay, LogSink log)
    : shell_(shell),
      store_(store),
      scheduler_(scheduler),
      systemExit_(std::move(systemExit)),
      retryDelay_(retryDelay ? std::move(retryDelay) : RetryDelay(defaultRetryDelay)),
      log_(std::move(log)) {
  // The callbacks capture this, so dispose drops the subscriptions.
  if (friendsChanges) friendsSubscription_ = friendsChanges([this] { apply(); });
  loginSubscription_ = shell_.listenLoginState([this] { notify(); });
  eventsSubscription_ = shell_.events().subscribe([this](const DesktopShellEvent& event) {
    if (event == DesktopShellEvent::quit) quit();
  });
}

DesktopBackgroundController::~DesktopBackgroundController() {
  dispose();
}

void DesktopBackgroundController::log(const std::string& text) const {
  if (log_) {
    log_(text);
  } else {
    qDebug("%s", text.c_str());
  }
}

DesktopLoginState DesktopBackgroundController::loginState() const {
  return shell_.loginState();
}

void DesktopBackgroundController::notify() {
  if (!disposed_) changed_.emit();
}

QCoro::Task<void> DesktopBackgroundController::load() {
  auto alive = guard_.token();
  DesktopCallSettings loadedSettings;
  try {
    auto read = store_.read();
    const std::optional<std::string> text = co_await std::move(read);
    if (text) loadedSettings = DesktopCallSettings::decode(*text);
  } catch (...) {
    // Unreadable settings count as none: the defaults apply and loading still completes.
    loadedSettings = {};
  }
  // The object may have been destroyed during the wait, so the token is tested before any member
  // is read.
  if (!alive || disposed_) co_return;
  settings_ = loadedSettings;
  // Must be set before apply, which returns at once while it is false.
  loaded_ = true;
  apply();
  notify();
}

QCoro::Task<void> DesktopBackgroundController::setBackground(bool value) {
  auto saving = save(settings_.copyWith(value, std::nullopt));
  co_await std::move(saving);
}

QCoro::Task<void> DesktopBackgroundController::setStartAtLogin(bool value) {
  auto saving = save(settings_.copyWith(std::nullopt, value));
  co_await std::move(saving);
}

QCoro::Task<void> DesktopBackgroundController::save(DesktopCallSettings next) {
  settings_ = next;
  userChanged_ = true;
  // The change takes effect and is announced before the write, so a slow disk does not delay it.
  apply();
  notify();
  // A failed write keeps the setting for this run only.
  try {
    auto writing = store_.write(next.encode());
    co_await std::move(writing);
  } catch (...) {
  }
}

void DesktopBackgroundController::apply() {
  if (!loaded_ || disposed_) return;
  const std::pair<bool, bool> pair{settings_.backgroundOn(), settings_.startAtLoginOn()};
  // Consent is passed on only after the user's own change, or when an earlier one was not applied,
  // and only with start at login on.
  const bool optIn = (userChanged_ || pendingOptIn_) && pair.second;
  userChanged_ = false;
  if (lastPushed_ == pair && !optIn) return;
  lastPushed_ = pair;
  pendingOptIn_ = false;
  retryTimer_.cancel();
  // Makes the result of an older push stale: if push 3 finishes after push 4 has started, its
  // outcome is ignored.
  const std::uint64_t generation = ++pushGeneration_;
  base::runDetached(push(pair.first, pair.second, optIn, generation), "desktop shell configure");
  notify();
}

QCoro::Task<void> DesktopBackgroundController::push(bool background, bool startAtLogin, bool optIn,
                                                    std::uint64_t generation) {
  auto alive = guard_.token();
  bool applied = false;
  std::string failure;
  try {
    auto configuring = shell_.configureWithConsent(background, startAtLogin, optIn);
    applied = co_await std::move(configuring);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!alive || disposed_ || generation != pushGeneration_) co_return;
  if (!failure.empty()) log("quorvanta_desktop_shell: configure failed: " + failure);
  if (applied) {
    retryCount_ = 0;
    co_return;
  }
  // Forgetting the pushed pair lets the retry through, as apply would otherwise skip it as a
  // duplicate. The opt-in is kept so that the retry carries it again.
  lastPushed_.reset();
  pendingOptIn_ = optIn;
  ++retryCount_;
  const base::Millis delay = retryDelay_(retryCount_);
  log("quorvanta_desktop_shell: configure not applied, retry " + std::to_string(retryCount_) +
      " in " + std::to_string(delay.count()) + " ms");
  retryTimer_ = scheduler_.after(delay, [this] { apply(); });
}

QCoro::Task<bool> DesktopBackgroundController::hide() {
  try {
    auto hiding = shell_.hideWindow();
    co_await std::move(hiding);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<engine::ExitResponse> DesktopBackgroundController::handleExitRequest(
    ExitFallback fallback) {
  const bool bypass = exitBypass_ && exitBypass_();
  if (!disposed_ && !quitting_ && !bypass && settings_.backgroundOn()) {
    auto hiding = hide();
    const bool hidden = co_await std::move(hiding);
    // If hiding failed, the request goes on to the fallback or the exit, so the user is not left
    // with a window that will not close.
    if (hidden) co_return engine::ExitResponse::cancel;
  }
  if (!fallback) co_return engine::ExitResponse::exit;
  auto answering = fallback();
  co_return co_await std::move(answering);
}

void DesktopBackgroundController::quit() {
  if (quitting_) return;
  // Set before the exit starts, so that an exit request arriving from it is not turned into hiding
  // the window.
  quitting_ = true;
  if (systemExit_) systemExit_();
}

void DesktopBackgroundController::dispose() {
  // The destructor calls this too, so a second call must do nothing.
  if (disposed_) return;
  disposed_ = true;
  retryTimer_.cancel();
  friendsSubscription_ = {};
  loginSubscription_ = {};
  eventsSubscription_ = {};
  guard_.invalidate();
}

}  // namespace qv::desktop
