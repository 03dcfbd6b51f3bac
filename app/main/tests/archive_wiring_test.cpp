// The composition root's room archive, room timeshift hooks and audio status
// handler: the archive service over its repository, what reaches it (engine
// interruptions, leaving listening, a kick, the exit), the settings' archive
// section, and the status's feedback flag and call diagnostics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine_status.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "base/testing/eventually.h"
#include "desktop_shell/desktop_background_controller.h"
#include "engine/encodable_value.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "listening/archive/archive_service.h"
#include "listening/realtime_timeshift_controller.h"
#include "listening/tests/listening_test_support.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/desktop_wiring.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/room_wiring.h"
#include "net/connection_log.h"
#include "profile/screen_name_service.h"
#include "room_media/core/call_diag_log.h"
#include "root_rig.h"
#include "run_loop.h"
#include "safety/recording_notice_service.h"
#include "session/media_session.h"
#include "store_host.h"
#include "terms/terms_store.h"

namespace qv::app {
namespace {

using engine::EncodableValue;
using listening::testing::awaitOnLoop;

// Lets a status cross the channel; only bounds checks that nothing happens.
void settle(int ms = 60) {
  QElapsedTimer turns;
  turns.start();
  while (turns.elapsed() < ms) base::testing::handleEventsOrWait(5);
}

// Every status the plug-in pushed so far has reached the root: a marked
// status pushed behind them crosses the same channel, in order, and the
// root subscribed at start-up, before this look.
void statusesSeen(QuorvantaAppState& state, tools::FakeAudioPlugin& plugin) {
  static int markers = 0;
  const std::string marker = "statuses-seen-" + std::to_string(++markers);
  bool seen = false;
  base::Subscription watching =
      state.nativeAudio()->statuses([&](const audio::AudioEngineStatus& status) {
        if (status.message == marker) seen = true;
      });
  ASSERT_TRUE(plugin.pushStatus(marker));
  ASSERT_TRUE(testing::eventually([&] { return seen; }));
}

class ArchiveWiringTest : public ::testing::Test {
 protected:
  std::unique_ptr<QuorvantaApp> makeView() {
    return std::make_unique<QuorvantaApp>(QuorvantaAppProps{}, host);
  }

  // Counts the archive's snapshots from now on.
  void countSnapshots(QuorvantaAppState& state) {
    ASSERT_NE(state.archiveService(), nullptr);
    snapshots_ = state.archiveService()->changes().subscribe(
        [this](const listening::ArchiveSnapshot& snapshot) {
          ++snapshots;
          if (snapshot.error) errors.push_back(*snapshot.error);
        });
  }

  testing::FakeAppHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  int snapshots = 0;
  std::vector<std::string> errors;

 private:
  base::Subscription snapshots_;
};

// Without the media library the repository is the unavailable one: a stop
// still succeeds (one "ready" snapshot), so every stop shows up as one.
TEST_F(ArchiveWiringTest, EveryWayOutOfARecordingReachesTheArchive) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_TRUE(testing::eventually([&] { return plugin.listening(); }));
  ASSERT_NE(state.archiveRepository(), nullptr);
  countSnapshots(state);

  // A running engine is no interruption; an interrupted one closes the take.
  ASSERT_TRUE(plugin.pushRunState("running"));
  settle();
  EXPECT_EQ(snapshots, 0);
  ASSERT_TRUE(plugin.pushRunState("interrupted"));
  EXPECT_TRUE(testing::eventually([&] { return snapshots == 1; }));

  // Leaving listening stops the archive first.
  ASSERT_NE(state.listening(), nullptr);
  awaitOnLoop(state.listening()->leaveListening());
  EXPECT_TRUE(testing::eventually([&] { return snapshots == 2; }));

  // A kick wipes the room: the take stops, then the room's list is read
  // again, which the unavailable repository fails.
  ASSERT_NE(state.rooms(), nullptr);
  ASSERT_TRUE(errors.empty());
  state.rooms()->onRemovedFromRoom("Removed by the host.");
  EXPECT_TRUE(testing::eventually([&] {
    return errors ==
           std::vector<std::string>{"Room audio archive service is unavailable on this build."};
  }));

