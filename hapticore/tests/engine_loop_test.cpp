// The main loop over a fault-injecting operation table: output pacing and
// the watchdog, sends that fail or never answer, stops and their retries,
// client notices and command execution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/event.h"
#include "hapticore/tests/loop_harness.h"

namespace qv::hapticore {
namespace {

using std::chrono::milliseconds;
using testing::CallRecord;
using testing::EntryBuilder;
using testing::Fault;
using testing::LoopHarness;
using testing::Op;

// The rate sets the shortest time between sends of one output: 30 gives about 33 ms, 1 gives a
// second and 1000 gives 1 ms, which takes pacing out of a test.
EngineSettings settings(uint32_t rate = 30, uint32_t callTimeout = 2000) {
  EngineSettings s;
  s.rateLimitHz = rate;
  s.callTimeoutMs = callTimeout;
  return s;
}

// Waits for at least n calls, so a test that needs an exact number must check it afterwards. Calls
// that hang are counted as well.
bool waitCalls(LoopHarness& h, Op op, size_t n, milliseconds limit = milliseconds(10000)) {
  return testing::waitUntil([&] { return h.backend->count(op) >= n; }, limit);
}

// ---- Output pacing and the watchdog ----

TEST(OutputPacing, OnlyTheNewestValueGoesOutOncePerInterval) {
  // At 30 Hz the interval is 33333 microseconds. 0.2 leaves at once; 0.4 and 0.6 both fall inside
  // the interval, so 0.6 replaces 0.4 and is the only one sent when it ends.
  LoopHarness h(settings(30));
  h.add(EntryBuilder(1).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.2f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 1));  // the idle output's first value goes at once
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.4f);
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.6f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 2));
  // Three more intervals, in which a 0.4 that had been queued instead of replaced would show up as
  // a third send.
  std::this_thread::sleep_for(milliseconds(100));
  const auto sends = h.backend->calls(Op::Send);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_FLOAT_EQ(sends[0].value, 0.2f);
  EXPECT_FLOAT_EQ(sends[1].value, 0.6f);
  EXPECT_GE(sends[1].at - sends[0].at, std::chrono::microseconds(33333));
}

TEST(OutputPacing, AZeroGoesOutAtOnceWithoutMovingTheInterval) {
  LoopHarness h(settings(1));  // an interval of 1 s
  h.add(EntryBuilder(1).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.5f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 1));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.0f);
  // The limit is shorter than the interval of 1 s, so a zero that waited its turn would fail here.
  ASSERT_TRUE(waitCalls(h, Op::Send, 2, milliseconds(900)));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.7f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 3));
  const auto sends = h.backend->calls(Op::Send);
  EXPECT_FLOAT_EQ(sends[1].value, 0.0f);
  EXPECT_LT(sends[1].at - sends[0].at, milliseconds(1000));
  EXPECT_FLOAT_EQ(sends[2].value, 0.7f);
  // Measured from the first send, not from the zero: 0.7 waits out the interval that 0.5 began.
  // The zero neither shortens nor restarts it.
  EXPECT_GE(sends[2].at - sends[0].at, milliseconds(1000));
}

