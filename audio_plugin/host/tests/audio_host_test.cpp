/*
 * Drives an AudioHost over a fake device layer and virtual time, and checks what it asks of the
 * devices, what it renders and when it reopens a stream. Tests state wishes such as capture,
 * playout, monitor or tone, then read the fake's record of opens. Callback tests push blocks
 * through the fake by hand and inspect the output buffer. Restart and call tests set a flag on the
 * fake environment, advance the clock and poll the host, whose return code tells what it did. A
 * host that no longer wants anything must give up its claim on the voice core.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "host/device_id.h"
#include "host/tests/audio_host_fixture.h"
#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::audio {
namespace {

using testing::HostFixture;
using namespace std::chrono_literals;

// A selection id has three parts, the prefix, the API number and the device number. Parsing is
// strict because a loosely read id would silently pick another device.
TEST(DeviceId, ParsesOnlyDigitsOfTheActiveApiUpTo32Bits) {
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  };
  // The largest accepted number is 4294967295, the top of 32 bits. A sign, a leading space or
  // trailing text is refused, although the C library's number parsers would let those pass. The
  // text rtaudio:25 fails because the second separator is absent, so 25 cannot be split into API
  // and device.
  const Case cases[] = {
      {"rtaudio:2:5", 5u},
      {"rtaudio:2:0", 0u},
      {"rtaudio:2:4294967295", 4294967295u},
      {"rtaudio:2:4294967297", std::nullopt},  // 2^32 + 1 must not read as 1
      {"rtaudio:2:99999999999999999999999", std::nullopt},
      {"rtaudio:6:5", std::nullopt},
      {"rtaudio:2:", std::nullopt},
      {"rtaudio:2:5x", std::nullopt},
      {"rtaudio:2:-1", std::nullopt},
      {"rtaudio:2:+5", std::nullopt},
      {"rtaudio:2: 5", std::nullopt},
      {"rtaudio:25", std::nullopt},
      {"default", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The 2 is the active API number, so rtaudio:6:5 is refused although its device part is well
    // formed.
    EXPECT_EQ(parseDeviceId(c.text, 2), c.id);
  }
  EXPECT_EQ(formatDeviceId(2, 17), "rtaudio:2:17");
}

// Checks the mapping from wishes to stream directions. The monitor needs an output as well as the
// input, and the tone needs an output even though playout is not wanted.
TEST(AudioHostStream, WishesDecideWhatTheStreamCarries) {
  struct Case {
    const char* name;
    bool capture, playout, monitor, tone;
    bool input, output;
    uint32_t inputChannels, outputChannels;
    const char* lifecycle;
  };
  const Case cases[] = {
      {"capture alone", true, false, false, false, true, false, 2, 0, "capturing"},
      {"capture with monitor", true, false, true, false, true, true, 2, 2, "capturing"},
      {"playout", false, true, false, false, false, true, 0, 2, "playing"},
      {"duplex", true, true, false, false, true, true, 2, 2, "duplex"},
      {"tone", false, false, false, true, false, true, 0, 2, "testTone"},
  };
  // A new fixture for each case keeps the wishes and the list of opens from leaking into the next
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    AudioHost& h = *f.host;
    // Set before capture starts, when it is merely stored, so the capture open that follows
    // already includes the output.
    if (c.monitor) {
      ASSERT_TRUE(h.setMonitor(true, f.error));
    }
    if (c.capture) {
      ASSERT_TRUE(h.startCapture(f.error)) << f.error;
    }
    if (c.playout) {
      ASSERT_TRUE(h.startPlayback(f.error)) << f.error;
    }
    if (c.tone) {
      ASSERT_TRUE(h.playTestTone(f.error)) << f.error;
    }
    // The most recent open counts. Duplex gets there in two steps: capture opens input alone, then
    // playback reopens with both directions.
    const auto& open = f.backend->lastOpen();
    EXPECT_EQ(open.input, c.input);
    EXPECT_EQ(open.output, c.output);
    // Channel counts are compared just for directions that are open, so the zeros in the table are
    // placeholders and are not checked.
    if (c.input) {
      EXPECT_EQ(open.inputChannels.channels, c.inputChannels);
    }
    if (c.output) {
      EXPECT_EQ(open.outputChannels.channels, c.outputChannels);
    }
    EXPECT_EQ(open.sampleRate, 48000u);
    EXPECT_EQ(h.lifecycleName(), c.lifecycle);
    EXPECT_TRUE(h.running());
    EXPECT_EQ(h.core().sessionOwner(), AudioHost::kOwnerId);
    // Each open needs its own opt-out, so the expected number follows the opens: the duplex case
    // needs one for the capture open and another for the reopen.
    EXPECT_EQ(f.env->duckingOptOuts, static_cast<int>(f.backend->opens.size()));
    EXPECT_TRUE(h.stopAll(&f.error)) << f.error;
    // Owner 0 means that nobody holds the core. A host that kept its claim after stopping would
    // block the call engine from taking it.
    EXPECT_EQ(h.core().sessionOwner(), 0u);
    EXPECT_EQ(h.lifecycleName(), "stopped");
    EXPECT_FALSE(f.backend->isStreamOpen());
  }
}

// Whatever step an open fails at, the host must end as if capture had never been asked for, apart
// from the stored sentence.
TEST(AudioHostStream, FailedOpensClearTheWishesAndKeepTheirSentence) {
  struct Case {
    const char* name;
    std::function<void(HostFixture&)> arrange;
    const char* sentence;
    // This is 0 where the host gives back its own claim, but 2 where another owner held the core
    // first: a failed start must not release a claim that is not its own.
    uint32_t ownerAfter;
  };
  // The failures come from different steps: choosing the device, opening it, starting it,
  // accepting its rate and claiming the core. A device's own refusal text is passed on unchanged,
  // while the others get a sentence from the host.
  const Case cases[] = {
      {"no default device", [](HostFixture& f) { f.backend->setDefaults(0, f.speaker); },
       "No default audio device is available for the requested direction.", 0},
      {"device refuses to open", [](HostFixture& f) { f.backend->failOpen = "open refused"; },
       "open refused", 0},
      {"device refuses to start", [](HostFixture& f) { f.backend->failStart = "start refused"; },
       "start refused", 0},
      {"rate the core cannot convert", [](HostFixture& f) { f.backend->negotiatedRate = 4000; },
       "The voice core cannot resample the negotiated 4000 Hz device rate.", 0},
      {"core held by the call engine",
       [](HostFixture& f) { ASSERT_TRUE(f.host->core().claimSession(2)); },
       "The voice core is in use by the in-process call engine.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    c.arrange(f);
    EXPECT_FALSE(f.host->startCapture(f.error));
    EXPECT_EQ(f.error, c.sentence);
    // The sentence is given twice, to the caller and as the stored error, so that a later status
    // can still show it.
    EXPECT_EQ(f.host->lastError(), c.sentence);
    // With the wish cleared, maintainStream finds nothing wanted and does not try to reopen a
    // stream whose caller was already told it failed.
    EXPECT_FALSE(f.host->captureWanted());
    EXPECT_FALSE(f.host->running());
    // This matters most for the refused start and the 4000 Hz rate, where a device may have been
    // opened before the failure shows.
    EXPECT_FALSE(f.backend->isStreamOpen());
    EXPECT_EQ(f.host->core().sessionOwner(), c.ownerAfter);
    EXPECT_FALSE(f.host->core().captureRunning.load());
  }
}

// Without the clearing, a status sent after recovery would still carry the old failure.
TEST(AudioHostStream, ASuccessfulOpenOrCleanCloseClearsTheStoredSentence) {
  HostFixture f;
  f.backend->failOpen = "open refused";
  EXPECT_FALSE(f.host->startPlayback(f.error));
  EXPECT_EQ(f.host->lastError(), "open refused");
  f.backend->failOpen.clear();
  EXPECT_TRUE(f.host->startPlayback(f.error));
  EXPECT_EQ(f.host->lastError(), "");
}

// The DSP is built at most once per process, so the check runs in a fresh
// one (the child re-runs this test alone), whatever ran here before it.
int stopAnIdleHostThenBuildTheDsp() {
  {
    // The inner scope destroys the host before the check below, so its destructor is covered along
    // with the two stop calls. Each exit code names a different failure: 2 for a refused stop, 3
    // for a DSP that was already built, 4 for an accessor that disagrees.
    HostFixture f;
    if (!f.host->stopCapture(f.error) || !f.host->stopAll(&f.error)) return 2;
  }
  // Building it costs a room-tone load: an exit would pay it for nothing.
  if (voice::VoiceDspManager::instanceIfBuilt() != nullptr) return 3;
  // Building it now proves that instanceIfBuilt does report an existing instance. Otherwise the
  // null check above would pass even if that function returned null every time.
  voice::VoiceDspManager* built = voice::VoiceDspManager::instance();
  return voice::VoiceDspManager::instanceIfBuilt() == built ? 0 : 4;
}

TEST(AudioHostStream, StoppingAnIdleHostLeavesTheVoiceDspUnbuilt) {
  // The threadsafe style runs the test binary again for the child instead of just forking, which
  // gives the child a process where no earlier test has built the DSP.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child without running static destructors or exit handlers, so the result
  // depends on the returned code alone.
  EXPECT_EXIT(std::_Exit(stopAnIdleHostThenBuildTheDsp()), ::testing::ExitedWithCode(0), "");
}

TEST(AudioHostStream, FaultsOfTypeTwoAndAboveReadAsFailedUntilTheNextOpen) {
  HostFixture f;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  // Type 1 is a warning and leaves the stored error empty; types from 2 up count as faults, here
  // tried with 8.
  f.backend->raiseError(1);
  EXPECT_EQ(f.host->lastError(), "");
  f.backend->raiseError(8);
  EXPECT_EQ(f.host->lastError(),
            "RtAudio reported a device or stream error. Refresh devices and retry.");
  float peak, rms;
  EXPECT_FALSE(f.host->inputLevel(peak, rms));
  // The playback wish survived the fault, so openStream can reopen from it, and the successful
  // open clears the failure.
  ASSERT_TRUE(f.host->openStream(f.error));
  EXPECT_EQ(f.host->lastError(), "");
}

// Following the default and having chosen a device are different states, even while both lead to
// the same device.
TEST(AudioHostStream, DefaultsAreResolvedAtEachOpenWhileChosenDevicesStay) {
  HostFixture f;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_EQ(f.backend->lastOpen().outputChannels.deviceId, f.speaker);
  f.backend->setDefaults(f.mic, f.monoSpeaker);
  // Changing the default has no effect on the stream already open; the new one is looked up by
  // this reopen.
  ASSERT_TRUE(f.host->openStream(f.error));
  EXPECT_EQ(f.backend->lastOpen().outputChannels.deviceId, f.monoSpeaker);
  // A one-channel device gets one channel and the mono mix.
  EXPECT_EQ(f.backend->lastOpen().outputChannels.channels, 1u);
  // The first flag selects the output direction and the second says that the id is a real choice
  // rather than the default. As playback is running, the selection reopens the stream at once.
  ASSERT_TRUE(f.host->selectDevice(true, true, f.speaker, f.error));
  EXPECT_EQ(f.backend->lastOpen().outputChannels.deviceId, f.speaker);
  // The default now differs from the chosen speaker, so the next open shows which of the two the
  // host follows.
  f.backend->setDefaults(f.mic, f.monoSpeaker);
  ASSERT_TRUE(f.host->openStream(f.error));
  EXPECT_EQ(f.backend->lastOpen().outputChannels.deviceId, f.speaker);
  EXPECT_EQ(f.host->routeDescription(), "pulse input=default output=" + std::to_string(f.speaker));
}

// With nothing wanted there is no stream to move, so a selection succeeds without touching a
// device. The route text shows the stored choice as an id and the untouched direction as default.
TEST(AudioHostStream, SelectingWhileIdleStoresTheChoiceWithoutOpening) {
  HostFixture f;
  EXPECT_TRUE(f.host->selectDevice(false, false, 0, f.error));
  EXPECT_TRUE(f.backend->opens.empty());
  EXPECT_TRUE(f.host->selectDevice(false, true, f.mic, f.error));
  EXPECT_TRUE(f.backend->opens.empty());
  EXPECT_EQ(f.host->routeDescription(), "pulse input=" + std::to_string(f.mic) + " output=default");
}

TEST(AudioHostStream, ABluetoothDefaultMicrophoneGivesWayUnlessAllowed) {
  struct Case {
    const char* name;
    bool otherInput;
    bool allow;
    bool expectHeadset;
  };
  // The headset gives way when two things hold: there is another input to use and the Bluetooth
  // microphone is not allowed. If it is the sole input it is still opened, as capture from it
  // beats no capture.
  const Case cases[] = {
      {"another input exists", true, false, false},
      {"headset allowed", true, true, true},
      {"headset is the only input", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    f.backend->removeDevice(f.mic);
    const uint32_t output = f.backend->addDevice({"Monitor of Speakers", 2, 0});
    if (!c.otherInput) f.backend->removeDevice(output);
    // The headset has one input and two output channels. Being added after the default microphone
    // was removed, it is the sole input when the case has no other.
    const uint32_t headset = f.backend->addDevice({"BT Headset", 1, 2});
    // The environment recognises Bluetooth devices by name, so this text must equal the device
    // name exactly.
    f.env->bluetoothNames.insert("BT Headset");
    f.backend->setDefaults(headset, f.speaker);
    if (c.allow) {
      ASSERT_TRUE(f.host->setAllowBluetoothMic(true, f.error));
    }
    ASSERT_TRUE(f.host->startCapture(f.error)) << f.error;
    // Comparing the two truth values checks both directions: the headset must be opened where
    // expected and avoided where not.
    EXPECT_EQ(f.backend->lastOpen().inputChannels.deviceId == headset, c.expectHeadset);
    // What the status reports is the default, not the replacement.
    std::string name;
    uint32_t channels = 0;
    f.host->currentInputDevice(name, channels);
    EXPECT_EQ(name, "BT Headset");
  }
}

// ---- The stream callback ----

class AudioCallback : public ::testing::Test {
 protected:
  // Constant stereo PCM into receive slot 0, so the core renders left and
  // right as given.
  void feedStereo(float left, float right, int frames = 12) {
    // Each record holds 960 samples per channel, which is 20 ms at 48 kHz or two blocks of 480.
    // The default of 12 records therefore feeds 24 blocks.
    for (int i = 0; i < frames; ++i) {
      voice::testing::WhisperRecord r;
      // The number runs on across calls, so a second feed continues the stream instead of
      // repeating old frames. The position follows from it: record 3 starts at sample 2880.
      r.sequence = sequence++;
      r.capturePosition = r.sequence * 960;
      r.codec = 3;
      r.channels = 2;
      r.payload = voice::testing::rawPcmPayload(960, left, right, 2);
      const auto batch = voice::testing::whisperBatch({r});
      // A fatal assertion in a helper leaves the helper alone, so the calling test carries on
      // after a refused batch.
      ASSERT_GT(
          f.host->core().enqueueWhisperFrames(0, batch.data(), static_cast<int32_t>(batch.size())),
          0);
    }
  }
  HostFixture f;
  uint64_t sequence = 0;
};

// An oversized block must not be rendered, yet the microphone samples it brings still reach the
// level meter.
TEST_F(AudioCallback, OversizedBlocksAreSilencedButTheirCaptureStillCounts) {
  ASSERT_TRUE(f.host->startCapture(f.error));
  ASSERT_TRUE(f.host->startPlayback(f.error));
  const uint32_t before = f.host->core().levelGeneration();
  std::vector<float> loud(2 * 8193, 0.5f);
  // A return of 0 keeps the stream running, so one odd block size does not end the session.
  EXPECT_EQ(f.backend->runBlock(8193, loud), 0);
  EXPECT_EQ(f.backend->lastOutput(), std::vector<float>(2 * 8193, 0.0f));
  EXPECT_GT(f.host->core().levelGeneration(), before);
}

TEST_F(AudioCallback, StatusFlagsCountDropouts) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  // The last argument raises the stream's status flag for that block. Two of the three blocks
  // carry it, which gives the expected count of 2.
  f.backend->runBlock(480, {}, true);
  f.backend->runBlock(480, {}, false);
  f.backend->runBlock(480, {}, true);
  EXPECT_EQ(f.host->dropouts(), 2u);
}

TEST_F(AudioCallback, StereoPlayoutSplitsIntoMidAndSideAndOnlyTheMidIsLimited) {
  struct Case {
    double gain;
    float left, right;
    float outLeft, outRight;
  };
  // mid = (l + r) / 2 and side = (l - r) / 2; out = mid·g (limited) ± side·g.
  const Case cases[] = {
      {1.0, 0.4f, 0.0f, 0.4f, 0.0f},
      {2.0, 0.8f, 0.0f, 1.6f, 0.0f},
      {0.5, 0.2f, 0.6f, 0.1f, 0.3f},
  };
  ASSERT_TRUE(f.host->startPlayback(f.error));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    f.host->setOutputGain(c.gain);
    feedStereo(c.left, c.right);
    // Six blocks span 60 ms and the last one is examined, which leaves the start of playout and
    // any change of gain out of the comparison.
    for (int i = 0; i < 6; ++i) f.backend->runBlock(480);
    const auto& out = f.backend->lastOutput();
    // Samples are interleaved, so 200 and 201 are the left and right of frame 100.
    EXPECT_NEAR(out[200], c.outLeft, 0.002);
    EXPECT_NEAR(out[201], c.outRight, 0.002);
    for (int i = 0; i < 30; ++i) f.backend->runBlock(480);  // drain
  }
}

TEST_F(AudioCallback, AOneChannelDeviceGetsTheMonoMix) {
  f.backend->setDefaults(f.mic, f.monoSpeaker);
  ASSERT_TRUE(f.host->startPlayback(f.error));
  feedStereo(0.4f, 0.0f);
  for (int i = 0; i < 6; ++i) f.backend->runBlock(480);
  const auto& out = f.backend->lastOutput();
  // The buffer holds one sample per frame here, where a stereo device would get 960. The expected
  // 0.2 is the mean of 0.4 and 0.
  ASSERT_EQ(out.size(), 480u);
  EXPECT_NEAR(out[100], 0.2f, 0.002);
}

TEST_F(AudioCallback, TheToneStopsItselfAfterOneSecondOnAStoppedHost) {
  ASSERT_TRUE(f.host->playTestTone(f.error));
  ASSERT_TRUE(f.backend->lastOpen().output);
  ASSERT_FALSE(f.backend->lastOpen().input);
  std::vector<float> left;
  int result = 0;
  // The sample bound ends the loop if the tone fails to stop; the checks below would then report
  // it.
  while (result == 0 && left.size() < 60000) {
    result = f.backend->runBlock(480);
    const auto& out = f.backend->lastOutput();
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  }
  // A return of 1 asks the device layer to stop the stream, which is how the tone ends without a
  // call from the host's thread.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(left.size(), 48000u);  // 100 blocks of 480
  EXPECT_FALSE(f.host->running());
  EXPECT_FALSE(f.host->testTone());
  double peak = 0.0;
  for (float x : left) peak = std::max(peak, std::fabs(double(x)));
  EXPECT_NEAR(peak, 0.1, 1e-4);
  EXPECT_NEAR(voice::testing::estimateFrequency(left.data(), 48000, 48000), 440.0, 0.5);
  // The comparison with the exact sine proves that the phase starts at zero and stays continuous
  // across block borders. The step of 997 samples visits varying places within the 480-frame
  // blocks.
  for (size_t i = 0; i < left.size(); i += 997)
    EXPECT_NEAR(left[i], 0.1 * std::sin(i * 2 * M_PI * 440 / 48000), 1e-6) << i;
}

TEST_F(AudioCallback, TheToneEndsWithoutStoppingRunningPlayout) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->playTestTone(f.error));
  // The tone lasts 100 blocks of 480 frames. As playout is still wanted, the hundredth block must
  // return 0, not the 1 that ends a stream carrying just the tone.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(f.backend->runBlock(480), 0);
  EXPECT_FALSE(f.host->testTone());
  EXPECT_TRUE(f.host->running());
  EXPECT_EQ(f.backend->runBlock(480), 0);
  EXPECT_EQ(f.backend->lastOutput(), std::vector<float>(960, 0.0f));
}

// The playback side may rest only after a run of silent blocks in which
// nothing could sound without waking it first.
TEST_F(AudioCallback, ARunOfSilenceWithNothingThatCouldSoundLetsThePlaybackRest) {
  struct Case {
    const char* name;
    // Runs after capture and playout have started, so it changes one thing in a host that would
    // otherwise come to rest.
    std::function<void()> setUp;
    bool rests;
  };
  const Case cases[] = {
      {"muted, nothing to play", [] {}, true},
      {"the microphone is heard", [&] { f.host->setMuted(false); }, false},
      {"the loopback is on", [&] { ASSERT_TRUE(f.host->setMonitor(true, f.error)); }, false},
      {"silent remote frames are queued", [&] { feedStereo(0.0f, 0.0f, 40); }, false},
      {"the test tone plays", [&] { ASSERT_TRUE(f.host->playTestTone(f.error)); }, false},
  };
  const std::vector<float> input(2 * 480, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's host, so each begins by undoing the wishes, the unmuting and
    // the monitor of the case before.
    f.host->stopAll(nullptr);
    f.host->setMuted(true);
    ASSERT_TRUE(f.host->setMonitor(false, f.error));
    ASSERT_TRUE(f.host->startCapture(f.error));
    ASSERT_TRUE(f.host->startPlayback(f.error));
    c.setUp();
    // The counter runs on over all cases, hence the comparison with its value just before the run.
    const uint64_t before = f.backend->restsAsked();
    // This loop runs one block fewer than the limit, so the block after it is the first that may
    // ask for rest.
    for (uint32_t i = 0; i + 1 < AudioHost::kRestAfterBlocks; ++i) f.backend->runBlock(480, input);
    EXPECT_EQ(f.backend->restsAsked(), before);
    f.backend->runBlock(480, input);
    EXPECT_EQ(f.backend->restsAsked(), before + (c.rests ? 1 : 0));
  }
}

// Two things wake the playback, unmuting and an arriving remote frame, and after a wake the
// earlier silent blocks must not count.
TEST_F(AudioCallback, AWakeEndsTheRestAndStartsTheQuietRunAfresh) {
  ASSERT_TRUE(f.host->startCapture(f.error));
  ASSERT_TRUE(f.host->startPlayback(f.error));
  const std::vector<float> input(2 * 480, 0.0f);
  auto quietRun = [&](uint32_t blocks) {
    for (uint32_t i = 0; i < blocks; ++i) f.backend->runBlock(480, input);
  };
  quietRun(AudioHost::kRestAfterBlocks);
  ASSERT_TRUE(f.backend->playbackResting());
  // Unmuting wakes it; muted again, a whole run is needed again.
  f.host->setMuted(false);
  EXPECT_FALSE(f.backend->playbackResting());
  f.host->setMuted(true);
  // One block short of a full run. Had the count survived the wake, the playback would already be
  // resting here.
  quietRun(AudioHost::kRestAfterBlocks - 1);
  EXPECT_FALSE(f.backend->playbackResting());
  quietRun(1);
  EXPECT_TRUE(f.backend->playbackResting());
  // A remote frame arriving wakes it, from the thread that enqueues it.
  feedStereo(0.0f, 0.0f, 1);
  EXPECT_FALSE(f.backend->playbackResting());
}

TEST_F(AudioCallback, ABlockNeverAllocates) {
  // The counter does not work in every build, and a count of zero would then prove nothing.
  if (!voice::testing::AllocationCounter::available()) GTEST_SKIP() << "sanitizer build";
  ASSERT_TRUE(f.host->startCapture(f.error));
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->playTestTone(f.error));
  f.host->setOutputGain(0.7);
  feedStereo(0.3f, 0.1f);
  std::vector<float> input(2 * 480, 0.25f);
  // One block runs before counting starts, so any one-time setup in the first callback is left
  // out. Capture, playout, tone, gain and remote audio are all active, so the counted blocks pass
  // through the whole render path.
  f.backend->runBlock(480, input);
  voice::testing::AllocationCounter::start();
  for (int i = 0; i < 20; ++i) f.backend->runBlock(480, input);
  EXPECT_EQ(voice::testing::AllocationCounter::stop(), 0u);
}

// ---- Restart policy ----

TEST(AudioHostRestart, FourRestartsInTenSecondsWithGrowingWaitsThenItGivesUp) {
  HostFixture f;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  struct Step {
    int64_t atMs;
    // 1 means the stream was restarted, 0 that nothing was done, and -1 that the host gave up.
    int expected;
  };
  // Allowed again 0, 250, 500 and 1,000 ms after the first to the fourth.
  const Step steps[] = {{0, 1},   {0, 1},   {100, 0},  {250, 1},
                        {700, 0}, {750, 1}, {1700, 0}, {1750, -1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.atMs);
    // Step times are absolute, so the clock moves by the difference. Two steps at 0 therefore
    // happen at the same instant.
    f.clock.advance(std::chrono::milliseconds(s.atMs - f.clock.monotonicMs()));
    // Reported anew at each step, so every call sees a lost device and the answer depends on the
    // waiting times alone.
    f.env->lost = true;
    std::string error;
    EXPECT_EQ(f.host->maintainStream(&error), s.expected);
    if (s.expected < 0) {
      EXPECT_EQ(error, "The audio device keeps disconnecting; the session was stopped.");
    }
  }
  // Giving up also clears the wish and frees the core, which keeps later polls from starting the
  // cycle again.
  EXPECT_FALSE(f.host->playoutWanted());
  EXPECT_FALSE(f.host->running());
  EXPECT_EQ(f.host->lastError(), "The audio device keeps disconnecting; the session was stopped.");
  EXPECT_EQ(f.host->core().sessionOwner(), 0u);
}

TEST(AudioHostRestart, RestartsOlderThanTheWindowNoLongerCount) {
  HostFixture f;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  for (int64_t at : {0, 0, 250, 750}) {
    f.clock.advance(std::chrono::milliseconds(at - f.clock.monotonicMs()));
    f.env->lost = true;
    ASSERT_EQ(f.host->maintainStream(nullptr), 1);
  }
  // At 10,001 ms the two restarts at 0 have left the ten-second window and those at 250 and 750
  // remain. With two counted instead of four, a further restart is allowed.
  f.clock.advance(std::chrono::milliseconds(10001 - f.clock.monotonicMs()));
  f.env->lost = true;
  EXPECT_EQ(f.host->maintainStream(nullptr), 1);
}

TEST(AudioHostRestart, DeviceChangesRestartOnlyWhatFollowsThem) {
  struct Case {
    const char* name;
    bool capture, playout, chosenOutput;
    DeviceChanges changes;
    uint32_t fault;
    int expected;
  };
  // The three change flags stand for the capture default, the render default and the set of
  // devices, in that order. A changed default matters if the stream uses that direction and
  // follows the default; a changed device set matters after a fault.
  const Case cases[] = {
      {"render default, output follows", false, true, false, {false, true, false}, 0, 1},
      {"render default, output chosen", false, true, true, {false, true, false}, 0, 0},
      {"render default, capture only", true, false, false, {false, true, false}, 0, 0},
      {"capture default while capturing", true, false, false, {true, false, false}, 0, 1},
      {"capture default, playout only", false, true, false, {true, false, false}, 0, 0},
      {"device set without a fault", false, true, false, {false, false, true}, 0, 0},
      {"device set with a fault", false, true, false, {false, false, true}, 2, 1},
      {"warning is no fault", false, true, false, {false, false, true}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture f;
    if (c.chosenOutput) {
      ASSERT_TRUE(f.host->selectDevice(true, true, f.speaker, f.error));
    }
    if (c.capture) {
      ASSERT_TRUE(f.host->startCapture(f.error));
    }
    if (c.playout) {
      ASSERT_TRUE(f.host->startPlayback(f.error));
    }
    // Counted after the setup, because starting the streams has already added opens of its own.
    const size_t opens = f.backend->opens.size();
    if (c.fault) f.backend->raiseError(c.fault);
    f.env->changes = c.changes;
    EXPECT_EQ(f.host->maintainStream(nullptr), c.expected);
    EXPECT_EQ(f.backend->opens.size() - opens, c.expected == 1 ? 1u : 0u);
  }
}

TEST(AudioHostRestart, NothingWantedDropsPendingChanges) {
  HostFixture f;
  f.env->changes = {true, true, true};
  f.env->lost = true;
  // This poll uses up the loss and the change flags although it does nothing with them. If they
  // stayed pending, the stream started next would be reopened at once for an old event.
  EXPECT_EQ(f.host->maintainStream(nullptr), 0);
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_EQ(f.host->maintainStream(nullptr), 0);
}

// The two-second delay keeps short phone sounds from being taken for a call. A return of 2 reports
// a call while the end switch is off, and 1 reports it while the switch is on.
TEST(AudioHostExternalCall, ReportedOnceAfterTwoSecondsPerActivePeriod) {
  HostFixture f;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  f.env->calls.onPhoneStreams(1, f.clock.monotonicMs());
  f.clock.advance(1999ms);
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  f.clock.advance(1ms);
  EXPECT_EQ(f.host->pollExternalCall(), 2);
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  // A second call in the same period is not reported.
  f.env->calls.onPhoneStreams(0, f.clock.monotonicMs());
  f.env->calls.onPhoneStreams(1, f.clock.monotonicMs());
  f.clock.advance(3000ms);
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  // A new period (audio stopped and started again) reports again.
  f.host->stopAll(nullptr);
  // The phone stream is still open here, but a stopped host has no session that a call could
  // disturb.
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  ASSERT_TRUE(f.host->startPlayback(f.error));
  f.host->setExternalCallEnd(true);
  // The phone stream has lasted over three seconds by now, yet the new active period gets its own
  // full two seconds before the report.
  EXPECT_EQ(f.host->pollExternalCall(), 0);
  f.clock.advance(2000ms);
  EXPECT_EQ(f.host->pollExternalCall(), 1);
}

// The monitor affects the stream just while capturing, so otherwise it is stored in the core and
// waits for the next capture.
TEST(AudioHostSettings, MonitorReopensOnlyWhileCapturing) {
  HostFixture f;
  EXPECT_TRUE(f.host->setMonitor(true, f.error));
  EXPECT_TRUE(f.backend->opens.empty());
  EXPECT_TRUE(f.host->core().monitorOn());
  ASSERT_TRUE(f.host->startCapture(f.error));
  EXPECT_TRUE(f.backend->lastOpen().output);
  ASSERT_TRUE(f.host->setMonitor(false, f.error));
  EXPECT_FALSE(f.backend->lastOpen().output);
  const size_t opens = f.backend->opens.size();
  // Setting the value it already has must not reopen the stream, since each reopen interrupts the
  // audio.
  ASSERT_TRUE(f.host->setMonitor(false, f.error));
  EXPECT_EQ(f.backend->opens.size(), opens);
}

TEST(AudioHostSettings, QualityAndMuteReachTheCore) {
  HostFixture f;
  // A new host starts muted, in its own state and in the core, so starting capture alone sends no
  // voice.
  EXPECT_TRUE(f.host->muted());
  EXPECT_TRUE(f.host->core().captureMuted.load());
  f.host->setMuted(false);
  EXPECT_FALSE(f.host->core().captureMuted.load());
  EXPECT_TRUE(f.host->setQuality("opus"));
  // A refused quality leaves the earlier one in place.
  EXPECT_FALSE(f.host->setQuality("pcm"));
  EXPECT_EQ(f.host->quality(), "opus");
}

// A muted microphone that nobody hears lets the device layer wake less.
TEST(AudioHostSettings, TheCaptureIsQuietWhileMutedAndNotMonitored) {
  struct Case {
    bool muted;
    bool monitor;
    bool quiet;
  };
  // Quiet needs both conditions: the microphone is muted and the monitor is off. With the monitor
  // on, the user still listens to the microphone, so its blocks must keep coming at the usual
  // pace.
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.muted << c.monitor);
    HostFixture f;
    ASSERT_TRUE(f.host->startCapture(f.error));
    f.host->setMuted(c.muted);
    ASSERT_TRUE(f.host->setMonitor(c.monitor, f.error));
    EXPECT_EQ(f.backend->captureQuiet, c.quiet);
    // A reopened stream starts as the settings are.
    ASSERT_TRUE(f.host->startPlayback(f.error));
    EXPECT_EQ(f.backend->captureQuiet, c.quiet);
  }
}

TEST(AudioHostSettings, StoppingCaptureKeepsPlayoutAndStoppingPlayoutKeepsCapture) {
  HostFixture f;
  ASSERT_TRUE(f.host->startCapture(f.error));
  ASSERT_TRUE(f.host->startPlayback(f.error));
  // Dropping one direction of a duplex stream reopens it with the other, so stopping capture does
  // not silence playout.
  ASSERT_TRUE(f.host->stopCapture(f.error));
  EXPECT_FALSE(f.backend->lastOpen().input);
  EXPECT_TRUE(f.backend->lastOpen().output);
  ASSERT_TRUE(f.host->startCapture(f.error));
  ASSERT_TRUE(f.host->stopPlayback(f.error));
  EXPECT_TRUE(f.backend->lastOpen().input);
  EXPECT_FALSE(f.backend->lastOpen().output);
  // With the last wish gone the stream is closed rather than reopened, and the core becomes free.
  ASSERT_TRUE(f.host->stopCapture(f.error));
  EXPECT_FALSE(f.backend->isStreamOpen());
  EXPECT_EQ(f.host->core().sessionOwner(), 0u);
}

}  // namespace
}  // namespace qv::audio
