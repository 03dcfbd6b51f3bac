/*
 * Checks the audio client against a scripted plug-in: status parsing, sharing of the status
 * channel, handling of refused or missing answers, and the arguments and order of method calls.
 * The fixture's plug-in records calls and can be told to answer, refuse or lack a method, so a
 * test sets that up first, awaits the client call and then inspects what arrived. Pushed events
 * and follow-up calls are not awaited; eventually waits for them, and settle gives unwanted ones
 * time to show before a count is compared.
 */
#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "base/platform_channel_error.h"

namespace qv::audio {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using testing::await;
using testing::eventually;
using testing::settle;

TEST(AudioEngineStatus, ReadsTheStatusMap) {
  // captureActive is the fallback when the map has no capture key. The format needs sampleRate,
  // channels and callbackFrames together, so it is absent here.
  const auto running = AudioEngineStatus::fromMap({{"state", "running"}, {"captureActive", true}});
  EXPECT_TRUE(running.capture);
  EXPECT_EQ(running.format, std::nullopt);
  EXPECT_FALSE(running.feedbackGuard);

  EXPECT_FALSE(AudioEngineStatus::fromMap(
                   {{"state", "running"}, {"capture", false}, {"captureActive", true}})
                   .capture)
      << "capture wins over captureActive";
  EXPECT_EQ(
      AudioEngineStatus::fromMap({{"state", "running"}, {"sampleRate", 48000}, {"channels", 1}})
          .format,
      std::nullopt)
      << "no callbackFrames";
  const auto full = AudioEngineStatus::fromMap({{"state", "interrupted"},
                                                {"sampleRate", 48000},
                                                {"channels", 1},
                                                {"callbackFrames", std::int64_t{480}},
                                                {"inputLevel", 1},
                                                {"inputPeakDbfs", -6.5},
                                                {"message", EncodableValue()},
                                                {"feedbackGuard", true},
                                                {"externalCall", "session"}});
  EXPECT_EQ(full.state, AudioRunState::interrupted);
  EXPECT_EQ(full.format, (AudioFormat{48000, 1, 480}));
  EXPECT_EQ(full.inputLevel, 1.0) << "any number";
  EXPECT_EQ(full.inputPeakDbfs, -6.5);
  EXPECT_EQ(full.message, std::nullopt) << "null is absent";
  EXPECT_TRUE(full.feedbackGuard);
  EXPECT_EQ(full.externalCall, "session");

  // The four maps fail for different reasons: no state, an unknown state, a backend that is not
  // text and a capture flag that is not a boolean. A value of the wrong type is an error, unlike
  // the null message above, which counts as absent.
  for (const EncodableMap& bad :
       {EncodableMap{{"captureActive", true}}, EncodableMap{{"state", "paused"}},
        EncodableMap{{"state", "running"}, {"backend", 3}},
        EncodableMap{{"state", "running"}, {"capture", "yes"}}}) {
    EXPECT_THROW(AudioEngineStatus::fromMap(bad), AudioStatusError);
  }
  const auto unavailable = AudioEngineStatus::unavailable();
  EXPECT_EQ(unavailable.state, AudioRunState::failed);
  EXPECT_EQ(unavailable.backend, "unavailable");
  EXPECT_EQ(unavailable.message, "Native audio status is unavailable on this platform build.");
}

class AudioClient : public ::testing::Test, protected testing::ClientFixture {};

TEST_F(AudioClient, EachStatusMapReachesItsReaders) {
  std::vector<AudioEngineStatus> statuses;
  int errors = 0;
  int deviceChanges = 0;
  std::vector<EncodableMap> links;
  auto a = client.statuses([&](const AudioEngineStatus& s) { statuses.push_back(s); },
                           [&](const std::exception_ptr&) { ++errors; });
  auto b = client.deviceChanges([&] { ++deviceChanges; });
  auto c = client.linkEvents([&](const EncodableMap& m) { links.push_back(m); });
  // Waiting here fixes the first status at index 0, so the pushed ones below start at index 1.
  ASSERT_TRUE(eventually([&] { return statuses.size() == 1; })) << "one status on listening";
  EXPECT_EQ(plugin.listens(), 1) << "one listen for every reader";

  // Of these pushes three become statuses: the route_changed map, the stopped map and the channel
  // error, which with the first one make 4. The rebuild event is not a status despite its state,
  // and the text value is dropped without an error.
  plugin.pushDevicesChanged();
  plugin.pushLink("wifi");
  plugin.push(EncodableMap{{"state", "running"}, {"message", "route_changed"}});
  plugin.push(EncodableMap{{"event", "rebuild"}, {"state", "running"}});
  plugin.push(EncodableValue("not a map"));
  plugin.push(EncodableMap{{"state", "exploded"}});
  plugin.push(EncodableMap{{"state", "stopped"}, {"message", "Audio route changed"}});
  plugin.pushError("host_failed", "gone");
  ASSERT_TRUE(eventually([&] { return statuses.size() == 4; }));
  settle();
  // The devices-changed push counts once, and the two statuses whose messages report a route
  // change count once each: 1 + 2 = 3.
  EXPECT_EQ(deviceChanges, 3);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(*engine::findKey(links[0], "linkClass"), EncodableValue("wifi"));
  EXPECT_EQ(errors, 1) << "the unreadable map";
  EXPECT_EQ(statuses[1].message, "route_changed");
  EXPECT_EQ(statuses[3], AudioEngineStatus::unavailable()) << "a channel error";
}

TEST_F(AudioClient, TheStatusChannelIsListenedToWhileAnyoneReads) {
  auto a = client.deviceChanges([] {});
  auto b = client.linkEvents([](const EncodableMap&) {});
  ASSERT_TRUE(eventually([&] { return plugin.listening(); }));
  // One reader is still left, so the channel must stay open; cancelling the second closes it, and
  // a new reader afterwards causes a second listen.
  a.cancel();
  settle();
  EXPECT_TRUE(plugin.listening());
  b.cancel();
  EXPECT_TRUE(eventually([&] { return !plugin.listening(); }));
  auto again = client.deviceChanges([] {});
  EXPECT_TRUE(eventually([&] { return plugin.listening(); }));
  EXPECT_EQ(plugin.listens(), 2);
}

TEST_F(AudioClient, MissingAnswersReadAsTheirDefaults) {
  for (const char* method :
       {"enumerateDevices", "requestMicrophonePermission", "calibrationTakeFrames",
        "getCalibrationProfile", "commitCalibrationRoomTone", "returnHlsToLive"}) {
    plugin.answer(method, EncodableValue());
  }
  EXPECT_TRUE(await(client.enumerate(AudioDirection::input)).empty());
  EXPECT_FALSE(await(client.requestMicrophonePermission()));
  EXPECT_EQ(await(client.calibrationTakeFrames()), 0);
  EXPECT_TRUE(await(client.getCalibrationProfile()).empty());
  EXPECT_FALSE(await(client.commitCalibrationRoomTone()));
  EXPECT_FALSE(await(client.returnHlsToLive()));

  plugin.reset("enumerateDevices");
  EXPECT_EQ(await(client.enumerate(AudioDirection::output)),
            (std::vector<AudioDevice>{{"1", "Speakers"}}));
  plugin.answer("enumerateDevices", EncodableList{EncodableMap{{"id", "1"}}});
  EXPECT_THROW(await(client.enumerate(AudioDirection::output)), base::PlatformChannelError)
      << "a device without a name fails the whole list";
}

TEST_F(AudioClient, PlugInRefusalsReachTheCallerWithTheirCodes) {
  try {
    await(client.selectDevice(AudioDirection::output, "0"));
    ADD_FAILURE() << "accepted an input-only device for output";
  } catch (const base::PlatformChannelError& e) {
    EXPECT_EQ(e.code(), "invalid_argument");
    EXPECT_EQ(e.message(), "The selected device does not support this direction.");
  }
  EXPECT_NO_THROW(await(client.selectDevice(AudioDirection::input, std::nullopt)));
  // Choosing no device sends the id key with a null value; the key is not left out.
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("selectDevice"), "id"), EncodableValue());
  plugin.notImplemented("stopPlayback");
  try {
    await(client.stopPlayback());
    ADD_FAILURE();
  } catch (const base::PlatformChannelError& e) {
    EXPECT_TRUE(e.notImplemented());
  }
}