TEST(OutputPacing, TheWatchdogStopsALevelOutputLeftRunningButNotAPosition) {
  LoopHarness h(settings(30));
  // Set on the shared state before any output, so both devices run under a watchdog of 100 ms.
  h.state->watchdogMs = 100;
  h.add(EntryBuilder(1).output(0, TOY_OUTPUT_VIBRATE));
  h.add(EntryBuilder(2).output(0, TOY_OUTPUT_POSITION, 0, 100));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED, 2));
  // Taken before the output is submitted, so the measured time cannot come out shorter than the
  // watchdog's own.
  const auto start = std::chrono::steady_clock::now();
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.5f);
  h.output(2, 0, TOY_OUTPUT_POSITION, 0.5f);
  ASSERT_TRUE(h.waitKind(TOY_EVENT_WATCHDOG, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
  ASSERT_TRUE(waitCalls(h, Op::StopDevice, 1));
  EXPECT_EQ(h.backend->calls(Op::StopDevice)[0].device, 1u);
  // Three more watchdog periods: a repeated report for device 1, or a late one for the position on
  // device 2, would raise the count.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(h.countKind(TOY_EVENT_WATCHDOG), 1u);  // once: last_sent is zero now
}

TEST(OutputPacing, ASendThatNeverAnswersIsReportedOnceAndNotRepeated) {
  // The call timeout of 100 ms ends the wait for an answer; without it the hanging send would
  // never be reported.
  LoopHarness h(settings(30, 100));
  h.backend->set(Op::Send, Fault{.hang = true});
  h.add(EntryBuilder(1).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.5f);
  auto e = h.waitKind(TOY_EVENT_ERROR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->device, 1u);
  EXPECT_EQ(e->code, 1u);
  EXPECT_EQ(e->value, kClassTimedOut);
  EXPECT_STREQ(e->text, "backend call timed out");
  // The output stays usable after a timeout: a new value is sent, but the same failure is not
  // reported again.
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.6f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 2));
  // Longer than the 100 ms timeout, so the second send has also timed out by the time the errors
  // are counted.
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(h.countKind(TOY_EVENT_ERROR), 1u);
  // Once a send succeeds, the same failure is news again.
  h.backend->clear(Op::Send);
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.7f);
  ASSERT_TRUE(waitCalls(h, Op::Send, 3));
  // Gives the successful send time to be recorded before the fault returns, since that success is
  // what makes the next failure reportable.
  std::this_thread::sleep_for(milliseconds(100));
  h.backend->set(Op::Send, Fault{.hang = true});
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.8f);
  // The count includes the report from the start of the test, so the second error is the new one.
  ASSERT_TRUE(h.waitEvent([n = 0](const ToyEventStruct& ev) mutable {
    return ev.kind == TOY_EVENT_ERROR && ++n == 2;
  }));
}

TEST(OutputPacing, PositionFailuresAreReportedEveryTimeWithTheirFeature) {
  // With an interval of 1 ms, pacing does not hold back the second position.
  LoopHarness h(settings(1000));
  h.backend->set(Op::Send, Fault{.failAlways = true, .text = "the write failed"});
  h.add(EntryBuilder(1).output(3, TOY_OUTPUT_POSITION_WITH_DURATION, 0, 100, 5000));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.output(1, 3, TOY_OUTPUT_POSITION_WITH_DURATION, 0.5f, 700);
  ASSERT_TRUE(h.waitKind(TOY_EVENT_ERROR));
  // The same failure as before, yet it is reported again, unlike that of a level output such as
  // vibration.
  h.output(1, 3, TOY_OUTPUT_POSITION_WITH_DURATION, 0.6f, 700);
  ASSERT_TRUE(h.waitEvent([n = 0](const ToyEventStruct& ev) mutable {
    return ev.kind == TOY_EVENT_ERROR && ++n == 2;
  }));
  for (const auto& ev : h.events()) {
    if (ev.kind != TOY_EVENT_ERROR) continue;
    // 770 is 3 * 256 + 2: the feature index 3 sits above the low byte.
    EXPECT_EQ(ev.code, 770u);
    EXPECT_EQ(ev.value, kClassWriteFailed);
  }
  EXPECT_EQ(h.backend->calls(Op::Send)[0].duration, 700u);
}

// ---- Setting output slots ----

