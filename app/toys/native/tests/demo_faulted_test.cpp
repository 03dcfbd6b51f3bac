// The demo decorator over a scripted back end, and the faulted stand-in.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

#include "base/virtual_scheduler.h"
#include "toys/native/demo_device_backend.h"
#include "toys/native/faulted_toy_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys/testing/task_result.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using toys::testing::start;

struct DemoFixture {
  DemoFixture() {
    auto inner =
        std::make_unique<toys::testing::ScriptedToyBackend>(clockOf(scheduler.clock()), scheduler);
    // Must be read before the move on the next line, which leaves inner null.
    scripted = inner.get();
    demo = std::make_unique<DemoDeviceBackend>(std::move(inner));
    sub = demo->events().listen([this](const ToyBackendEvent& e) { seen.push_back(e); });
    levelSub = demo->levels().subscribe([this](double v) { levels.push_back(v); });
    outputSub = demo->outputLevels().subscribe([this](double v) { outputs.push_back(v); });
  }
  // A failed ASSERT returns only from this helper: the test is marked as failed, but its body
  // carries on with the next line.
  void run(QCoro::Task<> task) {
    auto r = start(std::move(task));
    scheduler.advance(0ms);
    ASSERT_TRUE(r->ok());
  }
  std::vector<ToyDevice> added() const {
    std::vector<ToyDevice> out;
    for (const auto& e : seen)
      if (auto* a = std::get_if<DeviceAdded>(&e)) out.push_back(a->device);
    return out;
  }

  // Declared before demo so that it outlives the back ends built on it.
  base::VirtualScheduler scheduler;
  toys::testing::ScriptedToyBackend* scripted = nullptr;
  std::unique_ptr<DemoDeviceBackend> demo;
  std::vector<ToyBackendEvent> seen;
  std::vector<double> levels, outputs;
  // Declared last so that they are destroyed first, while demo and the vectors their callbacks
  // write to still exist.
  base::Subscription sub, levelSub, outputSub;
};

TEST(DemoDeviceBackend, TheDemoToyIsFoundConnectedDrivenAndDropped) {
  DemoFixture f;
  f.run(f.demo->startScan());
  ASSERT_EQ(f.added().size(), 1u);
  EXPECT_EQ(f.added()[0], DemoDeviceBackend::demoDevice(ToyConnectionState::discovered));
  EXPECT_EQ(f.added()[0].name, "Demo Test Device");
  EXPECT_EQ(f.added()[0].battery, 0.9);
  EXPECT_EQ(f.added()[0].features,
            std::vector<ToyFeature>{ToyFeature(0, ToyFeatureKind::vibrate, 20)});
  EXPECT_EQ(f.scripted->count("startScan"), 1);
  // Only while connected, and only feature 0.
  f.demo->sendScalar("demo-test-device", 0, 0.4);
  EXPECT_TRUE(f.levels.empty());
  f.run(f.demo->connect("demo-test-device"));
  f.run(f.demo->connect("demo-test-device"));
  ASSERT_EQ(f.added().size(), 3u);  // every connect publishes again
  EXPECT_TRUE(f.added()[2].connected());
  // The decorator answers for the demo toy itself; the inner back end does not hear of it.
  EXPECT_EQ(f.scripted->count("connect"), 0);
  f.demo->sendScalar("demo-test-device", 1, 0.4);
  f.demo->sendScalar("demo-test-device", 0, 0.4);
  f.demo->sendScalar("demo-test-device", 0, 0.4);
  f.demo->sendScalar("demo-test-device", 0, 7.0);
  // Four sends while connected leave two levels: feature 1 is ignored, the repeated 0.4 is not
  // published again, and 7.0 is clamped to 1.0.
  EXPECT_EQ(f.levels, (std::vector<double>{0.4, 1.0}));
  EXPECT_EQ(f.scripted->count("sendScalar"), 0);
  // A scan while connected announces nothing.
  f.run(f.demo->rescan());
  EXPECT_EQ(f.added().size(), 3u);
  f.demo->readBattery("demo-test-device");
  ASSERT_TRUE(std::holds_alternative<DeviceBattery>(f.seen.back()));
  EXPECT_EQ(std::get<DeviceBattery>(f.seen.back()).level, 0.9);
  f.run(f.demo->disconnect("demo-test-device"));
  // The drop takes the level from 1.0 back to zero, so a listener is not left showing a running
  // toy.
  EXPECT_EQ(f.levels.back(), 0.0);
  EXPECT_EQ(std::get<DeviceDisconnected>(f.seen.back()).deviceId, "demo-test-device");
  EXPECT_EQ(f.demo->demoState(), ToyConnectionState::disconnected);
  f.run(f.demo->startScan());
  EXPECT_EQ(f.added().back().state, ToyConnectionState::discovered);
}

