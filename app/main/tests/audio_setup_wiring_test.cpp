// The composition root's audio setup steps: the service over the plug-in
// client and the plain store, the feedback mute guard, their wiring, the
// restore of the saved preferences and their disposal.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QLabel>

#include "audio_setup/audio_preferences_repository.h"
#include "audio_setup/audio_setup_service.h"
#include "audio_setup/feedback_mute_guard.h"
#include "audio_setup/ui/feedback_mute_banner.h"
#include "base/testing/eventually.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "persistence/app_persistence.h"
#include "store_host.h"

namespace qv::app {
namespace {

// The saved preferences are removed before and after each test, so no test starts from what
// another one stored.
class AudioSetupWiring : public ::testing::Test {
 protected:
  AudioSetupWiring() : plain(host.messenger()) {
    QCoro::waitFor(plain.remove(audio_setup::AudioPreferencesRepository::kStoreKey));
  }
  ~AudioSetupWiring() override {
    QCoro::waitFor(plain.remove(audio_setup::AudioPreferencesRepository::kStoreKey));
  }
  // A missing key reads as an empty string, which lets callers search the text without checking
  // for a value first.
  std::string stored() {
    return QCoro::waitFor(plain.read(audio_setup::AudioPreferencesRepository::kStoreKey))
        .value_or("");
  }

  // The order of these members matters: the plain store is built from the host's messenger, so the
  // host has to be declared before it. Members are destroyed in reverse, so the host also outlives
  // the store.
  testing::FakeAppHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  persistence::NativeAppPersistence plain;
};

TEST_F(AudioSetupWiring, RestoresTheSavedPreferencesAtStartUp) {
  // The preferences have to be in the store before the application starts, because the start is
  // what restores them. One value is kept, the volume of 1.5, and one is given up, the device id
  // "unplugged", which ends as no device at all.
  QCoro::waitFor(plain.write(audio_setup::AudioPreferencesRepository::kStoreKey,
                             R"({"inputDeviceId":"unplugged","outputVolume":1.5})"));
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  audio_setup::AudioSetupService* setup = view.state().audioSetup();
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(view.state().feedbackMuteGuard(), nullptr);
  // The restore finishes on a later turn of the event loop. Waiting for the volume first makes the
  // device check below meaningful, since an unset device would also be seen before the restore.
  ASSERT_TRUE(
      base::testing::eventually([&] { return setup->state().preferences.outputVolume == 1.5; }));
  EXPECT_EQ(setup->state().preferences.inputDeviceId, std::nullopt);
  // The correction is saved too: the stored text changes from "unplugged" to null, so the next
  // start doesn't meet the lost device again.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return stored().find(R"("inputDeviceId":null)") != std::string::npos; }));
  EXPECT_EQ(plugin.count("startCapture"), 0) << "restoring starts no capture";
}

TEST_F(AudioSetupWiring, TheBannerSitsAboveTheMainContent) {
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  audio_setup::FeedbackMuteBanner* banner = view.state().feedbackBanner();
  ASSERT_NE(banner, nullptr);
  // The banner stands between the main area and its content: it is a child of the main area and
  // holds the content as its own child.
  EXPECT_EQ(banner->parentWidget(), view.mainArea());
  ASSERT_NE(banner->child(), nullptr);
  EXPECT_EQ(banner->child()->objectName(), QStringLiteral("mainContent"));
  // The view is never shown in this test, so isVisible() would be false whatever the bar's state.
  // isVisibleTo asks whether the bar would appear if the view were shown.
  EXPECT_FALSE(banner->bar()->isVisibleTo(&view)) << "no feedback, no bar";
}

TEST_F(AudioSetupWiring, UnmutesFollowTheUsersChoiceAndDisposalReleasesThePlugIn) {
  QuorvantaApp view(QuorvantaAppProps{}, host);
  view.state().start();
  audio_setup::AudioSetupService* setup = view.state().audioSetup();
  QCoro::waitFor(setup->setLocalMuted(true));
  // The user's choice and the microphone's actual mute state are kept apart. The first is checked
  // after the mute, the second after the unmute, which a loudspeaker hold could have kept back.
  EXPECT_TRUE(setup->userMuted());
  QCoro::waitFor(setup->setLocalMuted(false));
  EXPECT_FALSE(setup->state().localMuted) << "no loudspeaker hold: the unmute goes through";
  EXPECT_FALSE(view.state().feedbackMuteGuard()->loudspeakerHold());

  // The count is taken just before disposal and compared with a later one, so earlier dispose
  // calls to the plug-in can't satisfy the check. The call arrives on a later turn of the loop,
  // hence the wait.
  const int before = plugin.count("dispose");
  view.state().dispose();
  ASSERT_TRUE(base::testing::eventually([&] { return plugin.count("dispose") > before; }));
}

}  // namespace
}  // namespace qv::app