TEST(OutputSlots, CommandsAreClampedMappedOrRejected) {
  LoopHarness h(settings(1000));
  h.add(EntryBuilder(1)
            .output(0, TOY_OUTPUT_VIBRATE)
            .output(1, TOY_OUTPUT_ROTATE, -20, 20)
            .output(2, TOY_OUTPUT_POSITION, 0, 100)
            .output(3, TOY_OUTPUT_ROTATE, 0, 20));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A range of -20 to 20 has room for a direction, so 0 gives -0.5 and 1 gives 0.5. The range 0 to
  // 20 has none, and the value stays 0.5 whatever the direction. Values are held within 0 to 1,
  // and NaN becomes 0, so a broken number cannot start an output.
  const struct {
    const char* what;
    Command command;
    bool sent;
    uint32_t type;
    double value;
  } cases[] = {
      {"above 1", {1, 1, 0, Command::bits(1.7f)}, true, 1, 1.0},
      {"below 0", {1, 1, 0, Command::bits(-0.2f)}, true, 1, 0.0},
      {"NaN", {1, 1, 0, Command::bits(nan)}, true, 1, 0.0},
      {"rotate counter-clockwise", {2, 1, 1, Command::bits(0.5f), 0}, true, 2, -0.5},
      {"rotate clockwise", {2, 1, 1, Command::bits(0.5f), 1}, true, 2, 0.5},
      {"rotate without a direction", {2, 1, 3, Command::bits(0.5f), 0}, true, 2, 0.5},
      {"linear on a position", {8, 1, 2, Command::bits(0.25f), 900}, true, 7, 0.25},
      {"unknown feature", {1, 1, 9, Command::bits(0.5f)}, false, 0, 0},
      {"type the feature lacks", {3, 1, 0, Command::bits(0.5f)}, false, 0, 0},
      {"unknown device", {1, 7, 0, Command::bits(0.5f)}, false, 0, 0},
  };
  uint64_t rejected = 0;
  for (const auto& c : cases) {
    // The calls made so far are also the index of the call this row will cause.
    const size_t before = h.backend->count(Op::Send);
    h.submit(c.command);
    if (!c.sent) {
      ++rejected;
      // Waits for the exact total, so each refused row must add one and only one. Rows finish one
      // at a time because a later value could replace an unsent one.
      ASSERT_TRUE(testing::waitUntil([&] { return h.state->rejectedCommands.load() == rejected; }))
          << c.what;
      continue;
    }
    ASSERT_TRUE(waitCalls(h, Op::Send, before + 1)) << c.what;
    const CallRecord r = h.backend->calls(Op::Send)[before];
    EXPECT_EQ(r.type, c.type) << c.what;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.what;
    // Zero even for the linear command that came with 900: a plain position output has no
    // duration, so it is dropped.
    EXPECT_EQ(r.duration, 0u) << c.what;
  }
  // A disabled device takes no output.
  h.submit(Command{TOY_CMD_SET_ENABLED, 1, 0});
  // The output below must come after the disabling has taken effect, or it could still be
  // accepted.
  ASSERT_TRUE(h.waitKind(TOY_EVENT_ENABLED, 1));
  h.output(1, 0, TOY_OUTPUT_VIBRATE, 0.5f);
  EXPECT_TRUE(testing::waitUntil([&] { return h.state->rejectedCommands.load() == rejected + 1; }));
}

// ---- Stops ----

TEST(Stops, AStopThatFailsTwiceIsReportedOnceAndRetriedWithDoublingDelays) {
  LoopHarness h(settings());
  // Calls one and two fail and the third works. The client sees one failing event and one ended
  // event with value 0, not an event for each attempt.
  h.backend->set(Op::StopDevice, Fault{.failTimes = 2, .text = "device busy"});
  h.add(EntryBuilder(3).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_STOP_DEVICE, 3});
  auto ended = h.waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->device, 3u);
  EXPECT_EQ(ended->value, 0);
  EXPECT_EQ(h.countKind(TOY_EVENT_STOP_FAILING), 1u);
  // The failing event came before the ended one already waited for; the harness still finds it
  // among the recorded events.
  const auto failing = *h.waitKind(TOY_EVENT_STOP_FAILING);
  EXPECT_EQ(failing.code, 3u);
  EXPECT_EQ(failing.value, kClassBusy);
  const auto calls = h.backend->calls(Op::StopDevice);
  ASSERT_EQ(calls.size(), 3u);
  // The default first delay is 50 ms and doubles to 100.
  EXPECT_GE(calls[1].at - calls[0].at, milliseconds(50));
  EXPECT_GE(calls[2].at - calls[1].at, milliseconds(100));
}

TEST(Stops, ALaterStopOfEverythingEndsAFailingDeviceStop) {
  LoopHarness h(settings());
  // Only the stop of a single device fails here; the stop of everything works and so settles the
  // open one.
  h.backend->set(Op::StopDevice, Fault{.failAlways = true});
  h.add(EntryBuilder(3).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_STOP_DEVICE, 3});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_STOP_FAILING));
  h.submit(Command{TOY_CMD_STOP_ALL});
  auto ended = h.waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->device, 3u);
  // Value 0 means the toy was stopped, although its own stop call never succeeded.
  EXPECT_EQ(ended->value, 0);
  // The device stops end: no retries go on behind the stop of everything.
  std::this_thread::sleep_for(milliseconds(300));
  // The first pause lets calls already under way finish. The second is the window in which a
  // further retry would change the count.
  const size_t calls = h.backend->count(Op::StopDevice);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(h.backend->count(Op::StopDevice), calls);
}

