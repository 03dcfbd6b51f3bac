// Push token sync over a fake server connection.
#include "notifications/push_token_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/broadcast.h"
#include "calls/call_alert_bridge.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::notifications {
namespace {

// A provider whose token the test sets by hand. currentToken() finishes without suspending, so
// start() has no real wait on it.
class FixedProvider final : public calls::alert::PushTokenProvider {
 public:
  explicit FixedProvider(std::optional<calls::alert::PushToken> token) : token(std::move(token)) {}
  base::Broadcast<calls::alert::PushToken>& changes() override { return changes_; }
  QCoro::Task<std::optional<calls::alert::PushToken>> currentToken() override { co_return token; }
  // The token is stored before the change goes out, so a listener that asks again gets the new
  // value.
  void report(calls::alert::PushToken t) {
    token = t;
    changes_.emit(t);
  }
  std::optional<calls::alert::PushToken> token;

 private:
  base::Broadcast<calls::alert::PushToken> changes_;
};

// Two providers and the real sink over a fake port, so the tests judge the requests that actually
// reach the connection.
struct PushSync : ::testing::Test {
  std::shared_ptr<ServerPushTokenSync> make(std::optional<calls::alert::PushToken> token,
                                            std::optional<calls::alert::PushToken> other = {}) {
    primary = std::make_shared<FixedProvider>(std::move(token));
    further = std::make_shared<FixedProvider>(std::move(other));
    return std::make_shared<ServerPushTokenSync>(
        primary, std::vector<std::shared_ptr<calls::alert::PushTokenProvider>>{further}, sink);
  }
  // Counts registrations only; each comparison adds 0 or 1.
  int registers() const {
    int n = 0;
    for (const auto& r : port.requests) n += r.as<proto::AdminPushRegister>() != nullptr;
    return n;
  }

  v2::testing::FakeV2Port port;
  int failOn = -1;  // the request number that fails
  std::shared_ptr<V2ServerPushTokenSink> sink = std::make_shared<V2ServerPushTokenSink>(
      [this] { return &port; }, [](proto::PushKind) { return PushEnvironment::production; },
      fcmPushKind());
  std::shared_ptr<FixedProvider> primary;
  std::shared_ptr<FixedProvider> further;
  PushSync() {
    port.answer = [this](const proto::AnyMessage&) -> v2::V2Outcome {
      // The port has already recorded the current request when it asks for an answer, so the count
      // is that request's number starting from 1: failOn = 6 fails the sixth. -1 matches none.
      if (static_cast<int>(port.requests.size()) == failOn) {
        return v2::V2RequestError::connectionLost();
      }
      return proto::AnyMessage(proto::AdminRsp({.rid = 0, .body = proto::ProtoStr::of("{}")}));
    };
  }
};

TEST_F(PushSync, DesktopTokensFillNoSlotAndSendNothing) {
  auto sync = make(calls::alert::PushToken{"wns", "desk-1"});
  QCoro::waitFor(sync->start());
  // Forcing skips only the comparison with the last set; with no slot filled, sync() still stops
  // before the sink.
  QCoro::waitFor(sync->sync(true));
  QCoro::waitFor(sync->unregister());
  EXPECT_TRUE(port.requests.empty());
  EXPECT_EQ(sync->lastRegistered(), std::nullopt);
  EXPECT_EQ(fcmPushKind(), proto::PushKind::fcm);
  sync->dispose();
}

TEST_F(PushSync, RegistersOnChangeOrForceAndRetriesAfterAFailure) {
  auto sync = make(calls::alert::PushToken{"voip", "v-1"}, calls::alert::PushToken{"fcm", "f-1"});
  QCoro::waitFor(sync->start());
  // One voip and one fcm token from two providers make two requests, voip first because the sink
  // walks its slots in that order.
  ASSERT_EQ(registers(), 2);
  const auto* first = port.requests[0].as<proto::AdminPushRegister>();
  EXPECT_EQ(first->kind, proto::PushKind::voip);
  EXPECT_EQ(first->env, proto::PushEnv::production);
  EXPECT_EQ(port.requests[1].as<proto::AdminPushRegister>()->kind, proto::PushKind::fcm);

  // The same token again syncs, but it is equal: nothing sent unless forced.
  primary->report({"voip", "v-1"});
  // The set equals lastRegistered_, so the count stays at 2; the forced call then sends both slots
  // again, making 4.
  QCoro::waitFor(sync->sync());
  EXPECT_EQ(registers(), 2);
  QCoro::waitFor(sync->sync(true));
  EXPECT_EQ(registers(), 4);

  // A new token whose second registration fails keeps the old ones; the
  // next sync sends both again.
  failOn = 6;
  primary->report({"voip", "v-2"});  // syncs by itself
  // Checked without waiting: nothing on this path suspends, so the detached sync has finished when
  // report() returns.
  EXPECT_EQ(port.requests.size(), 6u);
  // The server accepted v-2, but a set is recorded only when all its slots went through.
  EXPECT_EQ(sync->lastRegistered()->voip, "v-1");
  failOn = -1;
  const std::size_t before = port.requests.size();
  QCoro::waitFor(sync->sync());
  // Both slots go out again, not just the failed one, taking the count from 6 to 8.
  EXPECT_EQ(port.requests.size(), before + 2);
  EXPECT_EQ(sync->lastRegistered()->voip, "v-2");

  QCoro::waitFor(sync->unregister());
  // Removal uses the recorded set, and the record is gone afterwards.
  EXPECT_NE(port.requests.back().as<proto::AdminPushUnregister>(), nullptr);
  EXPECT_EQ(sync->lastRegistered(), std::nullopt);
  sync->dispose();
}

}  // namespace
}  // namespace qv::notifications
