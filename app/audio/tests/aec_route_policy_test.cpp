/*
 * Drives the route policy against stub builds of the audio library and compares the calls that
 * reach it with the mode the policy reports. The route answer comes from the fixture, so a test
 * can flip the loudspeaker or make the query fail. Work started by update finishes later, hence
 * eventually for an expected change and settle before checking that nothing more happened.
 */
#include "audio/aec_route_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/platform_voice_processing.h"
#include "audio_test_support.h"
#include "stub_library.h"

namespace qv::audio {
namespace {

using engine::EncodableMap;
using testing::eventually;
using testing::settle;

class AecRoute : public ::testing::Test {
 protected:
  // Stub and policy open the same file, so the calls made by the policy can be read back through
  // stub.calls().
  explicit AecRoute(const char* library = QV_STUB_PARTIAL_PATH)
      : stub(library), policy(audioLibraryAt(library)) {
    policy.setDebugSink([this](std::string_view line) { lines.emplace_back(line); });
    policy.setRouteQuery([this]() -> QCoro::Task<std::optional<EncodableMap>> {
      ++routeQueries;
      // Thrown inside a coroutine, this reaches the policy when it awaits the task, not when it
      // calls the query.
      if (routeFails) throw std::runtime_error("no route");
      co_return EncodableMap{{"loudspeaker", loudspeaker}};
    });
  }

  testing::StubLibrary stub;
  AecRoutePolicy policy;
  std::vector<std::string> lines;
  int routeQueries = 0;
  bool loudspeaker = true;
  bool routeFails = false;
};

TEST_F(AecRoute, EngagesOnlyForALoudspeakerCall) {
  // Knowing the route is not enough: with the loudspeaker on but no call, the wanted mode stays 0
  // and the library is not touched.
  testing::await(policy.refreshRoute());
  EXPECT_TRUE(policy.loudspeaker());
  EXPECT_EQ(policy.desiredMode(), 0) << "no call yet";
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(stub.calls(), "");

  policy.update(true);  // a status with capture on
  ASSERT_TRUE(eventually([&] { return policy.appliedMode() == 1; }));
  EXPECT_EQ(stub.calls(), "aec_mode(1);");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "aec.route engage loudspeaker=true call=true speech=true user=true "
                       "path=software"}));

  const int queries = routeQueries;
  policy.update(true);  // the same status again
  settle();
  EXPECT_EQ(routeQueries, queries);
  EXPECT_EQ(lines.size(), 1u);

  PlatformVoiceProcessing platformVoice;
  // From here the user's choice counts: turning it off withdraws the mode although loudspeaker and
  // call are unchanged.
  policy.bind(platformVoice);
  platformVoice.setEchoCancellation(false);
  ASSERT_TRUE(eventually([&] { return policy.appliedMode() == 0; }));
  EXPECT_EQ(policy.path(), "off");
  EXPECT_EQ(lines.back(),
            "aec.route disengage loudspeaker=true call=true speech=true user=false path=off");
  EXPECT_EQ(stub.calls(), "aec_mode(1);aec_mode(0);");
}

TEST_F(AecRoute, ARouteThatCannotBeReadIsNoLoudspeaker) {
  policy.update(true);
  ASSERT_TRUE(eventually([&] { return policy.appliedMode() == 1; }));
  routeFails = true;
  testing::await(policy.refreshRoute());
  EXPECT_FALSE(policy.loudspeaker());
  EXPECT_EQ(policy.appliedMode(), 0);
}

TEST_F(AecRoute, ReadsTheCoresEchoProtection) {
  const auto echo = policy.readSelfEcho();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(*echo, (SelfEchoReadout{0.87, 3, 120, -2.5}));
  EXPECT_EQ(policy.readSendGate(), std::nullopt) << "export absent";
  const auto status = policy.readStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->howlActive);
  EXPECT_EQ(status->guardEvents, 1);
  EXPECT_EQ(status->toggles, 8);
  EXPECT_EQ(status->ceilingDb, -30);
  EXPECT_EQ(status->engaged, 1);
  EXPECT_DOUBLE_EQ(status->coherence, 0.75);
  EXPECT_DOUBLE_EQ(status->erleDb, 12.5);
}

class RefusedAecRoute : public AecRoute {
 protected:
  RefusedAecRoute() : AecRoute(QV_STUB_REFUSING_PATH) {}
};

TEST_F(RefusedAecRoute, ARefusedModeIsTriedAgainAtTheNextRefresh) {
  policy.update(true);
  ASSERT_TRUE(eventually([&] { return routeQueries == 1; }));
  settle();
  EXPECT_EQ(policy.appliedMode(), 0);
  EXPECT_FALSE(policy.apply());
  testing::await(policy.refreshRoute());
  // One attempt comes from update, one from apply and one from refreshRoute; a refused mode is not
  // recorded as applied, so it stays due.
  EXPECT_EQ(stub.calls(), "aec_mode(1);aec_mode(1);aec_mode(1);");
  EXPECT_EQ(lines.size(), 1u) << "one line per transition, not per attempt";
  EXPECT_EQ(policy.readSelfEcho(), std::nullopt);
  EXPECT_EQ(policy.readStatus(), std::nullopt);
}

TEST(AecRoutePolicy, WithoutTheLibraryNothingIsApplied) {
  // The opener throws for this path, yet the policy goes on tracking the route and reports failure
  // through its return values.
  AecRoutePolicy policy(audioLibraryAt("/nonexistent/lib.so"));
  policy.setDebugSink([](std::string_view) {});
  policy.setRouteQuery([]() -> QCoro::Task<std::optional<EncodableMap>> {
    co_return EncodableMap{{"loudspeaker", true}};
  });
  policy.update(true);
  ASSERT_TRUE(eventually([&] { return policy.loudspeaker(); }));
  EXPECT_EQ(policy.appliedMode(), 0);
  EXPECT_FALSE(policy.apply());
  EXPECT_EQ(policy.readSendGate(), std::nullopt);
}

}  // namespace
}  // namespace qv::audio
