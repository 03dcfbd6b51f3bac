#pragma once
// The composition root's notification side: the server's notification
// preferences (read again whenever the origin services start or move, back
// to the defaults when they stop) and the device's push tokens, registered
// with the server after the terms were accepted, again on sign-in and on
// every server switch, and unregistered on sign-out. Main event loop only.
#include <functional>
#include <memory>
#include <string>

#include "base/lifetime_guard.h"
#include "base/subscription.h"

namespace qv::v2 {
class V2Port;
}
namespace qv::calls::alert {
class IncomingCallUi;
class PushTokenProvider;
}  // namespace qv::calls::alert
namespace qv::notifications {
class NotificationPrefsService;
class ServerPushTokenSync;
}  // namespace qv::notifications
namespace qv::safety_ui {
class NotificationPrefsService;
}

namespace qv::app {

class ServerWiring;

class NotificationWiring {
 public:
  struct Context {
    // The shared live connection of the server in use, or none.
    std::function<v2::V2Port*()> connection;
    std::function<void(const std::string&)> log;
  };

  explicit NotificationWiring(Context context);
  ~NotificationWiring();
  NotificationWiring(const NotificationWiring&) = delete;
  NotificationWiring& operator=(const NotificationWiring&) = delete;

  // Start-up: the preferences, following the origin services of `servers`.
  void createPrefs(ServerWiring* servers);
  // After the local terms acceptance, once: the call bridge's provider (none
  // starts nothing), a sink over the shared connection, started at once.
  void startPushTokens(calls::alert::IncomingCallUi* callUi);
  // Test seam: another primary provider than the call bridge's.
  void startPushTokensWith(std::shared_ptr<calls::alert::PushTokenProvider> provider);
  // The account state's reactions.
  void onSignedIn();
  void onLeftSignedIn();
  // Disposal: the origin subscriptions and the push token sync.
  void dispose();

  notifications::NotificationPrefsService* prefs() const { return prefs_.get(); }
  notifications::ServerPushTokenSync* pushTokens() const { return pushTokens_.get(); }
  // The preferences as the settings screens see them (none before
  // `createPrefs`).
  safety_ui::NotificationPrefsService* prefsView() const { return prefsView_.get(); }

 private:
  Context context_;
  std::unique_ptr<notifications::NotificationPrefsService> prefs_;
  std::shared_ptr<notifications::ServerPushTokenSync> pushTokens_;
  base::Subscription originMoved_;
  base::Subscription originStopped_;
  base::LifetimeGuard guard_;
  std::unique_ptr<safety_ui::NotificationPrefsService> prefsView_;
};

}  // namespace qv::app
