// Connected toys keep running when the application is not in front: while
// any toy is connected the system is kept awake and the controller is told
// that toys keep running, so going to the background does not halt them.
// Also answers the platform channel "quorvanta_toys/platform"
// ("emergencyStop", "reconnect"). ToyPlatform is the toy feature's
// platform layer; on this platform it has nothing to ask.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "toys_ui/module/system_awake_state.h"

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::toys_ui {

class ToyController;

enum class ToyLifecycle { unknown, resumed, inactive, hidden, paused, detached };

class ToyPlatform {
 public:
  static constexpr const char* kChannel = "quorvanta_toys/platform";
  // messenger: the application's side; none in a build without one.
  explicit ToyPlatform(engine::BinaryMessenger* messenger);
  ~ToyPlatform();
  engine::MethodChannel* channel() noexcept { return channel_.get(); }
  // Both answer at once here, without a channel call.
  QCoro::Task<std::optional<std::string>> batteryStatus();
  QCoro::Task<bool> requestNotificationPermission();

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
};

class ToyBackgroundKeepAlive {
 public:
  ToyBackgroundKeepAlive(ToyController& controller, ToyPlatform& platform,
                         std::shared_ptr<SystemAwakeState> awake);
  ~ToyBackgroundKeepAlive();
  ToyBackgroundKeepAlive(const ToyBackgroundKeepAlive&) = delete;
  ToyBackgroundKeepAlive& operator=(const ToyBackgroundKeepAlive&) = delete;

  // Once: the channel's handler, the controller's changes, a first sync.
  void attach();
  bool attached() const noexcept { return attached_; }
  void setLifecycle(ToyLifecycle state) { lifecycle_ = state; }
  bool keepsRunning() const;
  bool inForeground() const;
  void sync();
  bool awake() const noexcept { return awake_; }
  // A hold request is under way.
  bool holdPending() const noexcept { return starting_; }

  base::ValueNotifier<bool>& notificationExplanation() noexcept { return explanation_; }
  QCoro::Task<bool> requestNotifications();
  bool dismissNotificationExplanation();

 private:
  QCoro::Task<> hold();
  QCoro::Task<> release();

  ToyController& controller_;
  ToyPlatform& platform_;
  std::shared_ptr<SystemAwakeState> awakeState_;
  ToyLifecycle lifecycle_ = ToyLifecycle::unknown;
  bool awake_ = false;
  bool starting_ = false;
  bool releasing_ = false;
  bool attached_ = false;
  bool lastConnected_ = false;
  base::ValueNotifier<bool> explanation_{false};
  base::Subscription controllerSub_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys_ui
