// Whole engines with Bluetooth on against an independent BlueZ (python3-
// dbusmock's bluez5 template with a lantern toy, tools/bluez_mock) on a
// private bus: writes that hang, the adapter off and on, bluetoothd gone
// and back, malformed signals, the battery followed while connected.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <string>
#include <vector>

#include "bluez_mock/mock_bluez.h"
#include "engine/timings.h"
#include "hapticore/hapticore.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

using namespace std::chrono_literals;
using qv::testing::MockBluez;

constexpr const char* kMockToy = "12:34:56:78:9A:BC";

// Keeps one engine per test and a full record of its events. The waits poll into events and walk
// it with next, while waitAdapter and seen look at the whole record, so they still find what a
// wait has passed.
class OverMockBluez : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluez.ok()) << bluez.reason();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
    saved = timings();
    setTimings(saved.scaled(10));
  }
  void TearDown() override {
    // Both records are printed before the engine is destroyed, so they end where the test failed
    // and hold nothing of the shutdown.
    if (HasFailure())
      for (const auto& e : bluez.log())
        std::printf("mock: %.3f %s %s %s\n", e.at, e.what.c_str(), e.address.c_str(),
                    e.detail.c_str());
    if (HasFailure())
      for (const auto& e : events)
        std::printf("event: kind %u device %u value %d code %u %s\n", e.kind, e.device, e.value,
                    e.code, e.text);
    // The engine goes first, while the scaled timings, the bus address and the mock it talks to
    // are still in place; bluez is a member and outlives this call.
    if (engine != 0) hapticore_destroy(engine);
    setTimings(saved);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void createEngine() {
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = TOY_CONFIG_USE_BLUETOOTH;
    char text[96] = {};
    // A failing ASSERT returns from this helper alone: the caller runs on, and connectToy would
    // start its scan regardless.
    ASSERT_EQ(hapticore_create(&c, &engine, text, sizeof text), 0) << text;
  }
  // Every event polled is kept; waits for the next one, after the last
  // match, that matches.
  std::optional<ToyEventStruct> waitFor(const std::function<bool(const ToyEventStruct&)>& match,
                                        std::chrono::milliseconds limit = 20s) {
    std::optional<ToyEventStruct> found;
    testing::waitUntil(
        [&] {
          ToyEventStruct e;
          while (toy_poll_event(engine, &e) == TOY_EVENT_WRITTEN) events.push_back(e);
          // The step after a match still runs, so next ends one past it and the same event cannot
          // satisfy two waits. Events passed over are not looked at again: waits must be written
          // in the order the events come.
          for (; !found && next < events.size(); ++next)
            if (match(events[next])) found = events[next];
          return found.has_value();
        },
        limit);
    return found;
  }
  std::optional<ToyEventStruct> waitKind(uint32_t kind, std::chrono::milliseconds limit = 20s) {
    return waitFor([kind](const ToyEventStruct& e) { return e.kind == kind; }, limit);
  }
  // Until the adapter's latest state is this one.
  bool waitAdapter(int32_t state) {
    return testing::waitUntil(
        [&] {
          ToyEventStruct e;
          while (toy_poll_event(engine, &e) == TOY_EVENT_WRITTEN) events.push_back(e);
          // Newest first, so an older state that matches does not count. next stays where it is,
          // which lets a later waitFor find events polled here.
          for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == TOY_EVENT_ADAPTER) return it->value == state;
          return false;
        },
        20s);
  }
  int seen(uint32_t kind, uint32_t op = 0) const {
    int n = 0;
    // The operation sits in the low byte of the code; op 0 counts the kind whatever its code.
    // Events not yet polled are missing from the count.
    for (const auto& e : events) n += e.kind == kind && (op == 0 || (e.code & 0xFF) == op);
    return n;
  }
  // Scans and waits for the toy to be announced; its device number.
  std::optional<uint32_t> connectToy() {
    if (engine == 0) createEngine();
    EXPECT_EQ(toy_start_scan(engine), 0);
    std::optional<ToyEventStruct> added = waitKind(TOY_EVENT_DEVICE_ADDED);
    if (!added) return std::nullopt;
    return added->device;
  }
  // Log entries of the toy's writes (and writes that hang) that begin with
  // the bytes.
  size_t writesOf(const std::string& hexPrefix, const std::string& what = "write") const {
    size_t n = 0;
    // rfind from position 0 can match at the start alone, so this is a prefix test: "03" does not
    // count a write that has 03 further in.
    for (const auto& e : bluez.entries(what, kMockToy)) n += e.detail.rfind(hexPrefix, 0) == 0;
    return n;
  }
  bool waitWrite(const std::string& hexPrefix, const std::string& what = "write",
                 size_t atLeast = 1) {
    return testing::waitUntil([&] { return writesOf(hexPrefix, what) >= atLeast; }, 20s);
  }

  MockBluez bluez;
  Timings saved;
  HapticoreEngine engine = 0;
  std::vector<ToyEventStruct> events;
  size_t next = 0;
};

