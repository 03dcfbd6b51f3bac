// The tracking service on virtual time with a fake camera and tracker.

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/detached_task.h"
#include "base/testing/eventually.h"
#include "base/virtual_scheduler.h"
#include "vision/ball_tracking_service.h"
#include "vision/testing/fake_camera_bridge.h"

namespace qv::tracking {
namespace {

using namespace std::chrono_literals;
using testing::FakeCameraBridge;
using testing::FakeTrackerEngine;

// Runs a service against the virtual scheduler, the fake camera and a factory that adds one
// FakeTrackerState per engine made. engine() is the newest of these and needs at least one to
// exist. Declaration order matters: packetSub and service come last, so they are destroyed before
// the scheduler, camera and vectors they refer to.
class ServiceTest : public ::testing::Test {
 public:
  ServiceTest() { makeService(nullptr); }

  void makeService(std::shared_ptr<VisionStore> store) {
    // The old service goes before its successor is built, so two services never share the camera
    // and scheduler at once.
    service.reset();
    service = std::make_unique<BallTrackingService>(
        BallTrackingService::Dependencies{
            scheduler.clock(), scheduler, camera,
            [this]() -> std::unique_ptr<TrackerEngine> {
              // Counted before the availability check, so a test can tell a tracker that was
              // refused from one that was never asked for.
              ++engineRequests;
              if (!trackerAvailable) return nullptr;
              engines.push_back(std::make_shared<testing::FakeTrackerState>());
              // handles starts at 100, so the first engine of a test gets 101, the number expected
              // in requests and log entries.
              return std::make_unique<FakeTrackerEngine>(log, ++handles, engines.back());
            }},
        std::move(store));
    packetSub = service->packets().subscribe([this](const BallPacket& p) { packets.push_back(p); });
  }

