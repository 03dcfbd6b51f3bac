// The root's notification side: push tokens follow the terms, the account
// state and server switches; preferences follow the origin services.
#include "main/wiring/notification_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "calls/call_alert_bridge.h"
#include "notifications/notification_prefs.h"
#include "notifications/push_token_sync.h"
#include "proto_v2/families/admin.h"
#include "run_loop.h"
#include "safety/ui/notification_settings.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::app {
namespace {

// Hands out one fixed token, or none, and can be made to fail instead. It never announces a token
// change by itself.
class OneTokenProvider final : public calls::alert::PushTokenProvider {
 public:
  explicit OneTokenProvider(std::optional<calls::alert::PushToken> token, bool fails = false)
      : token_(std::move(token)), fails_(fails) {}
  base::Broadcast<calls::alert::PushToken>& changes() override { return changes_; }
  QCoro::Task<std::optional<calls::alert::PushToken>> currentToken() override {
    // The function is a coroutine because of the co_return below, so this exception is kept in the
    // task and surfaces where the task is awaited, not at the call.
    if (fails_) throw std::runtime_error("bridge down");
    co_return token_;
  }

 private:
  std::optional<calls::alert::PushToken> token_;
  bool fails_;
  base::Broadcast<calls::alert::PushToken> changes_;
};

// Joins the wiring to a fake port and a list of log lines. The wiring is declared last because its
// callbacks use the other two, which must outlive it.
struct NotificationSide : ::testing::Test {
  NotificationSide() {
    // Answers every request with an empty JSON object, so registering and unregistering both
    // succeed unless a test replaces the answer.
    port.answer = [](const proto::AnyMessage&) -> v2::V2Outcome {
      return proto::AnyMessage(proto::AdminRsp({.rid = 0, .body = proto::ProtoStr::of("{}")}));
    };
  }
  // Registers and unregisters sent, in order ('+' and '-').
  std::string pushRequests() const {
    // Requests of other kinds are skipped, so a register, a forced register and an unregister read
    // as "++-" whatever else was sent.
    std::string out;
    for (const auto& r : port.requests) {
      if (r.as<proto::AdminPushRegister>()) out += '+';
      if (r.as<proto::AdminPushUnregister>()) out += '-';
    }
    return out;
  }
  v2::testing::FakeV2Port port;
  std::vector<std::string> log;
  NotificationWiring wiring{
      {[this] { return &port; }, [this](const std::string& line) { log.push_back(line); }}};
};

TEST_F(NotificationSide, PushTokensFollowTheAccount) {
  wiring.createPrefs(nullptr);
  wiring.startPushTokensWith(
      std::make_shared<OneTokenProvider>(calls::alert::PushToken{"voip", "v-1"}));
  // Each request is awaited before the next account change, which fixes the order of the signs in
  // the string.
  ASSERT_TRUE(testing::eventually([&] { return pushRequests() == "+"; }));
  wiring.onSignedIn();  // forced: sent again although nothing changed
  ASSERT_TRUE(testing::eventually([&] { return pushRequests() == "++"; }));
  wiring.onLeftSignedIn();
  ASSERT_TRUE(testing::eventually([&] { return pushRequests() == "++-"; }));
  // Leaving the account also clears the remembered token, so what was sent before no longer counts
  // as registered.
  EXPECT_EQ(wiring.pushTokens()->lastRegistered(), std::nullopt);
  EXPECT_TRUE(log.empty());
}

TEST_F(NotificationSide, DesktopTokensSendNothingAndAFailedStartIsLogged) {
  wiring.startPushTokensWith(
      std::make_shared<OneTokenProvider>(calls::alert::PushToken{"wns", "w-1"}));
  wiring.onSignedIn();
  wiring.onLeftSignedIn();
  // That nothing is sent cannot be waited for, so queued work gets one chance to run before the
  // check.
  QCoreApplication::processEvents();
  EXPECT_EQ(pushRequests(), "");

  NotificationWiring failing{
      {[this] { return &port; }, [this](const std::string& line) { log.push_back(line); }}};
  failing.startPushTokensWith(std::make_shared<OneTokenProvider>(std::nullopt, true));
  ASSERT_TRUE(testing::eventually([&] { return !log.empty(); }));
  // Both wirings write to the same list, so finding this text in the first entry also shows that
  // the desktop token logged nothing before it.
  EXPECT_EQ(log[0], "Push token registration with the server failed: bridge down");
}

// The settings screens see the server's switches, the phase and the
// changes through the wiring's view of the preferences.
TEST_F(NotificationSide, TheSettingsViewMirrorsTheServersPreferences) {
  port.answer = [](const proto::AnyMessage&) -> v2::V2Outcome {
    return proto::AnyMessage(proto::AdminRsp(
        {.rid = 0,
         .body = proto::ProtoStr::of(R"({"calls":false,"missedCalls":true,"messages":false})")}));
  };
  // The view does not exist until createPrefs has run, so a settings screen asking earlier gets
  // null.
  EXPECT_EQ(wiring.prefsView(), nullptr);
  wiring.createPrefs(nullptr);
  safety_ui::NotificationPrefsService* view = wiring.prefsView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->phase(), safety_ui::NotificationPrefsPhase::idle);
  int changes = 0;
  base::Subscription counting = view->changes().subscribe([&] { ++changes; });
  QCoro::waitFor(view->refresh());
  EXPECT_EQ(view->phase(), safety_ui::NotificationPrefsPhase::ready);
  // The three values follow the answer above: calls off, missed calls on, messages off.
  EXPECT_EQ(view->prefs(), (safety_ui::NotificationPrefs{false, true, false}));
  EXPECT_EQ(view->error(), std::nullopt);
  // How many notifications one refresh sends is left open; listeners must hear of it at least
  // once.
  EXPECT_GT(changes, 0);
}

}  // namespace
}  // namespace qv::app
