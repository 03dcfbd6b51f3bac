/*
 * Checks how the link supervisor brings back tracked toys that drop out: timed rediscovery
 * attempts, matching a returning toy to the lost one, and giving up or waiting for Bluetooth. The
 * Links rig joins it to a registry and a safety controller fed by the same back-end events, so
 * tests can compare the link state, the state shown and the permission to send. A drop emitted at
 * `inner` starts the attempts, advance makes them due, and a matching added toy ends them.
 */
#include <gtest/gtest.h>

#include "toys/engine/resilient_toy_backend.h"
#include "toys/engine/tests/back_end_rig.h"
#include "toys/engine/toy_link_supervisor.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

using testing::BackEndRig;
using testing::ScriptedToyBackend;
using testing::testToy;
using Outcome = ScriptedToyBackend::Outcome;

// The declaration order matters: make runs while `links` is being initialised and uses the back
// end, the registry and the safety controller, so these must be declared before it. What make
// returns is built directly in the member, so the supervisor is not moved.
struct Links : BackEndRig {
  explicit Links(bool resume = true) : links(make(resume)) {
    links.setOnRestored([this](const std::string& from, const std::string& to, bool resumed) {
      hooks.push_back(from + "->" + to + (resumed ? " resumed" : ""));
    });
    restoredSub = links.restored().subscribe(
        [this](const ToyRestored& r) { restored.push_back(r.previousId + "->" + r.deviceId); });
  }
  ToyLinkSupervisor make(bool resume) {
    // Attached before the supervisor is built, so the registry and the safety controller are the
    // first to subscribe to back-end events.
    registry.attach(backend.events());
    safety.attach(backend.events());
    return ToyLinkSupervisor(backend, ToyReconnectPolicy{}.copyWith(resume), registry, safety,
                             toyScheduler, [this] { return r; });
  }

  // A connected, tracked and enabled toy.
  void trackConnected(const ToyDevice& toy, bool enable = true) {
    inner.emit(DeviceAdded{toy});
    links.track(toy.id);
    // A toy must be enabled when it drops for its output to be resumable later.
    if (enable) safety.enableDevice(toy.id);
  }
  std::optional<ToyConnectionState> shown(const std::string& id) const {
    if (auto d = registry[id]) return d->state;
    return std::nullopt;
  }

  // The middle of the jitter range, which leaves the delays at exactly 1, 2, 4 s and so on.
  double r = 0.5;
  ResilientToyBackend backend{inner, toyScheduler};
  ToyDeviceRegistry registry;
  SafetyController safety{backend, clock, toyScheduler};
  ToyLinkSupervisor links;
  std::vector<std::string> hooks;
  std::vector<std::string> restored;
  base::Subscription restoredSub;
};

TEST(ToyReconnectPolicy, DelaysGrowJitteredAndCapped) {
  const ToyReconnectPolicy policy;
  struct Case {
    int attempt;
    double r;
    Micros expected;
  };
  // The delay doubles from 1 s and is capped at 30 s, then jitter scales it by 0.75 to 1.25 and
  // the cap applies again. Attempt 5 has 16 s, so 12 to 20 s; attempt 6 would have 32 s, is cut to
  // 30 s and gives 22.5 s at r=0, while the 37.5 s at r=1 is cut back to 30 s. Attempt 0 counts as
  // 1, and r is clamped to 0 to 1.
  const Case cases[] = {
      {1, 0.0, 750ms}, {1, 1.0, 1250ms},   {2, 0.5, 2s},     {5, 0.0, 12s},
      {5, 1.0, 20s},   {6, 0.0, 22500ms},  {6, 1.0, 30s},    {8, 1.0, 30s},
      {0, 0.5, 1s},    {99, 0.0, 22500ms}, {1, -3.0, 750ms}, {1, 7.0, 1250ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.delayFor(c.attempt, c.r), c.expected) << c.attempt << " r=" << c.r;
  }
  EXPECT_EQ(ToyLinkInfo::healthy().toString(), "ToyLinkInfo(connected 0/0)");
}

TEST(ToyLinkSupervisor, DropWhileHaltedStopsWithoutAttempts) {
  Links l;
  l.trackConnected(testToy("1"));
  l.safety.stopAll();
  l.inner.emit(DeviceDisconnected{"1"});
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::stopped);
  EXPECT_EQ(l.shown("1"), ToyConnectionState::disconnected);
  l.advance(200s);
  EXPECT_EQ(l.inner.count("rescan"), 0);
  // With the halt still in place a plain retry is refused, while one passing true starts the
  // reconnect.
  EXPECT_FALSE(l.links.retry("1"));
  EXPECT_TRUE(l.links.retry("1", true));
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::reconnecting);
  EXPECT_EQ(l.shown("1"), ToyConnectionState::reconnecting);
}

