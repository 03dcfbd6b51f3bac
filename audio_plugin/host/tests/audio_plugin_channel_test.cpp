/*
 * Exercises the audio plugin through its method and event channels, as the application would, with
 * fake devices, a virtual clock and a temporary home behind it. Calls return a reply, while
 * statuses arrive as events that a test must wait for or let settle before counting them. One
 * shared log records both kinds, which is how the order of status and reply is checked.
 * Maintenance is driven by calling its tick directly after advancing the clock. Other tests cover
 * timer ownership between plugin instances, teardown, the screen saver request, the ringtone and
 * the program output.
 */
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <fstream>

#include "fake_desktop_bus/fake_desktop_bus.h"
#include "fake_media/fake_media_control.h"
#include "host/tests/audio_channels.h"
#include "host/tests/wav_file.h"
#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"

namespace qv::audio {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Kind = MethodResponse::Kind;

// Builds a list of n equal numbers, for arguments where the length is what matters, such as 69
// against 70 profile values.
EncodableValue numbers(size_t n, double value = 0.0) {
  return EncodableList(n, EncodableValue(value));
}

// Callers depend on the exact code and sentence, so both are compared in full. A wrong type counts
// as absent: 1 is not accepted for a flag.
TEST(AudioControl, RefusedArgumentsAnswerWithTheMethodsCodeAndSentence) {
  struct Case {
    const char* method;
    EncodableValue arguments;
    const char* code;
    const char* message;
  };
  const char* kInvalid = "invalid_argument";
  const char* kDirection = "Direction must be input or output.";
  const char* kBadId = "Device id is invalid for the active RtAudio backend.";
  const char* kGain = "Gain must be a finite value from 0 to 2.";
  const char* kProfile =
      "A complete finite 70-value DSP profile, 257-bin noise print, and loud baseline are "
      "required.";
  // Everything except the values and the version is valid, so a refusal can be traced to the one
  // argument a case changes.
  auto profile = [](EncodableValue values, EncodableValue version) {
    return args({{"values", values},
                 {"noise", numbers(257)},
                 {"version", version},
                 {"loudBaselineThreshold", -20.0},
                 {"loudBaselineRatio", 2.0}});
  };
  // Refusals come from two layers. A version of 1.0 has the wrong type and fails the argument
  // check, while -1 is a proper integer that passes it and is refused later with the profile's own
  // code. For gains, 2.0000001 lies just above the inclusive limit of 2.
  const Case cases[] = {
      {"setMuted", {}, kInvalid, "The muted flag is required."},
      {"setMuted", args({{"muted", int32_t{1}}}), kInvalid, "The muted flag is required."},
      {"setMuted", EncodableList{EncodableValue(true)}, kInvalid, "The muted flag is required."},
      {"setMonitor", args({{"enabled", "yes"}}), kInvalid, "The enabled flag is required."},
      {"setQuality", args({{"quality", "OPUS"}}), kInvalid, "Quality must be opus."},
      {"setQuality", {}, kInvalid, "Quality must be opus."},
      {"enumerateDevices", args({{"direction", "sideways"}}), kInvalid, kDirection},
      {"selectDevice", {}, kInvalid, kDirection},
      {"selectDevice", args({{"direction", "input"}, {"id", int32_t{1}}}), kInvalid, kBadId},
      {"selectDevice", args({{"direction", "input"}, {"id", "rtaudio:6:1"}}), kInvalid, kBadId},
      {"selectDevice", args({{"direction", "input"}, {"id", "rtaudio:2:"}}), kInvalid, kBadId},
      {"selectDevice", args({{"direction", "input"}, {"id", "rtaudio:2:1x"}}), kInvalid, kBadId},
      {"selectDevice", args({{"direction", "input"}, {"id", "rtaudio:2:4294967297"}}), kInvalid,
       kBadId},
      // Device 2 is the speaker; device 9 does not exist.
      {"selectDevice", args({{"direction", "input"}, {"id", "rtaudio:2:2"}}), kInvalid,
       "The selected device does not support this direction."},
      {"selectDevice", args({{"direction", "output"}, {"id", "rtaudio:2:9"}}), kInvalid,
       "The selected device does not support this direction."},
      {"setInputGain", args({{"gain", 2.0000001}}), kInvalid, kGain},
      {"setInputGain", args({{"gain", "1"}}), kInvalid, kGain},
      {"setOutputGain", args({{"gain", -0.1}}), kInvalid, kGain},
      {"setOutputGain", args({{"gain", std::nan("")}}), kInvalid, kGain},
      {"setExternalCallEnd", {}, kInvalid, "The enabled flag is required."},
      {"setLinkMonitor", {}, kInvalid, "The enabled flag is required."},
      {"setVoiceDspSettings",
       args({{"trim", 0.0}, {"assist", 0.0}, {"loud", 0.0}, {"clarity", 0.0}}), kInvalid,
       "All five finite Refine controls are required."},
      {"setVoiceDspSettings",
       args({{"trim", 1e300}, {"assist", 0.0}, {"loud", 0.0}, {"clarity", 0.0}, {"noise", 0.0}}),
       kInvalid, "All five finite Refine controls are required."},
      {"setVoiceDspProfile", profile(numbers(69), int32_t{1}), kInvalid, kProfile},
      {"setVoiceDspProfile", profile(numbers(70), 1.0), kInvalid, kProfile},
      {"setVoiceDspProfile", profile(numbers(70), int32_t{-1}), "voice_dsp_profile_invalid",
       "The native voice DSP profile is invalid or its queue is full."},
      // A version beyond 32 bits must not wrap around to version 1.
      {"setVoiceDspProfile", profile(numbers(70), int64_t{0x100000001}),
       "voice_dsp_profile_invalid",
       "The native voice DSP profile is invalid or its queue is full."},
      {"retakeRoomTone",
       {},
       "capture_inactive",
       "Room-tone retake requires active, unmuted capture."},
      {"beginCalibrationRoomTone",
       {},
       "capture_inactive",
       "Calibration room-tone capture requires active, unmuted capture."},
      {"beginCalibrationTake", args({{"index", int32_t{0}}}), "capture_inactive",
       "Calibration take requires active, unmuted capture and a valid index."},
      {"startCalibrationFit",
       {},
       "calibration_fit_unavailable",
       "Six completed takes are required before fitting."},
      {"getCalibrationProfile",
       {},
       "calibration_fit_pending",
       "The native calibration fit has no completed profile."},
      {"attachProgramOutputSource",
       {},
       kInvalid,
       "A 64-bit outputToken and supported format are required."},
      {"attachProgramOutputSource", args({{"outputToken", int64_t{5}}, {"format", "s24Mono48k"}}),
       kInvalid, "A 64-bit outputToken and supported format are required."},
      {"attachProgramOutputSource", args({{"outputToken", 5.0}, {"format", "s16Mono48k"}}),
       kInvalid, "A 64-bit outputToken and supported format are required."},
      {"detachProgramOutputSource", {}, kInvalid, "A 64-bit outputToken is required."},
      {"setDisplayAwake", {}, kInvalid, "The awake flag is required."},
      {"startRingtone", args({{"assetKey", "/etc/passwd"}}), "ringtone_missing",
       "Ringtone asset was not found."},
      {"startRingtone", args({{"assetKey", "../../etc/passwd"}}), "ringtone_missing",
       "Ringtone asset was not found."},
      {"startRingtone", {}, "ringtone_missing", "Ringtone asset was not found."},
  };
  // All cases share one plugin, which also shows that a refused call leaves nothing behind to
  // disturb the next.
  AudioChannels a;
  a.listen();
  // The status sent on listening has to arrive before the calls begin, since the count at the end
  // expects exactly that one.
  ASSERT_TRUE(a.waitEvents(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodResponse r = a.call(c.method, c.arguments);
    EXPECT_EQ(r.kind, Kind::error);
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_EQ(r.error.message, c.message);
    EXPECT_TRUE(r.error.details.isNull());
  }
  // Events arrive later than replies may suggest, so the queue is given time before the test
  // claims that none followed.
  a.settle();
  // None of these changed the stream, so no status followed them.
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_TRUE(a.backend->opens.empty());
}

// Names are matched exactly: a capital letter or an empty name is unknown, and the answer is
// notImplemented rather than an error code.
TEST(AudioControl, UnknownMethodsAreNotImplemented) {
  AudioChannels a;
  for (const char* method : {"rebuild", "StartCapture", "startHls", ""})
    EXPECT_EQ(a.call(method).kind, Kind::notImplemented) << method;
}

// Runs the methods that need no open stream and checks the type or value of each answer.
TEST(AudioControl, SimpleMethodsAnswerTheirValues) {
  AudioChannels a;
  EXPECT_TRUE(a.ok("setMuted", args({{"muted", false}})).isNull());
  EXPECT_FALSE(a.plugin->host().core().captureMuted.load());
  EXPECT_TRUE(a.ok("setQuality", args({{"quality", "opus"}})).isNull());
  EXPECT_EQ(a.ok("getOutputGain"), EncodableValue(1.0));
  a.ok("setOutputGain", args({{"gain", 1.5}}));
  EXPECT_EQ(a.ok("getOutputGain"), EncodableValue(1.5));
  a.ok("setInputGain", args({{"gain", 2.0}}));
  // Gains may come as integers too, because the message codec sends a whole number as an integer
  // when the caller has one.
  a.ok("setInputGain", args({{"gain", int32_t{1}}}));
  a.ok("setExternalCallEnd", args({{"enabled", true}}));
  EXPECT_EQ(a.ok("requestMicrophonePermission"), EncodableValue(true));
  // With no calibration recording under way there is nothing to commit, which is answered with
  // false and not with an error.
  EXPECT_EQ(a.ok("commitCalibrationRoomTone"), EncodableValue(false));
  EXPECT_TRUE(a.ok("discardCalibrationRoomTone").isNull());
  // get returns a pointer, so this checks the type of the answer and not its value: a count of
  // zero passes. Either integer width is accepted.
  EXPECT_TRUE(a.ok("calibrationTakeFrames").get<int64_t>() ||
              a.ok("calibrationTakeFrames").get<int32_t>());
  EXPECT_TRUE(a.ok("calibrationFitStatus").get<int32_t>());
  EXPECT_TRUE(a.ok("stopRingtone").isNull());
  // Detaching a token that was not attached succeeds, so a caller may detach during cleanup
  // without tracking its state.
  EXPECT_TRUE(a.ok("detachProgramOutputSource", args({{"outputToken", int64_t{77}}})).isNull());
  EXPECT_EQ(a.ok("attachProgramOutputSource",
                 args({{"outputToken", int64_t{77}}, {"format", "s16Mono48k"}})),
            EncodableValue(false));
  EXPECT_TRUE(a.ok("setPlatformVoiceProcessing",
                   args({{"bluetoothHeadsetMic", true}, {"echoCancellation", false}}))
                  .isNull());
  // The controls arrive as a mix of doubles and both integer widths, and all are accepted as
  // numbers.
  EXPECT_TRUE(a.ok("setVoiceDspSettings", args({{"trim", 0.0},
                                                {"assist", int32_t{0}},
                                                {"loud", 0.5},
                                                {"clarity", 0.0},
                                                {"noise", int64_t{1}}}))
                  .isNull());
  // Nothing captures yet, so the name and channel count describe the default input, not an open
  // stream.
  EXPECT_EQ(a.ok("inputChannelStatus"), args({{"stereoActive", false},
                                              {"guarded", false},
                                              {"multiInput", false},
                                              {"inputName", "Desk Mic"},
                                              {"inputChannels", int32_t{1}}}));
  // The route answer is read when asked, so a change in the environment shows without reopening
  // anything.
  a.env->loudspeaker = true;
  a.env->formFactor = 1;
  EXPECT_EQ(a.ok("aecRouteInfo"), args({{"loudspeaker", true}, {"formFactor", int32_t{1}}}));
}

// The mask keeps bits 0 and 1, and arguments that are absent or of the wrong type fall back to
// both channels and no stereo.
TEST(AudioControl, InputChannelProcessingTakesTheTwoLowBitsOfTheMask) {
  struct Case {
    EncodableValue arguments;
    uint32_t mask;
    bool stereo;
  };
  // A mask of 5 is binary 101 and keeps 1. A mask of 2.9 is cut to 2. The text "2" is not a
  // number, so it gives the default 3, and a stereo flag sent as the integer 1 counts as false.
  const Case cases[] = {
      {args({{"mask", int32_t{1}}, {"stereo", true}}), 1, true},
      {{}, 3, false},
      {EncodableList{}, 3, false},
      {args({{"mask", int32_t{5}}}), 1, false},
      {args({{"mask", 2.9}}), 2, false},
      {args({{"mask", "2"}, {"stereo", int32_t{1}}}), 3, false},
  };
  AudioChannels a;
  // The cases run on one plugin in order, so the second also shows that omitted arguments restore
  // the defaults: it turns the first case's mask 1 and stereo back to 3 and off.
  for (const auto& c : cases) {
    EXPECT_TRUE(a.ok("setInputChannelProcessing", c.arguments).isNull());
    EXPECT_EQ(a.plugin->host().core().inputChannelMask(), c.mask);
    EXPECT_EQ(a.plugin->host().core().stereoMic(), c.stereo);
  }
}

// A device is listed under a direction if it has channels for it, so the microphone is not among
// the outputs.
TEST(AudioControl, DevicesAreListedPerDirectionWithStableIds) {
  AudioChannels a;
  const EncodableValue outputs = a.ok("enumerateDevices", args({{"direction", "output"}}));
  const auto* list = outputs.get<EncodableList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  const EncodableValue& d = list->front();
  // The id joins the API number and the device number, the same text that selectDevice takes back.
  EXPECT_EQ(text(d, "id"), "rtaudio:2:2");
  EXPECT_EQ(text(d, "name"), "Speakers");
  EXPECT_EQ(text(d, "direction"), "output");
  EXPECT_EQ(integer(d, "inputChannels"), 0);
  EXPECT_EQ(*member(d, "isDefault"), EncodableValue(true));
  EXPECT_EQ(*member(d, "sampleRates"),
            EncodableValue(
                EncodableList{EncodableValue(int32_t{44100}), EncodableValue(int32_t{48000})}));
  EXPECT_EQ(integer(d, "preferredSampleRate"), 48000);
  const EncodableValue inputs = a.ok("enumerateDevices", args({{"direction", "input"}}));
  ASSERT_EQ(inputs.get<EncodableList>()->size(), 1u);
  EXPECT_EQ(text(inputs.get<EncodableList>()->front(), "id"), "rtaudio:2:1");
}

// The default can be named by the word default or by a null id. A selection while idle opens
// nothing but still sends a status, because the route shown there has changed.
TEST(AudioControl, SelectingTheDefaultWhileIdleStoresItAndSendsAStatus) {
  AudioChannels a;
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  // Removes the entry for the listener's first status, so the log holds what the calls cause.
  a.log.clear();
  EXPECT_TRUE(a.ok("selectDevice", args({{"direction", "input"}, {"id", "default"}})).isNull());
  EXPECT_TRUE(
      a.ok("selectDevice", args({{"direction", "output"}, {"id", EncodableValue()}})).isNull());
  EXPECT_TRUE(a.ok("selectDevice", args({{"direction", "input"}, {"id", "rtaudio:2:1"}})).isNull());
  EXPECT_TRUE(a.backend->opens.empty());
  // Strict alternation proves that each status leaves before the reply to its own call, so a
  // caller that has its reply has already been sent the matching state.
  EXPECT_EQ(a.log,
            (std::vector<std::string>{"event", "reply", "event", "reply", "event", "reply"}));
  EXPECT_EQ(text(a.events.back(), "route"), "pulse input=1 output=default");
}

// Status before reply must hold for successes, failures and calls that change nothing.
TEST(AudioControl, StreamMethodsSendTheirStatusBeforeTheReply) {
  AudioChannels a;
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  a.log.clear();
  a.ok("startPlayback");
  EXPECT_EQ(a.log, (std::vector<std::string>{"event", "reply"}));
  EXPECT_EQ(text(a.events.back(), "state"), "running");
  EXPECT_EQ(text(a.events.back(), "lifecycle"), "playing");
  // Playback is already running, so the capture start has to reopen the stream, and that open is
  // the one refused. The failure goes out twice, as a failed status and as the error reply.
  a.backend->failOpen = "device is busy";
  a.log.clear();
  const MethodResponse r = a.call("startCapture");
  EXPECT_EQ(r.error.code, "audio_start_failed");
  EXPECT_EQ(r.error.message, "device is busy");
  EXPECT_EQ(a.log, (std::vector<std::string>{"event", "reply"}));
  EXPECT_EQ(text(a.events.back(), "state"), "failed");
  EXPECT_EQ(text(a.events.back(), "message"), "device is busy");
  // Lets the following calls open devices again.
  a.backend->failOpen.clear();
  a.log.clear();
  EXPECT_TRUE(a.ok("dispose").isNull());
  EXPECT_EQ(a.log, (std::vector<std::string>{"event", "reply"}));
  EXPECT_EQ(text(a.events.back(), "lifecycle"), "stopped");
  a.log.clear();
  EXPECT_TRUE(a.ok("dispose").isNull());  // on a stopped host too
  // The plugin stays usable after dispose: that call stops the audio and does not tear down the
  // channel.
  a.ok("playTestTone");
  a.ok("stopPlayback");
  a.ok("stopCapture");
  a.ok("setMonitor", args({{"enabled", true}}));
  // Five calls give five pairs, including the stop calls for directions that were not running.
  EXPECT_EQ(a.log, (std::vector<std::string>{"event", "reply", "event", "reply", "event", "reply",
                                             "event", "reply", "event", "reply"}));
}

// Takes are numbered 0 to 5, which matches the six that a fit requires.
TEST(AudioControl, CalibrationNeedsUnmutedCaptureAndAnIndexUpToFive) {
  AudioChannels a;
  a.ok("startCapture");
  // A new host is muted: capture runs, yet calibration is refused.
  EXPECT_EQ(a.call("beginCalibrationTake", args({{"index", int32_t{0}}})).error.code,
            "capture_inactive");
  EXPECT_EQ(a.call("retakeRoomTone").error.code, "capture_inactive");
  // Unmuting is what changes the outcome for index 0, as capture was running before it as well.
  a.ok("setMuted", args({{"muted", false}}));
  // Index 6 and -1 lie outside the range, 1.0 has the wrong type and null is no index. They share
  // one code with inactive capture, so the sentence names both conditions.
  for (const EncodableValue& index : {EncodableValue(int32_t{6}), EncodableValue(int32_t{-1}),
                                      EncodableValue(1.0), EncodableValue()}) {
    const MethodResponse r = a.call("beginCalibrationTake", args({{"index", index}}));
    EXPECT_EQ(r.error.code, "capture_inactive");
    EXPECT_EQ(r.error.message,
              "Calibration take requires active, unmuted capture and a valid index.");
  }
  EXPECT_TRUE(a.ok("beginCalibrationTake", args({{"index", int32_t{0}}})).isNull());
}

// ---- Status channel ----

TEST(AudioStatus, AListenerOnAnIdleHostGetsOneStoppedStatus) {
  // A new listener gets the present state at once instead of waiting for the next change.
  AudioChannels a;
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  const EncodableValue& s = a.events.front();
  EXPECT_EQ(text(s, "state"), "stopped");
  EXPECT_EQ(text(s, "lifecycle"), "stopped");
  EXPECT_EQ(text(s, "backend"), "pulse");
  EXPECT_EQ(text(s, "route"), "pulse input=default output=default");
  EXPECT_EQ(text(s, "codec"), opus_get_version_string());
  EXPECT_EQ(text(s, "message"), "");
  EXPECT_EQ(*member(s, "captureActive"), EncodableValue(false));
  EXPECT_EQ(*member(s, "inputLevel"), EncodableValue(0.0));
  EXPECT_EQ(*member(s, "feedbackGuard"), EncodableValue(false));
  // Counters are present even when idle, whereas the stream's rate, channels, block size and
  // levels are left out because no stream supplies them. A reader must test for those keys.
  for (const char* key :
       {"feedbackEvents", "dropouts", "encodedQueueDrops", "playoutUnderruns", "backpressureCount"})
    EXPECT_NE(member(s, key), nullptr) << key;
  for (const char* key : {"sampleRate", "channels", "callbackFrames", "inputPeakDbfs"})
    EXPECT_EQ(member(s, key), nullptr) << key;
  a.settle(100);
  EXPECT_EQ(a.events.size(), 1u);  // no periodic status while nothing captures
  // Running here means that the plugin holds the status timer, not that it ticks: while idle the
  // timer is held without firing.
  EXPECT_TRUE(a.plugin->statusTimerRunning());
}

TEST(AudioStatus, CaptureBringsPeriodicStatusesWithLevelsAndRates) {
  AudioChannels a;
  a.listen();
  a.ok("startCapture");
  // Listening and starting capture account for two of the six statuses, so the rest must have come
  // from the timer.
  ASSERT_TRUE(a.waitEvents(6));
  const EncodableValue& s = a.events.back();
  EXPECT_EQ(text(s, "state"), "running");
  EXPECT_EQ(text(s, "lifecycle"), "capturing");
  EXPECT_EQ(integer(s, "sampleRate"), 48000);
  // The microphone in this setup has one channel, unlike the stereo one used by the host tests.
  EXPECT_EQ(integer(s, "channels"), 1);
  EXPECT_EQ(integer(s, "callbackFrames"), 480);
  EXPECT_NE(member(s, "inputPeakDbfs"), nullptr);
  EXPECT_NE(member(s, "inputRmsDbfs"), nullptr);
  // A fault keeps the status failed and drops the rate keys.
  a.backend->raiseError(2);
  const size_t before = a.events.size();
  // A further status must arrive by itself after the fault, since no method is called between
  // them.
  ASSERT_TRUE(a.waitEvents(before + 1));
  const EncodableValue& f = a.events.back();
  EXPECT_EQ(text(f, "state"), "failed");
  EXPECT_EQ(text(f, "message"),
            "RtAudio reported a device or stream error. Refresh devices and retry.");
  EXPECT_EQ(member(f, "sampleRate"), nullptr);
  // The level falls to zero so that a meter does not stay frozen at its last value.
  EXPECT_EQ(*member(f, "inputLevel"), EncodableValue(0.0));
}

// Listening and cancelling control the status timer alone. Maintenance must go on without a
// listener, as it is what restarts lost devices.
TEST(AudioStatus, ASecondListenerReplacesTheFirstAndCancelStopsOnlyThePeriodicStatus) {
  AudioChannels a;
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  a.listen();  // the first listener cancels, the second listens
  ASSERT_TRUE(a.waitEvents(2));
  // Replacing a listener cancels the old one first. The cancel must not leave the new listener
  // without a timer.
  EXPECT_TRUE(a.plugin->statusTimerRunning());
  EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::statusTimerOwner.load(), a.plugin);
  // Destroying the listener cancels its subscription, and with nobody to report to the timer's
  // owner slot is emptied.
  a.listener.reset();
  a.settle();
  EXPECT_FALSE(a.plugin->statusTimerRunning());
  EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::statusTimerOwner.load(), nullptr);
  EXPECT_TRUE(a.plugin->maintenanceTimerRunning());
}

