/*
 * Exercises the audio setup service against a fake plug-in and a fake store. A test seeds the
 * store or the device list where it needs to, calls make(), and then drives the service with
 * run(), or with start(), drain() and pump() where the timing matters. Results are read from three
 * places: the published state, the calls the plug-in recorded and the text in the store. Refusals
 * and holds set on the plug-in stand for slow or failing hardware.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio_setup/audio_setup_texts.h"
#include "audio_setup_test_support.h"
#include "base/platform_channel_error.h"

namespace qv::audio_setup {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;

class AudioSetup : public ::testing::Test, public ServiceFixture {
 protected:
  // Gives empty text when nothing is stored, so a search in it fails the expectation and does not
  // read an empty optional.
  std::string storedText() const { return store->stored().value_or(""); }
  // Puts the text straight into the map, so it does not count in store->writes.
  void storeDocument(const std::string& text) {
    store->values[AudioPreferencesRepository::kStoreKey] = text;
  }
  // Method names from index from onwards; taking the count after make() leaves out the calls made
  // while the service was built.
  std::vector<std::string> sentSince(std::size_t from) const {
    std::vector<std::string> out;
    const auto& all = plugin.calls();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method);
    return out;
  }
};

// The saved microphone is not in the plug-in's list and falls back to the automatic choice, while
// output "1" is kept. The paired calls are one for each direction. The document holds no profile,
// so no setVoiceDspProfile is expected.
TEST_F(AudioSetup, RestoreReplacesVanishedDevicesAndRewritesTheDocument) {
  storeDocument(R"({"inputDeviceId":"gone-mic","outputDeviceId":"1","inputGain":1.5,)"
                R"("voiceDsp":{"trim":3,"assist":6,"loud":20,"clarity":0,"noise":0}})");
  make();
  const std::size_t before = plugin.calls().size();
  run(service->restorePreferences());
  EXPECT_EQ(state().preferences.inputDeviceId, std::nullopt);
  EXPECT_EQ(state().preferences.outputDeviceId, "1");
  EXPECT_EQ(state().preferences.inputGain, 1.5);
  EXPECT_NE(storedText().find(R"("inputDeviceId":null,"outputDeviceId":"1")"), std::string::npos);
  EXPECT_EQ(state().error, std::nullopt);
  // Devices, then the values in their order; the flag only, no capture.
  EXPECT_EQ(sentSince(before),
            (std::vector<std::string>{"enumerateDevices", "enumerateDevices", "selectDevice",
                                      "selectDevice", "setInputGain", "setOutputGain", "setMonitor",
                                      "setQuality", "setVoiceDspSettings"}));
  EXPECT_EQ(plugin.lastArguments("setInputGain")->at(engine::EncodableValue("gain")),
            engine::EncodableValue(1.5));
}

// One bad value rejects the whole document, and the state stays at the defaults. A document that
// loads is written back once if a device had to be replaced, and otherwise not at all.
TEST_F(AudioSetup, RestoreOfTheStoredDocument) {
  struct Case {
    const char* stored;
    bool restored;
    bool rewritten;
  };
  const Case cases[] = {
      {nullptr, true, false},
      {"{}", true, false},
      {"[]", false, false},
      {R"({"inputGain":16})", false, false},
      {R"({"outputDeviceId":"gone"})", true, true},
  };
  // The fixture is shared by all cases, so the store, its write count and the recorded calls are
  // cleared by hand.
  for (const auto& c : cases) {
    store->values.clear();
    store->writes = 0;
    if (c.stored) storeDocument(c.stored);
    make();
    run(service->restorePreferences());
    const char* what = c.stored ? c.stored : "nothing";
    EXPECT_EQ(state().error == std::optional<std::string>(texts::kRestoreFailed), !c.restored)
        << what;
    EXPECT_EQ(state().preferences, AudioPreferences{}) << what;
    EXPECT_EQ(store->writes, c.rewritten ? 1 : 0) << what;
    plugin.clearCalls();
  }
}

TEST_F(AudioSetup, RestoreKeepsTheDocumentWhenDevicesCannotBeListed) {
  storeDocument(R"({"inputDeviceId":"0"})");
  make();
  // The refusal must not be taken for an empty device list: "0" would then look vanished and be
  // overwritten with null.
  plugin.refuse("enumerateDevices", "device_enumeration_failed", "no backend");
  run(service->restorePreferences());
  EXPECT_EQ(state().error, texts::kRestoreFailed);
  EXPECT_EQ(store->writes, 0) << "the saved microphone is not forgotten";
}

// Both ends of the range matter: 2.0 is accepted and 2.01 is not. NaN compares false with either
// bound, so a check that merely looks for values below 0 or above 2 would let it through.
TEST_F(AudioSetup, GainsOutsideTheirRangeChangeNothing) {
  make();
  run(service->setOutputVolume(2.0));
  EXPECT_EQ(state().preferences.outputVolume, 2.0);
  const int writes = store->writes;
  for (const double bad : {2.01, -0.1, std::nan("")}) {
    try {
      run(service->setOutputVolume(bad));
      ADD_FAILURE() << bad;
    } catch (const GainRangeError& e) {
      EXPECT_EQ(e.name(), "outputVolume");
      EXPECT_NE(std::string(e.what()).find("Must be within 0..2.0"), std::string::npos);
    }
  }
  EXPECT_THROW(run(service->setInputGain(16)), GainRangeError);
  // The single call is the accepted 2.0; the refused values did not reach the plug-in.
  EXPECT_EQ(calls("setOutputGain"), 1);
  EXPECT_EQ(store->writes, writes);

  // Within the document's range but above what the plug-in takes.
  EXPECT_THROW(run(service->setInputGain(3)), base::PlatformChannelError);
  // The plug-in's refusal leaves the old gain in the state and in the store, since the new one is
  // not published ahead of the answer.
  EXPECT_EQ(state().preferences.inputGain, 1.0);
  EXPECT_EQ(store->writes, writes);
}

// Settings are published as soon as they are set, but sent one at a time. The first half checks
// this with a slow plug-in, the second with a failing one.
TEST_F(AudioSetup, RefineApplicationsKeepCallOrderWhenSlowOrFailing) {
  make();
  room_media::SessionRefineSettings first;
  first.trim = 1;
  room_media::SessionRefineSettings second;
  second.trim = 2;

  // Slow: the second waits for the first.
  plugin.hold("setVoiceDspSettings");
  auto a = start(service->setVoiceDspSettings(first));
  auto b = start(service->setVoiceDspSettings(second));
  drain();
  EXPECT_EQ(calls("setVoiceDspSettings"), 1);
  EXPECT_EQ(state().preferences.voiceDsp.trim, 2) << "published at once";
  // The hold is lifted before the waiting call is released, because the second call goes out once
  // the first is answered and must not be held in turn.
  plugin.reset("setVoiceDspSettings");
  plugin.release("setVoiceDspSettings");
  pump(20ms);
  ASSERT_TRUE(a->done && b->done);
  EXPECT_EQ(calls("setVoiceDspSettings"), 2);

  // Failing: the error reaches the first caller, the second still runs.
  plugin.clearCalls();
  plugin.refuse("setVoiceDspSettings", "voice_dsp_busy",
                "The native voice DSP update queue is full.");
  plugin.hold("setVoiceDspSettings");
  a = start(service->setVoiceDspSettings(first));
  b = start(service->setVoiceDspSettings(second));
  drain();
  // By now the first call has met the refusal; reset clears it before the second is sent, so a
  // fails and b succeeds.
  plugin.reset("setVoiceDspSettings");
  plugin.release("setVoiceDspSettings");
  pump(20ms);
  ASSERT_TRUE(a->done && b->done);
  EXPECT_TRUE(a->error);
  EXPECT_FALSE(b->error);
  ASSERT_EQ(calls("setVoiceDspSettings"), 2);
  const auto trimOf = [](const tools::FakeAudioPlugin::Call& c) {
    return c.arguments.get<engine::EncodableMap>()->at(engine::EncodableValue("trim"));
  };
  std::vector<engine::EncodableValue> trims;
  for (const auto& c : plugin.calls()) {
    if (c.method == "setVoiceDspSettings") trims.push_back(trimOf(c));
  }
  // The count alone would not show the order; the trims 1 and then 2 do.
  EXPECT_EQ(trims, (std::vector<engine::EncodableValue>{1.0, 2.0}));
  EXPECT_EQ(state().error, std::nullopt) << "the later save cleared the notice";
}

// All 70 values are 1.5, which is where the published trim comes from. It stays published although
// the plug-in refused the profile, and the error also reaches the caller. The later settings call
// shows that a failed step does not block the queue.
TEST_F(AudioSetup, AProfileFailureIsReportedAndTheChainGoesOn) {
  make();
  plugin.refuse("setVoiceDspProfile", "voice_dsp_profile_invalid", "queue full");
  const NativeVoiceDspProfile profile(1, std::vector<double>(70, 1.5),
                                      std::vector<double>(257, -70), -20, 3);
  EXPECT_THROW(run(service->setNativeVoiceDspProfile(profile, true)), base::PlatformChannelError);
  EXPECT_EQ(state().error, texts::kProfileFailed);
  EXPECT_EQ(state().preferences.voiceDsp.trim, 1.5) << "the fitted trim is published";
  room_media::SessionRefineSettings s;
  s.noise = 40;
  run(service->setVoiceDspSettings(s));
  EXPECT_EQ(calls("setVoiceDspSettings"), 1);
}

// Two flags are tracked apart: localMuted is the microphone's state, userMuted the user's own
// choice. The veto is asked at each unforced unmute, and a refused one changes neither flag and
// sends nothing. The second argument true forces the unmute past the veto.
TEST_F(AudioSetup, TheUnmuteVetoHoldsUnforcedUnmutesOnly) {
  make();
  bool hold = true;
  service->setUnmuteVeto([&] { return hold; });
  run(service->setLocalMuted(true));
  EXPECT_TRUE(service->userMuted());
  run(service->setLocalMuted(false));
  EXPECT_TRUE(state().localMuted) << "refused under the hold";
  EXPECT_TRUE(service->userMuted());
  EXPECT_EQ(calls("setMuted"), 1);

  run(service->setLocalMuted(false, true));
  EXPECT_FALSE(state().localMuted);
  EXPECT_TRUE(service->userMuted()) << "a forced unmute is not the user's choice";
  // The veto captured hold by reference, so this takes effect without setting it again.
  hold = false;
  run(service->setLocalMuted(false));
  EXPECT_FALSE(service->userMuted());
}

// Monitoring starts capture itself when no activity is current, and stops it again when switched
// off. The start and stop counts carry over from step to step, so an unchanged number means that
// nothing was sent.
TEST_F(AudioSetup, HearYourselfOffDuringACallKeepsCapture) {
  make();
  run(service->setMonitoring(true));
  EXPECT_TRUE(service->monitorLive());
  EXPECT_EQ(calls("startCapture"), 1);
  EXPECT_TRUE(state().microphonePermission);
  run(service->setMonitoring(false));
  EXPECT_EQ(calls("stopCapture"), 1) << "nothing else needs capture";

  run(service->setMonitoring(true));
  EXPECT_EQ(calls("startCapture"), 2);
  // Monitoring started capture before the activity began; from here on capture must survive
  // monitoring being switched off.
  activity = true;
  run(service->setMonitoring(false));
  EXPECT_EQ(calls("stopCapture"), 1) << "the call keeps its microphone";
  EXPECT_FALSE(state().preferences.monitoring);

  // The call holds capture: only the flag is sent and stored.
  run(service->setMonitoring(true));
  EXPECT_EQ(calls("startCapture"), 2);
  EXPECT_FALSE(service->monitorLive());
  EXPECT_TRUE(state().preferences.monitoring);
  EXPECT_NE(storedText().find(R"("monitoring":true)"), std::string::npos);
}

// Without permission the attempt ends before anything is sent or saved. With permission but a
// refused start, the user gets a different message and monitoring is not live.
TEST_F(AudioSetup, HearYourselfNeedsPermissionAndCapture) {
  make();
  permission = false;
  run(service->setMonitoring(true));
  EXPECT_EQ(state().error, texts::kMonitorPermission);
  EXPECT_FALSE(state().microphonePermission);
  EXPECT_EQ(calls("setMonitor"), 0);
  EXPECT_FALSE(store->stored());

  permission = true;
  plugin.refuse("startCapture", "audio_start_failed", "busy");
  run(service->setMonitoring(true));
  EXPECT_EQ(state().error, texts::kMonitorStartFailed);
  EXPECT_FALSE(service->monitorLive());
}

// While monitoring is live, a failed selection becomes a notice in the state and is not thrown.
// Monitoring is switched off, in the plug-in as well, but the chosen output "1" stays in the
// preferences.
TEST_F(AudioSetup, ADeviceThatFailsToOpenStopsHearYourself) {
  make();
  run(service->setMonitoring(true));
  plugin.refuse("selectDevice", "device_selection_failed", "gone");
  run(service->setOutputDevice(std::string("1")));
  EXPECT_EQ(state().error, texts::kMonitorDeviceFailed);
  EXPECT_FALSE(service->monitorLive());
  EXPECT_FALSE(state().preferences.monitoring);
  EXPECT_EQ(state().preferences.outputDeviceId, "1");
  EXPECT_EQ(lastFlag("setMonitor", "enabled"), false);

  // Without monitoring the selection's error reaches the caller.
  EXPECT_THROW(run(service->setInputDevice(std::string("0"))), base::PlatformChannelError);
}

// Each event starts the wait afresh: three events 100 ms apart cause no refresh by 100 ms after
// the last, and the next 300 ms bring exactly one.
TEST_F(AudioSetup, DeviceEventsRefreshOnceAfterAQuietSpell) {
  make();
  run(service->setInputDevice(std::string("0")));
  plugin.clearCalls();
  for (int i = 0; i < 3; ++i) {
    plugin.pushDevicesChanged();
    pump(100ms);
  }
  EXPECT_EQ(calls("enumerateDevices"), 0);
  pump(300ms);
  EXPECT_EQ(calls("enumerateDevices"), 2) << "inputs and outputs, once";
  EXPECT_EQ(state().devices.size(), 2u);
}

// Each part first picks a device and then removes it. With another microphone left the message
// says it was replaced; with none left it says the microphone is gone.
TEST_F(AudioSetup, VanishedDevicesFallBackToTheAutomaticChoice) {
  plugin.state().devices = {{"0", "Built-in Microphone", true, false},
                            {"2", "USB Microphone", true, false},
                            {"1", "Speakers", false, true}};
  make();
  run(service->setInputDevice(std::string("2")));
  // The microphone is opened first, so the mute expected below must come from the fallback.
  run(service->setLocalMuted(false));
  plugin.removeDevice("2");
  // 400 ms outlasts the quiet spell that device events wait for.
  pump(400ms);
  EXPECT_EQ(state().error, texts::kMicrophoneReplaced);
  EXPECT_TRUE(state().localMuted);
  EXPECT_EQ(lastFlag("setMuted", "muted"), true);
  EXPECT_NE(storedText().find(R"("inputDeviceId":null)"), std::string::npos);

  run(service->setInputDevice(std::string("0")));
  plugin.removeDevice("0");
  pump(400ms);
  EXPECT_EQ(state().error, texts::kMicrophoneGone);

  // Both at once: the output's message is the one that stays.
  plugin.state().devices = {{"0", "Built-in Microphone", true, false},
                            {"1", "Speakers", false, true}};
  run(service->setInputDevice(std::string("0")));
  run(service->setOutputDevice(std::string("1")));
  plugin.state().devices.clear();
  // Clearing the list directly tells the service nothing, so the event is pushed by hand.
  plugin.pushDevicesChanged();
  pump(400ms);
  EXPECT_EQ(state().error, texts::kOutputReplaced);
  EXPECT_EQ(state().preferences.outputDeviceId, std::nullopt);

  // A failed refresh empties the shown list as well as setting the notice.
  plugin.refuse("enumerateDevices", "x", "y");
  run(service->refreshDevices());
  EXPECT_EQ(state().error, texts::kDevicesUnavailable);
  EXPECT_TRUE(state().devices.empty());
}

// Devices a, b and c differ just in case and spaces, so a alone stays, with its name trimmed. d
// and e name the automatic device and are dropped. f has the same name as a but is an output, so
// it stays.
TEST_F(AudioSetup, DeviceListsAreCleanedForDisplay) {
  plugin.state().devices = {
      {"a", "  Headset Mic ", true, false}, {"b", "headset mic", true, false},
      {"c", "HEADSET MIC  ", true, false},  {"d", "System Default", true, false},
      {"e", "Default", true, false},        {"f", "Headset Mic", false, true}};
  make();
  run(service->refreshDevices());
  ASSERT_EQ(state().devices.size(), 2u);
  EXPECT_EQ(state().devices[0], (room_media::AudioDeviceInfo{"a", "Headset Mic", true}));
  EXPECT_EQ(state().devices[1], (room_media::AudioDeviceInfo{"f", "Headset Mic", false}));
  // Both spellings of the automatic device reach the plug-in as a null id and are kept as no id.
  for (const char* automatic : {"default", ""}) {
    run(service->setOutputDevice(std::string(automatic)));
    EXPECT_TRUE(plugin.lastArguments("selectDevice")->at(engine::EncodableValue("id")).isNull());
    EXPECT_EQ(state().preferences.outputDeviceId, std::nullopt);
  }
}

// During an activity neither run state touches the notice. Without one, "interrupted" is still
// ignored, while "failed" sets the notice, fails the calibration step and mutes the microphone.
TEST_F(AudioSetup, EngineFailuresMatterOnlyWithoutASession) {
  make();
  activity = true;
  plugin.pushRunState("failed");
  plugin.pushRunState("interrupted");
  drain();
  EXPECT_EQ(state().error, std::nullopt) << "the session owns the engine";
  activity = false;
  plugin.pushRunState("interrupted");
  drain();
  EXPECT_EQ(state().error, std::nullopt);
  plugin.pushRunState("failed");
  drain();
  EXPECT_EQ(state().error, texts::kDeviceStopped);
  EXPECT_EQ(state().step, CalibrationStep::failed);
  EXPECT_TRUE(state().localMuted);
}

// A level of 1.7 is published as 1.0, the top of the range. Levels change often, so they are kept
// apart from control updates, which a route change does cause.
TEST_F(AudioSetup, LevelsAndRoutesArePublished) {
  make();
  const int controlsBefore = controlCount;
  plugin.state().inputLevel = 1.7;
  plugin.pushStatus();
  drain();
  EXPECT_EQ(state().level, 1.0);
  EXPECT_EQ(controlCount, controlsBefore) << "a level alone is no control update";
  plugin.pushRouteChanged(true);
  drain();
  EXPECT_EQ(state().activeRoute, "speaker");
  EXPECT_GT(controlCount, controlsBefore);
}

// A failed write is neither thrown nor rolled back: the new quality stays and the notice reports
// the save.
TEST_F(AudioSetup, AFailedSaveKeepsTheNewValueInForce) {
  make();
  store->failWrites = true;
  run(service->setQuality(AudioQuality::opusHigh));
  EXPECT_EQ(state().preferences.quality, AudioQuality::opusHigh);
  EXPECT_EQ(state().error, texts::kSaveFailed);
}

// The status and the device event both arrive after dispose. Waiting 400 ms matters, because a
// refresh that was still scheduled would show up only after the quiet spell.
TEST_F(AudioSetup, NothingIsPublishedAfterDispose) {
  make();
  run(service->dispose());
  EXPECT_EQ(calls("dispose"), 1);
  const std::size_t count = published.size();
  plugin.state().inputLevel = 0.5;
  plugin.pushStatus();
  plugin.pushDevicesChanged();
  pump(400ms);
  EXPECT_EQ(published.size(), count);
  EXPECT_EQ(calls("enumerateDevices"), 0);
}

}  // namespace
}  // namespace qv::audio_setup
