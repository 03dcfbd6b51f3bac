/*
 * Runs AudioHost with the real PulseBackend and PulseAudioEnvironment against a private PulseAudio
 * daemon, and without a server in the last test. The fixture builds the devices, waits for the
 * environment to be ready and then moves it into the host. Tests change the server through the
 * daemon and compare two views of the result: what the host reports and what pactl lists. The
 * server answers in its own time, so most results are polled with eventually. Nothing here runs
 * the host's periodic tick, so tests call maintainStream or pollExternalCall themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "host/audio_host.h"
#include "host/pulse_backend.h"
#include "host/testing/eventually.h"
#include "host/testing/pulse_daemon.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "watchers/pulse_environment.h"

namespace qv::audio {
namespace {

using testing::eventually;
using testing::PulseDaemon;
using namespace std::chrono_literals;

// The host on libpulse against a PulseAudio daemon of the
// test's own with null sinks and sources of distinct names.
class PulseHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, which matters because host would still be null.
    if (!daemon.ok()) GTEST_SKIP() << daemon.reason();
    spk1 = daemon.addNullSink("spk1", "SpeakerOne");
    spk2 = daemon.addNullSink("spk2", "SpeakerTwo");
    ASSERT_GE(daemon.addNullSource("mic1", "MicOne"), 0);
    // MicTwo is made with one channel, unlike MicOne, so a test can tell from the channel count
    // which source was opened.
    ASSERT_GE(daemon.addNullSource("mic2", "MicTwo", 1), 0);
    ASSERT_TRUE(daemon.setDefaultSink("spk1"));
    ASSERT_TRUE(daemon.setDefaultSource("mic1"));
    auto environment = std::make_unique<PulseAudioEnvironment>(clock);
    // The host takes ownership below. This plain pointer stays for queries and is good for as long
    // as the host lives.
    env = environment.get();
    ASSERT_TRUE(eventually([&] { return env->ready(); }));
    AudioHost::Parts parts;
    parts.backend = std::make_unique<PulseBackend>();
    parts.environment = std::move(environment);
    parts.clock = &clock;
    host = std::make_unique<AudioHost>(std::move(parts));
    // Takes and discards the changes gathered during setup, so that the first maintainStream of a
    // test does not answer for them.
    env->takeChanges();
  }

  // Looks up by the description, such as SpeakerTwo, in a fresh listing. An unknown name gives 0,
  // which the device tests treat as no device.
  uint32_t idOf(bool input, const std::string& name) {
    for (const auto& d : host->listDevices(input))
      if (d.name == name) return d.id;
    return 0;
  }
  // The server's index of a sink or source by name, and what our streams use.
  std::string indexOf(const char* kind, const std::string& name) {
    // Each row of the short list starts with the index and the server's name. A row beginning "3
    // spk2" therefore yields "3" for spk2. The name is the short one given to the daemon, not the
    // description that idOf takes.
    std::istringstream in(daemon.pactl({"list", "short", kind}));
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string index, n;
      f >> index >> n;
      if (n == name) return index;
    }
    // Differs from the empty string streamDevice gives when there is no stream, so a missing
    // device and a missing stream never compare as equal.
    return "?";
  }
  // Reads the first row alone, whose second column is the index of the device the stream is
  // attached to. That is enough while the host holds a single stream in that direction.
  std::string streamDevice(const char* kind) {
    std::istringstream in(daemon.pactl({"list", "short", kind}));
    std::string index, device;
    in >> index >> device;
    return device;
  }
  // Runs the 250 ms tick until it restarts the stream.
  bool restarted() {
    return eventually([&] { return host->maintainStream(nullptr) == 1; });
  }
  // The level generation moves on as captured blocks are processed, so it serves as a sign of life
  // for the capture. Tests compare it with an earlier reading and not with a fixed number.
  uint32_t capturedBlocks() { return host->core().levelGeneration(); }

  // Members are destroyed in reverse order, so the host goes first, while the clock it points to
  // and the daemon it is connected to still exist. Keep host below both.
  PulseDaemon daemon;
  base::RealClock clock;
  PulseAudioEnvironment* env = nullptr;
  std::unique_ptr<AudioHost> host;
  // Module handles from the daemon, kept so that a test can unload a sink. They are not the sink
  // indexes that pactl lists.
  int spk1 = -1, spk2 = -1;
  std::string error;
};

TEST_F(PulseHost, DevicesAreListedByDirectionAndKeepTheirIdsWhenTheDefaultMoves) {
  const auto outputs = host->listDevices(false);
  const auto inputs = host->listDevices(true);
  // A missing device gives false just like one with the wrong default flag, so a true result
  // proves both presence and flag.
  auto has = [](const std::vector<AudioDeviceInfo>& list, const std::string& name, bool dflt) {
    for (const auto& d : list)
      if (d.name == name) return (d.isDefaultInput || d.isDefaultOutput) == dflt;
    return false;
  };
  EXPECT_TRUE(has(outputs, "SpeakerOne", true));
  EXPECT_TRUE(has(outputs, "SpeakerTwo", false));
  EXPECT_TRUE(has(inputs, "MicOne", true));
  EXPECT_TRUE(has(inputs, "MicTwo", false));
  // A null sink brings a monitor source with it, and the host lists that as an input.
  EXPECT_TRUE(has(inputs, "Monitor of SpeakerOne", false));
  EXPECT_FALSE(has(outputs, "MicOne", false));
  const uint32_t mic2 = idOf(true, "MicTwo");
  const uint32_t spk = idOf(false, "SpeakerTwo");
  ASSERT_NE(mic2, 0u);
  EXPECT_EQ(host->backend().deviceInfo(mic2).inputChannels, 1u);
  // Ids stay when the defaults move.
  ASSERT_TRUE(daemon.setDefaultSource("mic2"));
  ASSERT_TRUE(daemon.setDefaultSink("spk2"));
  // idOf lists the devices anew, so equal ids show that they follow the device and not its place
  // or its default flag.
  EXPECT_EQ(idOf(true, "MicTwo"), mic2);
  EXPECT_EQ(idOf(false, "SpeakerTwo"), spk);
  EXPECT_EQ(host->backend().defaultInputDevice(), mic2);
  EXPECT_EQ(host->backend().defaultOutputDevice(), spk);
}

TEST_F(PulseHost, DuplexRunsOnTheChosenDevicesWithoutAMediaRole) {
  // The first argument picks the direction, true for output, and the second says whether the id is
  // a choice or the default is to be followed.
  ASSERT_TRUE(host->selectDevice(false, true, idOf(true, "MicTwo"), error));
  ASSERT_TRUE(host->selectDevice(true, true, idOf(false, "SpeakerTwo"), error));
  ASSERT_TRUE(host->startCapture(error)) << error;
  ASSERT_TRUE(host->startPlayback(error)) << error;
  EXPECT_EQ(host->lifecycleName(), "duplex");
  EXPECT_EQ(host->sampleRate(), 48000u);
  EXPECT_EQ(host->inputChannels(), 1u);
  EXPECT_EQ(host->outputChannels(), 2u);
  const uint32_t before = capturedBlocks();
  EXPECT_TRUE(eventually([&] { return capturedBlocks() > before + 5; }));
  // Neither chosen device is a default, so a host that ignored the selection would be found on
  // spk1 and mic1.
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk2"));
  EXPECT_EQ(streamDevice("source-outputs"), indexOf("sources", "mic2"));
  // Our streams carry no role, so the server's role ducking leaves them be.
  EXPECT_EQ(daemon.sinkInputs().find("media.role"), std::string::npos);
  EXPECT_TRUE(host->stopAll(&error)) << error;
  // The disconnect reaches the server after stopAll returns.
  EXPECT_TRUE(eventually([&] { return daemon.pactl({"list", "short", "sink-inputs"}).empty(); }));
}

TEST_F(PulseHost, ANewDefaultOutputRestartsTheStreamOntoIt) {
  ASSERT_TRUE(host->startCapture(error)) << error;
  ASSERT_TRUE(host->startPlayback(error)) << error;
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk1"));
  // With nothing changed the tick must leave the stream alone; 0 means no restart and 1 means one.
  EXPECT_EQ(host->maintainStream(nullptr), 0);
  // A list read just before the change must not decide where the restart
  // goes: the device layer reuses a list for a moment.
  host->listDevices(false);
  ASSERT_TRUE(daemon.setDefaultSink("spk2"));
  ASSERT_TRUE(restarted());
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk2"));
  // The same trap for the input side: an input list read just before the default source moves.
  host->listDevices(true);
  ASSERT_TRUE(daemon.setDefaultSource("mic2"));
  ASSERT_TRUE(restarted());
  EXPECT_EQ(streamDevice("source-outputs"), indexOf("sources", "mic2"));
  EXPECT_TRUE(host->running());
}

TEST_F(PulseHost, RemovingTheStreamsDeviceRestartsItOnAnother) {
  ASSERT_TRUE(host->selectDevice(true, true, idOf(false, "SpeakerTwo"), error));
  ASSERT_TRUE(host->startPlayback(error)) << error;
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk2"));
  ASSERT_TRUE(host->selectDevice(true, false, 0, error));  // back to the default
  // Dropping the choice moves the stream during the call itself, with no tick in between.
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk1"));
  host->listDevices(false);
  // This removes the sink in use, which is also the default. SpeakerTwo is then the one sink of
  // the fixture left, so the target of the restart is known.
  ASSERT_TRUE(daemon.unload(spk1));
  ASSERT_TRUE(restarted());
  EXPECT_EQ(streamDevice("sink-inputs"), indexOf("sinks", "spk2"));
  EXPECT_TRUE(host->running());
}

// Muted, the capture comes in larger pieces; each unmute drops what came
// before it and the capture goes on.
TEST_F(PulseHost, CaptureGoesOnAcrossMutesAndUnmutes) {
  ASSERT_TRUE(host->startCapture(error)) << error;
  ASSERT_TRUE(host->startPlayback(error)) << error;
  for (int i = 0; i < 3; ++i) {
    // Muted comes first in each round, so three rounds make six switches, and the capture must
    // move on after every one of them.
    for (const bool muted : {true, false}) {
      SCOPED_TRACE(::testing::Message() << i << muted);
      host->setMuted(muted);
      const uint32_t before = capturedBlocks();
      EXPECT_TRUE(eventually([&] { return capturedBlocks() > before + 2; }));
    }
  }
  EXPECT_EQ(host->faultCode(), 0u);
  EXPECT_TRUE(host->stopAll(&error)) << error;
}

// A muted call with nothing to play lets the server stop asking for
// playback; the capture goes on, and unmuting or remote frames bring the
// playback back.
TEST_F(PulseHost, AMutedCallWithNothingToPlayRestsItsPlaybackUntilWoken) {
  ASSERT_TRUE(host->startCapture(error)) << error;
  ASSERT_TRUE(host->startPlayback(error)) << error;
  auto resting = [&] { return host->backend().playbackResting(); };
  struct Wake {
    const char* name;
    std::function<void()> wake;
  };
  // Each wake starts from a muted, resting playback. The remote frames come last because the check
  // after the loop needs them to be playing, and because the host is still muted then, so the
  // frames alone must wake it.
  const Wake wakes[] = {
      {"unmuting", [&] { host->setMuted(false); }},
      {"remote frames",
       [&] {
         // Ten records of 960 frames with positions 0, 960 and on to 8640. At 48000 Hz each lasts
         // 20 ms, so together they give 200 ms of sound.
         for (uint64_t i = 0; i < 10; ++i) {
           voice::testing::WhisperRecord r;
           r.sequence = i;
           r.capturePosition = i * 960;
           r.codec = 3;
           r.channels = 2;
           r.payload = voice::testing::rawPcmPayload(960, 0.2f, 0.2f, 2);
           const auto batch = voice::testing::whisperBatch({r});
           ASSERT_GT(host->core().enqueueWhisperFrames(0, batch.data(),
                                                       static_cast<int32_t>(batch.size())),
                     0);
         }
       }},
  };
  for (const Wake& w : wakes) {
    SCOPED_TRACE(w.name);
    host->setMuted(true);
    ASSERT_TRUE(eventually(resting, 5000ms));
    // Read once the playback rests, so the growth shows that the capture does not rest with it.
    const uint32_t before = capturedBlocks();
    EXPECT_TRUE(eventually([&] { return capturedBlocks() > before + 2; }));
    w.wake();
    EXPECT_TRUE(eventually([&] { return !resting(); }));
  }
  // The frames are played once the playback runs again.
  EXPECT_TRUE(eventually([&] { return host->core().remotePlaying(); }));
  EXPECT_EQ(host->faultCode(), 0u);
  EXPECT_TRUE(host->stopAll(&error)) << error;
}

TEST_F(PulseHost, TheTestToneStopsTheStreamByItself) {
  ASSERT_TRUE(host->playTestTone(error)) << error;
  // Nothing asks for a stop here. The host reports the end first and the backend's stream may
  // close a little later, so the two are awaited separately, and stopAll must still succeed on a
  // host that has already stopped.
  EXPECT_TRUE(eventually([&] { return !host->running(); }, 5000ms));
  EXPECT_TRUE(eventually([&] { return !host->backend().isStreamRunning(); }));
  EXPECT_TRUE(host->stopAll(&error)) << error;
}

TEST_F(PulseHost, AnotherApplicationsCallIsReportedAfterTwoSecondsOnly) {
  ASSERT_TRUE(host->startPlayback(error)) << error;
  EXPECT_EQ(host->pollExternalCall(), 0);  // our audio is active from here
  struct Case {
    std::chrono::milliseconds lasts;
    int reports;
  };
  // The two lengths lie 100 ms on either side of the two-second limit. The longer call must be
  // reported once, not on each poll after the limit.
  const Case cases[] = {{1900ms, 0}, {2100ms, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lasts.count());
    const pid_t call = daemon.startPhoneStream();
    ASSERT_GT(call, 0);
    ASSERT_TRUE(eventually([&] { return env->phoneStreams() == 1; }));
    // Time is counted from when the environment sees the stream, since starting the other process
    // takes a while of its own.
    const auto seen = std::chrono::steady_clock::now();
    int reports = 0;
    while (std::chrono::steady_clock::now() < seen + c.lasts) {
      reports += host->pollExternalCall() != 0;
      std::this_thread::sleep_for(10ms);
    }
    PulseDaemon::stop(call);
    ASSERT_TRUE(eventually([&] { return env->phoneStreams() == 0; }));
    // Polls for about 200 ms more after the call has ended. For the short call this goes past two
    // seconds from its start, so a timer that kept running after the end would be caught.
    for (int i = 0; i < 20; ++i) {
      reports += host->pollExternalCall() != 0;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(PulseHostWithoutServer, OpensFailWithTheNoDeviceSentence) {
  // Set before the backend and the environment are built, so that neither can find a server.
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
  base::RealClock clock;
  {
    AudioHost::Parts parts;
    parts.backend = std::make_unique<PulseBackend>();
    parts.environment = std::make_unique<PulseAudioEnvironment>(clock);
    parts.clock = &clock;
    AudioHost host(std::move(parts));
    std::string error;
    // Without a server the listing is empty and is not an error; it is the open that reports the
    // failure.
    EXPECT_TRUE(host.listDevices(false).empty());
    EXPECT_FALSE(host.startPlayback(error));
    EXPECT_EQ(error, "No default audio device is available for the requested direction.");
    EXPECT_EQ(host.backendName(), "pulse");
  }
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_CLIENTCONFIG");
}

}  // namespace
}  // namespace qv::audio
