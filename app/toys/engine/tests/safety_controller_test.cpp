/*
 * Checks when the safety controller lets output through and what it does on each kind of stop. The
 * Safety rig puts the controller on a ResilientToyBackend that wraps a scripted one, so tests read
 * the calls that arrive, and their times, from `inner`. Toy events emitted at `inner` reach the
 * controller through attach, and its own events are collected in `events`. Tests move time with
 * advance, which makes the expected milliseconds exact.
 */
#include <gtest/gtest.h>

#include "toys/engine/resilient_toy_backend.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/tests/back_end_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

using testing::BackEndRig;
using testing::ScriptedToyBackend;
using testing::testToy;
using Outcome = ScriptedToyBackend::Outcome;

// Members are built from top to bottom, so the back end exists before the controller is handed it,
// and `sub` is destroyed before the vector its callback fills. That callback captures `this`, so a
// Safety must stay where it was built.
struct Safety : BackEndRig {
  Safety() {
    safety.attach(backend.events());
    sub = safety.events().subscribe([this](const SafetyEvent& e) { events.push_back(e); });
  }
  ResilientToyBackend backend{inner, toyScheduler};
  SafetyController safety{backend, clock, toyScheduler};
  std::vector<SafetyEvent> events;
  base::Subscription sub;
};

TEST(SafetyController, OutputNeedsAnEnabledToyAGrantAndNoHalt) {
  Safety s;
  struct Step {
    const char* what;
    std::function<void()> act;
    bool canSend;
  };
  // The rows share one controller and run in order, each starting from the state the previous one
  // left. For example, `clear halt clears both` gives output back without a new enable because the
  // toy and its grant outlived the stop.
  const Step steps[] = {
      {"enabled, no grant", [&] { s.safety.enableDevice("1"); }, false},
      {"local grant", [&] { s.safety.authorizeLocal(); }, true},
      {"user stop", [&] { s.safety.stopAll(); }, false},
      {"enable and grant do not clear it",
       [&] {
         s.safety.enableDevice("1");
         s.safety.addGrant("remote:x");
       },
       false},
      {"clear halt", [&] { s.safety.clearHalt(); }, true},
      {"background", [&] { s.safety.onBackground(); }, false},
      {"background halt cleared", [&] { EXPECT_TRUE(s.safety.clearBackgroundHalt()); }, true},
      {"both halts",
       [&] {
         s.safety.onBackground();
         s.safety.stopAll();
         // Refused while the user halt is latched; the background halt stays.
         EXPECT_FALSE(s.safety.clearBackgroundHalt());
         EXPECT_TRUE(s.safety.backgroundHalted());
       },
       false},
      {"clear halt clears both", [&] { s.safety.clearHalt(); }, true},
      {"grant of a missing grant stops nothing",
       [&] {
         const auto before = s.inner.count("stopAll");
         s.safety.removeGrant("remote:none");
         EXPECT_EQ(s.inner.count("stopAll"), before);
       },
       true},
      {"call ended keeps the local grant", [&] { s.safety.onCallEnded(); }, true},
      {"last grant revoked", [&] { s.safety.removeGrant("local"); }, false},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(s.safety.canSend("1"), step.canSend) << step.what;
    // Toy 2 is never enabled, so no grant or cleared halt may open it.
    EXPECT_FALSE(s.safety.canSend("2")) << step.what;
  }
  // Only `local` was removed by name, so `remote:x` must have gone earlier; otherwise `local`
  // would not have been the last grant.
  EXPECT_EQ(s.safety.grants(), (std::set<std::string>{}));
  EXPECT_EQ(s.events.back(), (SafetyEvent{StopReason::grantRevoked, std::nullopt, false}));
}

TEST(SafetyController, StopOfAllIsRepeatedOnceUnlessOutputWasAllowedAgain) {
  {
    Safety s;
    s.safety.stopAll();
    s.advance(10ms);
    s.safety.stopAll();
    s.advance(500ms);
    // The stop at 10 ms replaces the repetition planned by the one at 0 ms, so a single repetition
    // follows 75 ms after the later stop, at 85 ms.
    EXPECT_EQ(s.timesOf("stopAll"), (std::vector<std::int64_t>{0, 10, 85}));
  }
  {
    Safety s;
    s.safety.stopAll();
    s.advance(20ms);
    // Allowing output at 20 ms cancels the repetition due at 75 ms, which would otherwise stop a
    // toy that was just enabled.
    s.safety.enableDevice("1");
    s.advance(500ms);
    EXPECT_EQ(s.timesOf("stopAll"), (std::vector<std::int64_t>{0}));
  }
  {
    // The repetition's own failure stays inside.
    Safety s;
    s.safety.remoteStop();
    // Set after the first stop has gone through, so only the repetition throws.
    s.inner.throwOn("stopAll", std::runtime_error("boom"));
    s.advance(100ms);
    EXPECT_EQ(s.inner.count("stopAll"), 2);
  }
}

