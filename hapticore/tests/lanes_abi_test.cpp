// Command lanes and the event queue through the exported interface of the
// scripted test build, with its engine stalled where the lanes must fill.
#include <gtest/gtest.h>

#include <vector>

#include "hapticore/tests/library_api.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

using testing::LibraryApi;

// Each test starts with a fresh engine that is already stalled, so what it queues stays in the
// lanes until it lifts the stall. That makes the fill levels exact and lets a later stop meet
// outputs that have not run yet.
class Lanes : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &LibraryApi::open(QV_HAPTICORE_SCRIPT_PATH);
    ASSERT_NE(api->handle, nullptr) << api->error;
    api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
    ASSERT_EQ(api->hapticore_create(nullptr, &engine, nullptr, 0), 0);
    ASSERT_EQ(api->hapticore_script_stall(engine, 1), 0);
  }
  // The stall is lifted here because several tests never do so themselves and would otherwise
  // destroy a stalled engine with commands still queued.
  void TearDown() override {
    api->hapticore_script_stall(engine, 0);
    api->hapticore_destroy(engine);
  }

  // Waits for at least the expected number, then asks for the real count with a null buffer and
  // copies that many. A timeout fails the test but still returns what ran, so callers assert the
  // size before they index.
  std::vector<HapticoreScriptCommand> executedOnceSettled(int expected) {
    EXPECT_TRUE(testing::waitUntil(
        [&] { return api->hapticore_script_commands(engine, nullptr, 0) >= expected; }));
    std::vector<HapticoreScriptCommand> out(
        static_cast<size_t>(api->hapticore_script_commands(engine, nullptr, 0)));
    api->hapticore_script_commands(engine, out.data(), static_cast<uint32_t>(out.size()));
    return out;
  }
  std::vector<ToyEventStruct> pollAll() {
    std::vector<ToyEventStruct> out;
    ToyEventStruct e;
    while (api->toy_poll_event(engine, &e) == 1) out.push_back(e);
    return out;
  }
  ToyEventStruct event(uint32_t kind, uint32_t device, int32_t value = 0, uint32_t code = 0) {
    ToyEventStruct e{};
    e.kind = kind;
    e.device = device;
    e.value = value;
    e.code = code;
    return e;
  }

  LibraryApi* api = nullptr;
  HapticoreEngine engine = 0;
};

TEST_F(Lanes, AFullNormalLaneRefusesOutputsWhileStopsStillGoIn) {
  // The lane holds 1024 commands. The scan is refused as well as the next output, so both share
  // this lane and the drop count is 2, while the stop goes into a lane of its own.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(api->toy_send_scalar(engine, 1, 0, 1, 0.5f), 0) << i;
  EXPECT_EQ(api->toy_send_scalar(engine, 1, 0, 1, 0.5f), -3);
  EXPECT_EQ(api->toy_start_scan(engine), -3);
  EXPECT_EQ(api->toy_dropped_commands(engine), 2u);
  EXPECT_EQ(api->toy_stop_all(engine), 0);
}

// Seven commands go in and five run: the stop removes the two outputs for device 3 queued before
// it. It keeps its place in the overall order, although stops have their own lane, so the last
// output still runs after it.
TEST_F(Lanes, AStopDeviceDropsThatDevicesEarlierOutputsAndRunsAfterTheOthers) {
  api->toy_send_scalar(engine, 3, 0, 1, 0.1f);
  api->toy_send_scalar(engine, 4, 0, 1, 0.2f);
  api->toy_send_scalar(engine, 3, 1, 1, 0.3f);
  api->toy_read_battery(engine, 3);  // not an output: it runs
  api->toy_send_scalar(engine, 4, 1, 1, 0.4f);
  ASSERT_EQ(api->toy_stop_device(engine, 3), 0);
  api->toy_send_scalar(engine, 3, 0, 1, 0.5f);  // after the stop: kept
  api->hapticore_script_stall(engine, 0);
  const auto done = executedOnceSettled(5);
  ASSERT_EQ(done.size(), 5u);
  // Pairs of command number and first argument, here the device: 1 is a scalar output, 12 a
  // battery read and 10 a device stop.
  const uint32_t expected[][2] = {{1, 4}, {12, 3}, {1, 4}, {10, 3}, {1, 3}};
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(done[i].number, expected[i][0]) << i;
    EXPECT_EQ(done[i].a, expected[i][1]) << i;
  }
}