TEST(Stops, AStopIsGivenUpWhenItsDeviceIsGone) {
  LoopHarness h(settings());
  h.backend->set(Op::StopDevice, Fault{.failAlways = true});
  h.add(EntryBuilder(3).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_STOP_DEVICE, 3});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_STOP_FAILING));
  h.notify(notice::DeviceRemoved{3});
  auto ended = h.waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->device, 3u);
  // Value 1 means given up, as opposed to 0 for stopped. With the device gone there is nothing
  // left to retry on.
  EXPECT_EQ(ended->value, 1);
}

TEST(Stops, AFailingStopOfEverythingWithNoDeviceEndsAtOnce) {
  LoopHarness h(settings());
  h.backend->set(Op::StopAll, Fault{.failAlways = true});
  h.submit(Command{TOY_CMD_STOP_ALL});
  auto ended = h.waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->device, TOY_NO_DEVICE);
  // With no known device there is no toy to keep retrying for, so the stop is given up at once,
  // after its failure has been reported.
  EXPECT_EQ(ended->value, 1);
  const auto& all = h.events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].kind, TOY_EVENT_STOP_FAILING);
  EXPECT_EQ(all[0].code, 4u);
  EXPECT_EQ(all[0].device, TOY_NO_DEVICE);
}

// Runs stopEverything by itself, without the main loop. It fails only if the common stop fails and
// the single stops do not make up for it. An empty table does not count as every device stopped,
// so that row fails too.
TEST(Stops, StopEverythingSucceedsWhenEitherPathStopsTheToys) {
  const struct {
    const char* what;
    bool allFails;
    bool deviceFails;
    bool devices;
    bool ok;
  } cases[] = {
      {"stop all works", false, true, true, true},
      {"every device stops", true, false, true, true},
      {"a device does not stop", true, true, true, false},
      {"no device to stop", true, false, false, false},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<SharedState>(EngineSettings{});
    auto backend = std::make_shared<testing::FaultBackend>();
    if (c.allFails) backend->set(Op::StopAll, Fault{.failAlways = true, .text = "radio is off"});
    if (c.deviceFails) backend->set(Op::StopDevice, Fault{.failAlways = true});
    // Filled without the mutex because nothing else uses this state yet.
    if (c.devices) state->snapshot.push_back(EntryBuilder(4));
    asio::io_context io;
    auto future = asio::co_spawn(io, stopEverything(state, backend, 0), asio::use_future);
    // Returns when the coroutine has finished, so the get below does not block.
    io.run();
    const Done r = future.get();
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!c.ok) {
      // The error handed back is that of the common stop, not that of a single device.
      EXPECT_EQ(r.error.text, "radio is off") << c.what;
    }
  }
}

// ---- Client notices and the device table ----

TEST(Notices, AReconnectWithTheSameLayoutKeepsSlotsEnabledAndBattery) {
  LoopHarness h(settings(1));
  // The same entry is added twice, so the layout matches and the slots, the enabled flag and the
  // battery can carry over.
  const DeviceEntry toy =
      EntryBuilder(5).output(0, TOY_OUTPUT_VIBRATE).sensor(1, 1, 0, 100, true, false);
  h.add(toy);
  ASSERT_TRUE(h.waitKind(TOY_EVENT_BATTERY, 5));  // read on arrival
  // Disabled before the reconnect, because enabled is what a new entry would show and would prove
  // nothing.
  h.submit(Command{TOY_CMD_SET_ENABLED, 5, 0});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_ENABLED, 5));
  h.add(toy);  // back, without a removal in between
  ASSERT_TRUE(h.waitEvent([n = 0](const ToyEventStruct& e) mutable {
    return e.kind == TOY_EVENT_DEVICE_ADDED && ++n == 2;
  }));
  // The loop also uses the snapshot, so it is read under its mutex.
  std::lock_guard lock(h.state->snapshotMutex);
  ASSERT_EQ(h.state->snapshot.size(), 1u);
  EXPECT_FALSE(h.state->snapshot[0].enabled);
  EXPECT_EQ(h.state->snapshot[0].battery, 87);
}