  // The exit leaves the archive.
  snapshots = 0;
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  EXPECT_TRUE(testing::eventually([&] { return snapshots >= 1; }));
  state.dispose();
}

// Sends every announcement and never hears the room's echo.
struct SilentRoom final : safety::RecordingSender {
  QCoro::Task<bool> start(safety::RecordingKind) override { co_return true; }
  QCoro::Task<bool> stop(std::optional<safety::RecordingKind>) override { co_return true; }
};

// The archive withdraws after every stop; it must not take another part's
// audio notice with it.
TEST_F(ArchiveWiringTest, AStopWithoutATakeLeavesAnotherAudioNoticeStanding) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  safety::RecordingNoticeService& notices = state.recordingNotices();
  notices.setEchoTimeout(base::Millis(300));
  const int session = 0;
  awaitOnLoop(notices.bind(&session, std::make_shared<SilentRoom>()));
  auto otherHolder = [](safety::RecordingNoticeService& n) -> QCoro::Task<> {
    try {
      QCoro::Task<> announcing = n.announceStart(safety::RecordingKind::audio);
      co_await std::move(announcing);
    } catch (const safety::RecordingNotAcknowledged&) {
    }
  };
  QCoro::Task<> other = otherHolder(notices);
  ASSERT_EQ(notices.own(), std::vector<safety::RecordingKind>{safety::RecordingKind::audio});

  awaitOnLoop(state.archiveService()->stop());
  EXPECT_EQ(notices.own(), std::vector<safety::RecordingKind>{safety::RecordingKind::audio});
  awaitOnLoop(std::move(other));  // the echo never comes
  state.dispose();
}

TEST_F(ArchiveWiringTest, TheSettingsOfferTheArchiveOnlyToALiveParticipant) {
  using room_media::SessionPhase;
  using room_media::SessionRole;
  struct Case {
    const char* name;
    SessionPhase phase;
    std::optional<SessionRole> role;
    bool hlsOnly;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"connected publisher", SessionPhase::connected, SessionRole::publisher, false, true},
      {"reconnecting publisher", SessionPhase::reconnecting, SessionRole::publisher, false, true},
      {"joining publisher", SessionPhase::joining, SessionRole::publisher, false, false},
      {"connected listener", SessionPhase::connected, SessionRole::listener, false, false},
      {"connected without identity", SessionPhase::connected, std::nullopt, false, false},
      {"HLS-only publisher", SessionPhase::idle, SessionRole::publisher, true, true},
  };
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::ShellState next = state.shellState();
    next.session.phase = c.phase;
    next.session.identity.reset();
    if (c.role) next.session.identity = room_media::SessionIdentity{"lobby", "Ada", *c.role};
    next.hlsOnly = c.hlsOnly;
    state.setShellState(next);
    const settings::ShellSettingsInputs inputs = state.settingsInputs();
    EXPECT_EQ(inputs.archiveService != nullptr, c.offered);
    EXPECT_EQ(inputs.roomId, c.offered ? std::optional<std::string>("lobby") : std::nullopt);
  }
  state.dispose();
}

struct ArchiveSettingsScreen : ::testing::Test, testing::RootRig {};

// The gear's dialog of a speaker in a live room carries the archive.
TEST_F(ArchiveSettingsScreen, TheSettingsDialogOfASpeakerInALiveRoomShowsTheArchive) {
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  // The welcome page goes up once the account and background are loaded.
  ASSERT_TRUE(testing::eventually([&] { return state.accounts()->screenName()->loaded(); }));
  ASSERT_TRUE(testing::eventually([&] { return state.desktop()->background()->loaded(); }));
  QCoro::waitFor(state.termsStore()->accept());
  shell::ShellState next = state.shellState();
  next.session.phase = room_media::SessionPhase::connected;
  next.session.identity =
      room_media::SessionIdentity{"lobby", "Ada", room_media::SessionRole::publisher};
  state.setShellState(next);
  host.container->show();
  view.show();
  state.mainScreen()->actions().openSettings();
  QWidget* archive = nullptr;
  ASSERT_TRUE(testing::eventually([&] {
    archive = view.findChild<QWidget*>("archive-section");
    return archive != nullptr && archive->isVisible();
  }));
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
  settle(300);  // the dialog settles its size over a few turns
  archive->grab().save(QStringLiteral(QV_SCREENS_DIR "/settings_archive_section.png"));
  state.dispose();
}

