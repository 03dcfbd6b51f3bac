// The toy controller on virtual time over the demo back end and a
// scripted one: engine start, retries, crashes, connecting, the reconnect
// ladder, known toys, Stop All and the saved document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toys/native/faulted_toy_backend.h"
#include "toys_ui/controller/tests/controller_rig.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using testing::MemorySlot;
using testing::Rig;
using toys::ToyConnectionState;
using Outcome = toys::testing::ScriptedToyBackend::Outcome;
// Runs the controller inside a Rig, which joins it to a virtual scheduler and a back end the test
// controls. A test scripts results for named back-end calls or emits events on r.inner, moves time
// with advance, then reads the controller's state and the back end's call counts. Before devices
// are reported the engine has been started, by ensureStarted, by a scan or by attaching a stored
// document. Several deadlines are checked on both sides, 1 ms before the limit and at it.
constexpr const char* kDemo = "demo-test-device";

// The engine is built on demand: the pointer is null until the first ensureStarted. The second
// call also returns true but reuses that engine, so neither the factory count nor the callback
// count goes past 1.
TEST(ToyControllerStart, OneEngineForTwoStartsAndNoneBeforeFirstNeed) {
  Rig r;
  int started = 0;
  r.controller->onEngineStarted = [&] { ++started; };
  EXPECT_EQ(r.controller->engine(), nullptr);
  EXPECT_TRUE(r.controller->ensureStarted());
  EXPECT_TRUE(r.controller->ensureStarted());
  EXPECT_EQ(r.built, 1);
  EXPECT_EQ(started, 1);
}

TEST(ToyControllerStart, WithoutTheLibraryTheScanFailsWhileTheDemoToyPairsAndDrives) {
  const toys::ToyError missing =
      toys::HapticoreFailure("cannot load hapticore: libhapticore.so: cannot open shared object");
  // The factory needs the rig's scheduler, but the rig is still being constructed when the lambda
  // is passed in. The pointer bridges that gap: it is dereferenced when the engine is built, which
  // startScan triggers, and by then it has been set. Starting the engine before the assignment
  // would dereference null.
  base::VirtualScheduler* sched = nullptr;
  Rig r([&]() -> std::unique_ptr<toys::ToyBackend> {
    return std::make_unique<toys::FaultedToyBackend>(missing, *sched);
  });
  sched = &r.scheduler;
  r.run(r.controller->startScan());
  ASSERT_TRUE(r.controller->sectionError());
  EXPECT_EQ(*r.controller->sectionError(), missing);
  EXPECT_EQ(r.controller->failedAction(), FailedAction::scan);
  // The error and the demo toy exist side by side. A library that cannot be loaded sets the
  // section error with scan as the failed action, yet the demo device is still listed and can be
  // paired, enabled and driven.
  ASSERT_EQ(r.controller->discovered().size(), 1u);
  EXPECT_EQ(r.controller->discovered()[0].id, kDemo);
  r.run(r.controller->pair(kDemo));
  ASSERT_EQ(r.controller->toys().size(), 1u);
  EXPECT_TRUE(r.controller->toys()[0].connected());
  ASSERT_TRUE(r.controller->setEnabled(kDemo, true));
  // The request is full strength, 1.0, but what arrives is 0.5, so the cap applies to the demo toy
  // as well. The levels are read after 100 ms of virtual time, not straight after the call.
  r.controller->drive({kDemo, 0, toys::ToyFeatureKind::vibrate}, 1.0);
  r.advance(100ms);
  EXPECT_EQ(r.controller->demoLevel(), 0.5);  // under the default cap
  EXPECT_EQ(r.controller->demoOutputLevel(), 0.5);
}

TEST(ToyControllerStart, ARestartAfterStopAllStartsHalted) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.run(r.controller->stopAll());
  // The restart builds a second engine, hence built is 2. A halt kept in the old engine alone
  // would be lost with it, so the new engine's safety state has to begin halted as well as the
  // controller's own flag; otherwise a restart would undo Stop All.
  r.run(r.controller->restartEngine());
  EXPECT_EQ(r.built, 2);
  ASSERT_NE(r.controller->engine(), nullptr);
  EXPECT_TRUE(r.controller->engine()->safety().halted());
  EXPECT_TRUE(r.controller->halted());
}