TEST(Notices, SubscriptionsAreRenewedOrDroppedWhenTheirDeviceComesBack) {
  LoopHarness h(settings());
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 1000).sensor(3, TOY_SENSOR_BUTTON, 0, 1));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_BUTTON, 5, 3});
  ASSERT_TRUE(h.waitEvent([n = 0](const ToyEventStruct& e) mutable {
    return e.kind == TOY_EVENT_SUBSCRIPTION && ++n == 2;
  }));
  // Removal suspends the two subscriptions instead of ending them, so the return of the device can
  // bring them back.
  h.notify(notice::DeviceRemoved{5});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_REMOVED, 5));
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 1000));  // the button is gone
  auto gone = h.waitKind(TOY_EVENT_ERROR, 5);
  ASSERT_TRUE(gone);
  EXPECT_STREQ(gone->text, "the sensor is gone after reconnecting");
  EXPECT_EQ(gone->value, kClassUnsupported);
  // The macro takes operation, feature and sensor type: 8 is the subscribe, then feature 3 and
  // type 3 for the button.
  EXPECT_EQ(gone->code, TOY_SENSOR_ERROR_CODE(8, 3, 3));
  // Value 2 marks a renewed subscription, which lets a client tell it from its own first request.
  auto renewed = h.waitEvent(
      [](const ToyEventStruct& e) { return e.kind == TOY_EVENT_SUBSCRIPTION && e.value == 2; });
  ASSERT_TRUE(renewed);
  // Here the sensor type comes first and the feature second, the reverse of the error code above.
  EXPECT_EQ(renewed->code, TOY_READING_CODE(4, 2));
  // Two calls for the first subscriptions and one for the renewal; the vanished button causes
  // none.
  EXPECT_EQ(h.backend->count(Op::Subscribe), 3u);
}

TEST(Notices, ReadingsAreRateLimitedAndTheLastHeldOneIsFlushed) {
  LoopHarness h(settings());
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 100000));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_SUBSCRIPTION));
  const auto start = std::chrono::steady_clock::now();
  // Ten readings arrive at once. 10 goes out immediately, 20 to 100 replace one another in the
  // held slot, and 100 is delivered when the interval ends.
  for (int i = 1; i <= 10; ++i) h.notify(notice::Reading{5, 2, TOY_SENSOR_PRESSURE, i * 10});
  ASSERT_TRUE(h.waitEvent([n = 0](const ToyEventStruct& e) mutable {
    return e.kind == TOY_EVENT_READING && ++n == 2;
  }));
  const auto second = std::chrono::steady_clock::now();
  // Time for a third reading to appear if the values in between had been queued.
  std::this_thread::sleep_for(milliseconds(100));
  std::vector<ToyEventStruct> readings;
  for (const auto& e : h.events())
    if (e.kind == TOY_EVENT_READING) readings.push_back(e);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].value, 10);
  EXPECT_EQ(readings[1].value, 100);
  EXPECT_EQ(readings[1].code, TOY_READING_CODE(4, 2));
  // The start is taken before the first notice, so the second event comes at least one interval
  // after it.
  EXPECT_GE(second - start, std::chrono::microseconds(33333));
}

TEST(Notices, ReadingsWithoutAnActiveSubscriptionAreDropped) {
  LoopHarness h(settings());
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 10));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  // The value 3 lies inside the range, so it can only be missing because nobody had subscribed.
  h.notify(notice::Reading{5, 2, TOY_SENSOR_PRESSURE, 3});  // never subscribed
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_SUBSCRIPTION));
  // 70 is above the sensor's maximum of 10 and is reported as 10. As this is the first reading
  // found, it also shows that the 3 was dropped.
  h.notify(notice::Reading{5, 2, TOY_SENSOR_PRESSURE, 70});  // clamped to the range
  auto r = h.waitKind(TOY_EVENT_READING);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 10);
  EXPECT_EQ(h.countKind(TOY_EVENT_READING), 1u);
}

TEST(Notices, RemovalsLossOfTheBackendAndClientErrorsBecomeEvents) {
  LoopHarness h(settings());
  h.notify(notice::DeviceRemoved{9});  // never known: still reported
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_REMOVED, 9));
  h.add(EntryBuilder(1));
  h.add(EntryBuilder(2));
  // Both devices must be in the table before the back end is lost, since a removal event is
  // expected for each of them.
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED, 2));
  h.notify(notice::ServerLost{});
  h.notify(notice::ClientError{"scanning: permission denied"});
  // The client error is the last notice sent, so once its event is here the earlier notices have
  // been handled.
  ASSERT_TRUE(h.waitEvent([](const ToyEventStruct& e) { return e.value == kClassPermission; }));
  std::vector<ToyEventStruct> tail;
  bool after = false;
  for (const auto& e : h.events()) {
    // Collecting begins at the first error, which leaves out the arrivals and the removal of
    // device 9.
    after |= e.kind == TOY_EVENT_ERROR;
    if (after) tail.push_back(e);
  }
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_STREQ(tail[0].text, "the Bluetooth backend disconnected");
  EXPECT_EQ(tail[0].value, kClassDisconnected);
  EXPECT_EQ(tail[0].device, TOY_NO_DEVICE);
  EXPECT_EQ(tail[1].kind, TOY_EVENT_DEVICE_REMOVED);
  EXPECT_EQ(tail[2].kind, TOY_EVENT_DEVICE_REMOVED);
  // An error from the client belongs to no operation, so its code is 0.
  EXPECT_EQ(tail[3].code, 0u);
  std::lock_guard lock(h.state->snapshotMutex);
  EXPECT_TRUE(h.state->snapshot.empty());
}

