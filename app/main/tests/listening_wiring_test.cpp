// The composition root's listening steps: the service and its fallback, the
// archive repository, the room timeshift, the chat gate, the program-output
// attachment, the DVR window choice and the listening exit steps.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine_status.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "listening/archive/archive_repository.h"
#include "listening/dvr_window_option.h"
#include "listening/dvr_window_selection.h"
#include "listening/listening_inactivity_policy.h"
#include "listening/listening_snapshot.h"
#include "listening/playback/live_playback_service.h"
#include "listening/realtime_timeshift_controller.h"
#include "listening/tests/listening_test_support.h"
#include "listening/ui/listening_activity_detector.h"
#include "main/listening_screen.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/listening_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "net/connection_log.h"
#include "run_loop.h"
#include "session/ui/app_shell.h"
#include "store_host.h"

namespace qv::app {
namespace {

using listening::testing::awaitOnLoop;
using listening::testing::failureOnLoop;

// Drives the whole app state over a fake host and a fake audio plug-in, and reads the results from
// the state, the shell state and the plug-in's recorded calls. A test builds a view, sets the
// native library folder first if it wants the real libraries, and then calls start. Work that
// finishes on later turns of the event loop is awaited with eventually or awaitOnLoop. Each state
// is disposed before its view is destroyed. The source made here points at the loopback address,
// so no test depends on an outside stream.
listening::HlsSource loopbackSource() {
  listening::HlsSource s;
  s.playlistUrl = "http://127.0.0.1:9/streams/s1/live.m3u8?st=t1";
  s.authorizationQuery = "st=t1";
  return s;
}

// Views are locals of the test bodies, so they are destroyed before the host and the plug-in,
// which go with the fixture.
class ListeningWiring : public ::testing::Test {
 protected:
  // The arguments follow the shape of argv: the program's name first, then a launch link if there
  // is one. The default passes none at all.
  std::unique_ptr<QuorvantaApp> makeView(std::vector<std::string> arguments = {}) {
    QuorvantaAppProps props;
    props.arguments = std::move(arguments);
    return std::make_unique<QuorvantaApp>(std::move(props), host);
  }

  testing::FakeAppHost host;
  // Attached to the messenger before any view exists, so it also sees the calls made during
  // start-up.
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
};

// No library folder is set here. The services exist all the same and refuse when used, so callers
// get an object and a reason and not a null pointer.
TEST_F(ListeningWiring, WithoutTheNativeLibrariesEveryListeningServiceSaysWhy) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_NE(state.listeningService(), nullptr);
  ASSERT_TRUE(state.listeningUnavailableReason()) << "no media library beside the test";
  EXPECT_EQ(failureOnLoop(state.listeningService()->startHls(loopbackSource())),
            "Native HLS playback is unavailable: " + *state.listeningUnavailableReason());
  EXPECT_FALSE(state.listeningService()->supportsConcurrentVoiceOutput());

