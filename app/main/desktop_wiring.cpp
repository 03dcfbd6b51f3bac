/*
 * Connects the desktop shell to the app: badge and alerts on one side, background behaviour with
 * its stored settings on the other. Both sides use the same messenger and the same friends
 * session. Lifecycle events are kept in one field, which the attention side reads to tell whether
 * the app is in the foreground. Plugin calls and the settings load run detached, so construction
 * does not wait for them.
 */
#include "main/desktop_wiring.h"

#include "base/broadcast.h"
#include "base/detached_task.h"
#include "desktop_shell/desktop_attention.h"
#include "desktop_shell/desktop_background_controller.h"
#include "desktop_shell/plugin_desktop_shell.h"
#include "feature_api/feature_host.h"
#include "main/features/conversations/friends_session.h"
#include "persistence/app_persistence.h"

namespace qv::app {

namespace {

// Keeps the desktop settings as one text under a single key of the plain store. Without a store,
// reading gives nullopt and writing does nothing.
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

}  // namespace

std::unique_ptr<desktop::DesktopSettingsStore> preferencesDesktopStore(
    std::shared_ptr<persistence::AppPersistence> plain) {
  return std::make_unique<PreferencesDesktopStore>(std::move(plain));
}

DesktopWiring::DesktopWiring(Context context) {
  lifecycleSub_ = context.lifecycle.subscribe(
      [this](feature::AppLifecycleState state) { lifecycleState_ = state; });
  client_ = std::make_unique<desktop::DesktopAttention>(context.messenger);
  AttentionWiring::Context attention = std::move(context.attention);
  // Copied out before the context is moved into AttentionWiring below, because the background
  // controller needs it too.
  chats::FriendsSession* friends = attention.friends;
  // The callbacks below hold this plain pointer, so client_ must outlive their use.
  desktop::DesktopAttention* client = client_.get();
  attention.setBadge = [client](int count) {
    base::runDetached(client->setBadge(count), "desktop badge");
  };
  attention.notify = [client](const AttentionAlert& alert, bool silent) {
    base::runDetached(client->notify(alert.title, alert.body, silent), "desktop alert");
  };
  // Until the first lifecycle event arrives the state is empty, and that counts as foreground.
  attention.inForeground = [this] {
    return !lifecycleState_ || *lifecycleState_ == feature::AppLifecycleState::resumed;
  };
  attention_ = std::make_unique<AttentionWiring>(std::move(attention));

  shell_ = std::make_unique<desktop::PluginDesktopShell>(context.messenger);
  store_ = preferencesDesktopStore(context.plain);
  // The controller gets references to the shell and the store, so both are created first. With no
  // friends session it gets an empty subscription, and its callback is dropped.
  background_ = std::make_unique<desktop::DesktopBackgroundController>(
      [friends](std::function<void()> fn) {
        return friends != nullptr ? friends->listen(std::move(fn)) : base::Subscription();
      },
      *shell_, *store_, context.scheduler, std::move(context.systemExit));
  base::runDetached(background_->load(), "desktop settings load");
}

// Attention is stopped and the background controller disposed while the members they refer to
// still exist.
DesktopWiring::~DesktopWiring() {
  stopAttention();
  if (background_) background_->dispose();
}

void DesktopWiring::stopAttention() {
  if (attention_) attention_->stop();
}

}  // namespace qv::app