TEST(ToyControllerStart, TickAndWatchdogRunOnlyWhileADeviceIsEnabled) {
  Rig r;
  int docks = 0;
  // Counts changes between no enabled device and at least one, not each enable. Toy 1 going on
  // gives 1, toy 2 leaves it at 1, and switching both off again brings it to 2.
  r.controller->onDocksChanged = [&] { ++docks; };
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  r.add(Rig::toy("2"));
  EXPECT_FALSE(r.controller->tickRunning());
  ASSERT_TRUE(r.controller->setEnabled("1", true));
  EXPECT_TRUE(r.controller->tickRunning());
  EXPECT_TRUE(r.controller->watchdogRunning());
  EXPECT_EQ(docks, 1);
  ASSERT_TRUE(r.controller->setEnabled("2", true));
  EXPECT_EQ(docks, 1);
  // Toy 2 is still enabled here, so the tick must keep running. Stopping it with the first
  // disabled toy would cut off the other one; it stops, together with the watchdog, when the last
  // goes.
  r.controller->setEnabled("1", false);
  EXPECT_TRUE(r.controller->tickRunning());
  r.controller->setEnabled("2", false);
  EXPECT_FALSE(r.controller->tickRunning());
  EXPECT_FALSE(r.controller->watchdogRunning());
  EXPECT_EQ(docks, 2);
  // A device that is not connected is refused.
  r.add(Rig::toy("3", {}, {}, ToyConnectionState::disconnected));
  EXPECT_FALSE(r.controller->setEnabled("3", true));
}

TEST(ToyControllerStart, RetryScansAgainAfterAScanAndRestartsAfterAFailedStart) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  // A scripted outcome is used up by one call. The first startScan fails, and the one made by
  // retry succeeds and clears the error. The engine itself was fine, so retry repeats the scan on
  // it and built stays at 1.
  r.inner->script("startScan", Outcome::fails(toys::ToyAdapterOff()));
  r.run(r.controller->startScan());
  EXPECT_EQ(r.controller->failedAction(), FailedAction::scan);
  EXPECT_EQ(r.controller->sectionError()->kind(), toys::ToyErrorKind::adapterOff);
  r.run(r.controller->retry());
  EXPECT_EQ(r.built, 1);
  EXPECT_EQ(r.inner->count("startScan"), 2);
  EXPECT_FALSE(r.controller->sectionError());

  // A factory that throws once: the start fails; retry starts again.
  int calls = 0;
  // The lambda names s inside its own initializer. That works because the factory runs at
  // ensureStarted, when s is fully constructed, and not during the construction.
  Rig s([&]() -> std::unique_ptr<toys::ToyBackend> {
    if (++calls == 1) throw std::runtime_error("no engine today");
    return std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(s.scheduler.clock()),
                                                               s.scheduler);
  });
  // The exception from the factory does not reach the caller: ensureStarted turns it into false
  // and records start as the failed action. That record makes retry build an engine, the second
  // factory call, instead of scanning.
  EXPECT_FALSE(s.controller->ensureStarted());
  EXPECT_EQ(s.controller->failedAction(), FailedAction::start);
  s.run(s.controller->retry());
  EXPECT_NE(s.controller->engine(), nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(s.controller->sectionError());
}

// Bluetooth off is the section error in its own words while it lasts;
// Retry scans again when the user's scan failed after it had started.
TEST(ToyControllerStart, TheAdapterStateIsTheSectionErrorAndRetryScansAgain) {
  Rig r;
  r.run(r.controller->startScan());
  // The scan had already started without an error when this event arrives. The event alone must
  // end the scanning state and set the error, and retry must still know that a scan is what to
  // repeat, which the second startScan shows.
  r.inner->emit(toys::AdapterState{toys::ToyAdapterOff()});
  ASSERT_TRUE(r.controller->sectionError());
  EXPECT_EQ(r.controller->sectionError()->message(), "Bluetooth is turned off.");
  EXPECT_FALSE(r.controller->scanning());
  r.run(r.controller->retry());
  EXPECT_EQ(r.inner->count("startScan"), 2);
  // A scan refused while it is off is cleared once it is on again.
  r.inner->script("startScan", Outcome::fails(toys::ToyAdapterOff()));
  r.run(r.controller->startScan());
  EXPECT_EQ(r.controller->failedAction(), FailedAction::scan);
  // An AdapterState without an error means the adapter is usable again. It also clears an error
  // that came from a refused startScan, not just one that came from an earlier adapter event.
  r.inner->emit(toys::AdapterState{});
  EXPECT_FALSE(r.controller->sectionError());
}