// Only the width is limited here: 4000000000 becomes 2147483647. A battery value of 250 passes
// unchanged, so the limit of 100 on battery events is not this function's work.
TEST(Notices, ReadingsAreConvertedByKind) {
  const struct {
    toydev::InputType type;
    int64_t value;
    int32_t expected;
  } cases[] = {
      {toydev::InputType::Battery, 250, 250},
      {toydev::InputType::Rssi, -70, -70},
      {toydev::InputType::Button, 1, 1},
      {toydev::InputType::Pressure, 4000000000, 2147483647},
      {toydev::InputType::Position, 123, 123},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convertReading(toydev::InputReading{0, c.type, c.value}), c.expected);
}

// ---- Command execution and the calls behind it ----

TEST(Execution, ASensorReadIsRetriedWithDoublingDelays) {
  EngineSettings s = settings();
  LoopHarness h(s);
  // Two failures use up both default retries, and the third call succeeds. The client gets the
  // reading and never hears of the failures.
  h.backend->set(Op::ReadSensor, Fault{.failTimes = 2, .text = "the read timed out"});
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 10));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_READ_SENSOR, TOY_SENSOR_PRESSURE, 5, 2});
  auto r = h.waitKind(TOY_EVENT_READING);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 5);
  // The one-shot flag tells the answer to a read from a reading that comes from a subscription.
  EXPECT_EQ(r->code, TOY_READING_ONE_SHOT | TOY_READING_CODE(4, 2));
  const auto calls = h.backend->calls(Op::ReadSensor);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GE(calls[1].at - calls[0].at, milliseconds(50));
  EXPECT_GE(calls[2].at - calls[1].at, milliseconds(100));

  // One failure more than the retries can absorb: all three calls fail, and only then is a single
  // error reported.
  h.backend->set(Op::ReadSensor, Fault{.failTimes = 3, .text = "the read timed out"});
  h.submit(Command{TOY_CMD_READ_SENSOR, TOY_SENSOR_PRESSURE, 5, 2});
  auto e = h.waitKind(TOY_EVENT_ERROR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, kClassTimedOut);
  EXPECT_EQ(e->code, TOY_SENSOR_ERROR_CODE(7, 2, 4));
}

TEST(Execution, SensorRequestsAreCheckedAgainstTheSnapshot) {
  LoopHarness h(settings());
  // The last two arguments say whether the sensor can be read and whether it can be subscribed, so
  // feature 2 refuses reads and feature 3 refuses subscriptions.
  h.add(EntryBuilder(5)
            .sensor(2, TOY_SENSOR_PRESSURE, 0, 10, false, true)
            .sensor(3, 3, 0, 1, true, false));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  const struct {
    Command command;
    const char* text;
    uint8_t cls;
  } cases[] = {
      {{TOY_CMD_READ_SENSOR, TOY_SENSOR_PRESSURE, 6, 2}, "unknown device", kClassDisconnected},
      {{TOY_CMD_READ_SENSOR, TOY_SENSOR_RSSI, 5, 2}, "the feature has no such sensor", 9},
      {{TOY_CMD_READ_SENSOR, TOY_SENSOR_PRESSURE, 5, 2}, "the sensor cannot be read", 9},
      {{TOY_CMD_SUBSCRIBE, TOY_SENSOR_BUTTON, 5, 3}, "the sensor cannot be subscribed", 9},
  };
  uint64_t rejected = 0;
  for (const auto& c : cases) {
    h.submit(c.command);
    ++rejected;
    auto e = h.waitEvent([&](const ToyEventStruct& ev) {
      return ev.kind == TOY_EVENT_ERROR && std::string(ev.text) == c.text;
    });
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->value, c.cls);
    // The low byte of the code names the operation: 8 for a subscribe, 7 for a read.
    EXPECT_EQ(e->code & 0xFF, c.command.number == TOY_CMD_SUBSCRIBE ? 8u : 7u);
    // A refused request both raises an error event and adds one to the counter.
    EXPECT_EQ(h.state->rejectedCommands.load(), rejected);
  }
  // A battery read through the sensor path is a battery read.
  h.submit(Command{TOY_CMD_READ_SENSOR, TOY_SENSOR_BATTERY, 5, 0});
  // The entry lists no feature 0, yet the event comes: the battery is read for the device, without
  // the feature check.
  ASSERT_TRUE(h.waitKind(TOY_EVENT_BATTERY, 5));
}

