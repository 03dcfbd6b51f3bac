#pragma once
#include <functional>

#include "base/lifetime_guard.h"
#include "engine/app_host.h"
#include "lifecycle/app_exit_coordinator.h"

namespace qv::app {

// What the lifecycle events reach. Each slot is optional and read when the
// event comes, so the composition root fills them as its services exist.
enum class LifecycleEvent { resumed, paused, hidden };

struct LifecycleSeams {
  using Answer = AppExitCoordinator::Answer;
  using RequestExit = std::function<void(Answer)>;

  // Desktop background mode: decides an exit request (hide instead, or go
  // on with requestExit) and answers once.
  std::function<void(RequestExit requestExit, Answer answer)> handleExitRequest;
  // Fast-transport host: foreground and background notes.
  std::function<void()> noteForegrounded;
  std::function<void()> noteBackgrounded;
  // Server status links: reconnect all at once, retry counts reset.
  std::function<void()> reconnectServerStatus;
  // The shared live connection, when one exists: reconnect now.
  std::function<void()> reconnectLiveConnection;
  // Look for a local test server.
  std::function<void()> checkLocalDiscovery;
  // Whether recording may go on in the background; the answer is ignored.
  std::function<void()> recordingBackgrounded;
  // Flush every account document namespace; not waited for.
  std::function<void()> flushAccountDocs;
  // The expiring clipboard: a clear that fell due while in the background.
  std::function<void()> clipboardResumed;
  // Whoever follows the lifecycle as such (the feature host); last.
  std::function<void(LifecycleEvent)> lifecycleChanged;
};

// Turns the platform's lifecycle events into calls on the services: exit
// requests go to the background controller or the exit coordinator;
// resuming, pausing and hiding reach the fast transport, the status links,
// the live connection and local discovery. A failing call does not stop the
// others. The coordinator must outlive the hook.
class AppLifecycleHook {
 public:
  explicit AppLifecycleHook(AppExitCoordinator& coordinator, LifecycleSeams seams = {});
  AppLifecycleHook(const AppLifecycleHook&) = delete;
  AppLifecycleHook& operator=(const AppLifecycleHook&) = delete;

  LifecycleSeams& seams() { return seams_; }

  // Handlers for the engine; once this hook is gone an exit request is
  // answered exit and the other events do nothing.
  engine::LifecycleHandlers handlers();

  void onExitRequested(std::function<void(engine::ExitResponse)> answer);
  // The host ends the program (a signal, the session ending): from now on
  // exit requests run the exit, never a hide.
  void onQuitRequested();
  void onResumed();
  void onPaused();
  void onHidden();

 private:
  AppExitCoordinator& coordinator_;
  LifecycleSeams seams_;
  bool quitting_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::app