TEST(ToyControllerStart, ACrashHaltsOnceAndAsksForPowerOffOnlyWhenOutputMayBeOn) {
  // A toy that was connected at the crash may still be running with nobody left to stop it, so the
  // user has to switch it off by hand. With no toy there is nothing to switch off, and the crash
  // just halts and mutes telemetry.
  for (const bool connected : {false, true}) {
    Rig r;
    int halts = 0;
    r.controller->onHaltAll = [&] { ++halts; };
    ASSERT_TRUE(r.controller->ensureStarted());
    if (connected) r.add(Rig::toy("1"));
    r.inner->emit(toys::BackendCrashed{toys::HapticoreFailure("engine stopped")});
    // The same crash is reported twice on purpose. Handling it must be repeatable: onHaltAll has
    // still run once after both events.
    r.inner->emit(toys::BackendCrashed{toys::HapticoreFailure("engine stopped")});
    EXPECT_TRUE(r.controller->engineCrashed());
    EXPECT_EQ(r.controller->powerOffRequired(), connected);
    EXPECT_TRUE(r.controller->halted());
    EXPECT_TRUE(r.controller->telemetryMuted());
    EXPECT_EQ(halts, 1);
  }
}

TEST(ToyControllerStart, BackgroundHaltsUnlessTheKeepAliveRunsAndForegroundLiftsIt) {
  for (const bool keepAlive : {true, false}) {
    Rig r;
    int halts = 0;
    r.controller->onHaltAll = [&] { ++halts; };
    // The callback decides what going to the background means. When it returns true the toy keeps
    // its output and onHaltAll is not called; when it returns false there is one halt, which
    // onForeground lifts again without a call to resume.
    r.controller->keepsRunningInBackground = [&] { return keepAlive; };
    ASSERT_TRUE(r.controller->ensureStarted());
    r.add(Rig::toy("1"));
    ASSERT_TRUE(r.controller->setEnabled("1", true));
    r.controller->onBackground();
    EXPECT_EQ(r.controller->halted(), !keepAlive) << keepAlive;
    EXPECT_EQ(halts, keepAlive ? 0 : 1);
    r.controller->onForeground();
    r.settle();
    EXPECT_FALSE(r.controller->halted()) << keepAlive;
  }
}

TEST(ToyControllerStart, OpenSettingsChoosesItsOpenerAndReportsAFailure) {
  int bluetooth = 0;
  Rig r;
  // The rig's own controller is not used here. A second one shares its clock and scheduler but
  // gets its own options, so that the opener can be replaced by one that fails.
  ToyController::Options o;
  o.openBluetoothSettings = [&]() -> QCoro::Task<> {
    ++bluetooth;
    // The co_return below is not reached, but it makes the lambda a coroutine. The exception is
    // therefore kept in the task and rethrown where the task is awaited, instead of leaving the
    // call directly. The controller must catch it there and put its text into the message.
    throw std::runtime_error("exit 1");
    co_return;
  };
  ToyController c(r.scheduler.clock(), r.scheduler, o);
  auto done = r.run(c.openSettings());
  EXPECT_EQ(bluetooth, 1);
  EXPECT_EQ(c.settingsOpenError(),
            "The settings could not be opened (exit 1). Open them from the system settings "
            "yourself.");
}

TEST(ToyControllerConnect, ADeviceBackUnderANewIdWithItsHardwareIdIsUp) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1", "hw-1"));
  // Adding the same id again updates the device, here to disconnected. The connect that follows
  // therefore has to wait for the toy to appear and stays unfinished.
  r.add(Rig::toy("1", "hw-1", {}, ToyConnectionState::disconnected));
  auto done = r.run(r.controller->connectNow("1"));
  EXPECT_FALSE(done->done);
  // The hardware id ties the new id 5 to the wanted toy 1. The waiting call ends successfully, and
  // the link is tracked under 5, while the caller still asks for the note under 1, the id it
  // passed in.
  r.add(Rig::toy("5", "hw-1"));  // back under a new id
  r.settle();
  ASSERT_TRUE(done->done);
  EXPECT_EQ(r.controller->connectNote("1"), std::nullopt);
  EXPECT_TRUE(r.controller->engine()->links().isTracked("5"));
  // The controller started the scan, so it stopped it again.
  EXPECT_EQ(r.inner->count("stopScan"), 1);
}