TEST(Execution, SubscriptionsAreKeptOnceAndEndedWithoutCallsWhenSuspended) {
  LoopHarness h(settings());
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 10));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_UNSUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});  // never subscribed
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  // The first request already holds the subscription, so this one makes no call and raises no
  // event.
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});  // already pending
  ASSERT_TRUE(h.waitKind(TOY_EVENT_SUBSCRIPTION));
  EXPECT_EQ(h.backend->count(Op::Subscribe), 1u);
  h.notify(notice::DeviceRemoved{5});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_REMOVED));
  // The device is away and its subscription suspended, so it can be ended locally with a value 0
  // event and without calling the back end.
  h.submit(Command{TOY_CMD_UNSUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  auto off = h.waitEvent(
      [](const ToyEventStruct& e) { return e.kind == TOY_EVENT_SUBSCRIPTION && e.value == 0; });
  ASSERT_TRUE(off);
  // One event for the start and one for the end; the unsubscribe at the beginning and the repeated
  // subscribe add none.
  EXPECT_EQ(h.countKind(TOY_EVENT_SUBSCRIPTION), 2u);
  EXPECT_EQ(h.backend->count(Op::Unsubscribe), 0u);
}

TEST(Execution, AFailedSubscriptionIsDroppedAndReported) {
  LoopHarness h(settings());
  h.backend->set(Op::Subscribe, Fault{.failAlways = true, .text = "not supported here"});
  h.add(EntryBuilder(5).sensor(2, TOY_SENSOR_PRESSURE, 0, 10));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_SUBSCRIBE, TOY_SENSOR_PRESSURE, 5, 2});
  auto e = h.waitKind(TOY_EVENT_ERROR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, kClassUnsupported);  // not retried
  EXPECT_EQ(e->code, TOY_SENSOR_ERROR_CODE(8, 2, 4));
  // A second try cannot help with an unsupported sensor, so the retries used for a timeout are not
  // spent here.
  EXPECT_EQ(h.backend->count(Op::Subscribe), 1u);
}

TEST(Execution, ScanFailuresEndTheScanButAFailedStopScanDoesNot) {
  LoopHarness h(settings());
  // A scan that could not start is over, so the client gets the finished event after the error.
  // After a failed stop the scan may still be running, so only the error is sent.
  h.backend->set(Op::StartScan, Fault{.failAlways = true, .text = "adapter is off"});
  h.backend->set(Op::StopScan, Fault{.failAlways = true, .text = "adapter is off"});
  h.submit(Command{TOY_CMD_SCAN_USER});
  ASSERT_TRUE(h.waitKind(TOY_EVENT_SCAN_FINISHED));
  h.submit(Command{TOY_CMD_STOP_SCAN});
  ASSERT_TRUE(h.waitEvent(
      [n = 0](const ToyEventStruct& e) mutable { return e.kind == TOY_EVENT_ERROR && ++n == 2; }));
  // Time for a wrong second finished event to arrive before the events are counted.
  std::this_thread::sleep_for(milliseconds(100));
  const auto& all = h.events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, TOY_EVENT_ERROR);
  EXPECT_EQ(all[0].code, 6u);
  EXPECT_EQ(all[0].value, kClassBluetoothOff);
  EXPECT_EQ(all[1].kind, TOY_EVENT_SCAN_FINISHED);
  EXPECT_EQ(all[2].kind, TOY_EVENT_ERROR);
  // A scan the user asked for is passed to the back end marked as such.
  EXPECT_TRUE(h.backend->calls(Op::StartScan)[0].user);
}

