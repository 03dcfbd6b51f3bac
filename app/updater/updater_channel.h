#pragma once
// The application's one client of "quorvanta/updater": whether an updater
// works here, the application version, the plug-in's latest state, a
// user-started check and the busy flag that holds installs back. Main loop
// only.
#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "updater/updater_state.h"

namespace QCoro {
template <typename T>
class Task;
}
namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::updater {

inline constexpr const char* kUpdaterChannel = "quorvanta/updater";

class UpdaterChannel {
 public:
  // Unbound: nothing is available and every call answers at once as failed.
  UpdaterChannel();
  explicit UpdaterChannel(engine::BinaryMessenger& messenger);
  ~UpdaterChannel();
  UpdaterChannel(const UpdaterChannel&) = delete;
  UpdaterChannel& operator=(const UpdaterChannel&) = delete;

  // The process's channel, created on first use; the composition root binds
  // it to the application's messenger.
  static UpdaterChannel& instance();

  // Binds to a messenger (which must outlive the binding) or, with null,
  // unbinds: the plug-in's calls are no longer taken, a load under way is
  // forgotten and everything returns to its initial value.
  void bind(engine::BinaryMessenger* messenger);
  bool bound() const { return channel_ != nullptr; }

  // The one start-up load: installs the handler for the plug-in's "state"
  // calls, then asks "available" and, when true, "version" and "state".
  // Every later call waits for the same load. Never fails.
  QCoro::Task<void> init();
  bool loaded() const { return loaded_; }

  // A user-started check; failures are ignored.
  QCoro::Task<void> check();
  // Sent without waiting; failures are ignored.
  void setBusy(bool busy);
  // The last value given to setBusy (false before any).
  bool lastBusy() const { return lastBusy_; }
  // "version" of the plug-in, or "" when it fails or has no answer.
  QCoro::Task<std::string> appVersion();
  static QCoro::Task<std::string> appVersion(engine::BinaryMessenger& messenger);

  bool available() const { return available_; }
  const UpdaterState& state() const { return state_; }
  const std::string& version() const { return version_; }
  // An update is being installed: the application is about to be closed
  // for it, so exits must run their steps rather than hide.
  bool installing() const { return available_ && state_.phase == UpdatePhase::installing; }

  // Told on every change of available, state, version and load.
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

 private:
  struct LoadWaiter {
    UpdaterChannel* channel;
    bool await_ready() const noexcept { return channel->loaded_; }
    void await_suspend(std::coroutine_handle<> h) { channel->loadWaiters_.push_back(h); }
    void await_resume() const noexcept {}
  };

  QCoro::Task<void> load(base::LifetimeToken alive);
  void finishLoad();
  void installHandler();

  std::unique_ptr<engine::MethodChannel> channel_;
  bool loading_ = false;
  bool loaded_ = false;
  bool available_ = false;
  bool lastBusy_ = false;
  UpdaterState state_;
  std::string version_;
  std::vector<std::coroutine_handle<>> loadWaiters_;
  base::Broadcast<> changed_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::updater