// The maintenance tick is called by hand, so each step of the restart policy meets a known time.
TEST(AudioStatus, TheTickTurnsRestartsAndDevicesIntoMessages) {
  AudioChannels a;
  a.listen();
  a.ok("startPlayback");
  ASSERT_TRUE(a.waitEvents(2));
  // A lost device that is reopened is told to the listener as route_changed with the state
  // running, because the session goes on.
  a.env->lost = true;
  a.plugin->onMaintenanceTick();
  ASSERT_TRUE(a.waitEvents(3));
  EXPECT_EQ(text(a.events.back(), "message"), "route_changed");
  EXPECT_EQ(text(a.events.back(), "state"), "running");
  // A new generation means that the device list changed. Two ticks see the same number, and the
  // second must stay silent.
  a.env->generation = 7;
  a.plugin->onMaintenanceTick();
  a.plugin->onMaintenanceTick();
  ASSERT_TRUE(a.waitEvents(4));
  a.settle();
  EXPECT_EQ(a.eventsOf("event", "devices").size(), 1u);
  // Four restarts in the window, then the host gives up.
  for (int i = 0; i < 4; ++i) {
    // Two seconds exceed the longest wait between restarts, 1,000 ms, so no loss is put off.
    a.clock->advance(2000ms);
    a.env->lost = true;
    a.plugin->onMaintenanceTick();
  }
  a.settle();
  const EncodableValue& last = a.events.back();
  EXPECT_EQ(text(last, "state"), "failed");
  EXPECT_EQ(text(last, "message"),
            "The audio device keeps disconnecting; the session was stopped.");
  EXPECT_EQ(text(last, "lifecycle"), "stopped");
}