TEST_F(AudioClient, AbsorbsTheFailuresOfOptionalFeatures) {
  EXPECT_EQ(*await(client.aecRouteInfo()),
            (EncodableMap{{"loudspeaker", false}, {"formFactor", std::int32_t{-1}}}));
  plugin.refuse("aecRouteInfo", "route_failed", "no route");
  EXPECT_EQ(await(client.aecRouteInfo()), std::nullopt);
  plugin.notImplemented("aecRouteInfo");
  EXPECT_EQ(await(client.aecRouteInfo()), std::nullopt);

  // 1 << 40 does not fit in 32 bits, so this fails if the token is narrowed on its way to the
  // plug-in.
  EXPECT_TRUE(
      await(client.attachProgramOutputSource(1LL << 40, AudioProgramOutputFormat::s16Mono48k)));
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("attachProgramOutputSource"), "outputToken"),
            EncodableValue(std::int64_t{1} << 40));
  // These two codes and a missing method mean the feature is not there, which is answered with
  // false. The busy refusal further down still throws.
  for (const char* code : {"unsupported", "unavailable"}) {
    plugin.refuse("attachProgramOutputSource", code, "no mix");
    EXPECT_FALSE(await(client.attachProgramOutputSource(5, AudioProgramOutputFormat::s16Mono48k)));
  }
  plugin.notImplemented("attachProgramOutputSource");
  EXPECT_FALSE(await(client.attachProgramOutputSource(5, AudioProgramOutputFormat::s16Mono48k)));
  plugin.refuse("attachProgramOutputSource", "busy", "later");
  EXPECT_THROW(await(client.attachProgramOutputSource(5, AudioProgramOutputFormat::s16Mono48k)),
               base::PlatformChannelError);

  // This code becomes its own exception type with a fixed text in place of the plug-in's message;
  // hls_start_failed below stays a plain channel error.
  plugin.refuse("startHlsDecoder", "hls_unsupported_os", "old system");
  try {
    await(client.startHlsDecoder("https://h/a.m3u8", "st=1", 7));
    ADD_FAILURE();
  } catch (const HlsUnsupportedOsException& e) {
    EXPECT_STREQ(e.what(), "Windows HLS playback requires Windows 10 version 1803 or later.");
  }
  plugin.refuse("startHlsDecoder", "hls_start_failed", "no pipeline");
  EXPECT_THROW(await(client.startHlsDecoder("https://h/a.m3u8", "st=1", 7)),
               base::PlatformChannelError);
}