  // Starts the task and runs what is due now without moving the clock. A task that waits on a
  // delay stays suspended until the test advances time.
  void go(QCoro::Task<> task) {
    base::runDetached(std::move(task), "test step");
    settle();
  }
  void settle() { scheduler.advance(0ms); }
  void startRunning() {
    go(service->start());
    ASSERT_EQ(service->state(), TrackingState::running) << service->error().value_or("");
  }
  testing::FakeTrackerState& engine() { return *engines.back(); }
  // Matches by prefix, so "stop" also returns the "stop failed" entries.
  std::vector<std::string> logOf(const char* prefix) const {
    std::vector<std::string> out;
    for (const auto& l : *log) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  base::VirtualScheduler scheduler;
  testing::CallLog log = std::make_shared<std::vector<std::string>>();
  FakeCameraBridge camera{scheduler, log};
  bool trackerAvailable = true;
  int engineRequests = 0;
  std::int64_t handles = 100;
  std::vector<std::shared_ptr<testing::FakeTrackerState>> engines;
  std::vector<BallPacket> packets;
  std::unique_ptr<BallTrackingService> service;
  base::Subscription packetSub;
};

// Position and the other values are fixed; tests tell packets apart by number, time in
// milliseconds and the active flag.
BallPacket packet(std::int64_t seq, double t, bool active = true) {
  return BallPacket{seq, t, active, 0.5, 0.25, 1, std::nullopt};
}

TEST_F(ServiceTest, StartsTheCameraWithTheTrackerOnce) {
  camera.startDelay = 50ms;
  go(service->start());
  // Arrives while the first start still waits out the 50 ms delay and must not lead to a second
  // camera start.
  go(service->start());
  EXPECT_EQ(service->state(), TrackingState::starting);
  scheduler.advance(50ms);
  EXPECT_EQ(service->state(), TrackingState::running);
  EXPECT_EQ(camera.starts, 1);
  // The camera gets the handle of the engine made for this run, so the engine has to exist before
  // the camera starts.
  EXPECT_EQ(camera.lastStart->tracker, 101);
  EXPECT_EQ(camera.lastStart->width, 640);
  EXPECT_FALSE(camera.lastStart->cameraId);
  EXPECT_TRUE(camera.indicator);
  ASSERT_EQ(engine().params.size(), 1u);
  EXPECT_EQ(service->started()->textureId, 42);
  EXPECT_EQ(service->cameras().size(), 1u);  // listed on the way
  // A start while running changes nothing either.
  go(service->start());
  EXPECT_EQ(camera.starts, 1);
}

// The gate is asked before anything else: no permission prompt, no camera listing and no engine
// request may happen when it says no.
TEST_F(ServiceTest, AClosedGateTouchesNothing) {
  service->setCanTrack([] { return false; });
  service->setNotAllowedMessage("Ask someone in the call first.");
  go(service->start());
  EXPECT_EQ(service->state(), TrackingState::error);
  EXPECT_EQ(service->error(), "Ask someone in the call first.");
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(engineRequests, 0);
}

// Each row breaks one condition of a start and names the sentence that must reach the user. A
// channel error shows its message, or its code when the message is empty.
TEST_F(ServiceTest, StartFailuresEndInErrorWithTheirSentence) {
  const struct {
    const char* name;
    std::function<void(ServiceTest&)> setUp;
    std::string error;
  } cases[] = {
      {"no tracker", [](ServiceTest& t) { t.trackerAvailable = false; }, kNotAvailable},
      {"permission", [](ServiceTest& t) { t.camera.permission = false; }, kPermissionRefused},
      {"channel message",
       [](ServiceTest& t) {
         t.camera.startFailure = base::PlatformChannelError::answered("camera", "no camera found");
       },
       "no camera found"},
      {"channel code only",
       [](ServiceTest& t) {
         t.camera.startFailure = base::PlatformChannelError::answered("busy", "");
       },
       "busy"},
      {"no plug-in",
       [](ServiceTest& t) {
         t.camera.startFailure =
             base::PlatformChannelError::missingPlugin("quorvanta_vision/camera", "start");
       },
       "MissingPluginException(No implementation found for method start on channel "
       "quorvanta_vision/camera)"},
  };
  for (const auto& c : cases) {
    // Rows share the camera and the log, so everything a previous row changed is put back before
    // its setUp runs.
    log->clear();
    engines.clear();
    trackerAvailable = true;
    camera.permission = true;
    camera.startFailure.reset();
    makeService(nullptr);
    c.setUp(*this);
    go(service->start());
    EXPECT_EQ(service->state(), TrackingState::error) << c.name;
    EXPECT_EQ(service->error(), c.error) << c.name;
    EXPECT_FALSE(camera.indicator) << c.name;
    // A camera that never started counts as stopped: the tracker goes.
    for (const auto& e : engines) EXPECT_TRUE(e->disposed) << c.name;
    // Without a tracker there is no handle to give the camera, so it must not be started at all.
    if (!trackerAvailable) {
      EXPECT_TRUE(logOf("start").empty()) << c.name;
    }
    // An explicit stop also clears the error state, even though no camera is running.
    go(service->stop());
    EXPECT_EQ(service->state(), TrackingState::off) << c.name;
  }
}

// The camera was started with the tracker's handle, so the engine has to outlive a stop that
// failed. The service keeps it, tries the stop again by itself and disposes it after the stop
// succeeds.
TEST_F(ServiceTest, ATrackerIsReleasedOnlyAfterItsCameraStopped) {
  startRunning();
  camera.stopFailures = 1;
  go(service->stop());
  EXPECT_EQ(service->state(), TrackingState::error);
  EXPECT_EQ(service->error(), std::string(kDidNotStopPrefix) + "device busy");
  EXPECT_FALSE(engine().disposed);
  EXPECT_TRUE(service->holdsEngineAwaitingRelease());
  // The first retry is due exactly 1000 ms after the failed stop: nothing at 999, release at 1000.
  scheduler.advance(999ms);
  EXPECT_FALSE(engine().disposed);
  scheduler.advance(1ms);
  EXPECT_TRUE(engine().disposed);
  EXPECT_EQ(service->state(), TrackingState::off);
  EXPECT_FALSE(service->error());
  // The last stop entry is the successful one, not "stop failed", and the disposal comes after it.
  EXPECT_EQ(logOf("stop").back(), "stop");
  EXPECT_EQ(log->back(), "dispose 101");
}

// The waits double from 1 s to 16 s, so the retries fall 1, 3, 7, 15 and 31 s after the failed
// stop. With the first attempt that makes six stops.
TEST_F(ServiceTest, AfterFiveFailedRetriesOnlyTheNextStartTriesAgain) {
  startRunning();
  camera.stopFailures = -1;
  go(service->stop());
  ASSERT_EQ(camera.stops, 1);
  const struct {
    std::chrono::milliseconds wait;
    int stops;
  } ladder[] = {{999ms, 1}, {1ms, 2}, {2s, 3}, {4s, 4}, {8s, 5}, {16s, 6}, {10min, 6}};
  // The counts are running totals; the final ten minutes must add none.
  for (const auto& step : ladder) {
    scheduler.advance(step.wait);
    EXPECT_EQ(camera.stops, step.stops);
  }
  // No timer may be left at all, neither for a retry nor for the fault checks of the failed
  // session.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // A start first tries to stop the held camera, the seventh attempt. It fails too, so the camera
  // is not started again and the old engine stays.
  go(service->start());
  EXPECT_EQ(camera.stops, 7);
  EXPECT_EQ(service->state(), TrackingState::error);
  EXPECT_EQ(service->error(), kLastSessionHeld);
  EXPECT_EQ(camera.starts, 1);
  EXPECT_FALSE(engine().disposed);

  camera.stopFailures = 0;  // the camera lets go at last
  go(service->start());
  EXPECT_EQ(service->state(), TrackingState::running);
  // The old engine is released before the new run. Two engines in total show that the refused
  // start above made none.
  EXPECT_TRUE(engines.front()->disposed);
  EXPECT_EQ(engines.size(), 2u);
}

// The tracker's packets carry 0 to 2, so the one added by the stop is number 3 and inactive,
// telling receivers that the motion has ended.
TEST_F(ServiceTest, EachStopEmitsOneInactivePacket) {
  startRunning();
  for (int i = 0; i < 3; ++i) engine().publish(packet(i, 1000 + i));
  ASSERT_EQ(packets.size(), 3u);
  go(service->stop());
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets.back().seq, 3);
  EXPECT_FALSE(packets.back().active);
  // The closing packet takes its time from the service's clock, not from the last tracker packet
  // at 1002.
  EXPECT_EQ(packets.back().t, static_cast<double>(scheduler.clock().nowMs()));
  EXPECT_FALSE(service->result().value());
  // Stopping a service that is off must not emit another closing packet.
  go(service->stop());  // already off
  EXPECT_EQ(packets.size(), 4u);
  EXPECT_EQ(engine().disposed, true);
}

// A new tracker counts from 0 again, but receivers must see rising numbers. The first run puts out
// 0 to 2 and the stop 3, so the second tracker's 0 and 1 come out as 4 and 5.
TEST_F(ServiceTest, PacketNumbersKeepRisingAcrossRuns) {
  startRunning();
  for (int i = 0; i < 3; ++i) engine().publish(packet(i, 1000 + i));
  go(service->stop());  // inactive 3
  startRunning();
  ASSERT_EQ(engines.size(), 2u);
  engine().publish(packet(0, 2000));
  engine().publish(packet(1, 2001));
  EXPECT_EQ(packets[4].seq, 4);
  EXPECT_EQ(packets[5].seq, 5);
  EXPECT_EQ(service->result().value()->packet.seq, 5);
}

// The window is measured back from the newest packet's own time, not from the scheduler's clock,
// which stands still here.
TEST_F(ServiceTest, HistoryKeepsSixSecondsOfOutput) {
  startRunning();
  for (double t : {1000.0, 2000.0, 6999.0, 7000.0, 8000.0}) engine().publish(packet(0, t));
  std::vector<double> times;
  for (const auto& h : service->history()) times.push_back(h.t);
  // With 8000 as the newest time the limit is 2000: 1000 is dropped, while 2000, exactly six
  // seconds old, is kept.
  EXPECT_EQ(times, (std::vector<double>{2000, 6999, 7000, 8000}));
  // The limit moves to 7500, which removes 2000, 6999 and 7000 in one step.
  engine().publish(packet(0, 13500));
  EXPECT_EQ(service->history().size(), 2u);  // 8000 and 13500
}

TEST_F(ServiceTest, ACameraFaultTearsDown) {
  startRunning();
  // The query itself throws here. That says nothing about the camera, so tracking goes on and the
  // next check asks again.
  camera.faultFails = true;
  scheduler.advance(1s);
  EXPECT_EQ(service->state(), TrackingState::running);  // a failed query is no fault
  camera.faultFails = false;
  camera.faultText = "The camera stopped delivering frames (0x5).";
  scheduler.advance(1s);
  EXPECT_EQ(service->state(), TrackingState::error);
  EXPECT_EQ(service->error(), camera.faultText);
  EXPECT_TRUE(engine().disposed);
  EXPECT_FALSE(camera.indicator);
  // No tracker packet was published in this test, so the single one is the inactive packet of the
  // teardown.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(packets.back().active);
  const int stops = camera.stops;
  // faultText is still set, so a check left running could find the fault again and stop the camera
  // once more.
  scheduler.advance(5s);
  EXPECT_EQ(camera.stops, stops);  // no more checks
}

// Switching the lock is passed to the running camera, while a new frame rate needs a full teardown
// and start.
TEST_F(ServiceTest, CameraSettingsRelockOrRestartARunningCamera) {
  startRunning();
  log->clear();
  go(service->setCameraSettings(service->camera().copyWith({.lockAuto = true})));
  EXPECT_EQ(*log, (std::vector<std::string>{"lockAuto on"}));
  go(service->setCameraSettings(service->camera().copyWith({.fps = 60})));
  EXPECT_EQ(service->state(), TrackingState::running);
  EXPECT_EQ(camera.starts, 2);
  EXPECT_EQ(camera.lastStart->fps, 60);
  // The restart releases the old tracker between the stop and the new start and applies the lock
  // again, since copyWith kept lockAuto on. The cameras are not listed a second time.
  EXPECT_EQ(*log, (std::vector<std::string>{"lockAuto on", "stop", "dispose 101", "permission",
                                            "start", "lockAuto on"}));
}

TEST_F(ServiceTest, StopRequestsOfTheCameraStopTracking) {
  startRunning();
  camera.requestStop();
  // requestStop() emits outside go(), so the stop it triggers has to be run here.
  settle();
  EXPECT_EQ(service->state(), TrackingState::off);
  EXPECT_TRUE(engine().disposed);
}

// A stop cannot overtake a start the camera is still working on. Asked at 100 ms, it leaves the
// state at starting until the camera answers at 300 ms, then the camera is stopped and the tracker
// released.
TEST_F(ServiceTest, AStopDuringAStartEndsOffAfterTheCameraStopped) {
  camera.startDelay = 300ms;
  go(service->start());
  scheduler.advance(100ms);
  go(service->stop());
  EXPECT_EQ(service->state(), TrackingState::starting);
  scheduler.advance(200ms);
  EXPECT_EQ(service->state(), TrackingState::off);
  EXPECT_FALSE(camera.indicator);
  EXPECT_EQ(*log, (std::vector<std::string>{"permission", "list", "start", "stop", "dispose 101"}));
  scheduler.advance(5s);
  EXPECT_EQ(camera.stops, 1);  // no fault checks left running
}

TEST_F(ServiceTest, OscSettingsAreTrimmedAndClamped) {
  const struct {
    std::optional<std::string> host;
    int port;
    std::string storedHost;
    int storedPort;
  } cases[] = {{" 10.0.0.2 ", 70000, "10.0.0.2", 65535},
               {std::nullopt, 0, "10.0.0.2", 1},
               {"", 9001, "", 9001}};
  for (const auto& c : cases) {
    service->setOsc(true, c.host, c.port);
    EXPECT_EQ(service->oscHost(), c.storedHost);
    EXPECT_EQ(service->oscPort(), c.storedPort);
    // Even an empty host yields an output object; the empty name shows up as an error when it
    // tries to open.
    ASSERT_TRUE(service->oscOutput());
    EXPECT_EQ(service->oscOutput()->port(), c.storedPort);
  }
  service->setOsc(false);
  EXPECT_FALSE(service->oscOutput());
}

// Every change restarts a 400 ms quiet period. The second one comes at 300 ms, so the save is due
// at 700 ms, not at 400, and holds both changes.
TEST_F(ServiceTest, SavesOnceAfterQuietWithTheKeysInOrder) {
  auto store = std::make_shared<MemoryVisionStore>();
  makeService(store);
  service->setParams(service->params().copyWith([](BallParams& p) { p.zoom = 2; }));
  scheduler.advance(300ms);
  service->setOsc(true, "host.test", 9100);
  // Now at 699 ms, one short of the save.
  scheduler.advance(399ms);
  EXPECT_FALSE(store->text());
  scheduler.advance(1ms);
  ASSERT_TRUE(store->text());
  const Json doc = Json::parse(*store->text());
  std::vector<std::string> keys;
  // Json is the ordered variant, so this loop sees the keys in the order they were written.
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"params", "camera", "osc"}));
  EXPECT_EQ(doc["osc"].dump(), R"({"on":true,"host":"host.test","port":9100})");
  EXPECT_EQ(doc["params"]["zoom"], 2.0);
}

