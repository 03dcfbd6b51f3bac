/*
 * Checks the audio settings objects, the parsers for peer signals and the applier that passes
 * decisions to the audio core. Counter counts change notifications, while RecordingPort and
 * FakeCore write calls down as short texts, so a test can compare values and order in one step.
 * Most tests first bring an object into a known state, then attach the counter or clear the log,
 * so that only the step under test is measured. The native drive mode test instead goes through a
 * real stub library and reads the calls back from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_decision.h"
#include "audio/drive_mode.h"
#include "audio/platform_voice_processing.h"
#include "audio/voice_signals.h"
#include "stub_library.h"

namespace qv::audio {
namespace {

// The callback captures this, so a Counter must stay where it was built and not be copied or
// moved. The count is declared before the subscription and is therefore ready before a callback
// can arrive.
struct Counter {
  int notified = 0;
  base::Subscription sub;
  template <typename N>
  explicit Counter(N& notifier) : sub(notifier.listen([this] { ++notified; })) {}
};

// Puts all port calls into one list, so a test sees the order across the three methods as well as
// the values.
class RecordingPort : public DriveModePort {
 public:
  void setDriveSender(bool on) override {
    log.push_back(std::string("sender ") + (on ? "on" : "off"));
  }
  void setDriveParams(double floorDb, double holdMs, double hpfHz) override {
    // The casts drop fractions, so 250.7 would be logged as 250; use whole numbers in tests that
    // compare this text.
    log.push_back("params " + std::to_string(static_cast<int>(floorDb)) + " " +
                  std::to_string(static_cast<int>(holdMs)) + " " +
                  std::to_string(static_cast<int>(hpfHz)));
  }
  void setDriveListener(const std::string& peer, bool on) override {
    log.push_back("listener " + peer + (on ? " on" : " off"));
  }
  std::vector<std::string> log;
};

TEST(DriveModeSettings, LoadsClampedValuesAndIgnoresBadDocuments) {
  struct Case {
    const char* stored;
    double floorDb, holdMs, hpfHz;
  };
  // The first row has no hpfHz and expects 120, although 100 was set before: a key missing from a
  // usable document goes back to its default. A wrong type in one key, as in the fourth row,
  // rejects the whole document, so its valid holdMs of 400 is not taken either.
  const Case cases[] = {
      {R"({"floorDb": -80, "holdMs": 5000})", -45, 1500, 120},
      {R"({"floorDb": -10, "holdMs": 50, "hpfHz": 500})", -12, 100, 200},
      {"[]", -20, 300, 100},                                     // kept, still notified
      {R"({"floorDb": "loud", "holdMs": 400})", -20, 300, 100},  // wrong type: kept
      {"not json", -20, 300, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    DriveModeSettings settings;
    // All three values differ from the defaults of -30, 250 and 120, so a kept value cannot be
    // mistaken for a reset one.
    settings.setAdvanced(-20, 300, 100);
    // Attached after setAdvanced, so only the load is counted.
    Counter counter(settings);
    settings.load(std::string(c.stored));
    EXPECT_EQ(settings.floorDb(), c.floorDb);
    EXPECT_EQ(settings.holdMs(), c.holdMs);
    EXPECT_EQ(settings.hpfHz(), c.hpfHz);
    // Holds for the rejected documents too: load tells its listeners once even if it kept every
    // value.
    EXPECT_EQ(counter.notified, 1);
  }
  DriveModeSettings settings;
  Counter counter(settings);
  // A missing document and an empty text are treated alike, unlike the unreadable text in the
  // table, which does notify.
  settings.load(std::nullopt);
  settings.load(std::string());
  EXPECT_EQ(counter.notified, 0) << "nothing stored: nothing to tell";
}

TEST(DriveModeSettings, AdvancedValuesAreClampedPassedOnAndSaved) {
  DriveModeSettings settings;
  RecordingPort port;
  std::vector<std::string> saved;
  settings.setSaveHook([&](std::string json) { saved.push_back(std::move(json)); });
  settings.attach(port);
  // Attaching sends the current state to the port by itself, so those entries are dropped before
  // the real check.
  port.log.clear();
  // An empty optional leaves that value alone: the floor goes from -10 to its limit of -12, while
  // hold and filter stay at 250 and 120.
  settings.setAdvanced(-10, std::nullopt, std::nullopt);
  EXPECT_EQ(settings.floorDb(), -12);
  EXPECT_EQ(port.log, (std::vector<std::string>{"params -12 250 120"}));
  // The text is compared as a whole, so key order and the ".0" endings count. It holds the clamped
  // floor, not the -10 passed in.
  EXPECT_EQ(saved, (std::vector<std::string>{R"({"floorDb":-12.0,"holdMs":250.0,"hpfHz":120.0})"}));
  settings.resetAdvanced();
  EXPECT_EQ(settings.floorDb(), -30);
  // An error in the save hook must not reach whoever changes a setting.
  settings.setSaveHook([](std::string) { throw std::runtime_error("store gone"); });
  EXPECT_NO_THROW(settings.setAdvanced(-40, 200, 90));
}

TEST(DriveModeSettings, ACallStartsWithDriveModeOff) {
  DriveModeSettings settings;
  RecordingPort first;
  std::vector<bool> signals;
  settings.attach(first);
  settings.setSignalHook([&](bool on) { signals.push_back(on); });
  settings.setListening("peer-a", true);
  EXPECT_TRUE(settings.anyActive()) << "one peer listened to is enough";
  settings.setMic(true);
  // The repeat is no change: it adds neither a second signal nor a second "sender on" to the
  // port's log.
  settings.setMic(true);
  EXPECT_EQ(signals, (std::vector<bool>{true})) << "one DRIVE_MODE signal";
  settings.setRemoteMic("peer-b", true);
  // The first two entries come from attach, which switches the sender off and passes on the
  // parameters. There is none for peer-b, because a remote microphone only changes the state kept
  // here and is not sent to the port.
  EXPECT_EQ(first.log, (std::vector<std::string>{"sender off", "params -30 250 120",
                                                 "listener peer-a on", "sender on"}));

  RecordingPort other;
  settings.detach(other);  // not the attached port: nothing happens
  EXPECT_TRUE(settings.mic());
  RecordingPort second;
  // Attached without detaching the first port: a new call must clear the old state by itself.
  settings.attach(second);
  EXPECT_FALSE(settings.listening("peer-a")) << "cleared from the earlier call";
  EXPECT_FALSE(settings.remoteMic("peer-b"));
  EXPECT_FALSE(settings.anyActive());
  settings.detach(second);
  // The count stays at 1 because no hook is left to hear this change.
  settings.setMic(true);
  EXPECT_EQ(signals.size(), 1u) << "the signal hook went with the call";
}

TEST(DriveModeSettings, Signals) {
  EXPECT_EQ(DriveModeSettings::signalJson(true), R"({"type":"DRIVE_MODE","on":true})");
  // The rows cover a text in place of a boolean, the right word under the wrong key, cut-off JSON
  // and an unknown type. The third shows that finding DRIVE_MODE somewhere in the text is not
  // enough.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {R"({"type":"DRIVE_MODE","on":false})", false},
      {R"({"type":"DRIVE_MODE","on":"true"})", std::nullopt},
      {R"({"type":"VOICE_FX","on":true,"x":"DRIVE_MODE"})", std::nullopt},
      {R"({"type":"DRIVE_MODE")", std::nullopt},
      {R"({"type":"drive","on":true})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(DriveModeSettings::parseSignal(text), expected) << text;
  }
}

TEST(DriveModeNative, AMissingExportOrLibraryAnswersFalse) {
  // Both objects open the same path and so share one loaded library; calls made through native
  // therefore appear in the log that stub reads.
  testing::StubLibrary stub(QV_STUB_PARTIAL_PATH);
  DriveModeNative native(audioLibraryAt(QV_STUB_PARTIAL_PATH));
  EXPECT_TRUE(native.setSender(true));
  EXPECT_TRUE(native.setListener(3, false));
  EXPECT_FALSE(native.setParams(-30, 250, 120)) << "export absent";
  // No drive_params entry appears, as a missing export is never called.
  EXPECT_EQ(stub.calls(), "drive_sender(1);drive_listener(3,0);");
  stub.setResult("drive_sender", 0);
  EXPECT_FALSE(native.setSender(false)) << "only 1 is success";

  // A library that cannot be loaded must not make the constructor throw; the failure shows only in
  // the answers.
  DriveModeNative missing(audioLibraryAt("/nonexistent/lib.so"));
  EXPECT_FALSE(missing.setSender(true));
}

TEST(VoicePeerControl, ConsumesVoicePeerSignals) {
  VoicePeerControl control;
  Counter counter(control);
  EXPECT_TRUE(control.onMessage("A", R"({"type":"VOICE_PEER","op":"request"})"));
  EXPECT_TRUE(control.onMessage("A", R"({"type":"VOICE_PEER","op":"request"})"));
  EXPECT_EQ(control.requests(), (std::set<std::string>{"A"}));
  EXPECT_EQ(counter.notified, 1) << "the same request again changes nothing";
  EXPECT_TRUE(control.onMessage("B", R"({"type":"VOICE_PEER","op":"grant"})"));
  EXPECT_TRUE(control.onMessage("B", R"({"type":"VOICE_PEER","op":"macro","i":6,"v":1})"));
  // A macro or an unknown op still returns true but tells nobody. The count of 2 comes from the
  // first request and the grant.
  EXPECT_TRUE(control.onMessage("B", R"({"type":"VOICE_PEER","op":"dance"})"));
  EXPECT_EQ(counter.notified, 2);
  EXPECT_TRUE(control.onMessage("B", R"({"type":"VOICE_PEER","op":"revoke"})"));
  EXPECT_TRUE(control.grantedBy().empty());

  EXPECT_FALSE(control.onMessage("A", R"({"type":"DRIVE_MODE","on":true})"));
  // This array contains the word, so it gets past the text search and is turned down only because
  // it is not an object.
  EXPECT_FALSE(control.onMessage("A", R"(["VOICE_PEER"])"));
  // The limit counts UTF-16 code units, as peers do.
  const std::string head = R"({"type":"VOICE_PEER","op":"request","pad":")";
  // Builds a valid signal of exactly the given length. The head is plain ASCII, so its 43 bytes
  // are also 43 units, and 2 more are kept for the closing quote and brace: 200 units take 155
  // pads. The pad must be a single UTF-16 unit.
  auto padded = [&](std::size_t units, const std::string& unit) {
    std::string text = head;
    for (std::size_t i = 0; i < units - head.size() - 2; ++i) text += unit;
    return text + "\"}";
  };
  EXPECT_FALSE(control.onMessage("C", padded(201, "x"))) << "201 code units";
  EXPECT_TRUE(control.onMessage("C", padded(200, "x")));
  // This letter is one UTF-16 unit but two bytes in UTF-8, so a limit counted in bytes would turn
  // the text away.
  EXPECT_TRUE(control.onMessage("D", padded(200, "\u00e9"))) << "200 units in 400+ bytes";

  counter.notified = 0;
  // Requests from A, C and D are still held here, so the first reset has something to clear.
  control.reset();
  control.reset();
  EXPECT_EQ(counter.notified, 1) << "reset on empty sets tells nobody";
}

TEST(VoiceFxCallFlag, KeepsEachPeersEffect) {
  VoiceFxCallFlag flag;
  Counter counter(flag);
  const auto tonal = VoiceFxCallFlag::parseSignal(R"({"type":"VOICE_FX","voice_fx":"tonal"})");
  ASSERT_EQ(tonal, VoiceFxKind::tonal);
  flag.setRemote("B", *tonal);
  EXPECT_EQ(flag.remote("B"), VoiceFxKind::tonal);
  flag.setRemote("B", VoiceFxKind::tonal);
  flag.setRemote("B", *VoiceFxCallFlag::parseSignal(R"({"type":"VOICE_FX","voice_fx":"none"})"));
  EXPECT_EQ(flag.remote("B"), VoiceFxKind::none);
  // Two changes out of three calls: none to tonal and tonal to none. Setting tonal again is
  // silent.
  EXPECT_EQ(counter.notified, 2);
  EXPECT_EQ(VoiceFxCallFlag::parseSignal(R"({"type":"VOICE_FX","voice_fx":"echo"})"), std::nullopt);
  EXPECT_EQ(VoiceFxCallFlag::parseSignal(R"({"type":"VOICE_FX","voice_fx":1})"), std::nullopt);
  // Going back to none already removed B, so the map is empty.
  flag.reset();
  EXPECT_EQ(counter.notified, 2) << "nothing to clear";
  flag.setInCall(true);
  flag.setInCall(true);
  EXPECT_EQ(counter.notified, 3);
}

TEST(PlatformVoiceProcessing, RestoresOnlyWhatIsStored) {
  struct Case {
    const char* stored;
    bool echo, noise, bt;
    bool notified;
  };
  // Each document is loaded over echo off, noise on and Bluetooth off. A missing or wrongly typed
  // key falls back to its default, echo on or noise off, instead of keeping the current value;
  // only unreadable text leaves all three alone.
  const Case cases[] = {
      {R"({"noise": true})", true, true, false, true},
      {R"({"echoAuto": "no"})", true, false, false, true},
      {R"({"echoAuto": false, "btMic": true})", false, false, true, true},
      {"", false, true, false, false},  // not JSON: nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    PlatformVoiceProcessing p;
    p.setEchoCancellation(false);
    p.setNoiseSuppression(true);
    Counter counter(p);
    p.load(std::string(c.stored));
    EXPECT_EQ(p.echoCancellation(), c.echo);
    EXPECT_EQ(p.noiseSuppression(), c.noise);
    EXPECT_EQ(p.bluetoothHeadsetMic(), c.bt);
    EXPECT_EQ(counter.notified, c.notified ? 1 : 0);
  }
  PlatformVoiceProcessing p;
  std::string saved;
  p.setSaveHook([&](std::string json) { saved = std::move(json); });
  p.setBluetoothHeadsetMic(true);
  // One change saves all three settings, the untouched ones with their defaults.
  EXPECT_EQ(saved, R"({"echoAuto":true,"noise":false,"btMic":true})");
}

// Records the settings the applier sends.
class FakeCore : public AudioCoreV2 {
 public:
  bool supports(const char*) const override { return true; }
  bool setFrameMs(AudioFrameMs ms) override {
    log.push_back("frame " + std::to_string(static_cast<int>(ms)));
    return frameOk;
  }
  // Accepted without a log entry, like the other overrides that just return a value, so the tests
  // cannot see whether the applier calls them.
  bool setBufferConfig(std::uint32_t, double, double, bool) override { return true; }
  bool setEncoderProfile(AudioEncoderProfile) override { return true; }
  bool setLeanWire(bool) override { return true; }
  bool setEncoderLoss(std::uint32_t loss, bool fec) override {
    log.push_back("loss " + std::to_string(loss) + (fec ? " fec" : ""));
    return lossOk;
  }
  bool setEncoderBitrate(std::uint32_t b, std::uint32_t b40) override {
    log.push_back("bitrate " + std::to_string(b) + " " + std::to_string(b40));
    return true;
  }
  std::int32_t encodedChannels() override { return 1; }
  bool setEncoderChannels(std::uint32_t) override { return true; }
  bool setRoomPermitted(bool) override { return true; }
  bool setArchiveSource(AudioArchiveSource) override { return true; }
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
  std::optional<std::int32_t> readEncodedFramesV2(EncodedDrainBuffer&) override { return 0; }
  std::optional<AudioBufferStats> bufferStats(std::uint32_t) override { return std::nullopt; }
  std::optional<AudioInputLevel> inputLevel() override { return std::nullopt; }

  std::vector<std::string> log;
  // Setting one of these to false makes that step fail. The call is still logged, which is how the
  // tests count attempts.
  bool frameOk = true;
  bool lossOk = true;
};

TEST(AudioDecisionApplier, SendsOnlyWhatChanged) {
  FakeCore core;
  AudioDecisionApplier applier(core);
  // The 96 kbps reach the core as 96000 bits per second, given for both bitrate arguments.
  const AudioControllerDecision first{AudioFrameMs::ms20, 96, false, 5, false, false};
  EXPECT_EQ(first.toString(),
            "Decision(20 ms, 96 kbps, fec: false, loss: 5, dtx: false, red: false)");
  EXPECT_TRUE(applier.apply(first));
  auto onlyRed = first;
  // A change in red alone succeeds but adds nothing to the core's log.
  onlyRed.red = true;
  EXPECT_TRUE(applier.apply(onlyRed));
  auto faster = onlyRed;
  faster.kbps = 128;
  EXPECT_TRUE(applier.apply(faster));
  // The first decision sends frame, bitrate and loss in this order; going to 128 kbps then repeats
  // only the bitrate.
  EXPECT_EQ(core.log, (std::vector<std::string>{"frame 20", "bitrate 96000 96000", "loss 5",
                                                "bitrate 128000 128000"}));

  core.log.clear();
  core.lossOk = false;
  auto lossy = faster;
  lossy.loss = 20;
  EXPECT_FALSE(applier.apply(lossy));
  core.lossOk = true;
  EXPECT_TRUE(applier.apply(lossy)) << "a failed step is tried again";
  // The refused loss was not remembered as sent, so the same decision sends it once more.
  EXPECT_EQ(core.log, (std::vector<std::string>{"loss 20", "loss 20"}));

  FakeCore refusing;
  refusing.frameOk = false;
  AudioDecisionApplier never(refusing);
  // A refused frame length ends the attempt before bitrate and loss are sent.
  EXPECT_FALSE(never.apply(first));
  EXPECT_EQ(refusing.log, (std::vector<std::string>{"frame 20"}))
      << "nothing after the frame length";
}

}  // namespace
}  // namespace qv::audio