TEST_F(AudioClient, SendsWhatEachMethodNeeds) {
  plugin.state().hlsStarted = true;
  // The fraction below a millisecond is cut off: 1,500,999 microseconds becomes 1500 ms and is
  // sent as 1.5 seconds, not 1.501.
  EXPECT_TRUE(await(client.seekHlsBehindLive(std::chrono::microseconds(1'500'999))));
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("seekHlsBehindLive"), "seconds"),
            EncodableValue(1.5));
  EXPECT_TRUE(await(client.startHlsDecoder("https://h/a.m3u8", "st=1", 7)));
  // A null pointer from findKey means the key is absent, so without a title none is sent, not even
  // a null one.
  EXPECT_EQ(engine::findKey(*plugin.lastArguments("startHlsDecoder"), "title"), nullptr);
  await(client.startHlsDecoder("https://h/a.m3u8", "st=1", 7, "Room"));
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("startHlsDecoder"), "title"),
            EncodableValue("Room"));

  // The plug-in gets opus for opus_studio, while the preference keeps the full choice.
  await(client.setQuality("opus_studio"));
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("setQuality"), "quality"),
            EncodableValue("opus"));
  EXPECT_EQ(audioQualityPreference().value(), "opus_studio");
  // The preference is reached without the fixture, so it is put back to keep the studio choice
  // from leaking into other tests.
  await(client.setQuality("opus"));

  std::vector<double> values(70, 0.5);
  std::vector<double> noise(257, -60.0);
  EXPECT_NO_THROW(await(client.setVoiceDspProfile(1, values, noise, -20, 0.5)));
  // 69 values instead of 70: the client passes them on unchecked and the plug-in's refusal comes
  // back as the exception.
  values.pop_back();
  EXPECT_THROW(await(client.setVoiceDspProfile(1, values, noise, -20, 0.5)),
               base::PlatformChannelError)
      << "the plug-in checks the counts";
  EXPECT_NO_THROW(await(client.setVoiceDspSettings(0, 6, 20, 0, 0)));
  EXPECT_NO_THROW(await(client.setInputGain(2)));
  EXPECT_THROW(await(client.setOutputGain(2.5)), base::PlatformChannelError);
}

