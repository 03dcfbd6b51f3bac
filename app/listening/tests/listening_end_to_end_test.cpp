// Listening end to end: the built media library, the plug-in client over an
// in-process messenger and the fake plug-in, whose decoder thread feeds a
// tone into the library and whose mixer thread plays the program output.
// Real time; each wait is bounded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_home.h"
#include "engine/plugin_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "listening/archive/archive_values.h"
#include "listening/listening_factories.h"
#include "listening/playback/live_playback_service.h"
#include "listening/realtime_timeshift_native.h"
#include "listening/tests/listening_test_support.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using testing::awaitOnLoop;
using testing::failureOnLoop;

// The static keeps one handle for the whole process, and a failed load is remembered as null too,
// which SetUp turns into a test failure. RTLD_NOW resolves the library's symbols at load time, so
// a missing one shows up here and not in the middle of playback.
void* mediaLibrary() {
  static void* handle = dlopen(QV_BIN_DIR "/libquorvanta_media.so", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Fn>
Fn media(const char* name) {
  return reinterpret_cast<Fn>(dlsym(mediaLibrary(), name));
}

// The token goes into both the URL and the separate query. Two sources with different tokens thus
// share the same playlist path, which is what the restart with a renewed token relies on.
HlsSource sourceWith(const std::string& token) {
  HlsSource s;
  s.playlistUrl = "http://127.0.0.1:9/streams/s1/live.m3u8?st=" + token;
  s.authorizationQuery = "st=" + token;
  s.title = "Room";
  return s;
}

// The fake plug-in and the client sit on the two ends of one host, so the host is declared before
// them and destroyed after them. The temporary home comes first, so it is in place before a
// service can look for its cache folder.
class ListeningEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mediaLibrary(), nullptr) << dlerror(); }

  TempHome home;  // the DVR folder goes to its cache home
  engine::PluginHost host;
  tools::FakeAudioPlugin plugin{host.platformMessenger()};
  audio::MethodChannelQuorvantaAudio client{host.appMessenger()};
  base::QtScheduler scheduler;
  base::RealClock clock;
};

