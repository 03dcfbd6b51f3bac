/*
 * Runs the PulseAudio watcher against a daemon started by the test, its rule functions against
 * tables, and its reconnecting against a server that is missing at first. Fixture tests change
 * something in the daemon, then wait for the watcher's own thread to take it in before they read
 * flags, which a read clears. Reconnect tests set PULSE_SERVER before they construct the watcher,
 * then either run its waits on virtual time or leave it to notice the socket.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/virtual_scheduler.h"
#include "host/testing/eventually.h"
#include "host/testing/pulse_daemon.h"
#include "watchers/pulse_environment.h"

namespace qv::audio {
namespace {

using testing::eventually;
using testing::PulseDaemon;
using namespace std::chrono_literals;

class PulseEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!daemon.ok()) GTEST_SKIP() << daemon.reason();
    // Both devices are loaded before the watcher exists, so its first read of the server's tables
    // already finds them.
    ASSERT_GE(daemon.addNullSink("spk1", "SpeakerOne"), 0);
    ASSERT_GE(daemon.addNullSource("mic1", "MicOne"), 0);
    env = std::make_unique<PulseAudioEnvironment>(clock);
    ASSERT_TRUE(eventually([&] { return env->ready(); }));
    // Throws away whatever the first connection flagged, so a test sees only the changes it makes
    // itself.
    env->takeChanges();
  }
  // Waits until the watcher's counters have settled after a change.
  void settle() { std::this_thread::sleep_for(150ms); }

  // Members are destroyed in reverse order: the watcher goes first, while the clock it refers to
  // and the daemon still exist.
  PulseDaemon daemon;
  base::RealClock clock;
  std::unique_ptr<PulseAudioEnvironment> env;
};

TEST_F(PulseEnvironment, DefaultsAndDeviceSetsRaiseTheirOwnFlags) {
  ASSERT_GE(daemon.addNullSource("mic2", "MicTwo"), 0);
  ASSERT_GE(daemon.addNullSink("spk2", "SpeakerTwo"), 0);
  settle();
  DeviceChanges c = env->takeChanges();
  EXPECT_TRUE(c.deviceSet);
  EXPECT_FALSE(c.defaultCapture);

  // Taken once the added devices have settled: the new default source below must leave the counter
  // alone, the new default sink must raise it.
  uint32_t g = env->deviceGeneration();
  ASSERT_TRUE(daemon.setDefaultSource("mic2"));
  settle();
  c = env->takeChanges();
  EXPECT_TRUE(c.defaultCapture);
  EXPECT_FALSE(c.defaultRender);
  EXPECT_FALSE(c.deviceSet);
  EXPECT_EQ(env->deviceGeneration(), g);  // a new default microphone alone is no device event

  ASSERT_TRUE(daemon.setDefaultSink("spk2"));
  settle();
  c = env->takeChanges();
  EXPECT_TRUE(c.defaultRender);
  EXPECT_FALSE(c.defaultCapture);
  EXPECT_GT(env->deviceGeneration(), g);
  EXPECT_FALSE(env->takeChanges().defaultRender);  // read once
}

TEST_F(PulseEnvironment, OnlyTheRemovalOfAStreamDeviceAsksForARestart) {
  const int other = daemon.addNullSink("spk2", "SpeakerTwo");
  const int used = daemon.addNullSink("spk3", "SpeakerThree");
  ASSERT_GE(other, 0);
  ASSERT_GE(used, 0);
  settle();
  // Stream devices are given by description, not by server names such as spk3. The settle before
  // it gives the watcher time to learn of the sink.
  env->setStreamDevices("MicOne", "SpeakerThree");
  ASSERT_TRUE(daemon.unload(other));
  settle();
  EXPECT_FALSE(env->takeStreamDeviceLost());
  ASSERT_TRUE(daemon.unload(used));
  ASSERT_TRUE(eventually([&] { return env->takeStreamDeviceLost(); }));
  EXPECT_TRUE(env->takeChanges().deviceSet);
}

TEST_F(PulseEnvironment, BluetoothAndLoudspeakerComeFromDeviceProperties) {
  ASSERT_GE(daemon.addNullSource("bt", "BTHeadset", 1, 16000, "device.bus=bluetooth"), 0);
  ASSERT_GE(daemon.addNullSource("usbmic", "UsbHeadset", 1, 48000, "device.bus=usb"), 0);
  ASSERT_GE(daemon.addNullSink("laptop", "Laptop", 2, 48000, "device.form_factor=speaker"), 0);
  ASSERT_GE(daemon.addNullSink("usbspk", "UsbSpeaker", 2, 48000,
                               "device.form_factor=speaker device.bus=usb"),
            0);
  settle();
  EXPECT_TRUE(env->isBluetoothCaptureDevice("BTHeadset"));
  EXPECT_FALSE(env->isBluetoothCaptureDevice("UsbHeadset"));
  EXPECT_FALSE(env->isBluetoothCaptureDevice("MicOne"));
  EXPECT_FALSE(env->isBluetoothCaptureDevice(""));
  struct Case {
    const char* sink;
    bool loudspeaker;
    int32_t formFactor;
  };
  // The form factor is written even when the answer is no: usbspk still gives 1 though its bus
  // rules it out, and spk1, loaded without that property, gives 10.
  const Case cases[] = {{"laptop", true, 1}, {"usbspk", false, 1}, {"spk1", false, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sink);
    ASSERT_TRUE(daemon.setDefaultSink(c.sink));
    settle();
    int32_t ff = 0;
    EXPECT_EQ(env->isBuiltInLoudspeakerRoute(ff), c.loudspeaker);
    EXPECT_EQ(ff, c.formFactor);
  }
}

TEST(LoudspeakerRule, PortsAndBusesDecide) {
  struct Case {
    const char* form;
    const char* port;
    bool available;
    const char* bus;
    bool loudspeaker;
    int32_t formFactor;
  };
  // The active port can override the form: "internal" gives 1 on a speaker port but 3 on a
  // headphones port. A line-out port rules the loudspeaker out only while it is available, and the
  // form factor stays 1 either way. With no form, an HDMI port gives 9 and no port gives 10.
  const Case cases[] = {
      {"internal", "analog-output-speaker", true, "pci", true, 1},
      {"internal", "analog-output-headphones", true, "pci", false, 3},
      {"speaker", "analog-output-lineout", true, "pci", false, 1},
      {"speaker", "analog-output-lineout", false, "pci", true, 1},
      {"speaker", "", false, "bluetooth", false, 1},
      {"headset", "", false, "usb", false, 5},
      {"", "hdmi-output-0", true, "pci", false, 9},
      {"", "", false, "", false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + "/" + c.port);
    PulseAudioEnvironment::Device d;
    d.formFactor = c.form;
    d.activePort = c.port;
    d.activePortAvailable = c.available;
    d.bus = c.bus;
    int32_t ff = -1;
    EXPECT_EQ(isLoudspeakerDevice(d, ff), c.loudspeaker);
    EXPECT_EQ(ff, c.formFactor);
  }
}

TEST_F(PulseEnvironment, PhoneStreamsOfOtherApplicationsAreCounted) {
  EXPECT_EQ(env->phoneStreams(), 0);
  // The stream runs in a process of its own, so the watcher sees it as another application's. Both
  // counts are polled because the events arrive on the loop's thread.
  const pid_t call = daemon.startPhoneStream();
  ASSERT_GT(call, 0);
  EXPECT_TRUE(eventually([&] { return env->phoneStreams() == 1; }));
  PulseDaemon::stop(call);
  EXPECT_TRUE(eventually([&] { return env->phoneStreams() == 0; }));
}

TEST(PulseEnvironmentWithoutServer, StaysSilentAndGoesAwayCleanly) {
  // Must be set before the watcher is constructed; the inner block destroys the watcher before the
  // variable is removed.
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  base::RealClock clock;
  {
    PulseAudioEnvironment env(clock);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(env.ready());
    EXPECT_FALSE(env.serverReachable());
    int32_t ff = 0;
    EXPECT_FALSE(env.isBuiltInLoudspeakerRoute(ff));
    EXPECT_EQ(ff, -1);
    EXPECT_FALSE(env.isBluetoothCaptureDevice("x"));
    EXPECT_FALSE(env.pollExternalCall(true));
  }
  unsetenv("PULSE_SERVER");
}

TEST(PulseReconnect, WaitsDoubleUpToThirtySeconds) {
  struct Case {
    int failures;
    int64_t firstMs;
    int64_t delayMs;
  };
  // Four failures give 1000 * 2^4 = 16000; five would give 32000 and are cut to 30000. Sixty
  // doublings would not fit in 64 bits, yet must still give the cap. A first wait above the cap is
  // kept as it is, which the test with the hour-long wait relies on.
  const Case cases[] = {{0, 1000, 1000},  {1, 1000, 2000},   {4, 1000, 16000},
                        {5, 1000, 30000}, {60, 1000, 30000}, {3, 3600000, 3600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(reconnectDelayMs(c.failures, c.firstMs), c.delayMs);
  }
}

TEST(PulseReconnect, TheSocketPathFollowsTheServerSettings) {
  struct Case {
    const char* server;
    const char* runtime;
    const char* xdg;
    const char* path;
  };
  // An empty server string counts as unset. PULSE_RUNTIME_PATH gets "/native" appended,
  // XDG_RUNTIME_DIR gets "/pulse/native". A TCP server or a list of two servers leaves no single
  // socket to watch, so the path is empty.
  const Case cases[] = {
      {"unix:/tmp/p/native", nullptr, "/run/user/1", "/tmp/p/native"},
      {"/tmp/p/native", nullptr, nullptr, "/tmp/p/native"},
      {"tcp:localhost:4713", nullptr, "/run/user/1", ""},
      {"unix:/a/native unix:/b/native", nullptr, nullptr, ""},
      {nullptr, "/tmp/rt", "/run/user/1", "/tmp/rt/native"},
      {"", nullptr, "/run/user/1", "/run/user/1/pulse/native"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pulseSocketPath(c.server, c.runtime, c.xdg), c.path);
  }
}

// The waits the watcher asks for from its loop thread, kept for the test
// thread to run on virtual time.
class AskedWaits final : public RetryTimer {
 public:
  // Owned by the test, because the watcher owns the timer and destroys it with itself. The lock is
  // needed as arm runs on the loop's thread while the test reads.
  struct Shared {
    std::mutex lock;
    std::vector<int64_t> asked;
  };
  explicit AskedWaits(Shared& shared) : shared_(shared) {}
  void arm(int64_t delayMs) override {
    std::lock_guard lk(shared_.lock);
    shared_.asked.push_back(delayMs);
  }
  // Entries are never taken back, so an index into the list stays valid and the test alone decides
  // which wait to run.
  void disarm() override {}

 private:
  Shared& shared_;
};

// Without a server, ten minutes on virtual time: the waits double from 1 s
// to 30 s (24 connects where a connect a second made 600); the socket's
// folder appearing brings a connect at once and five more 100 ms apart for
// a server that has bound but does not listen yet, then the long waits go
// on; a server met resets them, so one that goes away is tried after 1 s.
TEST(PulseReconnect, BacksOffOnVirtualTimeAndMeetsTheSocketAtOnce) {
  char tmpl[] = "/tmp/qvpulse-backoff-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  const std::filesystem::path dir = root / "pulse";
  setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
  base::VirtualScheduler scheduler;
  AskedWaits::Shared shared;
  auto env = std::make_unique<PulseAudioEnvironment>(scheduler.clock(), 1000,
                                                     std::make_unique<AskedWaits>(shared));
  // Returns a copy made under the lock, so the caller can index it while the loop's thread adds
  // more.
  auto asked = [&] {
    std::lock_guard lk(shared.lock);
    return shared.asked;
  };
  // Runs the next wait once the watcher (whose connects fail at once) has
  // asked for it; the connect times on virtual time.
  std::vector<int64_t> connects;
  // Waits in real time for entry number index to be asked for, then moves virtual time forward by
  // exactly that wait, so connects records the running sum of the waits.
  auto runWait = [&](size_t index) {
    if (!eventually([&] { return asked().size() > index; }, 10000ms)) return false;
    const int64_t wait = asked()[index];
    auto timer = scheduler.after(base::Millis(wait), [&] {
      connects.push_back(scheduler.clock().monotonicMs());
      env->retryDue();
    });
    scheduler.advance(base::Millis(wait));
    return true;
  };
  for (size_t next = 0;; ++next) {
    ASSERT_TRUE(eventually([&] { return asked().size() > next; }, 10000ms));
    if (scheduler.clock().monotonicMs() + asked()[next] > 600000) break;
    ASSERT_TRUE(runWait(next));
  }
  const std::vector<int64_t> waits = asked();
  ASSERT_GE(waits.size(), 8u);
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 8),
            (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  // The first five waits end at 31000 ms and eighteen of 30 s bring it to 571000; the next would
  // end at 601000, past the ten minutes. That makes 23 retries plus the first connect.
  EXPECT_EQ(connects.size() + 1, 24u);  // with the first, at construction
  EXPECT_EQ(std::vector<int64_t>(connects.begin(), connects.begin() + 6),
            (std::vector<int64_t>{1000, 3000, 7000, 15000, 31000, 61000}));
  EXPECT_FALSE(env->ready());

  // The socket's folder is made: a connect at once (its failure asks for
  // the first short wait), four more short waits, then the long one.
  const size_t before = asked().size();
  // The last long wait is still pending and is never run; before already counts it, so the entries
  // from there on come from the folder's appearance.
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(eventually([&] { return asked().size() > before; }, 10000ms));
  for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(runWait(before + i));
  ASSERT_TRUE(eventually([&] { return asked().size() >= before + 6; }, 10000ms));
  const std::vector<int64_t> after = asked();
  // The sixth wait is 30000 and not 1000: the short waits do not start the doubling afresh.
  EXPECT_EQ(std::vector<int64_t>(after.begin() + before, after.begin() + before + 6),
            (std::vector<int64_t>{100, 100, 100, 100, 100, 30000}));

  size_t met = 0;
  {
    PulseDaemon daemon(dir);
    if (!daemon.ok()) GTEST_SKIP() << daemon.reason();
    ASSERT_TRUE(runWait(before + 5));
    ASSERT_TRUE(eventually([&] { return env->ready(); }, 10000ms));
    // Counted while connected, so the next entry is the wait asked for once the daemon is
    // destroyed at the end of this block.
    met = asked().size();
  }
  ASSERT_TRUE(eventually([&] { return asked().size() > met; }, 10000ms));
  EXPECT_EQ(asked()[met], 1000);
  // The watcher goes before the folder it watches is removed and before the shared list its timer
  // writes to.
  env.reset();
  unsetenv("PULSE_SERVER");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// A watcher that failed to connect waits an hour before its next try; only
// the socket appearing can bring it to a server started later, first in a
// folder that exists and then in one that is made after the watcher.
TEST(PulseReconnect, AServerThatStartsLaterIsMetWhenItsSocketAppears) {
  char tmpl[] = "/tmp/qvpulse-late-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  for (const bool folderExists : {true, false}) {
    SCOPED_TRACE(folderExists);
    const std::filesystem::path dir = root / (folderExists ? "here" : "later");
    if (folderExists) std::filesystem::create_directories(dir);
    const std::string server = "unix:" + (dir / "native").string();
    setenv("PULSE_SERVER", server.c_str(), 1);
    base::RealClock clock;
    // With an hour to the first retry, the ten seconds allowed below can only be met through the
    // socket watch.
    PulseAudioEnvironment env(clock, 3600 * 1000);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(env.ready());
    // Changes nothing in the first round; in the second it makes the folder that was missing when
    // the watcher started, so the watcher has to notice the folder and then the socket in it.
    std::filesystem::create_directories(dir);
    PulseDaemon daemon(dir);
    if (!daemon.ok()) GTEST_SKIP() << daemon.reason();
    EXPECT_TRUE(eventually([&] { return env.ready(); }, 10000ms));
  }
  unsetenv("PULSE_SERVER");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace qv::audio