  ASSERT_NE(state.archiveRepository(), nullptr);
  try {
    // The listing must throw; reaching the next line is the failure.
    testing::awaitTask(state.archiveRepository()->list("room"));
    ADD_FAILURE();
  } catch (const listening::ArchiveServiceUnavailable& e) {
    EXPECT_EQ(e.message(), "Room audio archive service is unavailable on this build.");
  }
  ASSERT_NE(state.roomTimeshift(), nullptr);
  // Enabling where it is unsupported raises no error: the request just leaves the status disabled.
  state.enableRoomTimeshift();
  EXPECT_FALSE(state.roomTimeshift()->status().enabled) << "unsupported here";
  ASSERT_NE(state.chatGate(), nullptr);
  EXPECT_EQ(state.chatGate()->snapshot().mode, listening::ListeningMode::hls)
      << "the failed start left the service waiting in hls mode";
  state.dispose();
}

TEST_F(ListeningWiring, OverTheBuiltLibraryTheServiceHandsOutputToThePlugIn) {
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  // Set ahead of start, because the reason read right after start already tells whether the
  // library was found.
  state.setNativeLibraryFolder(QV_BIN_DIR);
  state.start();
  // The message dereferences the optional only when the expectation fails, which is exactly when
  // it holds a reason.
  EXPECT_FALSE(state.listeningUnavailableReason()) << *state.listeningUnavailableReason();
  EXPECT_TRUE(state.listeningService()->supportsConcurrentVoiceOutput())
      << "the program output is configured";

  // A playback in progress at exit: voice output off, then stop, then the
  // plug-in releases its host.
  awaitOnLoop(state.listeningService()->setVoiceOutputActive(true));
  awaitOnLoop(state.listeningService()->startHls(loopbackSource()));
  EXPECT_EQ(state.listeningService()->snapshot().mode, listening::ListeningMode::hls);
  // Forgets the start-up and playback calls, so that the search below sees only what the exit
  // itself sent.
  plugin.clearCalls();
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  const auto methods = plugin.methods();
  const std::vector<std::string> order = {"detachProgramOutputSource", "stopHlsDecoder", "dispose"};
  // Looks for the three calls as an ordered subsequence: others may lie between them. The search
  // resumes at the last match and not after it, which works because the three names differ.
  auto at = methods.begin();
  for (const std::string& m : order) {
    at = std::find(at, methods.end(), m);
    ASSERT_NE(at, methods.end()) << m;
  }
  EXPECT_EQ(state.listeningService()->snapshot(), listening::ListeningSnapshot::stopped());
  state.dispose();
}

TEST_F(ListeningWiring, LoadsTheDvrWindowChoiceWithTheLaunchLink) {
  struct Case {
    std::vector<std::string> arguments;
    listening::DvrWindowOption expected;
  };
  // A link with dvr=None selects live; without a link the choice stays at thirty minutes.
  const Case cases[] = {
      {{"hushlantern"}, listening::DvrWindowOption::minutes30},
      {{"hushlantern", "quorvanta-lantern://join?room=a&dvr=None"},
       listening::DvrWindowOption::live},
  };
  for (const Case& c : cases) {
    auto view = makeView(c.arguments);
    QuorvantaAppState& state = view->state();
    state.start();
    EXPECT_EQ(state.dvrWindowOption(), listening::DvrWindowOption::minutes30)
        << "the default until the choice is loaded";
    // In the first case the option is the same before and after loading, so the selection object
    // appearing is the sign that the load has ended.
    ASSERT_TRUE(testing::eventually([&] { return state.dvrSelection() != nullptr; }));
    EXPECT_EQ(state.dvrWindowOption(), c.expected);
    EXPECT_FALSE(state.dvrSelection()->locked());
    state.dispose();
  }
}

TEST_F(ListeningWiring, AChoiceLoadedWhileJoiningOrListeningIsLockedAtOnce) {
  struct Case {
    const char* name;
    bool joining;
    bool hlsOnly;
    bool locked;
  };
  for (const Case& c : {Case{"idle", false, false, false}, Case{"joining", true, false, true},
                        Case{"listening by HLS", false, true, true}}) {
    SCOPED_TRACE(c.name);
    auto view = makeView({"hushlantern"});
    QuorvantaAppState& state = view->state();
    state.start();
    ASSERT_EQ(state.dvrSelection(), nullptr) << "the choice loads on later turns";
    shell::ShellState::Changes changes;
    changes.joining = c.joining;
    changes.hlsOnly = c.hlsOnly;
    // Set before the event loop turns again, so the selection is created while the shell is
    // already joining or listening and has to start out locked.
    state.setShellState(state.shellState().copyWith(changes));
    ASSERT_TRUE(testing::eventually([&] { return state.dvrSelection() != nullptr; }));
    EXPECT_EQ(state.dvrSelection()->locked(), c.locked);
    state.dispose();
  }
}

TEST_F(ListeningWiring, SettingsInputsSelectTheDvrWindowAndFollowTheLog) {
  auto view = makeView({"hushlantern"});
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_TRUE(testing::eventually([&] { return state.dvrSelection() != nullptr; }));
  settings::ShellSettingsInputs inputs = state.settingsInputs();
  // Thirty minutes in seconds.
  EXPECT_EQ(inputs.dvrWindowSeconds, 1800);
  EXPECT_FALSE(inputs.speakingInSession);
  EXPECT_FALSE(inputs.roomPanel);
  EXPECT_EQ(inputs.archiveService, nullptr);
  ASSERT_TRUE(inputs.dvrWindowChanged);
  // The wait below sees only the 3600 that follows, which is one hour.
  inputs.dvrWindowChanged(5);  // no option of that length: ignored
  inputs.dvrWindowChanged(3600);
  ASSERT_TRUE(testing::eventually(
      [&] { return state.dvrWindowOption() == listening::DvrWindowOption::hours1; }));
  // The inputs are asked for again because the earlier copy was filled while the window was still
  // 1800 seconds.
  EXPECT_EQ(state.settingsInputs().dvrWindowSeconds, 3600);
  state.dvrSelection()->lock();
  // While the selection is locked the callback is empty, which is how the settings learn that the
  // window cannot be changed.
  EXPECT_FALSE(state.settingsInputs().dvrWindowChanged);
  state.dvrSelection()->unlock();

  int changes = 0;
  // Listens through the inputs taken earlier: unlike the window length, their connection log
  // follows the state's log as it grows.
  base::Subscription sub = inputs.connectionLog.listen([&] { ++changes; });
  const std::size_t before = inputs.connectionLog.entries().size();
  state.connectionLog().add("settings opened");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(inputs.connectionLog.entries().size(), before + 1);
  EXPECT_EQ(inputs.feedbackWarning.value(), std::nullopt);
  // Ends the listener, which writes to the local counter, before the state goes on working.
  sub = {};
  // The store outlives this test: the default goes back for the next one.
  state.settingsInputs().dvrWindowChanged(1800);
  ASSERT_TRUE(testing::eventually(
      [&] { return state.dvrWindowOption() == listening::DvrWindowOption::minutes30; }));
  state.dispose();
}

// The two obstacles are met in turn: without the library its absence is reported, and with the
// library in place the missing server origin is what remains.
TEST_F(ListeningWiring, ListeningByHlsSaysWhyItCannot) {
  struct Case {
    const char* name;
    bool library;
  };
  for (const Case& c : {Case{"no media library", false}, Case{"no server origin", true}}) {
    SCOPED_TRACE(c.name);
    auto view = makeView();
    QuorvantaAppState& state = view->state();
    if (c.library) state.setNativeLibraryFolder(QV_BIN_DIR);
    state.start();
    ASSERT_NE(state.listening(), nullptr);
    const std::string expected =
        c.library ? std::string(kHlsNotConfigured)
                  : kHlsNoMediaLibrary + state.listeningUnavailableReason().value_or("?");
    std::string room = "room-1";
    awaitOnLoop(state.listening()->listenToHls(room));
    // The refusal is not thrown to the caller. It shows up as the same text in the banner and the
    // status, and the shell never enters the listening state.
    EXPECT_EQ(state.shellState().banner, std::optional<std::string>(expected));
    EXPECT_EQ(state.shellState().statusText, expected);
    EXPECT_FALSE(state.shellState().hlsOnly);
    EXPECT_EQ(state.listening()->observer(), nullptr);
    state.dispose();
  }
}

TEST_F(ListeningWiring, TheRootWrapsItsMainScreenForListening) {
  host.container->resize(1000, 700);
  host.container->show();
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.start();
  ASSERT_NE(state.listening(), nullptr);
  ASSERT_NE(state.mainScreen(), nullptr);
  ListeningScreen* screen = nullptr;
  // Searches all child widgets by their dynamic type; if several matched, the last one would be
  // used.
  for (QWidget* w : view->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<ListeningScreen*>(w)) screen = found;
  }
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->shell(), state.mainScreen()->shell());
  ASSERT_NE(screen->detector(), nullptr) << "a policy exists: presses and keys reach it";
  EXPECT_TRUE(screen->detector()->isAncestorOf(screen->shell()));
  // The wrapper must not take the keyboard focus away from the widgets inside it.
  EXPECT_EQ(screen->detector()->focusPolicy(), Qt::NoFocus);

  // The waiting state of the wiring, as the root's screen shows it.
  state.setShellState(hlsWaitingState(state.shellState()));
  QWidget* card = screen->findChild<QWidget*>("hls-waiting-message");
  ASSERT_NE(card, nullptr);
  // Asks whether the card would show if the screen did, so the result does not depend on what
  // covers the screen or whether it is shown.
  EXPECT_TRUE(testing::eventually([&] { return card->isVisibleTo(screen); }));
  // Saving a picture does not create missing folders.
  QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
  // A fresh profile's terms cover the first page: the screen is grabbed on its own.
  screen->grab().save(QStringLiteral(QV_SCREENS_DIR "/root_hls_waiting.png"));
  state.dispose();
}

