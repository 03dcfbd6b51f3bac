/*
 * Passes host lifecycle events on to the optional slots in seams_ and sees that an exit request
 * gets a single answer. The callbacks from handlers() hold a lifetime token, so the host may keep
 * them longer than the hook. An exit request goes to handleExitRequest when that is set, and to
 * the coordinator when it is not, when it throws unanswered or once a quit was requested.
 */
#include "lifecycle/app_lifecycle_hook.h"

#include <memory>
#include <utility>

#include "base/callback_error.h"

namespace qv::app {

namespace {

void call(const std::function<void()>& fn, std::string_view what) {
  if (fn) base::guardedCall(what, fn);
}

void notify(const std::function<void(LifecycleEvent)>& fn, LifecycleEvent event,
            std::string_view what) {
  if (fn) base::guardedCall(what, [&] { fn(event); });
}

engine::ExitResponse toEngine(AppExitResponse r) {
  return r == AppExitResponse::cancel ? engine::ExitResponse::cancel : engine::ExitResponse::exit;
}

}  // namespace

AppLifecycleHook::AppLifecycleHook(AppExitCoordinator& coordinator, LifecycleSeams seams)
    : coordinator_(coordinator), seams_(std::move(seams)) {}

engine::LifecycleHandlers AppLifecycleHook::handlers() {
  engine::LifecycleHandlers h;
  auto alive = guard_.token();
  h.exitRequested = [this, alive](std::function<void(engine::ExitResponse)> answer) {
    if (!alive) {
      if (answer) answer(engine::ExitResponse::exit);
      return;
    }
    onExitRequested(std::move(answer));
  };
  h.quitRequested = [this, alive] {
    if (alive) onQuitRequested();
  };
  h.resumed = [this, alive] {
    if (alive) onResumed();
  };
  h.paused = [this, alive] {
    if (alive) onPaused();
  };
  h.hidden = [this, alive] {
    if (alive) onHidden();
  };
  return h;
}

void AppLifecycleHook::onExitRequested(std::function<void(engine::ExitResponse)> answer) {
  // The host waits for exactly one answer, whatever the deciding code does.
  auto answered = std::make_shared<bool>(false);
  // The flag is shared because this callable is copied, and copies may reach both the handler and
  // the coordinator.
  auto once = [answered, answer = std::move(answer)](AppExitResponse r) {
    if (*answered) return;
    *answered = true;
    if (answer) answer(toEngine(r));
  };
  // The handler may keep this and call it after the hook is gone, so it captures the coordinator
  // and a token instead of this.
  auto requestExit = [&coordinator = coordinator_,
                      alive = guard_.token()](LifecycleSeams::Answer a) {
    if (alive) {
      coordinator.requestExit(std::move(a));
    } else if (a) {
      a(AppExitResponse::exit);
    }
  };
  if (seams_.handleExitRequest && !quitting_) {
    try {
      seams_.handleExitRequest(requestExit, once);
      return;
    } catch (...) {
      base::reportCurrentException("exit request");
    }
    // The handler may have answered before it threw. After a cancel, for example, the exit steps
    // must not run.
    if (*answered) return;
  }
  coordinator_.requestExit(once);
}

void AppLifecycleHook::onQuitRequested() {
  // Only notes the quit and is never reset; the exit starts with the next exit request.
  quitting_ = true;
}

void AppLifecycleHook::onResumed() {
  call(seams_.noteForegrounded, "resume: fast transport");
  call(seams_.reconnectServerStatus, "resume: server status");
  call(seams_.reconnectLiveConnection, "resume: live connection");
  call(seams_.checkLocalDiscovery, "resume: local discovery");
  call(seams_.clipboardResumed, "resume: clipboard");
  notify(seams_.lifecycleChanged, LifecycleEvent::resumed, "resume: lifecycle");
}

void AppLifecycleHook::onPaused() {
  call(seams_.flushAccountDocs, "pause: account documents");
  call(seams_.noteBackgrounded, "pause: fast transport");
  call(seams_.recordingBackgrounded, "pause: recording guard");
  notify(seams_.lifecycleChanged, LifecycleEvent::paused, "pause: lifecycle");
}

// Unlike a pause, this does not flush the account documents. A host that reports both reaches the
// two background slots twice.
void AppLifecycleHook::onHidden() {
  call(seams_.noteBackgrounded, "hide: fast transport");
  call(seams_.recordingBackgrounded, "hide: recording guard");
  notify(seams_.lifecycleChanged, LifecycleEvent::hidden, "hide: lifecycle");
}

}  // namespace qv::app