TEST(DemoDeviceBackend, TheOverallLevelIsTheHighestOfEveryToy) {
  DemoFixture f;
  f.run(f.demo->startScan());
  f.run(f.demo->connect("demo-test-device"));
  f.demo->sendScalar("7", 0, 0.7);
  f.demo->sendScalar("demo-test-device", 0, 0.4);
  EXPECT_EQ(f.demo->outputLevel(), 0.7);
  f.demo->stopDevice("7");
  // Stopping 7 removes its 0.7, and the highest level left is the demo toy's 0.4.
  EXPECT_EQ(f.demo->outputLevel(), 0.4);
  // Not a number records nothing and still goes through unchanged.
  f.demo->sendScalar("8", 1, std::nan(""));
  EXPECT_EQ(f.demo->outputLevel(), 0.4);
  // Two, because the demo toy's own send is not forwarded: 7's send is at index 0 and the NaN at
  // index 1.
  ASSERT_EQ(f.scripted->count("sendScalar"), 2);
  EXPECT_TRUE(std::isnan(f.scripted->callsOf("sendScalar")[1].value));
  f.demo->sendScalar("8", 1, 0.9);
  // The id 80 begins with 8, so dropping levels by a bare text prefix would lose this one too.
  f.demo->sendScalar("80", 0, 0.5);
  f.run(f.demo->disconnect("8"));  // drops 8's levels, not 80's
  EXPECT_EQ(f.demo->outputLevel(), 0.5);
  f.demo->stopAll();
  EXPECT_EQ(f.demo->outputLevel(), 0.0);
  EXPECT_EQ(f.demo->level(), 0.0);
  // Only changes of the maximum are published. The demo toy's 0.4 under 0.7, the NaN, and 80's 0.5
  // under 0.9 add no entry.
  EXPECT_EQ(f.outputs, (std::vector<double>{0.7, 0.4, 0.9, 0.5, 0.0}));
  EXPECT_EQ(f.scripted->count("stopAll"), 1);
}

TEST(DemoDeviceBackend, ForwardsRealEventsAndDisposesInnerFirst) {
  DemoFixture f;
  f.scripted->emit(DeviceRemoved{"7"});
  ASSERT_EQ(f.seen.size(), 1u);
  f.run(f.demo->connect("demo-test-device"));
  f.demo->sendScalar("demo-test-device", 0, 0.3);
  f.run(f.demo->dispose());
  EXPECT_TRUE(f.scripted->disposed());
  EXPECT_EQ(f.levels.back(), 0.0);
  // Taken after dispose, so the event, connect and send below must add nothing to it.
  const auto count = f.seen.size();
  f.scripted->emit(DeviceRemoved{"7"});
  f.run(f.demo->connect("demo-test-device"));
  f.demo->sendScalar("demo-test-device", 0, 0.3);
  EXPECT_EQ(f.seen.size(), count);
  EXPECT_TRUE(f.demo->levels().closed());
  EXPECT_TRUE(f.demo->outputLevels().closed());
}

TEST(FaultedToyBackend, PublishesTheFaultOnceAndEveryFailingCallThrows) {
  base::VirtualScheduler scheduler;
  const ToyError why = HapticoreFailure("cannot load hapticore: missing");
  FaultedToyBackend faulted(why, scheduler);
  std::vector<ToyBackendEvent> seen;
  auto sub = faulted.events().listen([&](const ToyBackendEvent& e) { seen.push_back(e); });
  auto scan = start(faulted.startScan());
  auto connect = start(faulted.connect("1"));
  auto rescan = start(faulted.rescan());
  auto stop = start(faulted.stopScan());
  auto drop = start(faulted.disconnect("1"));
  faulted.sendScalar("1", 0, 1.0);
  faulted.stopAll();
  scheduler.advance(0ms);
  // Scan, connect and rescan fail with the original error, while stopping a scan and disconnecting
  // succeed, as there is nothing to undo.
  for (const auto* r : {scan.get(), connect.get(), rescan.get()}) {
    ASSERT_TRUE(r->done);
    auto e = r->errorAs<FaultedToyBackendException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error(), why);
  }
  EXPECT_TRUE(stop->ok());
  EXPECT_TRUE(drop->ok());
  // Three failing calls and two ignored ones still make a single fault event. It names the scan
  // command and no device.
  ASSERT_EQ(seen.size(), 1u);
  const auto& fault = std::get<ToyFault>(seen[0]);
  EXPECT_EQ(fault.command, ToyCommandKind::scan);
  EXPECT_EQ(fault.error, why);
  EXPECT_EQ(fault.deviceId, std::nullopt);
  auto disposed = start(faulted.dispose());
  auto after = start(faulted.connect("1"));
  scheduler.advance(0ms);
  EXPECT_TRUE(disposed->ok());
  // After dispose a connect still throws, but no second fault is published.
  EXPECT_TRUE(after->errorAs<FaultedToyBackendException>());
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace qv::toys