// Idle, no timer runs; streams and capture bring their timers back, and a
// device change while idle is still reported.
TEST(AudioStatus, TimersTickOnlyWhileTheyHaveWork) {
  AudioChannels a;
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  EXPECT_FALSE(a.plugin->maintenanceTicking());
  EXPECT_FALSE(a.plugin->statusTicking());
  a.ok("startPlayback");
  EXPECT_TRUE(a.plugin->maintenanceTicking());
  EXPECT_FALSE(a.plugin->statusTicking()) << "no capture, no periodic status";
  a.ok("startCapture");
  EXPECT_TRUE(a.plugin->statusTicking());
  a.ok("stopCapture");
  // Playback is still running here, so maintenance goes on while the periodic status stops.
  EXPECT_FALSE(a.plugin->statusTicking());
  a.ok("stopPlayback");
  EXPECT_FALSE(a.plugin->maintenanceTicking());
  EXPECT_FALSE(a.plugin->statusTicking());
  a.settle();
  const size_t devices = a.eventsOf("event", "devices").size();
  // No timer ticks at this point, so the report must come from the announcement itself. The count
  // is taken just before it, because earlier steps may have reported devices as well.
  a.env->announce();
  a.settle();
  EXPECT_EQ(a.eventsOf("event", "devices").size(), devices + 1);
}