TEST(SafetyController, StopRunsBackEndThenHooksThenEvent) {
  Safety s;
  std::vector<std::string> order;
  s.inner.onCall = [&](const testing::ToyCall& c) { order.push_back(c.op); };
  s.safety.addStopHook([&](const std::optional<std::string>& id) {
    order.push_back("hook:" + id.value_or("all"));
    // A hook added during a stop waits for the next one.
    s.safety.addStopHook([&](const std::optional<std::string>&) { order.push_back("late"); });
  });
  auto sub = s.safety.events().subscribe(
      [&](const SafetyEvent& e) { order.push_back(std::string(nameOf(e.reason))); });
  s.safety.enableDevice("3");
  s.safety.disableDevice("3");
  EXPECT_EQ(order, (std::vector<std::string>{"stopDevice", "hook:3", "deviceDisabled"}));
  s.safety.disableDevice("3");  // not enabled: nothing
  EXPECT_EQ(order.size(), 3u);
}

TEST(SafetyController, ToyLostWhileEnabledCanBeResumedOnceUnderItsNewId) {
  Safety s;
  s.safety.authorizeLocal();
  s.safety.enableDevice("1");
  s.inner.emit(DeviceDisconnected{"1"});
  EXPECT_EQ(s.events.back(), (SafetyEvent{StopReason::disconnect, std::string("1"), false}));
  EXPECT_FALSE(s.safety.isEnabled("1"));
  EXPECT_TRUE(s.safety.lostWhileEnabled("1"));
  EXPECT_TRUE(s.safety.resumeAfterReconnect("1", "9"));
  EXPECT_TRUE(s.safety.canSend("9"));
  EXPECT_FALSE(s.safety.resumeAfterReconnect("1", "9"));

  // Not enabled when it went: stopped all the same, not resumable.
  s.inner.emit(DeviceRemoved{"2"});
  EXPECT_EQ(s.inner.callsOf("stopDevice").back().deviceId, "2");
  EXPECT_FALSE(s.safety.resumeAfterReconnect("2", "2"));

  // No resumption while halted, nor without a grant.
  s.safety.enableDevice("4");
  s.inner.emit(DeviceDisconnected{"4"});
  s.safety.onBackground();  // also forgets the lost ones
  // Clearing the halt leaves the forgotten loss as the cause of the refusal, since the local grant
  // outlives a background stop.
  s.safety.clearHalt();
  EXPECT_FALSE(s.safety.resumeAfterReconnect("4", "4"));
}

TEST(SafetyController, WatchdogStopsOutputFedMoreThanTwoSecondsAgo) {
  Safety s;
  s.safety.watchdog().feed("1", true);
  s.safety.watchdog().feed("2", true);
  s.advance(1000ms);
  s.safety.watchdog().feed("2", true);
  s.advance(1000ms);
  EXPECT_TRUE(s.safety.checkWatchdog().empty());  // exactly 2 s
  s.advance(100ms);
  // Toy 1 was last fed 2.1 s ago, toy 2 only 1.1 s ago. Neither was enabled, so the watchdog goes
  // by feeding alone.
  EXPECT_EQ(s.safety.checkWatchdog(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(s.events.back(), (SafetyEvent{StopReason::watchdogTimeout, std::string("1"), false}));
  EXPECT_TRUE(s.safety.checkWatchdog().empty());  // stopping forgot it
  // Feeding with false takes toy 2 off the watch, so 5 s of silence is no timeout.
  s.safety.watchdog().feed("2", false);
  s.advance(5s);
  EXPECT_TRUE(s.safety.checkWatchdog().empty());
}

TEST(SafetyController, EmergencyStopDisconnectsEveryToyWithinThreeSeconds) {
  Safety s;
  s.safety.authorizeLocal();
  s.safety.enableDevice("b");
  s.safety.enableDevice("a");
  s.inner.emit(DeviceAdded{testToy("a")});
  s.inner.emit(DeviceAdded{testToy("b")});
  s.inner.emit(DeviceAdded{testToy("c")});
  // Outcomes are used in the order of the disconnect calls: enabled toys in the order they were
  // enabled, then the remaining ids from the argument. Toy a is in both and is disconnected once.
  s.inner.script("disconnect", Outcome::hangs());                           // b
  s.inner.script("disconnect", Outcome::completes(500ms));                  // a
  s.inner.script("disconnect", Outcome::fails(ToyPermissionDenied(), 1s));  // c
  std::vector<std::string> order;
  s.inner.onCall = [&](const testing::ToyCall& c) { order.push_back(c.op + ":" + c.deviceId); };
  auto result =
      testing::start(s.safety.emergencyStop({"a", "c"}, [&] { order.push_back("stopped"); }));
  EXPECT_EQ(order, (std::vector<std::string>{"stopAll:", "stopped", "disconnect:b", "disconnect:a",
                                             "disconnect:c"}));
  EXPECT_TRUE(s.safety.halted());
  EXPECT_TRUE(s.safety.enabledDevices().empty());
  s.advance(2999ms);
  EXPECT_FALSE(result->done);
  s.advance(1ms);
  ASSERT_TRUE(result->ok());
  // The result names the toys whose disconnect did not succeed, in the order they ended: c failed
  // at 1 s and b was cut off at 3 s, while a had finished at 500 ms.
  EXPECT_EQ(*result->value, (std::vector<std::string>{"c", "b"}));
}

TEST(SafetyController, DisposeDropsThePendingRepetition) {
  Safety s;
  s.safety.stopAll();
  s.safety.dispose();
  // Well past the 75 ms at which the repetition was due.
  s.advance(200ms);
  EXPECT_EQ(s.inner.count("stopAll"), 1);
  const auto seen = s.events.size();
  s.safety.stopAll();
  EXPECT_EQ(s.events.size(), seen);
}

}  // namespace
}  // namespace qv::toys