TEST(ToyControllerConnect, TwoNameMatchesGiveNotFoundAt12sAndAScanTheUserStartedStays) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1", {}, "Lantern", ToyConnectionState::disconnected));
  r.run(r.controller->startScan());  // the user scans
  r.inner->emit(toys::ScanStatus{true});
  // No toy here has a hardware id, so the name is the one thing left to match by, and two devices
  // carry it. Picking either could connect the wrong toy, so the call keeps waiting until its 12 s
  // are over.
  r.add(Rig::toy("7", {}, "Lantern"));
  r.add(Rig::toy("8", {}, "Lantern"));
  auto done = r.run(r.controller->connectNow("1"));
  EXPECT_FALSE(done->done);
  EXPECT_TRUE(r.controller->isConnectBusy("1"));
  // A second call for the same id is dropped.
  auto again = r.run(r.controller->connectNow("1"));
  EXPECT_TRUE(again->done);
  r.advance(11999ms);
  EXPECT_FALSE(done->done);
  r.advance(1ms);
  ASSERT_TRUE(done->done);
  EXPECT_TRUE(r.controller->connectNote("1")->starts_with("Not found."));
  // The scan was running before connectNow, so it belongs to the user and must outlive the failed
  // attempt. In the test above connectNow started the scan itself and stopped it once.
  EXPECT_EQ(r.inner->count("stopScan"), 0);
  EXPECT_FALSE(r.controller->isConnectBusy("1"));
}

TEST(ToyControllerConnect, ScanFailuresLeaveNotes) {
  struct Case {
    std::exception_ptr error;
    std::string note;
  };
  // Each error carries a short detail text, but none of these details shows up in the expected
  // notes. The first two kinds have fixed wording, and the last puts the error's general message
  // in brackets.
  const toys::ToyError off = toys::ToyAdapterOff(std::string("off")),
                       denied = toys::ToyPermissionDenied(std::string("denied")),
                       other = toys::ToyWriteFailed(std::string("write"));
  const Case cases[] = {
      {std::make_exception_ptr(off), "Bluetooth is off. Turn it on, then press Connect."},
      {std::make_exception_ptr(denied),
       "Bluetooth permission is denied. Allow it in the system settings, then press Connect."},
      {std::make_exception_ptr(other),
       "Could not start looking for the device (A command could not be sent to the haptic "
       "device.) Press Connect to try again."},
  };
  for (const auto& c : cases) {
    Rig r;
    ASSERT_TRUE(r.controller->ensureStarted());
    r.inner->script("startScan", Outcome{Outcome::Kind::fail, c.error, {}});
    // Toy 1 was not added, so nothing but the failed startScan can end the attempt. The note
    // appears without any time passing: a scan that cannot start must not cost the user the 12 s
    // wait.
    r.run(r.controller->connectNow("1"));
    EXPECT_EQ(r.controller->connectNote("1"), c.note);
  }
}

