// The composition root's listening steps: the service and its fallback, the
// archive repository, the room timeshift, the chat gate, the program-output
// attachment, the DVR window choice and the listening exit steps.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "main/features/listening/archive/archive_repository.h"
#include "main/features/listening/dvr_window_option.h"
#include "main/features/listening/dvr_window_selection.h"
#include "main/features/listening/listening_snapshot.h"
#include "main/features/listening/playback/live_playback_service.h"
#include "main/features/listening/realtime_timeshift_controller.h"
#include "main/features/listening/tests/listening_test_support.h"
#include "main/quorvanta_app.h"
#include "main/quorvanta_app_state.h"
#include "run_loop.h"
#include "store_host.h"

namespace qv::app {
namespace {

using listening::testing::awaitOnLoop;
using listening::testing::failureOnLoop;

listening::HlsSource loopbackSource() {
  listening::HlsSource s;
  s.playlistUrl = "http://127.0.0.1:9/streams/s1/live.m3u8?st=t1";
  s.authorizationQuery = "st=t1";
  return s;
}

class ListeningWiring : public ::testing::Test {
 protected:
  std::unique_ptr<QuorvantaApp> makeView(std::vector<std::string> arguments = {}) {
    QuorvantaAppProps props;
    props.arguments = std::move(arguments);
    return std::make_unique<QuorvantaApp>(std::move(props), host);
  }

  testing::FakeAppHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
};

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
    testing::awaitTask(state.archiveRepository()->list("room"));
    ADD_FAILURE();
  } catch (const listening::ArchiveServiceUnavailable& e) {
    EXPECT_EQ(e.message(), "Room audio archive service is unavailable on this build.");
  }
  ASSERT_NE(state.roomTimeshift(), nullptr);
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
  state.setNativeLibraryFolder(QV_BIN_DIR);
  state.start();
  EXPECT_FALSE(state.listeningUnavailableReason()) << *state.listeningUnavailableReason();
  EXPECT_TRUE(state.listeningService()->supportsConcurrentVoiceOutput())
      << "the program output is configured";

  // A playback in progress at exit: voice output off, then stop, then the
  // plug-in releases its host.
  awaitOnLoop(state.listeningService()->setVoiceOutputActive(true));
  awaitOnLoop(state.listeningService()->startHls(loopbackSource()));
  EXPECT_EQ(state.listeningService()->snapshot().mode, listening::ListeningMode::hls);
  plugin.clearCalls();
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  const auto methods = plugin.methods();
  const std::vector<std::string> order = {"detachProgramOutputSource", "stopHlsDecoder", "dispose"};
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
    ASSERT_TRUE(testing::eventually([&] { return state.dvrSelection() != nullptr; }));
    EXPECT_EQ(state.dvrWindowOption(), c.expected);
    EXPECT_FALSE(state.dvrSelection()->locked());
    state.dispose();
  }
}

}  // namespace
}  // namespace qv::app