TEST_F(OverMockBluez, StopsAndZeroLevelsGoOutPastAWriteThatHangs) {
  const std::optional<uint32_t> connected = connectToy();
  ASSERT_TRUE(connected);
  const uint32_t toy = *connected;
  ASSERT_TRUE(waitKind(TOY_EVENT_BATTERY));  // read at connect
  // Set after the battery read, so connecting is over before writes begin to hang. From here the
  // log names them held instead of write.
  bluez.setFault("hang-writes", true);
  ASSERT_EQ(toy_send_scalar(engine, toy, 0, TOY_OUTPUT_VIBRATE, 0.5f), 0);
  // Half of the toy's 20 steps is 10, hence 0a in the bytes; the zero below differs from it in
  // that byte alone.
  ASSERT_TRUE(waitWrite("0100010a00", "held"));
  // The zero that ends a pulse does not wait for the batch that hangs.
  ASSERT_EQ(toy_send_scalar(engine, toy, 0, TOY_OUTPUT_VIBRATE, 0.0f), 0);
  EXPECT_TRUE(waitWrite("0100010000", "held"));

  // A stop goes out too, is reported failing once, and is tried again.
  ASSERT_EQ(toy_stop_device(engine, toy), 0);
  ASSERT_TRUE(waitWrite("03", "held"));
  ASSERT_TRUE(waitKind(TOY_EVENT_STOP_FAILING));
  // Three held stops are the first and two retries, so the single report checked next is known to
  // have outlived repeated failures.
  EXPECT_TRUE(waitWrite("03", "held", 3));
  EXPECT_EQ(seen(TOY_EVENT_STOP_FAILING), 1);

  // The toy goes: the stop is given up as gone, not as stopped.
  ASSERT_EQ(toy_disconnect_device(engine, toy), 0);
  ASSERT_TRUE(waitKind(TOY_EVENT_DISCONNECTED));
  EXPECT_EQ(bluez.entries("disconnect", kMockToy).size(), 1u);
  // waitKind resumes after the disconnect event, so this also checks that the stop ends later than
  // the link.
  const auto ended = waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value, 1);
}

TEST_F(OverMockBluez, AStopThatGetsThroughAtLastEndsTheEpisode) {
  const std::optional<uint32_t> connected = connectToy();
  ASSERT_TRUE(connected);
  const uint32_t toy = *connected;
  ASSERT_TRUE(waitKind(TOY_EVENT_BATTERY));
  bluez.setFault("hang-writes", true);
  ASSERT_EQ(toy_send_scalar(engine, toy, 0, TOY_OUTPUT_VIBRATE, 0.5f), 0);
  ASSERT_TRUE(waitWrite("0100010a00", "held"));
  ASSERT_EQ(toy_stop_device(engine, toy), 0);
  ASSERT_TRUE(waitKind(TOY_EVENT_STOP_FAILING));
  bluez.setFault("hang-writes", false);
  const auto ended = waitKind(TOY_EVENT_STOP_ENDED);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value, 0);
  // Counted as write, not held, so an earlier hanging stop does not satisfy it.
  EXPECT_GE(writesOf("03"), 1u);
  EXPECT_EQ(bluez.levels(kMockToy)["0/1"], 0);
}