TEST(ToyControllerKnown, TheLadderWaitsLongerEachRunAndSixSecondsWhileBluetoothIsOff) {
  enum class Off { no, scanFails, adapterGone };
  for (const Off off : {Off::no, Off::scanFails, Off::adapterGone}) {
    const bool bluetoothOff = off != Off::no;
    Rig r;
    auto slot = std::make_unique<MemorySlot>();
    // Device 9 is remembered but does not turn up in this test, so each run of the ladder comes
    // back empty and the next wait is armed. No ensureStarted is needed, because attaching this
    // document starts the engine and makes the first rescan.
    slot->text = R"({"v":3,"btGranted":true,"known":[{"id":"9","name":"Away"}]})";
    r.run(r.controller->attachStore(std::make_shared<ToyStateStore>(std::move(slot))));
    if (off == Off::scanFails) r.inner->setDefault("rescan", Outcome::fails(toys::ToyAdapterOff()));
    // The adapter tells it is gone: a scan that seems to start counts no more.
    if (off == Off::adapterGone) r.inner->emit(toys::AdapterState{toys::ToyAdapterUnavailable()});
    std::vector<long> waits;
    for (int i = 0; i < 8; ++i) {
      // The delay is read first and then time moves by exactly that much, which fires the run and
      // arms the next one. The ASSERT would fail if a run left no timer behind.
      const auto next = r.controller->nextReconnectDelay();
      ASSERT_TRUE(next) << i;
      waits.push_back(static_cast<long>(next->count() / 1000));
      r.advance(*next);
    }
    // Both rows begin with 4 because that wait was armed at attach, before Bluetooth was reported
    // off. With Bluetooth on, the waits then grow to 300 s and stay there. With it off they are a
    // flat 6 s, so a toy is found soon after it is switched on again.
    const std::vector<long> expected = bluetoothOff
                                           ? std::vector<long>{4, 6, 6, 6, 6, 6, 6, 6}
                                           : std::vector<long>{4, 10, 30, 60, 120, 300, 300, 300};
    EXPECT_EQ(waits, expected) << static_cast<int>(off);
    EXPECT_EQ(r.inner->count("rescan"), 9);  // the run at attach, then one per wait
  }
}

// The setting reaches the running engine: a toy that drops and comes back
// resumes output exactly as the setting says at that moment.
TEST(ToyControllerKnown, ResumeAfterReconnectAppliesToTheRunningEngine) {
  for (const bool resume : {false, true, false}) {
    SCOPED_TRACE(resume);
    Rig r;
    // The engine starts with the opposite setting, and the wanted one is set after the toy is
    // enabled. An engine that read the setting just once, at its start, would end with the wrong
    // value in each round.
    r.controller->setResumeAfterReconnect(!resume);
    ASSERT_TRUE(r.controller->ensureStarted());
    r.connectsOnCall();
    r.add(Rig::toy("1"));
    r.run(r.controller->pair("1"));
    ASSERT_TRUE(r.controller->engine()->links().isTracked("1"));
    ASSERT_TRUE(r.controller->setEnabled("1", true));
    r.controller->setResumeAfterReconnect(resume);
    r.inner->emit(toys::DeviceDisconnected{"1"});
    r.advance(3s);
    ASSERT_EQ(r.controller->linkInfo("1").state, toys::ToyLinkState::connected);
    EXPECT_EQ(r.controller->isEnabled("1"), resume);
  }
}

TEST(ToyControllerKnown, The33rdDeviceIsNotRememberedAndAStrangerIsNotPairedByName) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  // The ids run from 0 to 32, one more than the list holds. The last entry is 31, so a full list
  // turns the newcomer away and does not push out an older device.
  for (int i = 0; i < 33; ++i) r.add(Rig::toy(std::to_string(i), "hw" + std::to_string(i)));
  EXPECT_EQ(r.controller->knownDevices().size(), 32u);
  EXPECT_EQ(r.controller->knownDevices().back().id, "31");

  // A remembered toy without hardware id is away; a discovered device
  // with its name appears: automatic matching leaves it alone.
  Rig s;
  auto slot = std::make_unique<MemorySlot>();
  slot->text = R"({"v":3,"btGranted":true,"known":[{"id":"1","name":"Lantern"}]})";
  s.run(s.controller->attachStore(std::make_shared<ToyStateStore>(std::move(slot))));
  s.add(Rig::toy("stranger", {}, "Lantern", ToyConnectionState::discovered));
  s.settle();
  // A name is not proof of identity, and the document gives no hardware id to compare. Connecting
  // here could take over somebody else's toy, so no connect call may go out and the remembered id
  // stays 1.
  EXPECT_EQ(s.inner->count("connect"), 0);
  EXPECT_EQ(s.controller->knownDevices()[0].id, "1");
}