TEST(ToyLinkSupervisor, EightAttemptsThenFailedThenSlowRetry) {
  Links l;
  l.trackConnected(testToy("1"));
  l.inner.emit(DeviceDisconnected{"1"});
  EXPECT_EQ(l.shown("1"), ToyConnectionState::reconnecting);
  EXPECT_EQ(l.links.info("1").nextDelay, Micros(1s));
  EXPECT_EQ(l.links.unhealthy(), (std::vector<std::string>{"1"}));
  l.advance(150s);
  // The waits are 1, 2, 4, 8 and 16 s, then 30 s three times; added up they give these times. Each
  // attempt makes one rescan and one connect.
  EXPECT_EQ(l.timesOf("rescan"),
            (std::vector<std::int64_t>{1000, 3000, 7000, 15000, 31000, 61000, 91000, 121000}));
  EXPECT_EQ(l.timesOf("connect").size(), 8u);
  const ToyLinkInfo last = l.links.info("1");
  EXPECT_EQ(last.state, ToyLinkState::reconnecting);
  EXPECT_EQ(last.attempt, 8);
  EXPECT_EQ(last.lastError, ToyConnectionLost(std::nullopt, std::string("1")));
  l.advance(1s);  // the give-up, 30 s after attempt 8
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::failed);
  EXPECT_EQ(l.shown("1"), ToyConnectionState::failed);

  // 45 s later it starts over; its first attempt follows a second after.
  l.advance(44s);
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::failed);
  l.advance(1s);
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::reconnecting);
  EXPECT_EQ(l.links.info("1").attempt, 0);
  l.advance(1s);
  // Failed at 151 s, started over at 196 s, first attempt at 197 s.
  EXPECT_EQ(l.timesOf("rescan").back(), 197000);
}

TEST(ToyLinkSupervisor, ToyBackAtOnceDuringAnAttemptStaysConnected) {
  Links l;
  l.safety.authorizeLocal();
  l.trackConnected(testToy("1"));
  // A back end that connects at once and says so before connect returns.
  l.inner.onCall = [&](const testing::ToyCall& c) {
    // The restore runs inside the attempt's own connect call, so when that call returns the
    // attempt must not plan a further one; the 200 s wait below would show it.
    if (c.op == "connect") l.inner.emit(DeviceAdded{testToy("1")});
  };
  l.inner.emit(DeviceDisconnected{"1"});
  l.advance(1s);
  EXPECT_EQ(l.links.info("1"), ToyLinkInfo::healthy());
  EXPECT_EQ(l.hooks, (std::vector<std::string>{"1->1 resumed"}));
  l.advance(200s);
  EXPECT_EQ(l.inner.count("rescan"), 1);
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::connected);
}

TEST(ToyLinkSupervisor, NonRetryableRediscoveryFailsAtOnce) {
  Links l;
  l.trackConnected(testToy("1"));
  l.inner.setDefault("connect", Outcome::fails(ToyPermissionDenied()));
  l.inner.emit(DeviceDisconnected{"1"});
  l.advance(1s);
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::failed);
  EXPECT_EQ(l.links.info("1").lastError->kind(), ToyErrorKind::permissionDenied);
  // Long enough for several ordinary attempts, yet short of the 45 s after which a failed toy
  // started over above.
  l.advance(40s);
  EXPECT_EQ(l.inner.count("rescan"), 1);
}