TEST_F(ArchiveWiringTest, TheStatusFeedbackFlagWarnsAndEndsMonitoringOncePerRise) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_TRUE(testing::eventually([&] { return plugin.listening(); }));
  auto monitorOffs = [&] { return plugin.count("setMonitor"); };
  // Start-up applies the saved monitoring flag itself: that call comes
  // first, however late a loaded machine makes it.
  ASSERT_TRUE(testing::eventually([&] { return monitorOffs() == 1; }));
  statusesSeen(state, plugin);  // start-up's own statuses first
  // Every later status of the plug-in carries the flag, as the engine's do.
  auto guardStatus = [&](bool on) {
    plugin.state().feedbackGuard = on;
    ASSERT_TRUE(plugin.pushStatus());
  };
  const int before = monitorOffs();
  guardStatus(true);
  ASSERT_TRUE(testing::eventually([&] { return state.feedbackWarningText().has_value(); }));
  EXPECT_EQ(*state.feedbackWarningText(),
            "Feedback detected. Live microphone listening was stopped. Connect headphones and "
            "make sure audio is playing through them, not your speakers. Lower the listening "
            "volume before enabling live microphone listening again.");
  EXPECT_TRUE(testing::eventually([&] { return monitorOffs() == before + 1; }));
  const auto monitorArguments = plugin.lastArguments("setMonitor");
  ASSERT_TRUE(monitorArguments);
  const EncodableValue* enabled = engine::findKey(*monitorArguments, "enabled");
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(*enabled, EncodableValue(false));

  // The same flag again is no new rise.
  guardStatus(true);
  settle();
  EXPECT_EQ(monitorOffs(), before + 1);
  // Down and up again: a second rise.
  guardStatus(false);
  guardStatus(true);
  EXPECT_TRUE(testing::eventually([&] { return monitorOffs() == before + 2; }));
  state.dispose();
}

TEST_F(ArchiveWiringTest, AnIgnoredExternalCallIsOneDiagnosticEventAndNothingElse) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_TRUE(testing::eventually([&] { return plugin.listening(); }));
  statusesSeen(state, plugin);
  auto events = [] {
    const auto lines = room_media::CallDiagLog::instance().lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("externalCall.ignored") != std::string::npos;
    });
  };
  const auto before = events();
  const auto banner = state.shellState().banner;
  ASSERT_TRUE(plugin.pushStatus("external_call_ignored"));
  ASSERT_TRUE(testing::eventually([&] { return events() == before + 1; }));
  const auto lines = room_media::CallDiagLog::instance().lines();
  const auto line = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
    return l.find("externalCall.ignored") != std::string::npos;
  });
  EXPECT_NE(line->find(R"({"source":"windowsCommunicationsStream","action":"none"})"),
            std::string::npos)
      << *line;
  ASSERT_TRUE(plugin.pushStatus("something else"));
  settle();
  EXPECT_EQ(events(), before + 1);
  EXPECT_EQ(state.shellState().banner, banner);
  state.dispose();
}

void* audioPluginLibrary() {
  static void* handle = dlopen(QV_BIN_DIR "/libquorvanta_audio_plugin.so", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

TEST_F(ArchiveWiringTest, RoomPlaybackHooksTheRoomTimeshiftWhileItPlays) {
  using IntFn = int32_t();
  ASSERT_NE(audioPluginLibrary(), nullptr) << dlerror();
  auto call = [](const char* name) {
    return reinterpret_cast<IntFn*>(dlsym(audioPluginLibrary(), name))();
  };
  ASSERT_EQ(call("quorvanta_audio_host_ensure_core"), 1);
  ASSERT_EQ(call("quorvanta_audio_host_start"), 1);
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.setNativeLibraryFolder(QV_BIN_DIR);
  state.start();
  ASSERT_NE(state.sessionPlayback(), nullptr);
  listening::RealtimeTimeshiftController& timeshift = *state.roomTimeshift();
  EXPECT_FALSE(timeshift.status().enabled);

  awaitOnLoop(state.sessionPlayback()->start());
  EXPECT_EQ(plugin.count("startPlayback"), 1);
  EXPECT_TRUE(timeshift.status().enabled) << "on right after the playback started";

  awaitOnLoop(state.sessionPlayback()->stop());
  EXPECT_EQ(plugin.count("stopPlayback"), 1);
  EXPECT_FALSE(timeshift.status().enabled);
  state.dispose();
  call("quorvanta_audio_host_stop");
}

}  // namespace
}  // namespace qv::app