TEST_F(AudioClient, StartCaptureSendsSettingsRefreshesChannelsThenStarts) {
  plugin.state().inputName = "USB Interface";
  plugin.state().inputChannels = 2;
  // This refusal must not stop the start: all four calls still go out below.
  plugin.refuse("setPlatformVoiceProcessing", "audio_route_failed", "no route");
  platformVoice.setNoiseSuppression(true);
  await(client.startCapture());
  // The order matters: voice settings first, then the status that names the input device, then
  // that device's channel choice, and capture last, so that it starts with the settings in place.
  EXPECT_EQ(plugin.methods(),
            (std::vector<std::string>{"setPlatformVoiceProcessing", "inputChannelStatus",
                                      "setInputChannelProcessing", "startCapture"}));
  const auto voice = *plugin.lastArguments("setPlatformVoiceProcessing");
  EXPECT_EQ(voice, (EncodableMap{{"echoCancellation", true},
                                 {"noiseSuppression", true},
                                 {"bluetoothHeadsetMic", false},
                                 {"musicActive", false},
                                 {"aecForce", "auto"}}));
  EXPECT_EQ(inputChannels.inputName(), "USB Interface");
  EXPECT_TRUE(plugin.state().capture);
  EXPECT_TRUE(eventually([&] { return plugin.listening(); })) << "kept open for the client";

  // Every later change of the settings goes out again.
  plugin.clearCalls();
  platformVoice.setBluetoothHeadsetMic(true);
  ASSERT_TRUE(eventually([&] { return plugin.count("setPlatformVoiceProcessing") == 1; }));

  // The same device: no second push; a refused start reaches the caller.
  plugin.clearCalls();
  plugin.notImplemented("inputChannelStatus");
  plugin.refuse("startCapture", "audio_start_failed", "device busy");
  EXPECT_THROW(await(client.startCapture()), base::PlatformChannelError);
  EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"setPlatformVoiceProcessing",
                                                        "inputChannelStatus", "startCapture"}));
}