TEST_F(ListeningEndToEnd, LiveRewoundBackToLivePausedAndStopped) {
  // The functions are taken from the library in the same folder that is passed to
  // createListeningService below. Both sides have to work on one loaded library, or the tone
  // submitted by the plug-in would not reach the service's engine.
  plugin.setMediaFunctions(
      {media<decltype(tools::FakeAudioPlugin::MediaFunctions::submit)>("qv_media_submit_hls_pcm"),
       media<decltype(tools::FakeAudioPlugin::MediaFunctions::mixS16)>("qv_media_mix_s16_mono_48k"),
       media<decltype(tools::FakeAudioPlugin::MediaFunctions::detach)>(
           "qv_media_detach_external_output")});
  ListeningServiceBuild build = createListeningService(scheduler, clock, QV_BIN_DIR);
  LivePlaybackService& service = *build.service;
  service.configureProgramOutputAttachment(std::make_shared<NativeProgramOutputAttachment>(client));
  ASSERT_TRUE(service.supportsConcurrentVoiceOutput());
  EXPECT_FALSE(std::filesystem::exists(home.root() / "cache/Quorvanta/quorvanta-dvr"))
      << "nothing is built before the first start";

  std::vector<PlaybackPhase> phases;
  // Snapshots also change when only telemetry moves, so repeats of the current phase are dropped
  // and the list holds transitions only. The subscription is kept in a local so that it covers the
  // whole run.
  auto sub = service.changes().subscribe([&](const ListeningSnapshot& s) {
    if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
  });
  auto now = [&] { return service.snapshot(); };

  // Into the plug-in's mix, so no sound card is needed; the decoder first
  // catches up with four times real time.
  awaitOnLoop(service.setVoiceOutputActive(true));
  plugin.setHlsFeedSpeed(4);
  awaitOnLoop(service.startHls(sourceWith("t1")));
  ASSERT_FALSE(build.unavailableReason()) << *build.unavailableReason();
  EXPECT_TRUE(std::filesystem::exists(home.root() / "cache/Quorvanta/quorvanta-dvr"));
  ASSERT_TRUE(plugin.feeding());
  ASSERT_TRUE(plugin.mixing());
  const auto start = plugin.lastArguments("startHlsDecoder");
  ASSERT_TRUE(start);
  EXPECT_EQ(*engine::findKey(*start, "sessionTokenQuery"), engine::EncodableValue("st=t1"));
  EXPECT_EQ(*engine::findKey(*start, "title"), engine::EncodableValue("Room"));
  EXPECT_EQ(*engine::findKey(plugin.lastArguments("attachProgramOutputSource").value(), "format"),
            engine::EncodableValue("s16Mono48k"));
  // Twelve seconds leave room for the seek 10 s back that follows. At speed 4 they take about 3 s
  // of real time, well inside the 20 s limit.
  ASSERT_TRUE(eventually(
      [&] { return now().phase == PlaybackPhase::live && now().telemetry.dvrSeconds >= 12; },
      20000))
      << "dvr " << now().telemetry.dvrSeconds;
  // Back to real time before the rewind. At speed 4 the live edge would gain 4 s for each second
  // played, and the distance of 10 s checked below would keep growing.
  plugin.setHlsFeedSpeed(1);
  EXPECT_GT(plugin.mixedBlocks(), 0u);

  awaitOnLoop(service.seekBehindLive(10s));
  ASSERT_TRUE(eventually([&] { return now().phase == PlaybackPhase::rewound; }, 10000));
  EXPECT_NEAR(now().telemetry.behindLiveSeconds, 10.0, 1.5);

  awaitOnLoop(service.returnToLive());
  ASSERT_TRUE(eventually([&] { return now().phase == PlaybackPhase::live; }, 10000));

  // A restart with a renewed token keeps the broadcast's DVR.
  const double dvrBefore = now().telemetry.dvrSeconds;
  // There is no stop() before this start. Only the token differs from the first source, and the
  // stored seconds must not drop below those measured just before.
  awaitOnLoop(service.startHls(sourceWith("t2")));
  ASSERT_TRUE(eventually([&] { return now().phase == PlaybackPhase::live; }, 10000));
  ASSERT_TRUE(eventually([&] { return now().telemetry.dvrSeconds > 0; }, 5000));
  EXPECT_GE(now().telemetry.dvrSeconds, dvrBefore);
  EXPECT_TRUE(now().voiceOutputActive);

  awaitOnLoop(service.pause());
  ASSERT_TRUE(eventually([&] { return now().phase == PlaybackPhase::paused; }, 5000));
  awaitOnLoop(service.stop());
  // The whole snapshot is compared, not just its phase, so figures left over from the playback
  // would fail here.
  EXPECT_EQ(now(), ListeningSnapshot::stopped());
  EXPECT_FALSE(plugin.feeding());
  EXPECT_FALSE(plugin.mixing());

  // The phases in order (a restart may pass through "waiting").
  const std::vector<PlaybackPhase> wanted = {PlaybackPhase::waiting, PlaybackPhase::live,
                                             PlaybackPhase::rewound, PlaybackPhase::live,
                                             PlaybackPhase::paused,  PlaybackPhase::stopped};
  // This looks for the wanted phases as a subsequence. Each search starts at the previous hit and
  // not one past it, which works because neighbouring entries in the list differ, so one recorded
  // phase cannot serve twice in a row. A recorded waiting, live, waiting, live, rewound still
  // matches waiting, live, rewound.
  auto at = phases.begin();
  for (PlaybackPhase p : wanted) {
    at = std::find(at, phases.end(), p);
    ASSERT_NE(at, phases.end()) << "missing phase " << static_cast<int>(p);
  }
  EXPECT_EQ(std::count(phases.begin(), phases.end(), PlaybackPhase::failed), 0);
  awaitOnLoop(service.dispose());
}

