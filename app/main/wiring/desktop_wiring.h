#pragma once
// The root's desktop pieces: the attention client with its wiring, and the
// desktop background controller over the settings under "calls.desktop.v1".
#include <functional>
#include <memory>
#include <optional>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "main/wiring/attention_wiring.h"

namespace qv::base {
class Scheduler;
template <typename T>
class Broadcast;
}  // namespace qv::base
namespace qv::engine {
class BinaryMessenger;
}
namespace qv::feature {
enum class AppLifecycleState;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::desktop {
class DesktopAttention;
class DesktopBackgroundController;
class DesktopSettingsStore;
class PluginDesktopShell;
}  // namespace qv::desktop

namespace qv::app {

struct LifecycleSeams;

inline constexpr const char* kDesktopCallsKey = "calls.desktop.v1";

// The desktop controller's store: always the one key of the plain store.
std::unique_ptr<desktop::DesktopSettingsStore> preferencesDesktopStore(
    std::shared_ptr<persistence::AppPersistence> plain);

class DesktopWiring {
 public:
  struct Context {
    engine::BinaryMessenger& messenger;
    base::Scheduler& scheduler;
    std::shared_ptr<persistence::AppPersistence> plain;
    base::Broadcast<feature::AppLifecycleState>& lifecycle;
    std::function<void()> systemExit;
    // What attention reads of the root (the desktop client is added here).
    AttentionWiring::Context attention;
    // What the application is doing, in words for the tray (empty: ready
    // for calls), and its changes.
    std::function<std::string()> activity;
    std::function<base::Subscription(std::function<void()>)> activityChanges;
  };

  explicit DesktopWiring(Context context);
  ~DesktopWiring();

  desktop::DesktopBackgroundController* background() const { return background_.get(); }
  AttentionWiring* attention() const { return attention_.get(); }
  // Disposal: attention goes before the friends it follows.
  void stopAttention();
  // Exit requests go to the background controller, which hides the window
  // or hands them on to the seams' requestExit (the exit coordinator).
  void routeExitRequests(LifecycleSeams& seams);

 private:
  std::unique_ptr<desktop::DesktopAttention> client_;
  std::unique_ptr<AttentionWiring> attention_;
  std::unique_ptr<desktop::PluginDesktopShell> shell_;
  std::unique_ptr<desktop::DesktopSettingsStore> store_;
  std::unique_ptr<desktop::DesktopBackgroundController> background_;
  base::Scheduler& scheduler_;
  std::optional<feature::AppLifecycleState> lifecycleState_;
  base::Subscription lifecycleSub_;
  std::optional<std::string> shownActivity_;
  base::Subscription activitySub_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::app