TEST(ToyControllerKnown, RemovedDevicesAreOfferedAgainAndRenamesAreTrimmedAndCut) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1", "hw1"));
  ASSERT_EQ(r.controller->toys().size(), 1u);
  // A name of nothing but spaces is ignored and the old name stays.
  r.controller->rename("1", "   ");
  EXPECT_EQ(r.controller->nameOfId("1"), "Toy 1");
  // Trimming comes before cutting. Cutting the padded text to 40 characters first would leave the
  // two leading spaces and 38 letters, and so a name of 38 after the trim, not 40.
  r.controller->rename("1", "  " + std::string(50, 'n') + " ");
  EXPECT_EQ(r.controller->nameOfId("1"), std::string(40, 'n'));
  EXPECT_EQ(r.controller->nameOfId("zz"), "Haptic device");
  r.run(r.controller->remove("1"));
  EXPECT_TRUE(r.controller->toys().empty());
  ASSERT_EQ(r.controller->discovered().size(), 1u);
  EXPECT_EQ(r.controller->discovered()[0].id, "1");
  EXPECT_TRUE(r.controller->knownDevices().empty());
  EXPECT_EQ(r.inner->count("disconnect"), 1);
  // Still connected, it is neither remembered nor enabled automatically.
  r.controller->setAutoEnable(true);
  // The toy reports itself connected again with auto enable on, which would enable any other toy.
  // A removal by the user has to win over that, or the device would come back by itself right
  // after being removed.
  r.add(Rig::toy("1", "hw1"));
  EXPECT_TRUE(r.controller->knownDevices().empty());
  EXPECT_FALSE(r.controller->isEnabled("1"));
}

TEST(ToyControllerStopAll, AHungDisconnectEndsAtThreeSecondsForAll) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  r.add(Rig::toy("2"));
  ASSERT_TRUE(r.controller->setEnabled("1", true));
  // setDefault applies to each later call, unlike script, so both disconnects hang. The limit
  // covers them together: the stop ends at 3 s, not at 3 s for each toy.
  r.inner->setDefault("disconnect", Outcome::hangs());
  auto stop = r.run(r.controller->stopAll());
  EXPECT_TRUE(r.controller->halted());
  EXPECT_FALSE(r.controller->callHapticAllowed());
  r.advance(2999ms);
  EXPECT_FALSE(stop->done);
  // The engine stops meanwhile: the stop cannot be confirmed any more.
  r.inner->emit(toys::BackendCrashed{toys::HapticoreFailure("engine stopped")});
  r.advance(1ms);
  ASSERT_TRUE(stop->done);
  // With the engine gone nobody can confirm that the toys stopped, so the user is told to switch
  // them off. The failed action is start, since a scan could not help without an engine.
  EXPECT_TRUE(r.controller->stopFailedPowerOff());
  EXPECT_EQ(r.controller->failedAction(), FailedAction::start);
  EXPECT_EQ(r.controller->sectionError()->kind(), toys::ToyErrorKind::engineFailure);
  EXPECT_FALSE(r.controller->engine()->links().isTracked("1"));
}

TEST(ToyControllerStopAll, UserEnableResumesBeforeEnabling) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  r.run(r.controller->stopAll());
  ASSERT_TRUE(r.controller->userHalted());
  // While Stop All is in force a plain setEnabled is refused. userEnable stands for a deliberate
  // press, so it lifts the halt first and then enables; the other order would run into this same
  // refusal. The telemetry mute goes with the halt.
  EXPECT_FALSE(r.controller->setEnabled("1", true));
  r.add(Rig::toy("1"));  // still connected (the scripted drop changed nothing)
  r.run(r.controller->userEnable("1"));
  EXPECT_FALSE(r.controller->halted());
  EXPECT_TRUE(r.controller->isEnabled("1"));
  EXPECT_FALSE(r.controller->telemetryMuted());
}

// The hint says "Press Connect below to use your devices again": every
// Connect does, also the one that connects a device gone from the list.
TEST(ToyControllerStopAll, AConnectAfterStopAllLeavesTheToyUsable) {
  Rig r;
  r.controller->setAutoEnable(true);
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  ASSERT_TRUE(r.controller->isEnabled("1"));
  r.run(r.controller->stopAll());
  r.inner->emit(toys::DeviceRemoved{"1"});
  ASSERT_TRUE(r.controller->toys().empty());
  // The scan finds it again.
  r.inner->onCall = [&](const toys::testing::ToyCall& call) {
    if (call.op == "startScan") r.add(Rig::toy("1"));
  };
  r.run(r.controller->connectNow("1"));
  EXPECT_FALSE(r.controller->halted());
  EXPECT_TRUE(r.controller->isEnabled("1"));
  EXPECT_FALSE(r.controller->connectNote("1"));
}