TEST(AudioStatus, AnExternalCallIsReportedOnceAsTheSwitchSays) {
  struct Case {
    // The switch decides what the report asks of the application: end the session, shown as
    // interrupted, or carry on with a mere notice.
    bool endsSession;
    const char* state;
    const char* message;
  };
  const Case cases[] = {{true, "interrupted", "external_call"},
                        {false, "running", "external_call_ignored"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    AudioChannels a;
    a.listen();
    a.ok("setExternalCallEnd", args({{"enabled", c.endsSession}}));
    a.ok("startPlayback");
    a.plugin->onMaintenanceTick();  // audio is active from here
    a.env->calls.onPhoneStreams(1, a.clock->monotonicMs());
    // The call is 1.9 seconds old at this tick, short of the two-second limit, and 2.1 seconds old
    // at the next.
    a.clock->advance(1900ms);
    a.plugin->onMaintenanceTick();
    a.settle();
    EXPECT_TRUE(a.eventsOf("message", c.message).empty());
    a.clock->advance(200ms);
    // Two ticks in a row prove that a call is reported once and not at every tick.
    a.plugin->onMaintenanceTick();
    a.plugin->onMaintenanceTick();
    a.settle();
    const auto calls = a.eventsOf("message", c.message);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(text(calls[0], "state"), c.state);
    EXPECT_EQ(text(calls[0], "backend"), "pulse");
    // The report is an ordinary status and so has no event key, unlike device and link messages.
    // The externalCall key is there just when the session is to end.
    EXPECT_EQ(member(calls[0], "event"), nullptr);
    EXPECT_EQ(member(calls[0], "externalCall") != nullptr, c.endsSession);
  }
}

// The link is sent on the first tick after something asks for it, and after that when it changes.
// Enabling the monitor again and adding a listener both count as asking.
TEST(AudioStatus, TheLinkIsReportedOnStartOnChangeAndToEveryNewListener) {
  TempHome sysfs;
  // Lays out an interface as the kernel shows it under sysfs. The device entry sets real hardware
  // apart from a virtual interface such as veth0.
  auto makeInterface = [&](const std::string& name, const std::string& type, bool device) {
    const auto dir = sysfs.root() / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "operstate") << "up\n";
    std::ofstream(dir / "type") << type << "\n";
    if (device) std::filesystem::create_directories(dir / "device");
  };
  makeInterface("eth0", "1", true);
  makeInterface("veth0", "1", false);
  // Shared ownership keeps the name alive for as long as the options or the plugin hold the
  // lambda.
  auto route = std::make_shared<std::string>("eth0");
  AudioChannels::Options options;
  options.link.netRoot = sysfs.root().string();
  // Nothing answers at this address, so the metered state is unknown and the link is expected to
  // read as not expensive.
  options.link.meteredBusAddress = "unix:path=/nonexistent/bus";
  options.link.routeInterface = [route] { return *route; };
  AudioChannels a(options);
  a.listen();
  ASSERT_TRUE(a.waitEvents(1));
  a.plugin->onMaintenanceTick();  // not started: nothing
  a.ok("setLinkMonitor", args({{"enabled", true}}));
  // The first tick reports the link; the second finds it unchanged and sends nothing.
  a.plugin->onMaintenanceTick();
  a.plugin->onMaintenanceTick();
  a.settle();
  auto links = a.eventsOf("event", "link");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], args({{"event", "link"},
                            {"linkClass", "wired"},
                            {"expensive", false},
                            {"constrained", false}}));
  // A new listener hears the link again though it did not change.
  a.listen();
  a.settle();
  a.plugin->onMaintenanceTick();
  a.settle();
  EXPECT_EQ(a.eventsOf("event", "link").size(), 2u);
  // Enabling a monitor that is already on makes the next tick repeat the report, so a caller can
  // ask for the present state this way.
  a.ok("setLinkMonitor", args({{"enabled", true}}));
  a.plugin->onMaintenanceTick();
  a.settle();
  EXPECT_EQ(a.eventsOf("event", "link").size(), 3u);
  a.ok("setLinkMonitor", args({{"enabled", false}}));
  a.plugin->onMaintenanceTick();
  a.settle();
  EXPECT_EQ(a.eventsOf("event", "link").size(), 3u);
}