TEST_F(ListeningEndToEnd, TheTooOldSystemErrorReachesTheCallerUnchanged) {
  ListeningServiceBuild build = createListeningService(scheduler, clock, QV_BIN_DIR);
  ASSERT_FALSE(build.unavailableReason());
  build.service->configureProgramOutputAttachment(
      std::make_shared<NativeProgramOutputAttachment>(client));
  // The plug-in's error code is what selects the exception type. Its own text, "too old", is
  // dropped in favour of the fixed message checked below.
  plugin.refuse("startHlsDecoder", "hls_unsupported_os", "too old");
  awaitOnLoop(build.service->setVoiceOutputActive(true));  // no sound card here
  try {
    awaitOnLoop(build.service->startHls(sourceWith("t1")));
    FAIL();
  } catch (const audio::HlsUnsupportedOsException& e) {
    EXPECT_STREQ(e.what(), "Windows HLS playback requires Windows 10 version 1803 or later.");
  }
  // The error is both thrown to the caller and kept as a failed phase, so observers of the
  // snapshot learn of it as well.
  EXPECT_EQ(build.service->snapshot().phase, PlaybackPhase::failed);
  EXPECT_EQ(plugin.count("stopHlsDecoder"), 0) << "the decoder never started";
  awaitOnLoop(build.service->dispose());
}

TEST_F(ListeningEndToEnd, WithoutTheMediaLibraryEverythingSaysWhy) {
  const std::string nowhere = (home.root() / "no-libraries").string();
  ListeningServiceBuild build = createListeningService(scheduler, clock, nowhere);
  // Asking for the reason is enough to find out that the library cannot be loaded; no start has
  // been tried yet.
  const std::optional<std::string> reason = build.unavailableReason();
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("libquorvanta_media.so"), std::string::npos);
  LivePlaybackService& service = *build.service;
  int phaseEvents = 0;
  // Both streams feed one counter, and the subscriptions are in place before the first failing
  // call so that no event slips by.
  auto phasesSub = service.engine().states().subscribe([&](PlaybackPhase) { ++phaseEvents; });
  auto telemetrySub = service.engine().telemetry().subscribe([&](auto&) { ++phaseEvents; });
  EXPECT_EQ(failureOnLoop(service.startHls(sourceWith("t1"))),
            "Native HLS playback is unavailable: " + *reason);
  EXPECT_EQ(failureOnLoop(service.pause()), "Native HLS playback is unavailable: " + *reason);
  // Unlike startHls and pause, stop must succeed without the library, so that callers can clean up
  // in any case.
  awaitOnLoop(service.stop());
  EXPECT_EQ(phaseEvents, 0) << "the streams stay silent";
  awaitOnLoop(service.dispose());

  // The archive is pointed at the same empty place. Creating it succeeds, and the failure comes
  // only when the list is awaited.
  auto archive = createArchiveRepository({}, {}, scheduler, nowhere);
  try {
    app::testing::awaitTask(archive->list("room"));
    FAIL();
  } catch (const ArchiveServiceUnavailable& e) {
    EXPECT_EQ(e.message(), "Room audio archive service is unavailable on this build.");
  }
  EXPECT_FALSE(realtimeTimeshiftNative()->supported()) << "no libraries beside the test";
}

TEST_F(ListeningEndToEnd, ADvrFolderOfAnotherUserLeavesListeningUnavailable) {
  // Only root may give a folder away, so the test is skipped for other users.
  if (::getuid() != 0) GTEST_SKIP() << "needs a folder owned by another user";
  const auto folder = home.root() / "cache/Quorvanta/quorvanta-dvr";
  // The folder has to exist with its foreign owner before the reason is asked for, as that is when
  // ownership is checked.
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ListeningServiceBuild build = createListeningService(scheduler, clock, QV_BIN_DIR);
  const std::optional<std::string> reason = build.unavailableReason();
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("belongs to another user"), std::string::npos);
  EXPECT_EQ(failureOnLoop(build.service->startHls(sourceWith("t1"))),
            "Native HLS playback is unavailable: " + *reason);
}

}  // namespace
}  // namespace qv::listening