TEST_F(ServiceTest, FlushWritesAWaitingSaveAtOnceAndNothingWhenNoneWaits) {
  auto store = std::make_shared<MemoryVisionStore>();
  makeService(store);
  // Nothing has changed yet, so the flush must leave the store empty rather than write the
  // defaults.
  go(service->flushSave());
  EXPECT_FALSE(store->text());
  service->setOsc(true, "host.test", 9100);
  go(service->flushSave());
  ASSERT_TRUE(store->text());
  EXPECT_EQ(Json::parse(*store->text())["osc"]["port"], 9100);
  // The timer went with the flush: nothing is written again later.
  go(store->write("marker"));
  scheduler.advance(1s);
  EXPECT_EQ(store->text(), "marker");
}

// A stored object replaces the whole state, with defaults for absent sections: satMin falls from
// 0.5 to 0.24 when "params" is missing. Text that is no JSON object changes nothing.
TEST_F(ServiceTest, LoadsOncePerStoreWithDefaultsForWhatIsMissing) {
  service->setParams(service->params().copyWith([](BallParams& p) { p.satMin = 0.5; }));
  const struct {
    const char* text;
    double satMin;
    int port;
    bool oscOn;
  } cases[] = {
      {R"({"camera": {"fps": 15}, "osc": {"on": true, "host": "h", "port": 70000}})", 0.24, 65535,
       true},
      {R"({"osc": {"on": "yes", "port": 0}})", 0.24, 1, false},
      {R"({"params": {"satMin": 0.3}, "osc": {"port": 9100.5}})", 0.3, 9000, false},
      {R"([1, 2])", 0.5, 9000, false},
      {"not json", 0.5, 9000, false},
  };
  for (const auto& c : cases) {
    makeService(nullptr);
    // Moves satMin off its default, so that a load which changed nothing can be told from one that
    // applied defaults.
    service->setParams(service->params().copyWith([](BallParams& p) { p.satMin = 0.5; }));
    auto store = std::make_shared<MemoryVisionStore>(c.text);
    service->useStore(store);
    go(service->load());
    EXPECT_EQ(store->text(), c.text);  // read, not taken
    EXPECT_DOUBLE_EQ(service->params().satMin, c.satMin) << c.text;
    EXPECT_EQ(service->oscPort(), c.port) << c.text;
    EXPECT_EQ(service->oscOn(), c.oscOn) << c.text;
    EXPECT_EQ(service->oscOutput() != nullptr, c.oscOn) << c.text;
  }
  // Loaded once: a later load or start reads nothing again, and a second
  // store is not adopted once one was given.
  auto other = std::make_shared<MemoryVisionStore>(R"({"params": {"satMin": 0.9}})");
  // Works on the service of the last row, whose store held "not json"; satMin stays 0.5 instead of
  // becoming 0.9.
  service->useStore(other);
  go(service->load());
  EXPECT_DOUBLE_EQ(service->params().satMin, 0.5);
}

