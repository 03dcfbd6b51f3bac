/*
 * Joins the desktop client, the attention alerts, the background controller and the exit handling.
 * The constructor fills in the callbacks AttentionWiring needs (badge, notification, foreground
 * state), then builds the shell and the settings store the background controller works on. Client
 * calls run detached, so no caller waits for the desktop. Once routeExitRequests() has been
 * called, an exit request goes first to the background controller, which can fall back on the exit
 * coordinator, and the result returns through the answer callback.
 */
#include "main/wiring/desktop_wiring.h"

#include "base/broadcast.h"
#include "base/callback_error.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "desktop_shell/desktop_attention.h"
#include "desktop_shell/desktop_background_controller.h"
#include "desktop_shell/plugin_desktop_shell.h"
#include "feature_api/feature_host.h"
#include "lifecycle/app_lifecycle_hook.h"
#include "persistence/app_persistence.h"
#include "social/friends_session.h"
#include "updater/updater_channel.h"

namespace qv::app {

namespace {

// Keeps the desktop settings as one text under a single key. Without a persistence object a read
// gives nothing and a write is dropped, so callers need no null check.
class PreferencesDesktopStore final : public desktop::DesktopSettingsStore {
 public:
  explicit PreferencesDesktopStore(std::shared_ptr<persistence::AppPersistence> plain)
      : plain_(std::move(plain)) {}
  QCoro::Task<std::optional<std::string>> read() override {
    if (!plain_) co_return std::nullopt;
    auto reading = plain_->read(kDesktopCallsKey);
    co_return co_await std::move(reading);
  }
  QCoro::Task<void> write(std::string text) override {
    if (!plain_) co_return;
    auto writing = plain_->write(kDesktopCallsKey, std::move(text));
    co_await std::move(writing);
  }

 private:
  std::shared_ptr<persistence::AppPersistence> plain_;
};

// The exit coordinator's answer, as the controller's fallback awaits it.
QCoro::Task<engine::ExitResponse> coordinatorAnswer(base::Scheduler& scheduler,
                                                    LifecycleSeams::RequestExit requestExit) {
  // Turns the callback into something a coroutine can await. The callback holds its own copy of
  // the completer, and completing that copy resumes the wait below.
  base::Completer<AppExitResponse> answered(scheduler);
  requestExit([answered](AppExitResponse r) mutable { answered.complete(r); });
  const AppExitResponse r = co_await answered;
  co_return r == AppExitResponse::cancel ? engine::ExitResponse::cancel
                                         : engine::ExitResponse::exit;
}

// Runs detached, so the two callables are taken by value and live in the coroutine; the controller
// and scheduler are only referred to and must outlast it.
QCoro::Task<> decideExit(desktop::DesktopBackgroundController& controller,
                         base::Scheduler& scheduler, LifecycleSeams::RequestExit requestExit,
                         LifecycleSeams::Answer answer) {
  // The host waits for an answer: a failure here still answers exit.
  engine::ExitResponse response = engine::ExitResponse::exit;
  try {
    QCoro::Task<engine::ExitResponse> deciding = controller.handleExitRequest(
        [&scheduler, requestExit] { return coordinatorAnswer(scheduler, requestExit); });
    response = co_await std::move(deciding);
  } catch (...) {
    base::reportCurrentException("exit request");
  }
  // Reached on both paths, after a decision and after a caught exception, so the host gets exactly
  // one answer from here.
  answer(response == engine::ExitResponse::cancel ? AppExitResponse::cancel
                                                  : AppExitResponse::exit);
}

}  // namespace

std::unique_ptr<desktop::DesktopSettingsStore> preferencesDesktopStore(
    std::shared_ptr<persistence::AppPersistence> plain) {
  return std::make_unique<PreferencesDesktopStore>(std::move(plain));
}

DesktopWiring::DesktopWiring(Context context) : scheduler_(context.scheduler) {
  lifecycleSub_ = context.lifecycle.subscribe(
      [this](feature::AppLifecycleState state) { lifecycleState_ = state; });
  // Created before AttentionWiring, whose constructor may already set the badge through this
  // client.
  client_ = std::make_unique<desktop::DesktopAttention>(context.messenger);
  AttentionWiring::Context attention = std::move(context.attention);
  // Read before the attention context is moved away; the background controller's listener below
  // needs it too.
  chats::FriendsSession* friends = attention.friends;
  desktop::DesktopAttention* client = client_.get();
  attention.setBadge = [client](int count) {
    base::runDetached(client->setBadge(count), "desktop badge");
  };
  attention.notify = [client](const AttentionAlert& alert, bool silent) {
    base::runDetached(client->notify(alert.title, alert.body, silent), "desktop alert");
  };
  attention.inForeground = [this] {
    // Until the first lifecycle state arrives the window counts as in front, so no alerts are
    // raised during start-up.
    return !lifecycleState_ || *lifecycleState_ == feature::AppLifecycleState::resumed;
  };
  attention_ = std::make_unique<AttentionWiring>(std::move(attention));
  if (context.activity && context.activityChanges) {
    auto tell = [this, client, activity = context.activity] {
      std::string now = activity();
      // A change notice may leave the text as it was, and then nothing is sent. The text is
      // recorded when sending starts, so a repeat during a slow send is dropped as well.
      if (shownActivity_ == now) return;
      shownActivity_ = now;
      base::runDetached(client->setActivity(std::move(now)), "desktop activity");
    };
    activitySub_ = context.activityChanges(tell);
    // Shows the present activity at once instead of waiting for the first change.
    tell();
  }

  shell_ = std::make_unique<desktop::PluginDesktopShell>(context.messenger);
  store_ = preferencesDesktopStore(context.plain);
  background_ = std::make_unique<desktop::DesktopBackgroundController>(
      [friends](std::function<void()> fn) {
        return friends != nullptr ? friends->listen(std::move(fn)) : base::Subscription();
      },
      *shell_, *store_, context.scheduler, std::move(context.systemExit));
  // An installing update closes the window to restart: the exit steps run
  // instead of hiding.
  background_->setExitBypass([] { return updater::UpdaterChannel::instance().installing(); });
  base::runDetached(background_->load(), "desktop settings load");
}

DesktopWiring::~DesktopWiring() {
  stopAttention();
  // Runs while the shell and store the controller refers to still exist, as members are destroyed
  // only after this body.
  if (background_) background_->dispose();
}

// Ends the alerts but keeps the object, so calling it early and again from the destructor does no
// harm.
void DesktopWiring::stopAttention() {
  if (attention_) attention_->stop();
}

void DesktopWiring::routeExitRequests(LifecycleSeams& seams) {
  seams.handleExitRequest = [this, alive = guard_.token()](LifecycleSeams::RequestExit requestExit,
                                                           LifecycleSeams::Answer answer) {
    // The seams may keep this handler longer than this object lives. The token is tested before
    // any member is touched, and the request then goes straight to the coordinator.
    if (!alive) {
      requestExit(std::move(answer));
      return;
    }
    base::runDetached(
        decideExit(*background_, scheduler_, std::move(requestExit), std::move(answer)),
        "exit request");
  };
}

}  // namespace qv::app
