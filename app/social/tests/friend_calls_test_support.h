// The friend-call controller on virtual time over scripted neighbours: the
// account's call state, the desktop alert, the plain store, the join and
// leave hooks, the lifecycle and other applications' calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "calls/call_diag.h"
#include "social/call_lifecycle.h"
#include "social/server_friend_calls.h"
#include "social/testing/friend_calls_fakes.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::chats::testing {

using namespace std::chrono_literals;
using calls::CallPhase;
using calls::CallState;
using calls::alert::IncomingCallUi;

// A lifecycle whose state can also change without an event, as when the
// platform reports nothing.
class FakeLifecycle final : public CallLifecycle {
 public:
  // state() returns nullopt until a test sets this or calls resume(). Assigning it directly
  // changes the state with no callback.
  std::optional<AppLifecycle> current;
  std::optional<AppLifecycle> state() const override { return current; }
  base::Subscription onResumed(std::function<void()> callback) override {
    // Counts the subscriptions ever made; dropping a returned Subscription doesn't lower it.
    ++listens;
    return resumed_.subscribe(std::move(callback));
  }
  void resume() {
    // The state changes before the event goes out, so a callback that asks state() already sees
    // resumed.
    current = AppLifecycle::resumed;
    resumed_.emit();
  }
  int listens = 0;

 private:
  base::Broadcast<> resumed_;
};

// How one call of the join hook ends.
struct JoinStep {
  // With the default of zero, join() doesn't wait on the scheduler at all.
  base::Millis delay{0};
  std::exception_ptr error;
};

inline JoinStep failing(std::string error, std::optional<std::string> cause = std::nullopt) {
  return {base::Millis(0), std::make_exception_ptr(CallMediaFailure(error, cause))};
}
inline JoinStep needingForeground() {
  return {base::Millis(0),
          std::make_exception_ptr(CallMediaNeedsForeground("microphone permission"))};
}

struct FriendCallsTest : ::testing::Test {
  void SetUp() override {
    // The first characters of a line are cut by the length of "[call] ", so each line must begin
    // with it, and the prefixes given to logged() and loggedAt() start after it. Both vectors grow
    // together: diagTimes[i] is the virtual time of diags[i].
    calls::setCallDiagSink([this](const std::string& line) {
      diags.push_back(line.substr(std::string("[call] ").size()));
      diagTimes.push_back(scheduler.clock().monotonicMs());
    });
  }
  void TearDown() override {
    // The controller goes while the sink is still set, so what it logs on its way out is still
    // recorded. The sink is set through a free function and captures this fixture, so it has to be
    // cleared before the fixture is destroyed.
    if (controller) v2::testing::capture(controller->dispose());
    controller.reset();
    calls::setCallDiagSink({});
    calls::setCallDiagHook({});
  }

  // Builds the controller without a backend, for tests of the time before bind(). The lambdas read
  // externalCall, externalSource and jitter when they are called, so a test may change these
  // afterwards; the tuning has to be given here.
  ServerFriendCalls& make(FriendCallTuning tuning = {}) {
    ServerFriendCalls::Hooks hooks;
    hooks.join = [this](CallInfo call) { return join(std::move(call)); };
    hooks.leave = [this]() -> QCoro::Task<> {
      ++leaves;
      co_return;
    };
    hooks.callUpdated = [this](const CallInfo& call) { updated.push_back(call); };
    ServerFriendCalls::Options options;
    options.tuning = tuning;
    options.lifecycle = &lifecycle;
    options.externalCalls.query = [this]() -> QCoro::Task<bool> { co_return externalCall; };
    options.externalCalls.source = [this] { return externalSource; };
    options.jitter = [this] { return jitter; };
    controller = std::make_unique<ServerFriendCalls>(std::move(hooks), store, ringtone, alert,
                                                     scheduler, scheduler.clock(), options);
    failureSub =
        controller->failures().subscribe([this](const CallFailure& f) { failures.push_back(f); });
    endSub = controller->ends().subscribe([this](const calls::CallEnd& e) { ends.push_back(e); });
    // The listener gets no argument, so it reads the value itself; connectingLog then holds the
    // values in the order they were announced.
    connectingSub = controller->connecting().listen(
        [this] { connectingLog.push_back(controller->connecting().value()); });
    return *controller;
  }
  ServerFriendCalls& makeBound(FriendCallTuning tuning = {}) {
    make(tuning);
    controller->bind(backend);
    // Lets the work that binding made due at once run, so a test starts from a settled controller.
    settle();
    return *controller;
  }