// Uses a real socket on the loopback address. Muting affects what goes out over OSC, not the
// packets the service hands to its subscribers.
TEST_F(ServiceTest, MutingSendsOneReliableStopWhilePacketsGoOn) {
  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
  service->setOsc(true, "127.0.0.1", receiver.localPort());
  startRunning();
  // This packet finds no socket and is dropped. The host is numeric, so the open it starts
  // completes at once and the next packet can be sent.
  engine().publish(packet(0, 1000));  // opens the socket
  engine().publish(packet(1, 1001));  // goes out
  service->muteOsc();
  // Lets the reliable stop finish before the second mute, which must not send another.
  settle();
  service->muteOsc();  // already muted: nothing more
  engine().publish(packet(2, 1002));
  engine().publish(packet(3, 1003));
  EXPECT_EQ(packets.size(), 4u);  // the toy feed still gets them
  // The stop sent over OSC borrows number 2 without using it up: the subscribers' packets still
  // run from 0 to 3.
  EXPECT_EQ(service->lastPacket().seq, 3);
  service->unmuteOsc();
  engine().publish(packet(4, 1004));

  std::vector<QByteArray> received;
  // Datagrams arrive in real time, which the virtual scheduler cannot advance, so the test polls
  // for them.
  ASSERT_TRUE(base::testing::eventually([&] {
    while (receiver.hasPendingDatagrams()) received.push_back(receiver.receiveDatagram().data());
    return received.size() >= 3;
  }));
  ASSERT_EQ(received.size(), 3u);
  const auto bytes = [](const BallPacket& p) {
    const auto b = encodeBallOsc(p);
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
  };
  EXPECT_EQ(received[0], bytes(packet(1, 1001)));
  EXPECT_EQ(received[1][27], 0);  // the stop: inactive, numbered after packet 1
  EXPECT_EQ(received[1][47], 2);
  // Following the stop directly with packet 4 shows that 2 and 3, published while muted, were not
  // sent.
  EXPECT_EQ(received[2], bytes(packet(4, 1004)));
}