// A stop that had not got through when its toy went is not "stopped": it
// is named, nothing retries it, and the user taking the toys back clears it.
TEST(ToyControllerStopAll, AStopThatDidNotGetThroughIsNamed) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1", {}, "Lantern Vibe"));
  r.controller->rename("1", "Mine");
  auto stop = r.run(r.controller->stopAll());
  // The stop fault is reported twice, once for toy 1 and once without a device id. Together they
  // put the controller in the retrying state, which the next check needs as its starting point.
  for (const std::optional<std::string> key :
       {std::optional<std::string>("1"), std::optional<std::string>()})
    r.inner->emit(toys::ToyFault{toys::ToyTimeout(), key, toys::ToyCommandKind::stop, std::nullopt,
                                 std::nullopt, true});
  EXPECT_TRUE(r.controller->stopRetrying());
  // The toy's removal finishes the waiting stop, since there is nothing left to send to. The
  // result changes from retrying to failed, and the name is still available afterwards: the user's
  // own name, not the device's.
  r.inner->emit(toys::DeviceRemoved{"1"});
  ASSERT_TRUE(stop->done);
  EXPECT_TRUE(r.controller->stopFailed());
  EXPECT_FALSE(r.controller->stopRetrying());
  EXPECT_EQ(r.controller->unconfirmedStopNames(), std::vector<std::string>{"Mine"});
  r.controller->resume();
  EXPECT_FALSE(r.controller->stopFailed());
}

TEST(ToyControllerStopAll, TheExitStopsAndDisconnectsEveryToyWithinItsLimit) {
  Rig r;
  r.controller->setAutoEnable(true);
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  r.add(Rig::toy("2"));
  // Just the first disconnect hangs. Both have been sent before any time passes, so the hanging
  // one cannot hold up the other, and after 1000 ms the exit completes anyway.
  r.inner->script("disconnect", Outcome::hangs());
  auto exit = r.run(r.controller->stopForExit(1000ms));
  EXPECT_EQ(r.inner->count("stopAll"), 1);
  EXPECT_EQ(r.inner->count("disconnect"), 2);
  EXPECT_TRUE(r.controller->halted());
  EXPECT_FALSE(exit->done);
  r.advance(1000ms);  // one disconnect hangs: the exit goes on without it
  EXPECT_TRUE(exit->done);
  // A timer left armed would bring the toys back after they had been stopped for the exit.
  EXPECT_FALSE(r.controller->reconnectTimerArmed());
}

TEST(ToyControllerStopAll, WithoutEngineItHaltsAtOnce) {
  Rig r;
  int halts = 0;
  r.controller->onHaltAll = [&] { ++halts; };
  auto stop = r.run(r.controller->stopAll());
  EXPECT_TRUE(stop->ok());
  EXPECT_EQ(halts, 1);
  EXPECT_TRUE(r.controller->halted());
}

TEST(ToyControllerCaps, SafePresetKeepsTheRateAndIsOfferedOnlyOnce) {
  Rig r;
  r.run(r.controller->attachStore(std::make_shared<ToyStateStore>(std::make_unique<MemorySlot>())));
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("1"));
  r.controller->engine()->channel().setCaps("1", toys::ToyCaps{0.8, 40, std::nullopt});
  EXPECT_TRUE(r.controller->shouldOfferSafePreset("1"));
  r.controller->applySafePreset("1");
  // The cap drops from 0.8 to 0.6 and the unset third value becomes 0.5, while the rate of 40 is
  // carried over. Once applied, the preset is not offered again.
  EXPECT_EQ(r.controller->capsFor("1"), (toys::ToyCaps{0.6, 40, 0.5}));
  EXPECT_FALSE(r.controller->shouldOfferSafePreset("1"));
  // Values above the range are clamped, so 7 becomes 1.0. This also shows that the preset does not
  // lock the cap: the user may raise it afterwards.
  r.controller->setIntensityCap("1", 7);
  EXPECT_EQ(r.controller->capsFor("1").intensityCap, 1.0);
}

// ---- The saved document.