// The real plug-in library's voice core, whose playout renders the hook.
void* audioPluginLibrary() {
  // Opened once on first use and kept for the rest of the process. RTLD_LOCAL keeps its symbols
  // out of the global scope, so they are reached through this handle. It is null if loading
  // failed, which the test checks before its first lookup.
  static void* handle = dlopen(QV_BIN_DIR "/libquorvanta_audio_plugin.so", RTLD_NOW | RTLD_LOCAL);
  return handle;
}
// Fn is a plain function type such as int32_t(), and the result is a pointer to it. The type must
// match the exported C function by hand, since the cast checks nothing.
template <typename Fn>
Fn* audioExport(const char* name) {
  return reinterpret_cast<Fn*>(dlsym(audioPluginLibrary(), name));
}

// Whether the hook is in place is judged by sound: the test renders playout itself and sees if the
// buffered seconds grow. It takes the hook away, then sends run states to find out which of them
// make the root put it back.
TEST_F(ListeningWiring, AnAudioEngineRestartHooksTheRoomTimeshiftAgain) {
  using IntFn = int32_t();
  using RenderFn = int32_t(uint32_t);
  using HookFn = int32_t(void*, uint64_t);
  ASSERT_NE(audioPluginLibrary(), nullptr) << dlerror();
  // The engine plays from the start, so the statuses that answers of the
  // start-up's calls push (late, on a loaded machine) say "running" too and
  // are no stop in between.
  plugin.state().playback = true;
  // The core is created and started by hand, as the plug-in on the messenger is a fake and would
  // not start the real one.
  ASSERT_EQ(audioExport<IntFn>("quorvanta_audio_host_ensure_core")(), 1);
  ASSERT_EQ(audioExport<IntFn>("quorvanta_audio_host_start")(), 1);
  auto view = makeView();
  QuorvantaAppState& state = view->state();
  state.setNativeLibraryFolder(QV_BIN_DIR);
  state.start();
  // Run states can be pushed only once the root listens for them.
  ASSERT_TRUE(testing::eventually([&] { return plugin.listening(); }));
  state.enableRoomTimeshift();
  listening::RealtimeTimeshiftController& timeshift = *state.roomTimeshift();
  ASSERT_TRUE(timeshift.status().enabled);
  // Each call renders ten blocks of 480 and refreshes the status before reading it. With the hook
  // in place the value grows from call to call; without it the value stands still.
  auto buffered = [&] {
    for (int i = 0; i < 10; ++i) audioExport<RenderFn>("quorvanta_audio_host_render")(480);
    timeshift.refresh();
    return timeshift.status().bufferedSeconds;
  };
  // The root subscribed at start-up, before this test: a status seen here
  // has been handled by the root. Each push carries its own message, so the
  // wait ends on that push and not on a late status of the start-up.
  std::vector<std::string> seen;
  base::Subscription statuses =
      state.nativeAudio()->statuses([&](const audio::AudioEngineStatus& status) {
        if (status.message) seen.push_back(*status.message);
      });
  int pushes = 0;
  // Pushes one state and waits until its marker, such as run-state-1 for the first, comes back. A
  // failed assertion in here leaves only the lambda, not the test.
  auto runState = [&](const char* name) {
    const std::string marker = "run-state-" + std::to_string(++pushes);
    ASSERT_TRUE(plugin.pushRunState(name, marker));
    ASSERT_TRUE(testing::eventually([&] {
      return std::find(seen.begin(), seen.end(), marker) != seen.end();
    })) << name;
  };
  // Stands in for what a restarted engine does to the hook: it is replaced with null behind the
  // root's back.
  const auto lostHook = [] {
    ASSERT_EQ(audioExport<HookFn>("quorvanta_audio_set_room_timeshift_hook")(nullptr, 0), 1);
  };
  // From here on the root has seen the engine running.
  runState("running");
  // The baseline, taken with the hook in place; the comparisons below are against the latest such
  // value.
  double last = buffered();

  // Running again without a stop in between hooks nothing.
  lostHook();
  runState("running");
  // Ten more blocks were rendered and nothing was added, so the hook is still missing: a repeated
  // running state does not count as a restart.
  EXPECT_EQ(buffered(), last);

  // Interrupted, then running: the same delay line is hooked again.
  runState("interrupted");
  runState("running");
  // Growing beyond the earlier value shows that the buffered audio was kept; a fresh delay line
  // would have begun again from nothing.
  EXPECT_TRUE(testing::eventually([&] { return buffered() > last; }));
  last = buffered();

  // Not wanted any more: a restart leaves it off.
  state.disableRoomTimeshift();
  runState("interrupted");
  runState("running");
  EXPECT_FALSE(timeshift.status().enabled);
  // Ends the callback that writes to the local list before the state is disposed.
  statuses = {};
  state.dispose();
  // Undoes the start made by hand above, after the state has let go of the audio.
  audioExport<IntFn>("quorvanta_audio_host_stop")();
}

}  // namespace
}  // namespace qv::app
