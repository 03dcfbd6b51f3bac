/*
 * Tests that status pushes from the test plugin reach the adapter's four streams and that a device
 * change updates the route policy. Each push is followed by drain(), which lets deliveries run
 * before the counts are checked. The last test covers which device ids normalize to none.
 */
#include "audio_setup/native_audio_adapter.h"

#include <gtest/gtest.h>

#include "audio_setup_test_support.h"

namespace qv::audio_setup {
namespace {

class Adapter : public ::testing::Test, public testing::ServiceFixture {};

TEST_F(Adapter, EveryStatusFeedsItsStreams) {
  NativeAudioAdapter adapter(client, &policy);
  int routes = 0, levels = 0, runStates = 0, captures = 0;
  auto a = adapter.routes([&](const std::string&, const std::optional<std::string>&) { ++routes; });
  auto b = adapter.inputLevels([&](double) { ++levels; });
  auto c = adapter.runStates([&](AudioRunStateEvent) { ++runStates; });
  auto d = adapter.captureStates([&](bool) { ++captures; });
  drain();  // the status sent to a new listener
  engine::EncodableMap bare = plugin.statusMap();
  bare.erase(engine::EncodableValue("route"));
  plugin.push(bare);
  plugin.state().inputLevel = 0.25;
  plugin.pushStatus();
  drain();
  // Three statuses arrive: the one sent on listening, the bare one and the one with level 0.25.
  // The first and last carry a route, hence 2 below.
  EXPECT_EQ(runStates, 3);
  EXPECT_EQ(captures, 3);
  EXPECT_EQ(routes, 2) << "not for the status without a route";
  EXPECT_EQ(levels, 1) << "only the status with a level";
}

TEST_F(Adapter, TheRoutePolicyAsksThroughTheSameClient) {
  NativeAudioAdapter adapter(client, &policy);
  drain();
  // Set before the push, so a query made in answer to it already reads the new value.
  plugin.state().loudspeaker = true;
  plugin.pushDevicesChanged();
  drain();
  EXPECT_TRUE(policy.loudspeaker());
  EXPECT_GE(plugin.count("aecRouteInfo"), 1);
}

TEST(DeviceIds, AutomaticChoices) {
  for (const auto& id : {std::optional<std::string>(), std::optional<std::string>(""),
                         std::optional<std::string>("default")}) {
    EXPECT_EQ(normalizedDeviceId(id), std::nullopt);
  }
  // The match is case-sensitive, so "Default" stays an ordinary id.
  EXPECT_EQ(normalizedDeviceId(std::string("Default")), "Default");
}

}  // namespace
}  // namespace qv::audio_setup