// ---- Lifetime ----

TEST(AudioPluginLifetime, DestroyingThePluginEmptiesBothTimerSlots) {
  {
    // The inner scope destroys the plugin before the checks that follow. The timer procedures find
    // their plugin through these static slots, so a slot left filled would lead a late timer to a
    // destroyed object.
    AudioChannels a;
    a.listen();
    ASSERT_TRUE(a.waitEvents(1));
    EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::statusTimerOwner.load(), a.plugin);
    EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::maintenanceTimerOwner.load(), a.plugin);
    EXPECT_EQ(voice::currentVoiceCore(), &a.plugin->host().core());
  }
  EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::statusTimerOwner.load(), nullptr);
  EXPECT_EQ(quorvanta_audio::QuorvantaAudioPlugin::maintenanceTimerOwner.load(), nullptr);
  EXPECT_EQ(voice::currentVoiceCore(), nullptr);
  quorvanta_audio::QuorvantaAudioPlugin::statusTimerProc();  // finds nothing, does nothing
  quorvanta_audio::QuorvantaAudioPlugin::maintenanceTimerProc();
}

// The maintenance slot stays with the first plugin, while the current voice core moves to the
// newest one.
TEST(AudioPluginLifetime, ASecondRegistrationBuildsASecondHostWithoutMaintenanceTimer) {
  AudioChannels first;
  AudioChannels second;
  EXPECT_TRUE(first.plugin->maintenanceTimerRunning());
  EXPECT_FALSE(second.plugin->maintenanceTimerRunning());
  EXPECT_EQ(voice::currentVoiceCore(), &second.plugin->host().core());
  // The second plugin still answers its channel. The check is on the type of the answer, since get
  // returns a pointer.
  EXPECT_TRUE(second.ok("getOutputGain").get<double>());
}

