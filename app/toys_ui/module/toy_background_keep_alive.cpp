/*
 * Turns the controller's "any toy connected" into a hold on the system's awake state. attach
 * subscribes sync to the controller's changes; sync starts hold or release as a detached task, and
 * the flags record which request is pending. A finished release, or a hold that succeeded, runs
 * sync again to catch a change that came in between. The tasks can outlive the object, so they
 * test a lifetime token after each wait before touching members.
 */
#include "toys_ui/module/toy_background_keep_alive.h"

#include "base/detached_task.h"
#include "engine/method_channel.h"
#include "toys_ui/controller/toy_controller.h"

namespace qv::toys_ui {

ToyPlatform::ToyPlatform(engine::BinaryMessenger* messenger) {
  // Without a messenger there is no channel, so users of channel() must check for null.
  if (messenger != nullptr)
    channel_ = std::make_unique<engine::MethodChannel>(*messenger, kChannel);
}

ToyPlatform::~ToyPlatform() {
  if (channel_) channel_->setMethodCallHandler({});
}

QCoro::Task<std::optional<std::string>> ToyPlatform::batteryStatus() {
  co_return std::nullopt;
}

QCoro::Task<bool> ToyPlatform::requestNotificationPermission() {
  co_return false;
}

ToyBackgroundKeepAlive::ToyBackgroundKeepAlive(ToyController& controller, ToyPlatform& platform,
                                               std::shared_ptr<SystemAwakeState> awake)
    : controller_(controller), platform_(platform), awakeState_(std::move(awake)) {}

ToyBackgroundKeepAlive::~ToyBackgroundKeepAlive() {
  // The handler captures this, so it is taken off before the object goes; platform_ must therefore
  // outlive it.
  if (attached_ && platform_.channel()) platform_.channel()->setMethodCallHandler({});
}

void ToyBackgroundKeepAlive::attach() {
  if (attached_) return;
  attached_ = true;
  if (engine::MethodChannel* channel = platform_.channel()) {
    channel->setMethodCallHandler(
        [this, alive = guard_.token()](const engine::MethodCall& call,
                                       std::unique_ptr<engine::MethodResult> result) {
          if (!alive) {
            // Still answered, so the caller is not left waiting for a result.
            result->success();
            return;
          }
          if (call.method == "emergencyStop") {
            // Answered once Stop All has finished.
            auto answer = [](ToyController& c, std::unique_ptr<engine::MethodResult> r,
                             base::LifetimeToken token) -> QCoro::Task<> {
              if (token) co_await c.stopAll();
              r->success();
            };
            // The coroutine gets its state as parameters, which live in its frame; captures would
            // end with the closure when this handler returns.
            base::runDetached(answer(controller_, std::move(result), alive), "toy emergency stop");
          } else if (call.method == "reconnect") {
            // A halt by the user is not undone by a reconnect request; the caller gets false.
            if (controller_.userHalted()) {
              result->success(false);
              return;
            }
            if (controller_.ensureStarted() && controller_.engine()) {
              controller_.engine()->links().retryAll(false);
            }
            result->success(true);
          } else {
            result->success();
          }
        });
  }
  controllerSub_ = controller_.changes().subscribe([this] { sync(); });
  sync();
}

bool ToyBackgroundKeepAlive::keepsRunning() const {
  // Being paused or hidden does not end it: with a toy connected, only detached does.
  return controller_.anyConnected() && lifecycle_ != ToyLifecycle::detached;
}

bool ToyBackgroundKeepAlive::inForeground() const {
  // Until the first lifecycle report arrives the application counts as in front.
  return lifecycle_ == ToyLifecycle::unknown || lifecycle_ == ToyLifecycle::resumed;
}

void ToyBackgroundKeepAlive::sync() {
  const bool anyConnected = controller_.anyConnected();
  if (anyConnected && !awake_ && !starting_) {
    // Set before the task starts, because hold may finish without suspending and clear it again.
    starting_ = true;
    base::runDetached(hold(), "toy keep-alive");
    return;  // the hold runs sync again when it is answered
  }
  if (!anyConnected && awake_ && !releasing_) {
    awake_ = false;
    releasing_ = true;
    base::runDetached(release(), "toy keep-alive");
  }
  if (anyConnected == lastConnected_) return;
  lastConnected_ = anyConnected;
  // A toy lost in the background would raise a system notice with a
  // reconnect action where the platform has them; this one has none.
}

QCoro::Task<> ToyBackgroundKeepAlive::hold() {
  auto alive = guard_.token();
  bool ok = false;
  try {
    // With no awake state the hold counts as failed, so awake_ stays false.
    ok = awakeState_ ? co_await awakeState_->set(true) : false;
  } catch (...) {
    ok = false;
  }
  if (!alive) co_return;
  // After a failure sync is not called from here: it would start the next hold at once and could
  // loop.
  awake_ = ok;
  starting_ = false;
  // Without the service the next change tries again.
  if (ok) sync();
}

QCoro::Task<> ToyBackgroundKeepAlive::release() {
  auto alive = guard_.token();
  try {
    if (awakeState_) co_await awakeState_->set(false);
  } catch (...) {
  }
  if (!alive) co_return;
  // A toy may have connected during the wait; sync then asks for a new hold.
  releasing_ = false;
  sync();
}

QCoro::Task<bool> ToyBackgroundKeepAlive::requestNotifications() {
  auto alive = guard_.token();
  const bool granted = co_await platform_.requestNotificationPermission();
  if (alive) explanation_.set(false);
  co_return granted;
}

bool ToyBackgroundKeepAlive::dismissNotificationExplanation() {
  explanation_.set(false);
  return false;
}

}  // namespace qv::toys_ui
