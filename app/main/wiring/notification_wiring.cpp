/*
 * Ties notification preferences and push token registration to the server and the account.
 * `createPrefs` builds the service and its settings view and subscribes to the origin services;
 * `startPushTokens` creates the token sync later, so the event handlers test for it each time they
 * run. The network work runs as detached tasks, and the lifetime guard keeps the start task from
 * logging once this object is disposed.
 */
#include "main/wiring/notification_wiring.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/detached_task.h"
#include "calls/call_alert_bridge.h"
#include "main/wiring/server_wiring.h"
#include "notifications/notification_prefs.h"
#include "notifications/push_token_sync.h"
#include "safety/ui/notification_settings.h"

namespace qv::app {

namespace {

// The server's preferences as the settings section sees them.
class PrefsView final : public safety_ui::NotificationPrefsService {
 public:
  // Holds the service by reference. In `NotificationWiring` the view is declared after the
  // service, so it is destroyed first.
  explicit PrefsView(notifications::NotificationPrefsService& prefs) : prefs_(prefs) {}
  safety_ui::NotificationPrefs prefs() const override {
    const auto& p = prefs_.prefs();
    return {p.calls, p.missedCalls, p.messages};
  }
  safety_ui::NotificationPrefsPhase phase() const override {
    using From = notifications::NotificationPrefsPhase;
    using To = safety_ui::NotificationPrefsPhase;
    switch (prefs_.phase()) {
      case From::idle:
        return To::idle;
      case From::loading:
        return To::loading;
      case From::ready:
        return To::ready;
      case From::failed:
        return To::failed;
    }
    // The switch has no default, so a compiler can warn about a phase added later; this return
    // covers a value outside the enumerators.
    return To::idle;
  }
  std::optional<std::string> error() const override { return prefs_.error(); }
  base::Broadcast<>& changes() override { return prefs_.changes(); }
  QCoro::Task<> refresh() override { return prefs_.refresh(); }
  QCoro::Task<> setCalls(bool on) override { return prefs_.setCalls(on); }
  QCoro::Task<> setMissedCalls(bool on) override { return prefs_.setMissedCalls(on); }
  QCoro::Task<> setMessages(bool on) override { return prefs_.setMessages(on); }

 private:
  notifications::NotificationPrefsService& prefs_;
};

}  // namespace

NotificationWiring::NotificationWiring(Context context) : context_(std::move(context)) {}

NotificationWiring::~NotificationWiring() {
  dispose();
}

void NotificationWiring::createPrefs(ServerWiring* servers) {
  auto api = std::make_shared<notifications::V2NotificationPrefsApi>(context_.connection);
  prefs_ = std::make_unique<notifications::NotificationPrefsService>(std::move(api));
  prefsView_ = std::make_unique<PrefsView>(*prefs_);
  // Without server wiring the preferences and their view still exist, but nothing here refreshes
  // or resets them.
  if (!servers) return;
  // Refreshed when the origin services start or move to another server,
  // where the push tokens are also registered again.
  originMoved_ = servers->originServicesMoved().subscribe([this](const servers::ServerEntry&) {
    if (prefs_) base::runDetached(prefs_->refresh(), "notification preferences");
    if (pushTokens_) base::runDetached(pushTokens_->sync(true), "push token sync");
  });
  originStopped_ = servers->originServicesStopped().subscribe([this] {
    if (prefs_) prefs_->reset();
  });
}

void NotificationWiring::startPushTokens(calls::alert::IncomingCallUi* callUi) {
  // No call interface means no token provider, so `pushTokens_` stays null and the sign-in and
  // sign-out reactions do nothing.
  if (!callUi) return;
  startPushTokensWith(std::make_shared<calls::alert::CallKitPushTokenProvider>(*callUi));
}

void NotificationWiring::startPushTokensWith(
    std::shared_ptr<calls::alert::PushTokenProvider> provider) {
  // The first provider wins: once a sync exists, later calls return without replacing it or
  // starting it again.
  if (pushTokens_ || !provider) return;
  auto sink = std::make_shared<notifications::V2ServerPushTokenSink>(
      context_.connection,
      [](proto::PushKind) { return notifications::PushEnvironment::production; },
      notifications::fcmPushKind());
  pushTokens_ = std::make_shared<notifications::ServerPushTokenSync>(
      std::move(provider), std::vector<std::shared_ptr<calls::alert::PushTokenProvider>>{},
      std::move(sink));
  // The lambda captures nothing and takes its data by value. Parameters are copied into the
  // coroutine frame, while captures would live in the lambda object, which is gone when this
  // function returns and the task may still be waiting. The shared pointer also keeps the sync
  // alive until the start has ended.
  auto run = [](std::shared_ptr<notifications::ServerPushTokenSync> sync,
                std::function<void(const std::string&)> log,
                base::LifetimeToken alive) -> QCoro::Task<> {
    std::string failure;
    try {
      QCoro::Task<> starting = sync->start();
      co_await std::move(starting);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    // The token is tested after the wait because the wiring may have been disposed meanwhile; a
    // late failure is then dropped without a log line.
    if (!failure.empty() && alive && log) {
      log("Push token registration with the server failed: " + failure);
    }
  };
  base::runDetached(run(pushTokens_, context_.log, guard_.token()), "push token start");
}

void NotificationWiring::onSignedIn() {
  if (pushTokens_) base::runDetached(pushTokens_->sync(true), "push token sync");
}

// The sync object is kept after unregistering, so the next `onSignedIn` can register through it
// again.
void NotificationWiring::onLeftSignedIn() {
  if (pushTokens_) base::runDetached(pushTokens_->unregister(), "push token unregister");
}

// The destructor calls this as well, so it can run twice. The guard is invalidated first, so a
// start still waiting finds its token dead. `pushTokens_` is disposed but not released, so
// `pushTokens()` still returns it.
void NotificationWiring::dispose() {
  guard_.invalidate();
  originMoved_.cancel();
  originStopped_.cancel();
  if (pushTokens_) pushTokens_->dispose();
}

}  // namespace qv::app