TEST(AudioPluginLifetime, RegistrationPreparesThePrivateRoomToneFolder) {
  AudioChannels a;
  const auto folder = a.home.data() / "Quorvanta" / "Audio";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Mode 0700 lets the owner alone enter the folder, which suits recordings made from a user's
  // microphone.
  EXPECT_EQ(TempHome::mode(folder), 0700u);
}

// ---- Desktop functions ----

TEST(AudioDesktop, DisplayAwakeHoldsOneScreenSaverInhibition) {
  qv::testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  AudioChannels::Options options;
  options.sessionBusAddress = bus.address();
  {
    // The bus is created outside this scope and outlives the plugin, so it can still be asked what
    // remained after teardown.
    AudioChannels a(options);
    a.ok("setDisplayAwake", args({{"awake", true}}));
    // The repeated request must not add a second inhibition. A single release, as below, would
    // then leave the display awake.
    a.ok("setDisplayAwake", args({{"awake", true}}));
    EXPECT_EQ(bus.activeInhibits(), 1);
    a.ok("setDisplayAwake", args({{"awake", false}}));
    EXPECT_EQ(bus.activeInhibits(), 0);
    // Releasing when nothing is held succeeds.
    a.ok("setDisplayAwake", args({{"awake", false}}));
    bus.setInhibitFails(true);
    const MethodResponse r = a.call("setDisplayAwake", args({{"awake", true}}));
    EXPECT_EQ(r.error.code, "display_awake_failed");
    EXPECT_EQ(r.error.message, "Windows could not update display sleep policy.");
    bus.setInhibitFails(false);
    // The refused request must not be remembered as held, or this call would do nothing and the
    // count would stay 0.
    a.ok("setDisplayAwake", args({{"awake", true}}));
    EXPECT_EQ(bus.activeInhibits(), 1);
  }
  // Teardown withdraws the request.
  EXPECT_EQ(bus.activeInhibits(), 0);
}