TEST(Execution, DisconnectsOfUnknownAndFailingDevices) {
  LoopHarness h(settings());
  h.submit(Command{TOY_CMD_DISCONNECT, 7});
  auto unknown = h.waitKind(TOY_EVENT_DISCONNECTED, 7);
  ASSERT_TRUE(unknown);
  // Value 1 tells the client that there was no such device; a completed disconnect gives 0.
  EXPECT_EQ(unknown->value, 1);

  // Only the first disconnect fails, so the same device can go through a failure and then a
  // success.
  h.backend->set(Op::Disconnect, Fault{.failTimes = 1, .text = "gatt disconnect failed"});
  h.add(EntryBuilder(3).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  h.submit(Command{TOY_CMD_DISCONNECT, 3});
  auto failed = h.waitKind(TOY_EVENT_ERROR, 3);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, 9u);
  EXPECT_GE(h.backend->count(Op::StopDevice), 1u);  // stopped first
  h.submit(Command{TOY_CMD_SET_ENABLED, 3, 1});     // enableable again
  auto enabled = h.waitKind(TOY_EVENT_ENABLED, 3);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->value, 1);
  h.submit(Command{TOY_CMD_DISCONNECT, 3});
  auto done = h.waitKind(TOY_EVENT_DISCONNECTED, 3);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value, 0);
  h.submit(Command{TOY_CMD_SET_ENABLED, 3, 1});  // gone now: refused
  // The total is exactly 1, so neither the disconnect of the unknown device nor the earlier enable
  // counted as rejected.
  EXPECT_TRUE(testing::waitUntil([&] { return h.state->rejectedCommands.load() == 1; }));
}

TEST(MainLoop, ABusyNoticeSourceStarvesNoCommand) {
  LoopHarness h(settings());
  std::atomic<bool> flooding{true};
  // Sends notices without a pause, so the loop nearly always has one waiting. Each of the 20
  // commands must still reach the back end before the next is submitted.
  std::thread flood([&] {
    while (flooding.load()) {
      h.notify(notice::Reading{1, 0, TOY_SENSOR_PRESSURE, 1});  // nobody subscribed
      std::this_thread::yield();
    }
  });
  for (size_t i = 1; i <= 20; ++i) {
    h.submit(Command{TOY_CMD_SCAN_AUTO});
    // A failure here must not leave the test early: the flood thread would then be destroyed
    // unjoined, which ends the process.
    EXPECT_TRUE(waitCalls(h, Op::StartScan, i)) << i;
  }
  flooding.store(false);
  // The thread uses the harness, so it has to end before the harness does.
  flood.join();
}

TEST(MainLoop, ShutdownStopsEverythingAndReportsTheOrderlyEndLast) {
  LoopHarness h(settings());
  h.add(EntryBuilder(1).output(0, TOY_OUTPUT_VIBRATE));
  ASSERT_TRUE(h.waitKind(TOY_EVENT_DEVICE_ADDED));
  ASSERT_TRUE(h.shutdown());
  // These hold as soon as shutdown has returned, so no waiting is needed from here on.
  EXPECT_TRUE(h.state->done.isSet());
  EXPECT_FALSE(h.state->running.load());
  EXPECT_EQ(h.backend->count(Op::StopAll), 1u);
  // One call, for the only device in the table, besides the common stop.
  EXPECT_EQ(h.backend->count(Op::StopDevice), 1u);
  EXPECT_EQ(h.backend->count(Op::Shutdown), 1u);
  const auto& all = h.events();
  ASSERT_FALSE(all.empty());
  // Nothing may follow this event, as a client takes it for the end of the stream.
  EXPECT_EQ(all.back().kind, TOY_EVENT_ENGINE_STOPPED);
  EXPECT_EQ(all.back().value, 0);
}

TEST(MainLoop, AHungStopStillLetsTheShutdownEndWithinItsLimits) {
  LoopHarness h(settings());
  // Both calls of the shutdown hang, and there is no device to stop singly, so the time taken
  // comes from the limits of these two steps.
  h.backend->set(Op::StopAll, Fault{.hang = true});
  h.backend->set(Op::Shutdown, Fault{.hang = true});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.shutdown());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(4000));  // 2 s for each step
  // The upper bound leaves room for a slow machine, yet it still fails if a step has no limit.
  EXPECT_LT(took, milliseconds(8000));
}

}  // namespace
}  // namespace qv::hapticore
