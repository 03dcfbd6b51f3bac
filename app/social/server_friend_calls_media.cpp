// Connecting a call's media: one loop at a time, retries on a jittered
// ladder, waits for the foreground and for other applications' calls, all
// within one budget counted from the first trouble.
#include <cmath>

#include "social/call_lifecycle.h"
#include "social/friend_calls_backend.h"
#include "social/friend_calls_support.h"
#include "social/server_friend_calls.h"

namespace qv::chats {

using calls::CallPhase;
using calls::alert::IncomingCallUi;
using detail::callField;
using detail::flag;
using detail::holds;
using detail::log;
using std::chrono::microseconds;

// Shared by the waiting coroutine and foregroundWaiters_. A resume completes it with true, a
// timeout or wakeWaiters() with false.
struct ServerFriendCalls::ForegroundWaiter {
  explicit ForegroundWaiter(base::Scheduler& scheduler) : answer(scheduler) {}
  base::Completer<bool> answer;
  base::TimerHandle timeout;
};

// The state of one mediaLoop, kept in its coroutine frame. holdForForeground may take it by
// reference because the loop awaits it. attempts counts failed joins, not waits for the foreground
// or for another application's call.
struct ServerFriendCalls::MediaRun {
  std::shared_ptr<const CallInfo> call;
  std::string uuid;
  int attempts = 0;
  bool blocked = false;
  std::optional<std::int64_t> watchStartUs;  // from the first trouble on
};

namespace {

// Timers run in whole milliseconds; never wake before the time is up.
base::Millis mediaWaitMs(microseconds us) {
  // Rounds up: 1 us becomes 1 ms and 1001 us become 2 ms. A negative time becomes 0.
  return base::Millis((std::max<std::int64_t>(us.count(), 0) + 999) / 1000);
}

}  // namespace

// The jitter spreads each step from 75% to just under 125%. With a unit of 1 s, n = 1 and r = 0
// give 187.5 ms, while n = 5 and r = 0.5 give 2 s. From the fifth failure on the factor stays at
// 2.
microseconds ServerFriendCalls::retryDelay(int n, double r, microseconds unit) {
  const double factor = n <= 1 ? 0.25 : n == 2 ? 0.5 : n <= 4 ? 1.0 : 2.0;
  return microseconds(std::llround(static_cast<double>(unit.count()) * factor * (0.75 + 0.5 * r)));
}

void ServerFriendCalls::startWatch(MediaRun& run) const {
  if (!run.watchStartUs) run.watchStartUs = nowUs();
}

// A run without trouble still has the whole budget. If the first trouble was 60 s ago, 120 s of
// the default 180 s remain. The result can be negative, so callers compare it and don't assume a
// valid wait.
microseconds ServerFriendCalls::remaining(const MediaRun& run) const {
  const std::int64_t spent = run.watchStartUs ? nowUs() - *run.watchStartUs : 0;
  return tuning_.mediaRetryBudget - microseconds(spent);
}

bool ServerFriendCalls::stillCurrent(const CallInfo& call) const {
  return !disposed_ && holds(mediaCallId_, call.id);
}

// Without a lifecycle, or while its state is unknown, the application counts as in front, so media
// is not held back for a resume that may never be reported.
bool ServerFriendCalls::foreground() const {
  if (lifecycle_ == nullptr) return true;
  const auto state = lifecycle_->state();
  return !state || *state == AppLifecycle::resumed;
}

void ServerFriendCalls::ensureLifecycle() {
  if (lifecycleListening_ || lifecycle_ == nullptr || disposed_) return;
  try {
    lifecycleSubscription_ = lifecycle_->onResumed([this] { appResumed(); });
    lifecycleListening_ = true;
  } catch (...) {
    // The next need tries again.
  }
}

void ServerFriendCalls::appResumed() {
  log("app.resumed", {{"waiters", std::to_string(foregroundWaiters_.size())}});
  // The list is emptied before any waiter completes, because a resumed waitForeground erases
  // itself from foregroundWaiters_ and would disturb a loop over it.
  auto waiters = std::exchange(foregroundWaiters_, {});
  for (const auto& waiter : waiters) waiter->answer.complete(true);
}

// False does not end a hold by itself. holdForForeground checks whether the call is still current
// and, if it is, waits for another slice.
void ServerFriendCalls::wakeWaiters() {
  auto waiters = std::exchange(foregroundWaiters_, {});
  for (const auto& waiter : waiters) waiter->answer.complete(false);
}

// Allows one loop at a time. The flag is set before the first suspension, so a second start
// returns at once, and errors are swallowed so that the flag is cleared afterwards.
QCoro::Task<> ServerFriendCalls::startMedia(std::shared_ptr<const CallInfo> call) {
  if (mediaRunning_) co_return;
  mediaRunning_ = true;
  auto alive = guard_.token();
  try {
    auto loop = mediaLoop(std::move(call));
    co_await std::move(loop);
  } catch (...) {
  }
  if (alive) mediaRunning_ = false;
}

QCoro::Task<> ServerFriendCalls::mediaLoop(std::shared_ptr<const CallInfo> call) {
  auto alive = guard_.token();
  MediaRun run{call, IncomingCallUi::callUuidFor(call->id)};
  const bool native = detail::contains(answeredUuids_, run.uuid) || holds(answeredUuid_, run.uuid);
  setConnecting(true);
  ensureLifecycle();
  log("media.start", {{"call", callField(call)},
                      {"native", flag(native)},
                      {"fg", flag(foreground())},
                      {"audioActive", flag(audioActive_)}});
  // The state that started the loop finishes applying first.
  co_await scheduler_.delay(base::Millis(0));
  if (!alive) co_return;

  while (!disposed_) {
    // Checked again each round: a call that ended or was replaced during a wait stops its loop
    // quietly, without a failure message.
    if (!holds(mediaCallId_, call->id)) co_return;
    bool external = false;
    try {
      // A query that throws leaves external false, so a broken check does not keep the call from
      // connecting.
      auto query = externalCalls_.query();
      external = co_await std::move(query);
    } catch (...) {
    }
    if (!alive) co_return;

    if (external) {
      if (!stillCurrent(*call)) co_return;
      if (!run.blocked) {
        log("call.blocked", {{"reason", "externalCall"},
                             {"source", externalCalls_.source ? externalCalls_.source() : ""},
                             {"action", "rejoin"},
                             {"call", callField(call)}});
      }
      // Waiting for another application's call spends the same budget as failed joins. By default
      // it is rechecked every 2 s, and the call is given up once 180 s have passed since the first
      // trouble.
      startWatch(run);
      if (remaining(run) > microseconds(0)) {
        co_await scheduler_.delay(tuning_.externalCallRecheck);
        if (!alive) co_return;
        run.blocked = true;
        continue;
      }
      auto fail = failMedia(call, run.uuid);
      co_await std::move(fail);
      co_return;
    }

    if (run.blocked) log("call.blocked.cleared", {{"call", callField(call)}});
    const int n = run.attempts + 1;
    std::exception_ptr error;
    try {
      auto join = hooks_.join(*call);
      co_await std::move(join);
    } catch (...) {
      error = std::current_exception();
    }
    if (!alive) co_return;
    if (!error) {
      // If the call changed during the join, connecting is left alone, as it may by now describe
      // another call.
      if (stillCurrent(*call)) {
        log("media.connected", {{"call", callField(call)}, {"attempts", std::to_string(n)}});
        setConnecting(false);
      }
      co_return;
    }

    // The error is sorted here and acted on below, since co_await is not allowed inside a catch
    // handler. A set why means the join needs the foreground; the other branches fill in the log
    // fields.
    std::optional<std::string> why;
    std::string errorName;
    std::string cause;
    try {
      std::rethrow_exception(error);
    } catch (const CallMediaNeedsForeground& e) {
      why = e.why();
    } catch (const CallMediaFailure& e) {
      errorName = e.error();
      cause = e.cause().value_or(e.error());
    } catch (...) {
      errorName = detail::errorTypeName(error);
      cause = detail::errorText(error);
    }

    if (why) {
      // Not a failed attempt: the next one keeps its number.
      log("media.needsForeground", {{"call", callField(call)}, {"why", *why}});
      startWatch(run);
      auto hold = holdForForeground(run);
      // False means that the hold has already reported the failure or that the run is out of date,
      // so nothing more is reported here.
      const bool reached = co_await std::move(hold);
      if (!alive || !reached) co_return;
      run.blocked = false;
      continue;
    }

    if (!stillCurrent(*call)) co_return;
    log("media.attemptFailed", {{"call", callField(call)},
                                {"n", std::to_string(n)},
                                {"fg", flag(foreground())},
                                {"error", errorName},
                                {"cause", detail::cutText(cause, kCauseLimit)}});
    startWatch(run);
    // The budget is checked before the wait, and the wait is not cut to what is left, so a last
    // attempt can start shortly after the budget ends. Storing n makes the next attempt n + 1:
    // after the first failure the factor is 0.25, after the second 0.5.
    if (remaining(run) > microseconds(0)) {
      const microseconds wait = retryDelay(n, jitter_(), tuning_.mediaRetryUnit);
      log("media.retry", {{"call", callField(call)},
                          {"n", std::to_string(n)},
                          {"inMs", std::to_string(wait.count() / 1000)}});
      co_await scheduler_.delay(mediaWaitMs(wait));
      if (!alive) co_return;
      run.attempts = n;
      run.blocked = false;
      continue;
    }
    auto fail = failMedia(call, run.uuid);
    co_await std::move(fail);
    co_return;
  }
}

// Waits in slices so that the budget and the call are checked again in between. With the defaults
// and a fresh budget the slices are 70, 70 and 40 s, then the call fails. The caller must have
// called startWatch(), or the remaining time would never shrink.
QCoro::Task<bool> ServerFriendCalls::holdForForeground(MediaRun& run) {
  auto alive = guard_.token();
  for (;;) {
    const microseconds left = remaining(run);
    if (left < microseconds(1)) {
      if (stillCurrent(*run.call)) {
        auto fail = failMedia(run.call, run.uuid);
        co_await std::move(fail);
      }
      co_return false;
    }
    const microseconds slice = std::min<microseconds>(
        left, std::chrono::duration_cast<microseconds>(tuning_.foregroundWaitSlice));
    auto wait = waitForeground(slice);
    const bool reached = co_await std::move(wait);
    if (!alive || !stillCurrent(*run.call)) co_return false;
    if (reached) {
      log("media.foregroundReached", {{"call", callField(run.call)}});
      co_return true;
    }
  }
}

QCoro::Task<bool> ServerFriendCalls::waitForeground(microseconds limit) {
  if (foreground()) co_return true;
  ensureLifecycle();
  auto alive = guard_.token();
  auto waiter = std::make_shared<ForegroundWaiter>(scheduler_);
  foregroundWaiters_.push_back(waiter);
  // The waiter owns the timer handle, so the callback holds it weakly and does not keep it alive.
  std::weak_ptr<ForegroundWaiter> weak = waiter;
  waiter->timeout = scheduler_.after(mediaWaitMs(limit), [weak] {
    if (auto w = weak.lock()) w->answer.complete(false);
  });
  bool reached = false;
  try {
    reached = co_await waiter->answer;
  } catch (...) {
  }
  // The waiter belongs to this coroutine and can be used even if the controller is gone; the list
  // needs the token.
  waiter->timeout.cancel();
  if (alive) {
    std::erase(foregroundWaiters_, waiter);
  }
  co_return reached;
}

// The user sees the failure and the alert ends before the server is asked to hang up, so a slow or
// failing request does not delay them. The local copy keeps the backend alive if another one is
// bound meanwhile. No member is touched after the await.
QCoro::Task<> ServerFriendCalls::failMedia(std::shared_ptr<const CallInfo> call, std::string uuid) {
  log("call.giveUp", {{"call", callField(call)}, {"reason", kCouldNotReconnect}});
  log("media.failed", {{"call", callField(call)}});
  setConnecting(false);
  emitFailure(
      CallFailure{call ? std::optional<CallInfo>(*call) : std::nullopt, kCouldNotReconnect});
  endAlert(calls::alert::CallEndReason::failed, std::move(uuid));
  if (!backend_) co_return;
  auto backend = backend_;
  try {
    auto hangup = backend->hangup(false);
    co_await std::move(hangup);
  } catch (...) {
  }
}

void ServerFriendCalls::restartMedia(std::string reason) {
  // These two reasons mark endings that are meant to last, so they must not start the media again.
  if (reason == kCouldNotReconnect || reason == kContinuedElsewhere) return;
  if (movedAway_ || disposed_ || !current_.call) return;
  const std::string id = current_.call->id;
  if (!holds(mediaCallId_, id) || mediaRunning_ || current_.phase != CallPhase::active) return;
  log("media.restart", {{"call", callField(current_.call)}, {"why", reason}});
  // Only the id is captured. During the delay the call may end, be replaced or get a new loop, so
  // every condition is checked again and the newest call info is used.
  restartTimer_ = scheduler_.after(tuning_.restartDelay, [this, id] {
    if (disposed_ || !holds(mediaCallId_, id) || mediaRunning_) return;
    if (current_.phase != CallPhase::active || !current_.call || current_.call->id != id) return;
    spawn(startMedia(current_.call));
  });
}

// Takes the same ending as a spent budget, without waiting for it. Without an active call it does
// nothing.
QCoro::Task<> ServerFriendCalls::giveUp() {
  if (disposed_ || !current_.call || current_.phase != CallPhase::active) co_return;
  auto call = current_.call;
  auto fail = failMedia(call, IncomingCallUi::callUuidFor(call->id));
  co_await std::move(fail);
}

}  // namespace qv::chats