// Bluetooth off (a failed rediscovery, or the adapter's own word) counts no
// attempt: the toy waits, and the attempts start over once it is back.
TEST(ToyLinkSupervisor, BluetoothOffTimeCountsNoAttempt) {
  for (const bool toldByAdapter : {false, true}) {
    SCOPED_TRACE(toldByAdapter ? "adapter state" : "rediscovery failure");
    Links l;
    l.trackConnected(testToy("1"));
    l.inner.emit(DeviceDisconnected{"1"});
    l.advance(1s);
    l.advance(2s);  // attempts 1 and 2
    ASSERT_EQ(l.links.info("1").attempt, 2);
    if (toldByAdapter) {
      l.inner.emit(AdapterState{ToyAdapterOff()});
    } else {
      l.inner.setDefault("rescan", Outcome::fails(ToyAdapterOff()));
      l.advance(4s);  // attempt 3 finds Bluetooth off
    }
    const int rescans = l.inner.count("rescan");
    // After a failed rediscovery, a look every 6 s gives 600 / 6 = 100 more rescans, while the
    // attempt number goes back from 2 to 0 and stays there.
    l.advance(600s);
    // Told by the adapter, nothing looks; else a look every 6 s, uncounted.
    EXPECT_EQ(l.inner.count("rescan"), toldByAdapter ? rescans : rescans + 100);
    EXPECT_TRUE(l.links.waitingForAdapter("1"));
    EXPECT_EQ(l.links.info("1").state, ToyLinkState::reconnecting);
    EXPECT_EQ(l.links.info("1").attempt, 0);
    EXPECT_EQ(l.links.info("1").lastError->kind(), ToyErrorKind::adapterOff);
    EXPECT_EQ(l.shown("1"), ToyConnectionState::reconnecting);

    // Rediscovery must work again before the adapter reports itself back, or the next attempt
    // would find Bluetooth off once more.
    l.inner.setDefault("rescan", Outcome::completes());
    l.inner.emit(AdapterState{});
    EXPECT_FALSE(l.links.waitingForAdapter("1"));
    const int before = l.inner.count("rescan");
    l.advance(1s);
    EXPECT_EQ(l.inner.count("rescan"), before + 1);
    EXPECT_EQ(l.links.info("1").attempt, 1);
  }
}

TEST(ToyLinkSupervisor, AToyLostWhileTheAdapterIsOffWaitsForIt) {
  Links l;
  l.trackConnected(testToy("1"));
  // The adapter goes first, so the toy waits from the start and no attempt is made until the empty
  // AdapterState reports it back.
  l.inner.emit(AdapterState{ToyAdapterUnavailable()});
  l.inner.emit(DeviceRemoved{"1"});
  l.advance(60s);
  EXPECT_EQ(l.inner.count("rescan"), 0);
  EXPECT_TRUE(l.links.waitingForAdapter("1"));
  l.inner.emit(AdapterState{});
  l.advance(1s);
  EXPECT_EQ(l.inner.count("rescan"), 1);
}

TEST(ToyLinkSupervisor, RestoresByHardwareIdUnderANewIdAndResumes) {
  Links l;
  l.safety.authorizeLocal();
  l.trackConnected(testToy("1", {ToyFeatureKind::vibrate}, ToyConnectionState::connected, "HW"));
  l.inner.emit(DeviceDisconnected{"1"});
  EXPECT_FALSE(l.safety.canSend("1"));
  // Another toy with the same name but no hardware id is not taken.
  l.inner.emit(DeviceAdded{testToy("7", {}, ToyConnectionState::connected, "OTHER", "Toy 1")});
  // Toy 7 has the hardware id OTHER where the lost one has HW, so an equal name does not count.
  EXPECT_TRUE(l.restored.empty());
  l.inner.emit(DeviceAdded{testToy("2", {}, ToyConnectionState::connected, "HW")});
  EXPECT_EQ(l.restored, (std::vector<std::string>{"1->2"}));
  EXPECT_EQ(l.hooks, (std::vector<std::string>{"1->2 resumed"}));
  EXPECT_FALSE(l.registry["1"]);
  EXPECT_TRUE(l.links.isTracked("2"));
  EXPECT_FALSE(l.links.isTracked("1"));
  EXPECT_EQ(l.links.info("2"), ToyLinkInfo::healthy());
  EXPECT_TRUE(l.safety.canSend("2"));
  l.advance(60s);
  EXPECT_EQ(l.inner.count("rescan"), 0);  // the first attempt was never due
}

TEST(ToyLinkSupervisor, RestoresByNameWithoutResuming) {
  Links l;
  l.safety.authorizeLocal();
  l.trackConnected(testToy("1", {}, ToyConnectionState::connected, "", "Wand"));
  l.inner.emit(DeviceDisconnected{"1"});
  l.inner.emit(DeviceAdded{testToy("5", {}, ToyConnectionState::connected, "HW5", "Wand")});
  // A match by name restores the link but not the output, although a grant is in place and the
  // policy resumes.
  EXPECT_EQ(l.hooks, (std::vector<std::string>{"1->5"}));
  EXPECT_FALSE(l.safety.canSend("5"));
}

