// Notification preferences and push tokens over a real connection to the
// fake server's admin community on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_server/community/admin_community.h"
#include "feature_clients/testing/e2e_fixture.h"
#include "notifications/notification_prefs.h"
#include "notifications/push_token_sync.h"

namespace qv::notifications {
namespace {

using Phase = NotificationPrefsPhase;
using Script = tools::AdminFakeCommunity::Script;

// Runs the real client classes against the fake admin community, whose prefs, pushCalls and
// scripts members let a test inspect the server side and shape its answers.
struct OverTheWire : v2::testing::E2eTest {
  void SetUp() override {
    E2eTest::SetUp();
    tools::installAdminCommunity(server, admin);
  }
  void TearDown() override {
    // The service is destroyed while the base fixture is still up, before its teardown begins.
    service.reset();
    E2eTest::TearDown();
  }
  // The connection is looked up at request time, not when the fixture is built.
  std::shared_ptr<V2NotificationPrefsApi> api = std::make_shared<V2NotificationPrefsApi>(
      [this]() -> v2::V2Port* { return connection.get(); });
  std::unique_ptr<NotificationPrefsService> service =
      std::make_unique<NotificationPrefsService>(api);
  tools::AdminFakeCommunity admin;
};

// Members missing from the body read as true, so {"calls": false} gives {false, true, true}. A
// body that is no object gives all defaults and still counts as a successful read; only an error
// answer ends in failed.
TEST_F(OverTheWire, ReadsAndSavesWhateverTheBodyHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::optional<uint16_t> error;
    NotificationPrefs afterRead;
    Phase phase;
  };
  const Case cases[] = {
      {"object", R"({"calls": false})", {}, {false, true, true}, Phase::ready},
      {"array", "[false]", {}, {}, Phase::ready},
      {"garbage", "not json {", {}, {}, Phase::ready},
      {"error", {}, 4500, {}, Phase::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to defaults, so that no case passes on the value left by the one before.
    service->reset();
    admin.scripts = {Script{c.body, c.error}};
    v2::testing::finish(service->refresh());
    EXPECT_EQ(service->prefs(), c.afterRead);
    EXPECT_EQ(service->phase(), c.phase);
    EXPECT_EQ(service->error().has_value(), c.phase == Phase::failed);
  }
  // A save answered with an array or garbage keeps the sent value.
  service->reset();
  admin.scripts = {Script{"[]"}};
  // Messages goes off from the defaults, so {true, true, false} is sent and kept, since the answer
  // "[]" holds no members to read.
  v2::testing::finish(service->setMessages(false));
  EXPECT_EQ(service->prefs(), (NotificationPrefs{true, true, false}));
  EXPECT_FALSE(service->error());
  EXPECT_EQ(admin.prefs, (proto::NotifyPrefs{true, true, false}));
  // A failed save rolls the switch back and says so.
  admin.scripts = {Script{{}, 4500}};
  v2::testing::finish(service->setCalls(false));
  // Only the failed change is undone: calls returns to true, while messages stays false from the
  // earlier save.
  EXPECT_EQ(service->prefs(), (NotificationPrefs{true, true, false}));
  EXPECT_EQ(service->phase(), Phase::ready);
  EXPECT_EQ(service->error(), std::string(NotificationPrefsService::kSaveFailed));
}

TEST_F(OverTheWire, TheLatestOperationWins) {
  // Off, then on again before the first save answers: the second decides.
  admin.scripts = {Script{{}, {}, 300}, Script{}};
  // capture() starts the operation without waiting for it, so the second save goes out while the
  // first answer is still held back.
  auto off = v2::testing::capture(service->setCalls(false));
  auto on = v2::testing::capture(service->setCalls(true));
  ASSERT_TRUE(eventually([&] { return off->done && on->done; }));
  EXPECT_TRUE(service->prefs().calls);
  EXPECT_TRUE(admin.prefs.calls);

  // A reset while a read is out leaves the defaults when it answers.
  admin.prefs = {false, false, false};
  admin.scripts = {Script{{}, {}, 200}};
  auto reading = v2::testing::capture(service->refresh());
  // Confirms that the read is really under way before the reset.
  EXPECT_EQ(service->phase(), Phase::loading);
  service->reset();
  ASSERT_TRUE(eventually([&] { return reading->done; }));
  EXPECT_EQ(service->phase(), Phase::idle);
  EXPECT_EQ(service->prefs(), NotificationPrefs{});
}

TEST_F(OverTheWire, PushTokensGoOutSlotBySlotAndDesktopTokensNever) {
  V2ServerPushTokenSink sink([this]() -> v2::V2Port* { return connection.get(); },
                             [](proto::PushKind) { return PushEnvironment::production; },
                             fcmPushKind());
  // The order is voip, alert, fcm; the fcm slot stays unfilled.
  ServerPushTokens tokens{"voip-1", "alert-1", std::nullopt};
  v2::testing::finish(sink.registerTokens(tokens));
  v2::testing::finish(sink.unregisterTokens(tokens));
  // Two filled slots, registered and then unregistered, make four calls: 0 and 1 register voip and
  // alert, 2 and 3 remove them in the same order.
  ASSERT_EQ(admin.pushCalls.size(), 4u);
  EXPECT_EQ(admin.pushCalls[0].kind, proto::PushKind::voip);
  EXPECT_EQ(admin.pushCalls[0].env, proto::PushEnv::production);
  EXPECT_EQ(admin.pushCalls[1].token, "alert-1");
  EXPECT_FALSE(admin.pushCalls[2].registering);
  EXPECT_EQ(admin.pushCalls[3].token, "alert-1");

  // An empty set sends no request and finishes normally, so the count stays at four.
  v2::testing::finish(sink.registerTokens(ServerPushTokens{}));
  EXPECT_EQ(admin.pushCalls.size(), 4u);
}

}  // namespace
}  // namespace qv::notifications