// Auto-tune needs a running tracker in ball mode. A refused start leaves no auto-tune status
// behind.
TEST_F(ServiceTest, AutotuneProposesAppliesAndUndoes) {
  EXPECT_FALSE(service->startAutotune());  // not running
  startRunning();
  service->setParams(service->params().copyWith([](BallParams& p) { p.mode = TrackMode::motion; }));
  EXPECT_FALSE(service->startAutotune());
  EXPECT_FALSE(service->autotune());
  service->setParams(service->params().copyWith([](BallParams& p) { p.mode = TrackMode::ball; }));
  // Taken after the mode is back to ball, since this is the state the undo has to restore in full.
  const BallParams before = service->params();

  ASSERT_TRUE(service->startAutotune());
  EXPECT_EQ(engine().autotuneStarts, 1);
  EXPECT_EQ(service->autotune()->state, AutotuneState::recording);
  // The fake's status changes at once, but the service learns of it at its next poll, within 100
  // ms.
  engine().status = {0.4, AutotuneState::analysing};
  scheduler.advance(100ms);
  EXPECT_EQ(service->autotune()->state, AutotuneState::analysing);
  EXPECT_DOUBLE_EQ(service->autotune()->progress, 0.4);

  engine().status = {1, AutotuneState::ready};
  engine().report = Json::parse(R"({"ok": true, "notes": ["Found a red ball.", 3],
                                     "settings": {"hue": 30, "zoom": 2}})");
  scheduler.advance(100ms);
  EXPECT_EQ(service->autotune()->state, AutotuneState::ready);
  // The number 3 in the notes is kept as its JSON text instead of being dropped.
  EXPECT_EQ(service->autotune()->notes, (std::vector<std::string>{"Found a red ball.", "3"}));
  // The report's "hue" goes to the first colour slot, and the settings take effect without a
  // confirming call.
  EXPECT_DOUBLE_EQ(service->params().slots[0].hue, 30);
  EXPECT_DOUBLE_EQ(service->params().zoom, 2);
  EXPECT_EQ(service->autotuneUndo(), before);
  const auto applied = engine().params.back();
  EXPECT_DOUBLE_EQ(applied.slots[0].hue, 30);  // handed to the tracker

  service->cancelAutotune();  // ready: nothing to cancel
  EXPECT_EQ(service->autotune()->state, AutotuneState::ready);
  // Restores the saved parameters and replaces the report's notes with the restored message.
  service->undoAutotune();
  EXPECT_EQ(service->params(), before);
  EXPECT_EQ(service->autotune()->notes, (std::vector<std::string>{kAutotuneRestored}));
  const BallParams restored = service->params();
  // The saved copy was used up by the first undo, so a second one leaves the parameters alone.
  service->undoAutotune();  // nothing left to undo
  EXPECT_EQ(service->params(), restored);
}