// When no session bus can be reached the caller gets the same error code as for a refusal, not a
// silent success.
TEST(AudioDesktop, WithoutAScreenSaverTheRequestFails) {
  AudioChannels::Options options;
  options.sessionBusAddress = "unix:path=/nonexistent/bus";
  AudioChannels a(options);
  EXPECT_EQ(a.call("setDisplayAwake", args({{"awake", true}})).error.code, "display_awake_failed");
}

TEST(AudioDesktop, TheRingtonePlaysTheDefaultAssetOnItsOwnStream) {
  AudioChannels a;
  // Written before the start call, into the assets folder below the temporary root. The start call
  // names no asset, so the default one is used.
  writeWav(a.home.root() / "assets/assets/sounds/ringtone.wav", stereoSine(440, 4800, 48000, 0.5),
           48000, 2);
  a.ok("startRingtone");
  ASSERT_NE(a.ringtoneBackend, nullptr);
  EXPECT_TRUE(a.ringtoneBackend->isStreamRunning());
  // The ringtone has a backend of its own, so it can sound without opening the voice stream or
  // claiming a direction there.
  EXPECT_FALSE(a.backend->isStreamOpen());
  a.ok("stopRingtone");
  EXPECT_FALSE(a.ringtoneBackend->isStreamOpen());
}

