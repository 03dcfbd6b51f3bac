// The composition root's voice steps: the audio plug-in client, the voice
// settings load, the voice-core binding, the exit step and the frame-queue
// bridges.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include "audio/audio_core_v2.h"
#include "audio/drive_mode.h"
#include "audio/encoded_audio_frame_queue.h"
#include "audio/native_library.h"
#include "base/testing/eventually.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "persistence/app_persistence.h"
#include "store_host.h"

namespace qv::app {
namespace {

class VoiceWiring : public ::testing::Test {
 protected:
  VoiceWiring() : view(std::make_unique<QuorvantaApp>(QuorvantaAppProps{}, host)) {}

  // Messages that earlier tests' roots sent on their way out are still
  // queued on the shared messenger; they must not reach this test's plug-in.
  struct Drained {
    Drained() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }
  } drained;
  testing::FakeAppHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(VoiceWiring, WithoutThePlugInLibraryStartUpGoesOnWithoutABinding) {
  QuorvantaAppState& state = view->state();
  EXPECT_EQ(state.nativeAudio(), nullptr);
  state.start();
  ASSERT_NE(state.nativeAudio(), nullptr);
  EXPECT_EQ(state.audioCore(), nullptr) << "no plug-in library beside the test";
  EXPECT_NE(state.stores(), nullptr) << "the later steps ran";
}

TEST_F(VoiceWiring, BindsTheVoiceCoreOfTheBuiltPlugIn) {
  QuorvantaAppState& state = view->state();
  state.setAudioLibraryOpener(audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  state.start();
  ASSERT_NE(state.audioCore(), nullptr);
  EXPECT_TRUE(state.audioCore()->supports("quorvanta_audio_read_encoded_frames_v2"));
}

TEST_F(VoiceWiring, ExitTellsThePlugInToReleaseItsHost) {
  view->state().start();
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  EXPECT_EQ(plugin.count("dispose"), 1);

  // A plug-in that refuses does not hold up the exit.
  testing::FakeAppHost other;
  QuorvantaApp second(QuorvantaAppProps{}, other);
  second.state().start();
  plugin.refuse("dispose", "audio_stop_failed", "stuck");
  EXPECT_EQ(other.requestExit(), engine::ExitResponse::exit);
}

TEST_F(VoiceWiring, DisposalFreesEveryBridgesScratch) {
  QuorvantaAppState& state = view->state();
  state.start();
  audio::EncodedAudioFrameQueueBridge& first = state.addEncodedFrameBridge();
  audio::EncodedAudioFrameQueueBridge& second = state.addEncodedFrameBridge();
  ASSERT_NE(first.scratch().buffer(0, 256), nullptr);
  EXPECT_TRUE(second.release()) << "released early by its owner";
  EXPECT_THROW(first.releaseSource(1), audio::NativeLibraryError)
      << "no plug-in library: the queue's first use fails";
  state.dispose();
  EXPECT_TRUE(first.scratch().freed());
  EXPECT_TRUE(second.scratch().freed());
  // Two here and the room media sessions' own.
  EXPECT_EQ(state.encodedFrameBridgeCount(), 3u);
}

TEST_F(VoiceWiring, VoiceSettingsAreSavedOnceLoaded) {
  persistence::NativeAppPersistence plain(host.messenger());
  view->state().start();
  auto& drive = audio::DriveModeSettings::instance();
  // The load runs in the background; its hooks come after it.
  ASSERT_TRUE(base::testing::eventually([&] {
    drive.setAdvanced(-21, std::nullopt, std::nullopt);
    const auto stored =
        QCoro::waitFor(plain.read(std::string(audio::DriveModeSettings::kStoreKey)));
    return stored && stored->find("-21.0") != std::string::npos;
  }));
  drive.resetAdvanced();
}

}  // namespace
}  // namespace qv::app