TEST_F(ServiceTest, AutotuneCancelAndUndecodableReports) {
  startRunning();
  ASSERT_TRUE(service->startAutotune());
  service->cancelAutotune();
  EXPECT_EQ(engine().autotuneCancels, 1);
  EXPECT_EQ(service->autotune()->notes, (std::vector<std::string>{kAutotuneCancelled}));
  // The tracker reports ready after the cancel. A poll still running would pick that up and move
  // the state away from idle.
  engine().status = {1, AutotuneState::ready};
  scheduler.advance(1s);  // the poll was cancelled
  EXPECT_EQ(service->autotune()->state, AutotuneState::idle);

  ASSERT_TRUE(service->startAutotune());
  // The status is still ready from above, so the first poll of this second run goes straight to
  // the report, which throws.
  engine().reportFails = true;
  const BallParams before = service->params();
  scheduler.advance(100ms);
  EXPECT_EQ(service->autotune()->state, AutotuneState::ready);
  // An unreadable report ends the run as ready but empty: no notes, unchanged parameters and
  // nothing to undo.
  EXPECT_TRUE(service->autotune()->notes.empty());
  EXPECT_EQ(service->params(), before);
  EXPECT_FALSE(service->autotuneUndo());

  go(service->stop());
  EXPECT_FALSE(service->autotune());  // teardown clears it
}

// An explicit mirror choice wins over the facing. Without one, the chosen camera must be in the
// list and face front; no choice of camera, or an id not in the list, gives an unmirrored preview.
TEST_F(ServiceTest, MirrorFollowsTheChoiceOrTheCamerasFacing) {
  camera.cameras = {CameraDevice{"back", "Back", "back"}, CameraDevice{"front", "Front", "front"}};
  go(service->refreshCameras());
  const struct {
    std::optional<std::string> id;
    std::optional<bool> mirror;
    bool expected;
  } cases[] = {{std::nullopt, std::nullopt, false},
               {"front", std::nullopt, true},
               {"gone", std::nullopt, false},
               {"front", false, false},
               {"back", true, true}};
  for (const auto& c : cases) {
    CameraSettings s;
    s.cameraId = c.id;
    s.mirror = c.mirror;
    go(service->setCameraSettings(s));
    EXPECT_EQ(service->mirrorPreview(), c.expected);
  }
  // A failed listing empties the list instead of keeping the two cameras found before.
  camera.listFails = true;
  go(service->refreshCameras());
  EXPECT_TRUE(service->cameras().empty());
}

}  // namespace
}  // namespace qv::tracking