struct StoreRig {
  StoreRig() {
    auto s = std::make_unique<MemorySlot>();
    slot = s.get();
    store = std::make_shared<ToyStateStore>(std::move(s));
  }
  MemorySlot* slot = nullptr;
  std::shared_ptr<ToyStateStore> store;
};

TEST(ToyControllerDocument, OneWritePerBurst) {
  Rig r;
  StoreRig s;
  r.run(r.controller->attachStore(s.store));
  ASSERT_TRUE(r.controller->ensureStarted());
  // Each change restarts a 400 ms wait. The requests come at 0, 100 and 400 ms, so the write is
  // due at 800 ms: none at 799, one at 800, and that one holds all three changes.
  r.add(Rig::toy("1"));  // remembered: a save request
  r.advance(100ms);
  r.controller->rename("1", "Mine");
  r.advance(300ms);
  r.controller->setIntensityCap("1", 0.3);
  r.advance(399ms);
  EXPECT_EQ(s.slot->writes, 0);
  r.advance(1ms);
  ASSERT_EQ(s.slot->writes, 1);
  const auto j = nlohmann::json::parse(*s.slot->text);
  EXPECT_EQ(j["names"]["1"], "Mine");
  EXPECT_EQ(j["caps"]["1"]["cap"], 0.3);
  EXPECT_EQ(j["known"][0]["id"], "1");
}

TEST(ToyControllerDocument, AFailedReadIsRetriedAndNothingIsSavedBefore) {
  Rig r;
  StoreRig s;
  s.slot->text = R"({"v":3,"names":{"1":"Kept"},"known":[{"id":"1","name":"A"}]})";
  // The first two reads fail and the third succeeds. One happens at attach, the second within the
  // first 1.5 s and the third within the 2 s after that.
  s.slot->readFailures = 2;
  auto attach = r.run(r.controller->attachStore(s.store));
  // This rename comes before the document has been read. Saving it would replace the stored data
  // with a nearly empty state, so it is not written, and the loaded name Kept replaces it.
  r.controller->rename("1", "Early");
  r.advance(500ms);
  EXPECT_EQ(s.slot->writes, 0);  // the document was not read yet
  EXPECT_FALSE(r.controller->stateLoaded());
  r.advance(1s);  // second read (fails), next in 2 s
  EXPECT_EQ(s.slot->reads, 2);
  r.advance(2s);
  EXPECT_EQ(s.slot->reads, 3);
  EXPECT_TRUE(r.controller->stateLoaded());
  EXPECT_EQ(r.controller->nameOfId("1"), "Kept");
  r.controller->rename("1", "Later");
  r.advance(400ms);
  EXPECT_EQ(s.slot->writes, 1);
}

TEST(ToyControllerDocument, ANewerDocumentIsNeverOverwritten) {
  Rig r;
  StoreRig s;
  const std::string newer = R"({"v":4,"names":{"1":"From the future"}})";
  s.slot->text = newer;
  r.run(r.controller->attachStore(s.store));
  EXPECT_TRUE(r.controller->stateLoaded());
  EXPECT_EQ(r.controller->nameOfId("1"), "Haptic device");
  r.controller->rename("1", "Now");
  r.advance(1s);
  // Even an explicit flush must not write. The document counts as loaded, with defaults in place
  // of its content, but saving those would destroy data that a newer version stored.
  r.run(r.controller->flushPersist());
  EXPECT_EQ(s.slot->writes, 0);
  EXPECT_EQ(s.slot->text, newer);
}

TEST(ToyControllerDocument, DevicesRememberedWhileLoadingStayBehindTheLoadedOnes) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(Rig::toy("new", "hw-new"));
  // This device has the hardware id of the stored entry old, so both are the same toy and are
  // merged. Three devices therefore give two entries, the loaded one first and the one found
  // meanwhile behind it.
  r.add(Rig::toy("again", "hw-old"));  // a loaded one, under another id
  StoreRig s;
  s.slot->text = R"({"v":3,"known":[{"id":"old","name":"Old","hw":"hw-old"}]})";
  r.run(r.controller->attachStore(s.store));
  const auto& known = r.controller->knownDevices();
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known[0].id, "old");
  EXPECT_EQ(known[1].id, "new");
}

}  // namespace
}  // namespace qv::toys_ui