TEST(AudioProgramOutput, AttachAndDetachThroughTheChannel) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  media.set_output(42, 1);
  AudioChannels::Options options;
  options.mediaLibraryPath = QV_FAKE_MEDIA_PATH;
  AudioChannels a(options);
  const EncodableValue attach = args({{"outputToken", int32_t{42}}, {"format", "f32Mono48k"}});
  // Without running playback there is nothing to mix the output into, which is answered with false
  // rather than an error. The token comes as a 32-bit integer and is accepted, as the call after
  // the start shows.
  EXPECT_EQ(a.ok("attachProgramOutputSource", attach), EncodableValue(false));
  a.ok("startPlayback");
  EXPECT_EQ(a.ok("attachProgramOutputSource", attach), EncodableValue(true));
  // The token is attached already, so a second attach changes nothing and says false.
  EXPECT_EQ(a.ok("attachProgramOutputSource", attach), EncodableValue(false));
  // Makes the media library refuse the detach, which must reach the caller as an error because the
  // output may still be in use.
  media.set_detach_result(0);
  const MethodResponse r =
      a.call("detachProgramOutputSource", args({{"outputToken", int32_t{42}}}));
  EXPECT_EQ(r.error.code, "program_output_detach_failed");
  EXPECT_EQ(r.error.message, "The native media output token could not be detached.");
}

}  // namespace
}  // namespace qv::audio