// Connects the channel settings to the client by hand, so a refresh reads the plug-in's status and
// a changed choice goes back to it.
class InputChannels : public AudioClient {
 protected:
  void SetUp() override {
    inputChannels.setStatusHook([this] { return client.inputChannelStatus(); });
    inputChannels.setPushHook(
        [this](int mask, bool stereo) { return client.setInputChannelProcessing(mask, stereo); });
  }
  // Bit 0 of the mask stands for p1 and bit 1 for p2: p1 alone gives 1, both give 3.
  std::pair<std::int64_t, bool> lastPush() {
    const auto args = *plugin.lastArguments("setInputChannelProcessing");
    return {engine::findKey(args, "mask")->longValue(),
            *engine::findKey(args, "stereo")->get<bool>()};
  }
};

TEST_F(InputChannels, PushesTheCurrentDevicesChoice) {
  inputChannels.load(std::string(R"({"Mono Mic": {"p1": false, "stereo": true},
                                     "Duo": {"p1": true, "p2": false, "stereo": true}})"));
  plugin.state().inputName = "Mono Mic";
  // Mono Mic is stored with p1 off and stereo on, yet with one channel the push is mask 3 and
  // stereo false; the Duo step, with two channels, uses its stored choice.
  await(inputChannels.refresh());
  ASSERT_TRUE(eventually([&] { return plugin.count("setInputChannelProcessing") == 1; }));
  EXPECT_EQ(lastPush(), (std::pair<std::int64_t, bool>{3, false})) << "one channel";
  EXPECT_FALSE(inputChannels.stereoSelected());

  plugin.state().inputName = "Duo";
  plugin.state().inputChannels = 2;
  await(inputChannels.refresh());
  ASSERT_TRUE(eventually([&] { return plugin.count("setInputChannelProcessing") == 2; }));
  EXPECT_EQ(lastPush(), (std::pair<std::int64_t, bool>{1, true}));
  EXPECT_TRUE(inputChannels.stereoSelected());

  int notified = 0;
  auto sub = inputChannels.listen([&] { ++notified; });
  plugin.state().guarded = true;
  await(inputChannels.refresh());
  settle();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(plugin.count("setInputChannelProcessing"), 2) << "same device: no push";

  std::string saved;
  inputChannels.setSaveHook([&](std::string json) { saved = std::move(json); });
  // A change by the user pushes and saves. Turning p2 on takes the mask from 1 to 3, and the saved
  // text is searched for Duo's entry because it may hold other devices too.
  inputChannels.setInput2Processed(true);
  ASSERT_TRUE(eventually([&] { return plugin.count("setInputChannelProcessing") == 3; }));
  EXPECT_EQ(lastPush(), (std::pair<std::int64_t, bool>{3, true}));
  EXPECT_NE(saved.find(R"("Duo":{"p1":true,"p2":true,"stereo":true})"), std::string::npos) << saved;
}

TEST_F(InputChannels, ChangesNeedACurrentDevice) {
  int notified = 0;
  auto sub = inputChannels.listen([&] { ++notified; });
  // No refresh has named a device yet, so there is no entry to change: no notification and no
  // push.
  inputChannels.setStereoMic(true);
  settle();
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(plugin.count("setInputChannelProcessing"), 0);

  plugin.notImplemented("inputChannelStatus");
  await(inputChannels.refresh());
  EXPECT_EQ(inputChannels.inputName(), "") << "a plug-in without the status changes nothing";
}

TEST(InputChannelSettingsLoad, KeepsOnlyDeviceObjects) {
  InputChannelSettings settings;
  settings.load(std::string(R"({"Desk Mic": {"p2": false}, "junk": 3})"));
  ASSERT_EQ(settings.entries().size(), 1u);
  // Missing keys take their defaults, p1 on and stereo off, and p2 is the stored false. The junk
  // entry is a number, not an object, and is skipped.
  EXPECT_EQ(settings.entries().at("Desk Mic"), (InputChannelSettings::Entry{true, false, false}));
  // Loading nothing empties the entries, whereas PlatformVoiceProcessing::load keeps its values
  // when given nothing.
  settings.load(std::nullopt);
  EXPECT_TRUE(settings.entries().empty());
}

}  // namespace
}  // namespace qv::audio