// The stop (11) removes the outputs to devices 1 and 2 before it. The disconnect (20) then removes
// only the rotation of device 2, so the output to device 5 runs between them.
TEST_F(Lanes, AStopAllDropsEveryEarlierOutputAndADisconnectThoseOfItsDevice) {
  api->toy_send_scalar(engine, 1, 0, 1, 0.1f);
  api->toy_send_linear(engine, 2, 0, 0.5f, 100);
  api->toy_stop_all(engine);
  api->toy_send_rotate(engine, 2, 0, 0.1f, 1);
  api->toy_send_scalar(engine, 5, 0, 1, 0.1f);
  api->toy_disconnect_device(engine, 2);
  api->hapticore_script_stall(engine, 0);
  const auto done = executedOnceSettled(3);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].number, 11u);
  EXPECT_EQ(done[1].number, 1u);
  EXPECT_EQ(done[1].a, 5u);
  EXPECT_EQ(done[2].number, 20u);
}

TEST_F(Lanes, AnOverflowingPriorityLaneMakesTheNextDrainSilenceEverything) {
  api->toy_send_scalar(engine, 1, 0, 1, 0.5f);
  api->toy_start_scan(engine);
  api->toy_send_linear(engine, 2, 0, 0.5f, 10);
  // These stops name device 7, so by themselves they would leave the outputs to devices 1 and 2
  // alone. Those outputs are lost because the 257th stop does not fit.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(api->toy_stop_device(engine, 7), 0) << i;
  EXPECT_EQ(api->toy_stop_device(engine, 7), -3);
  EXPECT_EQ(api->toy_dropped_commands(engine), 1u);
  // A refused disconnect also reports itself as an event, which can be polled while the engine is
  // stalled.
  EXPECT_EQ(api->toy_disconnect_device(engine, 9), -3);
  ToyEventStruct e;
  ASSERT_EQ(api->toy_poll_event(engine, &e), 1);
  EXPECT_EQ(e.kind, 4u);
  EXPECT_EQ(e.device, 9u);
  EXPECT_EQ(e.code, 9u);
  EXPECT_EQ(e.value, 0);
  EXPECT_STREQ(e.text, "disconnect not queued: command lane full");

  api->hapticore_script_stall(engine, 0);
  // The scan plus the 256 stops that fitted make 257.
  const auto done = executedOnceSettled(257);
  ASSERT_EQ(done.size(), 257u);
  EXPECT_EQ(done[0].number, 16u);  // the scan ran, both outputs were dropped
  for (size_t i = 1; i < done.size(); ++i) EXPECT_EQ(done[i].number, 10u) << i;
  // One silence covers the overflow, though two calls were refused.
  EXPECT_EQ(api->hapticore_script_silence_count(engine), 1);
}

TEST_F(Lanes, AtFourThousandNinetySixQueuedEventsLowValueOnesAreRefused) {
  for (int i = 0; i < 4096; ++i) {
    const ToyEventStruct e = event(12, 1);
    api->hapticore_script_push_event(engine, &e);
  }
  const ToyEventStruct battery = event(5, 1, 50);
  // Kind 4 with code 6 is refused here, while the next test queues kind 4 with code 3 well past
  // this level: the code counts, not just the kind.
  const ToyEventStruct scanFailed = event(4, 0xFFFFFFFF, 0, 6);
  const ToyEventStruct added = event(1, 2);
  api->hapticore_script_push_event(engine, &battery);
  api->hapticore_script_push_event(engine, &scanFailed);
  api->hapticore_script_push_event(engine, &added);
  EXPECT_EQ(api->toy_dropped_events(engine), 2u);
  const auto events = pollAll();
  // The 4096 fillers plus the added device, which is still accepted above the limit.
  ASSERT_EQ(events.size(), 4097u);
  EXPECT_EQ(events.back().kind, 1u);
}

