/*
 * Tests how link readings travel from the fake plug-in through the channel client to the link
 * source and its subscribers. Two clocks are involved: settle runs the real event loop so that a
 * message arrives, while the virtual scheduler moves the source's settling time by hand. The
 * source also counts its users, and the watcher in the plug-in is turned off only when the last
 * one stops. Short tests at the end cover the static source and the call guard.
 */
#include "audio/audio_link_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/lean_audio_adaptation.h"
#include "audio/native_library.h"
#include "audio_test_support.h"
#include "base/virtual_scheduler.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::eventually;
using testing::settle;

class LinkSource : public ::testing::Test, protected testing::ClientFixture {
 protected:
  // The client comes from a base class and is therefore built before source, which needs it.
  // Subscribing here, before any test calls start, means that even the first reading is recorded.
  LinkSource() : source(client, scheduler) {
    sub = source.changes([this](const AudioLinkInfo& info) { published.push_back(info); });
  }
  // Pushes one link reading and lets it arrive.
  void link(const char* linkClass, bool expensive = false) {
    // This delivers the reading but does not move the virtual clock, so a reading that has to wait
    // stays unpublished until a test advances the scheduler.
    plugin.pushLink(linkClass, expensive);
    settle();
  }
  std::vector<AudioLinkClass> classes() const {
    std::vector<AudioLinkClass> out;
    for (const auto& info : published) out.push_back(info.linkClass);
    return out;
  }

  base::VirtualScheduler scheduler;
  PlatformAudioLinkSource source;
  std::vector<AudioLinkInfo> published;
  base::Subscription sub;
};

TEST_F(LinkSource, ABurstPublishesItsFirstReadingAtOnceAndItsLastAfterSettling) {
  await(source.start());
  // Wait for the listener first, so that the reading pushed next has someone to receive it.
  ASSERT_TRUE(eventually([&] { return plugin.listening(); }));
  EXPECT_TRUE(plugin.state().linkMonitor);
  link("wifi");
  EXPECT_EQ(classes(), (std::vector<AudioLinkClass>{AudioLinkClass::wifi}));
  scheduler.advance(100ms);
  link("wired");
  scheduler.advance(100ms);
  link("cellular", true);
  // Each new reading restarts the 750 ms wait. Wifi went out at 0, wired came at 100 and cellular
  // at 200, so the next publication is due at 950 and 949 is still too early. Wired was replaced
  // and is never published.
  scheduler.advance(749ms);
  EXPECT_EQ(published.size(), 1u) << "still settling";
  scheduler.advance(1ms);
  EXPECT_EQ(classes(),
            (std::vector<AudioLinkClass>{AudioLinkClass::wifi, AudioLinkClass::cellular}));
  EXPECT_EQ(source.current().toString(),
            "AudioLinkInfo(AudioLinkClass.cellular, expensive: true, constrained: false)");

  link("cellular", true);
  link("satellite");
  scheduler.advance(2s);
  EXPECT_EQ(published.size(), 2u) << "the same reading and an unknown class publish nothing";
}

// The source is started twice, once directly and once by the lane, so each must stop before the
// plug-in is told to disable its watcher.
TEST_F(LinkSource, OnlyTheLastUsersStopTurnsTheWatcherOff) {
  DynamicAudioCoreV2 core(NativeLibrary::open(QV_STUB_PARTIAL_PATH));
  LeanAudioAdaptation lane(core, source);
  const AudioControllerDecision decision{AudioFrameMs::ms20, 64, false, 0, false, false};
  EXPECT_FALSE(lane.onTransportDecision(decision)) << "not started";
  await(source.start());  // the transport host's use
  await(lane.start());
  EXPECT_EQ(source.users(), 2);
  EXPECT_TRUE(lane.onTransportDecision(decision));
  link("wifi");

  // Forget the calls made while starting, so that the count below covers only what lane.stop
  // causes.
  plugin.clearCalls();
  await(lane.stop());
  EXPECT_FALSE(lane.onTransportDecision(decision));
  EXPECT_EQ(plugin.count("setLinkMonitor"), 0) << "the host still uses the watcher";
  EXPECT_EQ(source.current().linkClass, AudioLinkClass::wifi);

  await(source.stop());
  EXPECT_EQ(*engine::findKey(*plugin.lastArguments("setLinkMonitor"), "enabled"),
            engine::EncodableValue(false));
  EXPECT_EQ(source.current(), AudioLinkInfo::unknownInfo());
  EXPECT_EQ(published.size(), 1u) << "forgetting the reading is not announced";
  // One stop too many leaves the count at 0; it does not go negative, so the next start turns the
  // watcher on again.
  await(source.stop());
  EXPECT_EQ(source.users(), 0);

  // A restart publishes its first reading (the watcher reports again) at once.
  await(source.start());
  // No link is pushed and the virtual clock stands still, yet the count of published readings goes
  // from 1 to 2.
  settle();
  EXPECT_EQ(source.current().linkClass, AudioLinkClass::wifi);
  EXPECT_EQ(published.size(), 2u);
}

// A plug-in that does not implement the call is no error: start and stop complete normally and the
// link stays unknown.
TEST_F(LinkSource, APlugInWithoutAWatcherLeavesTheLinkUnknown) {
  plugin.notImplemented("setLinkMonitor");
  EXPECT_NO_THROW(await(source.start()));
  EXPECT_EQ(source.current(), AudioLinkInfo::unknownInfo());
  EXPECT_NO_THROW(await(source.stop()));
}

TEST(StaticAudioLinkSource, IsAlwaysUnknown) {
  StaticAudioLinkSource source;
  await(source.start());
  EXPECT_EQ(source.current(), AudioLinkInfo::unknownInfo());
  // The source never changes, so the subscription it returns is inactive from the start.
  EXPECT_FALSE(source.changes([](const AudioLinkInfo&) {}).active());
}

TEST(ExternalCallGuard, NeverFindsACall) {
  ExternalCallGuard guard;
  EXPECT_FALSE(await(guard.query()));
  EXPECT_TRUE(guard.source().empty());
  // watch returns a function that ends the watch; it is called at once to show that it can be.
  guard.watch([] {})();
}

}  // namespace
}  // namespace qv::audio
