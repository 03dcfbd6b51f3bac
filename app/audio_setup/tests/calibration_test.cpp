/*
 * Takes the calibration from the level step through room tone, five voice takes and the fit, and
 * checks where it ends when a step fails, is cancelled or loses its microphone. beginCalibration
 * leads to the level step, and advanceCalibration then performs one stage per call, the last one
 * covering both the final take and the fit. Failures show up as a failed step with an error text
 * in the state, not as exceptions from the tasks. Auto gain is tested within the level step. The
 * last test swaps the scripted answers and virtual time for the real voice core and real time.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>

#include "audio_setup/audio_setup_texts.h"
#include "audio_setup_test_support.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "fake_audio_plugin/fake_audio_core.h"

namespace qv::audio_setup {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;

class Calibration : public ::testing::Test, public ServiceFixture {
 protected:
  // Leaves the given take ready but not yet recorded: advanceTo(3) records takes 0, 1 and 2. The
  // loop ends only when the index gets there, so the takes before it have to be able to succeed.
  void advanceTo(int take) {
    run(service->beginCalibration());
    run(service->advanceCalibration());  // Continue
    while (state().calibrationTakeIndex < take) run(service->advanceCalibration());
  }
  // Progress updates publish the same message again and again, so neighbouring repeats are folded
  // into one. A message that returns after a different one is listed again.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& s : published) {
      if (s.calibrationMessage && (out.empty() || out.back() != *s.calibrationMessage)) {
        out.push_back(*s.calibrationMessage);
      }
    }
    return out;
  }
};

// Seven advances in all: one to leave the level step, one for the room tone as take 0, and five
// for the voice takes.
TEST_F(Calibration, SixTakesAndAFitStoreTheProfile) {
  make();
  run(service->beginCalibration());
  EXPECT_EQ(state().step, CalibrationStep::measuringNoise);
  EXPECT_TRUE(state().levelCheck);
  EXPECT_TRUE(service->calibrating());
  // The flag is read from the last call that reached the plug-in, because the published state
  // deliberately keeps showing the user's own mute.
  EXPECT_EQ(lastFlag("setMuted", "muted"), false) << "takes record only unmuted capture";
  EXPECT_TRUE(state().localMuted) << "the published mute is not changed";

  run(service->advanceCalibration());
  EXPECT_EQ(state().calibrationMessage,
            "Press Record \u00b7 4 seconds. Recording room tone for four seconds.");
  const auto before = scheduler.clock().monotonicMs();
  run(service->advanceCalibration());
  // Forty reads have 39 gaps of 100 ms between them, which makes 3900 ms the least a full take can
  // last.
  EXPECT_GE(scheduler.clock().monotonicMs() - before, 3900) << "40 progress reads of 100 ms";
  EXPECT_EQ(calls("beginCalibrationRoomTone"), 1);
  EXPECT_EQ(state().step, CalibrationStep::measuringVoice);
  EXPECT_EQ(state().calibrationTakeIndex, 1);
  EXPECT_EQ(state().calibrationProgress, 0);
  EXPECT_EQ(state().calibrationMessage,
            "Press Record \u00b7 8 seconds. Speak naturally at your usual distance for eight "
            "seconds.");
  // The fifth call returns only after the fit, so the state is complete without another press.
  for (int take = 1; take <= 5; ++take) run(service->advanceCalibration());

  EXPECT_EQ(state().step, CalibrationStep::complete);
  EXPECT_EQ(state().calibrationMessage, texts::kComplete);
  EXPECT_EQ(state().calibrationProgress, 1);
  EXPECT_TRUE(state().localMuted);
  EXPECT_FALSE(service->calibrating());
  EXPECT_FALSE(service->levelPolling());
  EXPECT_TRUE(plugin.state().roomToneCommitted);
  // The capture was started for the calibration alone, so it has to be stopped and the plug-in
  // muted again at the end.
  EXPECT_FALSE(plugin.state().capture);
  EXPECT_TRUE(plugin.state().muted);
  ASSERT_TRUE(state().preferences.nativeVoiceDspProfile);
  // Trim and assist come from the fitted values 52 and 48.
  EXPECT_EQ(state().preferences.voiceDsp.trim, 2.5);
  EXPECT_EQ(state().preferences.voiceDsp.assist, 4);
  const std::string stored = store->stored().value_or("");
  // The store holds JSON text, so these searches also pin the key order and the number format: an
  // assist of 4 is written as 4.0.
  EXPECT_NE(stored.find(R"("nativeVoiceDspProfile":{"version":1)"), std::string::npos);
  EXPECT_NE(stored.find(R"("voiceDsp":{"trim":2.5,"assist":4.0)"), std::string::npos);
  // The fitting message has been replaced by the time the run ends, so it can only be found among
  // the earlier published states.
  const auto shown = messages();
  EXPECT_NE(std::find(shown.begin(), shown.end(), texts::kFitting), shown.end());
  EXPECT_NE(
      std::find(shown.begin(), shown.end(), "Whisper the sibilance phrase for eight seconds."),
      shown.end());
}

TEST_F(Calibration, TakeProgressIsClampedToOne) {
  make();
  // Take 0 needs no recording beforehand, so the room tone is the take under test.
  advanceTo(0);
  // More than the 384000 frames that finish any take at its first read in the failure table, so
  // the unclamped fraction would pass 1.
  plugin.answer("calibrationTakeFrames", std::int32_t{500000});
  run(service->advanceCalibration());
  double highest = 0;
  for (const auto& s : published) highest = std::max(highest, s.calibrationProgress);
  EXPECT_EQ(highest, 1.0);
  EXPECT_EQ(state().calibrationTakeIndex, 1);
}

// A plain test, because each row needs a fixture of its own: a refusal or a changed device list
// must not carry over to the next row.
TEST(CalibrationFailures, EveryFailureEndsInItsMessage) {
  using Script = std::function<void(ServiceFixture&)>;
  struct Row {
    const char* what;
    Script script;
    std::string error;
    bool captured;  // capture ran and must be released
  };
  const std::string failed = texts::kCalibrationFailed;
  const Row rows[] = {
      {"capture busy", [](ServiceFixture& t) { t.pushStatus(true); }, texts::kLeaveSession, false},
      {"no microphone",
       [](ServiceFixture& t) {
         // The list is replaced, not extended, so no input device is left to choose.
         t.plugin.state().devices = {{"1", "Speakers", false, true}};
       },
       texts::kNoInputDevice, false},
      {"permission raises", [](ServiceFixture& t) { t.permissionThrows = true; },
       texts::kPermissionFailed, false},
      {"permission refused", [](ServiceFixture& t) { t.permission = false; },
       texts::kPermissionRefused, false},
      {"capture refused",
       [](ServiceFixture& t) { t.plugin.refuse("startCapture", "audio_start_failed", "busy"); },
       texts::kSetupFailed, false},
      {"unmute refused",
       [](ServiceFixture& t) { t.plugin.refuse("setMuted", "invalid_argument", "no"); },
       texts::kSetupFailed, true},
      {"take refused",
       [](ServiceFixture& t) {
         // Capture already runs when the take is refused, so this row also expects the release.
         // The exception's own text is appended to the general message.
         t.plugin.refuse("beginCalibrationTake", "capture_inactive", "not now");
       },
       failed + "PlatformException(capture_inactive, not now)", true},
      {"fit failed", [](ServiceFixture& t) { t.plugin.state().fitResult = -1; }, texts::kFitFailed,
       true},
      {"fit never ends", [](ServiceFixture& t) { t.plugin.state().fitResult = 1; },
       texts::kFitTimedOut, true},
      {"short profile",
       [](ServiceFixture& t) {
         // Starting from the sample keeps the other keys valid, so the list of 69 values is the
         // one thing the profile check can object to.
         engine::EncodableMap profile = tools::FakeAudioCore::sampleProfile();
         profile[engine::EncodableValue("values")] =
             engine::EncodableList(69, engine::EncodableValue(0.0));
         t.plugin.state().profile = profile;
       },
       failed + "Invalid native voice DSP profile", true},
      {"room tone incomplete",
       [](ServiceFixture& t) { t.plugin.answer("commitCalibrationRoomTone", false); },
       failed + texts::kRoomToneIncomplete, true},
  };
  for (const auto& row : rows) {
    ServiceFixture t;
    t.plugin.state().framesPerRead = 384000;  // every take done at its first read
    t.make();
    // Scripted after make, so that a pushed status reaches a service that is already listening.
    row.script(t);
    const auto start = t.scheduler.clock().monotonicMs();
    // run rethrows what a task failed with, so getting past this line also shows that the failure
    // was reported through the state.
    t.run(t.service->beginCalibration());
    // A full calibration takes seven advances, so eight are enough for any row. Rows that already
    // failed in beginCalibration skip the loop.
    for (int i = 0; i < 8 && t.service->calibrating(); ++i) t.run(t.service->advanceCalibration());
    EXPECT_EQ(t.state().step, CalibrationStep::failed) << row.what;
    EXPECT_EQ(t.state().error, row.error) << row.what;
    EXPECT_FALSE(t.service->calibrating()) << row.what;
    EXPECT_FALSE(t.service->levelPolling()) << row.what;
    // Rows that fail before capture starts have nothing to release. For the others the microphone
    // must be muted, capture stopped and the staged room tone dropped.
    if (row.captured) {
      EXPECT_TRUE(t.state().localMuted) << row.what;
      EXPECT_FALSE(t.plugin.state().capture) << row.what;
      EXPECT_FALSE(t.plugin.state().roomToneStaged) << row.what;
    }
    if (row.error == texts::kFitTimedOut) {
      // Measured from before the calibration began, so takes and setup are included and only a
      // lower bound can be checked.
      EXPECT_GE(t.scheduler.clock().monotonicMs() - start, 120000);
    }
    if (row.error == texts::kLeaveSession) {
      // The busy check comes before the question, so a user in a session is not asked for the
      // microphone in vain.
      EXPECT_EQ(t.permissionAsks, 0);
    }
  }
}

TEST_F(Calibration, CancellingDuringTheFitIgnoresLateAnswers) {
  make();
  // The same value as in the row whose fit never ends: the service keeps polling until it is
  // cancelled.
  plugin.state().fitResult = 1;
  advanceTo(5);
  // This call spans the take and the fit and cannot return while the fit is running, so it is
  // started without waiting.
  auto recording = start(service->advanceCalibration());
  // Up to 20 s of virtual time, enough for the eight-second take to end and the fit to begin.
  for (int i = 0; i < 200 && state().step != CalibrationStep::fitting; ++i) pump(100ms);
  ASSERT_EQ(state().step, CalibrationStep::fitting);
  run(service->cancelCalibration());
  EXPECT_EQ(state().step, CalibrationStep::idle);
  EXPECT_FALSE(plugin.state().capture);
  EXPECT_TRUE(state().localMuted);
  // Both counts are taken after the cancel, so a later publication or status read can only come
  // from the abandoned operation.
  const std::size_t count = published.size();
  const int reads = plugin.state().fitStatusReads;
  plugin.state().fitResult = 2;
  pump(3000ms);
  // The cancelled operation must still run to its end; a coroutine left suspended would show here.
  EXPECT_TRUE(recording->done);
  EXPECT_EQ(plugin.state().fitStatusReads, reads) << "the status is no longer read";
  EXPECT_EQ(published.size(), count);
  EXPECT_EQ(calls("getCalibrationProfile"), 0);
}

TEST_F(Calibration, AnotherMicrophoneDuringATakeEndsTheCalibration) {
  make();
  advanceTo(3);
  auto recording = start(service->advanceCalibration());
  // One second into an eight-second take, so the change of device arrives while the recording
  // coroutine is waiting.
  pump(1000ms);
  ASSERT_TRUE(state().recording);
  run(service->setInputDevice(std::string("0")));
  EXPECT_EQ(state().step, CalibrationStep::failed);
  EXPECT_EQ(state().error, texts::kMicrophoneChanged);
  EXPECT_TRUE(plugin.state().muted);
  EXPECT_FALSE(plugin.state().capture);
  // The calibration fails but the chosen microphone is kept.
  EXPECT_EQ(state().preferences.inputDeviceId, "0");
  const double progress = state().calibrationProgress;
  // Longer than the seven seconds the take had left, so a take loop that was still alive would
  // have moved the progress or the step.
  pump(10000ms);
  EXPECT_TRUE(recording->done);
  EXPECT_EQ(state().calibrationProgress, progress);
  EXPECT_EQ(state().step, CalibrationStep::failed);
}

TEST_F(Calibration, ALateGrantOfACancelledCalibrationStartsNothing) {
  make();
  plugin.hold("requestMicrophonePermission");
  bool granted = false;
  // Replaces the fixture's own permission callback with one that asks through the client, so that
  // the held channel answer is what the calibration waits for.
  AudioSetupService::PermissionRequest request = [this, &granted]() -> QCoro::Task<bool> {
    auto asked = client.requestMicrophonePermission();
    granted = co_await std::move(asked);
    co_return granted;
  };
  auto asking = start(service->beginCalibration(request));
  drain();
  EXPECT_EQ(state().step, CalibrationStep::permission);
  // The cancel comes before the release, so the grant arrives when nobody wants it any more.
  run(service->cancelCalibration());
  plugin.release("requestMicrophonePermission");
  pump(100ms);
  EXPECT_TRUE(asking->done);
  // Proves that the late answer did arrive and was positive; without it, the missing startCapture
  // would show nothing.
  EXPECT_TRUE(granted);
  EXPECT_EQ(calls("startCapture"), 0);
  EXPECT_FALSE(service->calibrating());
}

TEST_F(Calibration, TheLevelStepAdvises) {
  make();
  run(service->beginCalibration());
  struct Row {
    double peak;
    const char* advice;
  };
  // The rows jump between advices in both directions, so an advice that stuck from the previous
  // reading would be noticed. -0.04 dBFS already counts as clipping although it is below full
  // scale.
  const Row rows[] = {{-3, texts::kTooLoud},
                      {-0.04, texts::kClipping},
                      {-20, texts::kAimFor},
                      {-6, texts::kAimFor}};
  for (const auto& row : rows) {
    core.peakDbfs = row.peak;
    pump(100ms);
    EXPECT_EQ(state().levelAdvice, row.advice) << row.peak;
    EXPECT_EQ(state().inputPeakDbfs, row.peak);
  }
  // One read per 100 ms: four rows, four reads. A second poll running alongside would raise the
  // count.
  EXPECT_EQ(core.reads, static_cast<int>(std::size(rows)));
}

// The voice core's peak follows the gain the plug-in holds.
class AutoGainRun : public Calibration {
 protected:
  // Closes the loop between gain and level. The peak is worked out anew every 100 ms from the gain
  // the plug-in holds: -20 dBFS of speech at 0.3 dB of gain is reported as -19.7.
  void speak(double rawDbfs, std::chrono::milliseconds for_) {
    for (auto t = 0ms; t < for_; t += 100ms) {
      core.peakDbfs = rawDbfs + gainToDb(plugin.state().inputGain);
      pump(100ms);
    }
  }
};

TEST_F(AutoGainRun, FollowsSpeechToTheTargetAndIsAccepted) {
  make();
  run(service->beginCalibration());
  service->startAutoGain();
  EXPECT_TRUE(state().autoGainActive);
  // Five readings, while the first estimate needs 20. Finishing now must be refused and leave auto
  // gain running.
  speak(-20, 500ms);
  EXPECT_FALSE(service->finishAutoGain()) << "no estimate yet";
  EXPECT_EQ(state().levelAdvice, texts::kNoSpeech);
  EXPECT_TRUE(state().autoGainActive);

  // Together with the 500 ms before, this makes 20 readings and so exactly one step of 0.3 dB.
  speak(-20, 1500ms);
  EXPECT_EQ(calls("setInputGain"), 1) << "the first step at the 20th reading";
  EXPECT_EQ(state().levelAdvice,
            "Speak normally. Retained speech peaks: -19.7 dBFS; gain: 0.3 dB. Adjusting toward "
            "\u221215 dBFS\u2026");
  // Readings 20 to 34 each add 0.3 dB, 15 steps to 4.5 dB. The peak is then -15.5 dBFS, half a dB
  // short of the target, and the gain holds.
  speak(-20, 2000ms);
  EXPECT_EQ(state().levelAdvice,
            "Speak normally. Retained speech peaks: -15.5 dBFS; gain: 4.5 dB. Steady \u2014 press "
            "Done to accept.");
  EXPECT_EQ(calls("setInputGain"), 15);
  EXPECT_TRUE(service->finishAutoGain());
  EXPECT_FALSE(state().autoGainActive);
  EXPECT_NEAR(gainToDb(state().preferences.inputGain), 4.5, 1e-6);
  // 4.5 dB is a factor of about 1.679, hence the stored digits 1.6.
  EXPECT_NE(store->stored().value_or("").find("\"inputGain\":1.6"), std::string::npos);
}

TEST_F(AutoGainRun, QuietSpeechStopsAtWhatThePlugInTakes) {
  make();
  run(service->beginCalibration());
  service->startAutoGain();
  // Sixty readings, more than the 38 needed: 19 steps of 0.3 dB, from the 20th reading on, reach
  // 5.7 dB.
  speak(-45, 6000ms);
  EXPECT_LE(plugin.state().inputGain, 2.0);
  EXPECT_NEAR(gainToDb(state().preferences.inputGain), 5.7, 1e-6);
  EXPECT_NE(state().levelAdvice->find("Steady"), std::string::npos)
      << "the gain shown is the gain in force";
  run(service->advanceCalibration());
  EXPECT_FALSE(state().autoGainActive) << "leaving the level step drops auto gain";
  EXPECT_FALSE(service->autoGain());
}

// The real voice core, on real time: the fake plug-in pushes generated takes
// through the capture export and the fit runs on the core's own workers.
TEST(CalibrationWithTheCore, ReachesCompleteAndStoresTheFittedProfile) {
  engine::PluginHost host;
  tools::FakeAudioPlugin plugin{host.platformMessenger()};
  // Without the built plug-in library there is no core to test, so the test stops here.
  ASSERT_TRUE(plugin.enableCoreMode(QV_AUDIO_PLUGIN_PATH));
  audio::PlatformVoiceProcessing platformVoice;
  audio::InputChannelSettings inputChannels;
  audio::MethodChannelQuorvantaAudio client{host.appMessenger(), &platformVoice, &inputChannels};
  audio::AecRoutePolicy policy(audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  policy.setDebugSink([](std::string_view) {});
  auto core = audio::tryCreateAudioCoreV2(audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  ASSERT_NE(core, nullptr);
  base::QtScheduler scheduler;
  base::RealClock clock;
  auto store = std::make_shared<testing::MemoryStore>();
  // The service gets a bare pointer to the core and references to the client, scheduler and clock.
  // They are declared before it and therefore outlive it.
  AudioSetupService service(
      std::make_unique<NativeAudioAdapter>(client, &policy), core.get(), [] { return false; },
      std::make_unique<AudioPreferencesRepository>(store),
      [&client] { return client.requestMicrophonePermission(); }, scheduler, clock);
  std::vector<double> peaks;
  auto sub = service.updates([&](const AudioSetupState& s) {
    // Only changes are kept, as other updates repeat the same peak.
    if (s.inputPeakDbfs && (peaks.empty() || peaks.back() != *s.inputPeakDbfs)) {
      peaks.push_back(*s.inputPeakDbfs);
    }
  });
  auto wait = [](const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // Sleeps between events: a spin would take the core the fit's workers need.
    while (!done() && timer.elapsed() < ms) base::testing::handleEventsOrWait(5);
    // Asked once more after the loop, so a condition met by the very last event still counts.
    return done();
  };
  // False on a timeout as well as on an error. After a timeout the operation may still finish
  // later, which the shared outcome allows.
  auto runTask = [&](QCoro::Task<void>&& task, int ms) {
    auto outcome = std::make_shared<testing::Outcome>();
    auto wrapped = testing::finishInto(std::move(task), outcome);
    return wait([&] { return outcome->done; }, ms) && !outcome->error;
  };

  ASSERT_TRUE(runTask(service.beginCalibration(), 5000));
  ASSERT_EQ(service.state().step, CalibrationStep::measuringNoise) << *service.state().error;
  ASSERT_TRUE(wait([&] { return !peaks.empty(); }, 2000)) << "the core's level is polled";
  for (int press = 0; press < 7 && service.calibrating(); ++press) {
    // Ten seconds more than the fit's own 120 s limit, so a fit that hangs ends with the service's
    // error text and not with a bare timeout here.
    ASSERT_TRUE(runTask(service.advanceCalibration(), 130000)) << press;
  }
  ASSERT_EQ(service.state().step, CalibrationStep::complete) << service.state().error.value_or("");
  ASSERT_TRUE(service.state().preferences.nativeVoiceDspProfile);
  const std::string stored = store->stored().value_or("");
  EXPECT_NE(stored.find("\"nativeVoiceDspProfile\""), std::string::npos);
  EXPECT_TRUE(plugin.state().roomToneCommitted);
  EXPECT_FALSE(plugin.state().capture);
  EXPECT_GT(plugin.count("calibrationFitStatus"), 0);
  // Disposal is asynchronous, so it is run to its end while the client, core and scheduler still
  // exist.
  ASSERT_TRUE(runTask(service.dispose(), 2000));
}

}  // namespace
}  // namespace qv::audio_setup