TEST_F(OverMockBluez, TheBatteryIsFollowedAndAMalformedReplyKeepsTheLastLevel) {
  ASSERT_TRUE(connectToy());
  const auto first = waitKind(TOY_EVENT_BATTERY);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 64);
  bluez.setBattery(kMockToy, 30);
  // No read is asked for here: the new level has to come from the engine's own following of the
  // battery.
  const auto later =
      waitFor([](const ToyEventStruct& e) { return e.kind == TOY_EVENT_BATTERY && e.value == 30; });
  ASSERT_TRUE(later);

  bluez.setFault("garbage-battery", true);
  const size_t reads = bluez.entries("read", kMockToy).size();
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        // The entry 9901 shows that a malformed answer was served; without this wait the fault
        // could be cleared before a read met it.
        for (const auto& e : bluez.entries("read", kMockToy))
          if (e.detail == "9901") return bluez.entries("read", kMockToy).size() > reads;
        return false;
      },
      20s));
  bluez.setFault("garbage-battery", false);
  bluez.setBattery(kMockToy, 25);
  ASSERT_TRUE(waitFor(
      [](const ToyEventStruct& e) { return e.kind == TOY_EVENT_BATTERY && e.value == 25; }));
  EXPECT_EQ(seen(TOY_EVENT_ERROR, TOY_OP_BATTERY), 0);
}

TEST_F(OverMockBluez, TheAdapterStateIsToldAndAScanWhileItIsOffFailsAsBluetoothOff) {
  createEngine();
  ASSERT_TRUE(waitAdapter(0));
  bluez.powerAdapter(false);
  ASSERT_TRUE(waitAdapter(2));
  ASSERT_EQ(toy_start_scan(engine), 0);
  const auto failed = waitFor([](const ToyEventStruct& e) {
    return e.kind == TOY_EVENT_ERROR && (e.code & 0xFF) == TOY_OP_SCAN;
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value, 2);
  EXPECT_TRUE(waitKind(TOY_EVENT_SCAN_FINISHED));
  bluez.powerAdapter(true);
  ASSERT_TRUE(waitAdapter(0));
  EXPECT_TRUE(connectToy());
}

TEST_F(OverMockBluez, BluetoothdGoneAndBackEndsTheLinkAndScansAgain) {
  const std::optional<uint32_t> connected = connectToy();
  ASSERT_TRUE(connected);
  const uint32_t toy = *connected;
  bluez.stop();
  // waitAdapter leaves next alone, so the removal is found below even if it was polled before
  // state 3.
  ASSERT_TRUE(waitAdapter(3));
  ASSERT_TRUE(waitFor([toy](const ToyEventStruct& e) {
    return e.kind == TOY_EVENT_DEVICE_REMOVED && e.device == toy;
  }));
  ASSERT_EQ(toy_start_scan(engine), 0);
  const auto failed = waitFor([](const ToyEventStruct& e) {
    return e.kind == TOY_EVENT_ERROR && (e.code & 0xFF) == TOY_OP_SCAN;
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value, 3);  // no adapter

  ASSERT_TRUE(bluez.start());
  // Without this wait the scan could start before the adapter is seen again and fail as above.
  ASSERT_TRUE(waitAdapter(0));
  EXPECT_TRUE(connectToy());
  // One connect before the outage and one after; the mock's log is kept across stop and start.
  EXPECT_EQ(bluez.entries("connect", kMockToy).size(), 2u);
}

TEST_F(OverMockBluez, APropertyOfTheWrongTypeIsIgnored) {
  const std::optional<uint32_t> connected = connectToy();
  ASSERT_TRUE(connected);
  const uint32_t toy = *connected;
  ASSERT_TRUE(waitKind(TOY_EVENT_BATTERY));
  bluez.emitMalformed(kMockToy);
  // A read goes through the same bus after the signal: when its answer is
  // in, the signal was handled.
  bluez.setBattery(kMockToy, 41);
  ASSERT_EQ(toy_read_battery(engine, toy), 0);
  ASSERT_TRUE(waitFor(
      [](const ToyEventStruct& e) { return e.kind == TOY_EVENT_BATTERY && e.value == 41; }));
  // A malformed property taken as a lost link would show here as a removal and in the count below
  // as 0.
  EXPECT_EQ(seen(TOY_EVENT_DEVICE_REMOVED), 0);
  EXPECT_EQ(toy_device_count(engine), 1);
  ASSERT_EQ(toy_send_scalar(engine, toy, 0, TOY_OUTPUT_VIBRATE, 0.5f), 0);
  EXPECT_TRUE(waitWrite("0100010a00"));
}

}  // namespace
}  // namespace qv::hapticore