TEST(ToyLinkSupervisor, SameIdBackWhileStoppedResumesOnlyWhenAllowed) {
  for (bool policyResumes : {false, true}) {
    Links l(policyResumes);
    l.safety.authorizeLocal();
    l.trackConnected(testToy("1"));
    l.inner.emit(DeviceDisconnected{"1"});
    // Ending the call forgets the loss, so even the policy that resumes has nothing to resume; the
    // run after the loop leaves this step out and does resume.
    l.safety.onCallEnded();  // stops the reconnect, no halt
    EXPECT_EQ(l.links.info("1").state, ToyLinkState::stopped);
    l.inner.emit(DeviceAdded{testToy("1")});
    EXPECT_EQ(l.links.info("1").state, ToyLinkState::connected);
    // The call's end forgot what was lost while enabled.
    EXPECT_EQ(l.hooks, (std::vector<std::string>{"1->1"})) << policyResumes;
  }
  Links l(true);
  l.safety.authorizeLocal();
  l.trackConnected(testToy("1"));
  l.inner.emit(DeviceDisconnected{"1"});
  l.inner.emit(DeviceAdded{testToy("1")});
  EXPECT_EQ(l.hooks, (std::vector<std::string>{"1->1 resumed"}));
}

TEST(ToyLinkSupervisor, TwoToysShareOneDiscoveryPass) {
  Links l;
  l.trackConnected(testToy("1", {}, ToyConnectionState::connected, "H1"));
  l.trackConnected(testToy("2", {}, ToyConnectionState::connected, "H2"));
  l.inner.emit(DeviceRemoved{"1"});
  l.inner.emit(DeviceRemoved{"2"});
  l.advance(1s);
  EXPECT_EQ(l.inner.count("rescan"), 2);
  l.inner.emit(DeviceAdded{testToy("1", {}, ToyConnectionState::connected, "H1")});
  // The scan is ended by queued work rather than inside the event, so a 0 ms advance lets it run.
  // Here nothing may end it, as toy 2 is still missing.
  l.advance(0ms);
  EXPECT_EQ(l.inner.count("stopScan"), 0);
  l.inner.emit(DeviceAdded{testToy("9", {}, ToyConnectionState::connected, "H2")});
  l.advance(0ms);
  EXPECT_EQ(l.inner.count("stopScan"), 1);
  EXPECT_TRUE(l.links.unhealthy().empty());
}

TEST(ToyLinkSupervisor, TheUsersScanIsNotEndedByAReconnect) {
  Links l;
  bool userScans = true;
  // The predicate reads userScans by reference, so changing the flag midway is enough to let the
  // second restore end the scan.
  l.links.setScanHeld([&] { return userScans; });
  l.trackConnected(testToy("1"));
  l.inner.emit(DeviceRemoved{"1"});
  l.advance(1s);
  l.inner.emit(DeviceAdded{testToy("1")});
  l.advance(0ms);
  EXPECT_EQ(l.inner.count("stopScan"), 0);
  userScans = false;
  l.inner.emit(DeviceRemoved{"1"});
  l.advance(1s);
  l.inner.emit(DeviceAdded{testToy("1")});
  l.advance(0ms);
  EXPECT_EQ(l.inner.count("stopScan"), 1);
}

TEST(ToyLinkSupervisor, StopOfAllCancelsReconnectsAndUntrackCleansUp) {
  Links l;
  l.trackConnected(testToy("1"));
  l.trackConnected(testToy("2"));
  l.trackConnected(testToy("3"));
  l.inner.emit(DeviceDisconnected{"1"});
  l.inner.emit(DeviceDisconnected{"2"});
  int changes = 0;
  // Subscribed after the drops, so the stop gives one change for each of the two reconnecting toys
  // and none for the connected toy 3. Each untrack below adds one, making 4.
  auto sub = l.links.changes().subscribe([&] { ++changes; });
  l.safety.stopAll();
  EXPECT_EQ(l.links.info("1").state, ToyLinkState::stopped);
  EXPECT_EQ(l.links.info("2").state, ToyLinkState::stopped);
  EXPECT_EQ(changes, 2);
  l.advance(60s);
  EXPECT_EQ(l.inner.count("rescan"), 0);

  l.links.untrack("1");  // not connected: leaves the registry
  l.links.untrack("3");  // connected: stays
  EXPECT_FALSE(l.registry["1"]);
  EXPECT_TRUE(l.registry["3"]);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(l.links.holdFor("3"), std::nullopt);
}

TEST(ToyLinkSupervisor, DisposeSilencesTimersAndTracking) {
  Links l;
  l.trackConnected(testToy("1"));
  l.inner.emit(DeviceDisconnected{"1"});
  l.links.dispose();
  // The first attempt was due after 1 s, so a surviving timer would show up as a rescan.
  l.advance(100s);
  EXPECT_EQ(l.inner.count("rescan"), 0);
  l.inner.emit(DeviceAdded{testToy("4")});
  l.links.track("4");
  EXPECT_FALSE(l.links.isTracked("4"));
}

}  // namespace
}  // namespace qv::toys