  QCoro::Task<> join(CallInfo call) {
    // Recorded before the outcome is known, so failed joins count too.
    joins.push_back(call.id);
    joinTimes.push_back(scheduler.clock().monotonicMs());
    JoinStep step;
    // Scripted steps are used up first, one for each call, then defaultJoin answers. With
    // joinSteps = {failing("x")} the first join throws and the second succeeds, as an untouched
    // defaultJoin has neither delay nor error.
    if (!joinSteps.empty()) {
      step = joinSteps.front();
      joinSteps.pop_front();
    } else {
      step = defaultJoin;
    }
    if (step.delay.count() > 0) co_await scheduler.delay(step.delay);
    if (step.error) std::rethrow_exception(step.error);
  }

  static CallInfo direct(const std::string& id, bool placedByMe = false) {
    return testCall(id, placedByMe);
  }
  static CallInfo groupCall(const std::string& id, std::vector<std::string> members = {}) {
    return testGroupCall(id, std::move(members));
  }
  static CallState stateOf(CallPhase phase, const CallInfo& call, bool here) {
    return CallState{phase, call, here};
  }
  static std::string uuidOf(const std::string& callId) {
    return IncomingCallUi::callUuidFor(callId);
  }
  static std::string shortUuid(const std::string& callId) { return uuidOf(callId).substr(0, 8); }

  // Advances by zero: work that is already due can run while the clock stays where it is.
  void settle() { scheduler.advance(0ms); }
  void advance(base::Millis by) { scheduler.advance(by); }
  template <class T>
  std::shared_ptr<v2::testing::Outcome<T>> start(QCoro::Task<T>&& task) {
    // The outcome is shared with the running task and may still be pending on return, when the
    // task waits for a later virtual time; the test then has to advance().
    auto out = v2::testing::capture(std::move(task));
    settle();
    return out;
  }

  int logged(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        diags.begin(), diags.end(), [&](const std::string& d) { return d.starts_with(prefix); }));
  }
  // The time (ms) the first line with this prefix was logged, or -1.
  std::int64_t loggedAt(const std::string& prefix) const {
    // Lines are searched in the order they were logged, so the first match is the earliest.
    for (std::size_t i = 0; i < diags.size(); ++i) {
      if (diags[i].starts_with(prefix)) return diagTimes[i];
    }
    return -1;
  }
  // Needs make() or makeBound() first, since SetUp() leaves the controller empty.
  const FriendCallState& presented() const { return controller->state().value(); }

  // Declared before the backend, which keeps a reference to it and so must be built after it and
  // destroyed before it.
  base::VirtualScheduler scheduler;
  std::shared_ptr<FakeFriendCallsBackend> backend =
      std::make_shared<FakeFriendCallsBackend>(scheduler);
  FakeIncomingCallUi alert;
  MemoryPlainStore store;
  calls::alert::PluginRingtonePlayer ringtone;
  FakeLifecycle lifecycle;
  bool externalCall = false;
  std::string externalSource;
  // The same number at each call unless a test changes it, which keeps delays that use it
  // repeatable.
  double jitter = 0.5;

  std::deque<JoinStep> joinSteps;
  JoinStep defaultJoin;
  std::vector<std::string> joins;
  std::vector<std::int64_t> joinTimes;
  int leaves = 0;
  std::vector<CallInfo> updated;

  std::unique_ptr<ServerFriendCalls> controller;
  std::vector<std::string> diags;
  std::vector<std::int64_t> diagTimes;
  std::vector<CallFailure> failures;
  std::vector<calls::CallEnd> ends;
  std::vector<bool> connectingLog;
  base::Subscription failureSub;
  base::Subscription endSub;
  base::Subscription connectingSub;
};

}  // namespace qv::chats::testing