TEST_F(Lanes, AtEightThousandOneHundredNinetyTwoTheOldestOfTheSameKindAndDeviceGoes) {
  // Oldest first: a kind 12 of device 3, then kind 12s of device 2, and
  // kind 4 stop failures (protected) as filler.
  {
    const ToyEventStruct e = event(12, 3, 7);
    api->hapticore_script_push_event(engine, &e);
  }
  for (int i = 0; i < 4000; ++i) {
    const ToyEventStruct e = event(12, 2, i);
    api->hapticore_script_push_event(engine, &e);
  }
  // 1 + 4000 + 4191 makes exactly 8192, so the next push is the first to find the queue full.
  for (int i = 0; i < 8192 - 4001; ++i) {
    const ToyEventStruct e = event(4, 1, 0, 3);
    api->hapticore_script_push_event(engine, &e);
  }
  const ToyEventStruct newer = event(12, 2, -1);
  const ToyEventStruct watchdog = event(6, 1);
  const ToyEventStruct otherKind = event(8, 5, 1);  // evicts the oldest unprotected: device 3's
  // Evicts value 0 of device 2, not the older event of device 3, because a match in kind and
  // device is preferred to age.
  api->hapticore_script_push_event(engine, &newer);
  // Evicts nothing and takes the queue to 8193. The push after it trades one event for another, so
  // the size stays there.
  api->hapticore_script_push_event(engine, &watchdog);
  api->hapticore_script_push_event(engine, &otherKind);
  EXPECT_EQ(api->toy_dropped_events(engine), 2u);
  const auto events = pollAll();
  ASSERT_EQ(events.size(), 8193u);
  EXPECT_EQ(events[0].kind, 12u);
  EXPECT_EQ(events[0].device, 2u);
  EXPECT_EQ(events[0].value, 1);  // value 0 was evicted
  EXPECT_EQ(events[8190].value, -1);
  EXPECT_EQ(events[8191].kind, 6u);
  EXPECT_EQ(events[8192].kind, 8u);
}

TEST_F(Lanes, DeviceChangesReplaceEachOtherWhenNothingElseCanGo) {
  // One short of the limit, so that the removal of device 4 fills the queue and the addition after
  // it has to find room.
  for (int i = 0; i < 8191; ++i) {
    const ToyEventStruct e = event(10, 1);  // protected
    api->hapticore_script_push_event(engine, &e);
  }
  const ToyEventStruct removed = event(2, 4);
  const ToyEventStruct added = event(1, 4);
  const ToyEventStruct addedOther = event(1, 5);
  const ToyEventStruct battery = event(11, 4);  // readings bypass the queue
  api->hapticore_script_push_event(engine, &removed);
  api->hapticore_script_push_event(engine, &added);       // replaces the removal of device 4
  api->hapticore_script_push_event(engine, &addedOther);  // nothing to evict: appended anyway
  api->hapticore_script_push_event(engine, &battery);
  EXPECT_EQ(api->toy_dropped_events(engine), 1u);
  const auto events = pollAll();
  // 8191 protected events, the additions of devices 4 and 5, and the reading, which comes last.
  ASSERT_EQ(events.size(), 8194u);
  EXPECT_EQ(events[8191].kind, 1u);
  EXPECT_EQ(events[8191].device, 4u);
  EXPECT_EQ(events[8192].device, 5u);
  EXPECT_EQ(events[8193].kind, 11u);
}

TEST_F(Lanes, ReadingsWaitBehindOtherEventsAndTheFiveHundredThirteenthIsLost) {
  // Readings have their own limit of 512, and the newest is the one lost: values 0 to 511 survive.
  // They all share a device and a code, yet none replaces another.
  for (int i = 0; i < 513; ++i) {
    const ToyEventStruct r = event(11, 1, i, 4);
    api->hapticore_script_push_event(engine, &r);
  }
  const ToyEventStruct scan = event(3, 0);
  api->hapticore_script_push_event(engine, &scan);
  EXPECT_EQ(api->toy_dropped_events(engine), 1u);
  const auto events = pollAll();
  ASSERT_EQ(events.size(), 513u);
  // Pushed last but delivered first, since readings come out only after the other events.
  EXPECT_EQ(events[0].kind, 3u);
  EXPECT_EQ(events[1].value, 0);
  EXPECT_EQ(events[512].value, 511);
}

}  // namespace
}  // namespace qv::hapticore
