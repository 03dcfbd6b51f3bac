// Notification preferences over a fake server connection on virtual time.
#include "notifications/notification_prefs.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "base/virtual_scheduler.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using Phase = NotificationPrefsPhase;

struct Prefs : ::testing::Test {
  Prefs() {
    port.beforeAnswer = [this]() -> QCoro::Task<> {
      const base::Millis wait = delays.empty() ? 0ms : delays.front();
      if (!delays.empty()) delays.pop_front();
      co_await scheduler.delay(wait);
    };
    port.answer = [this](const proto::AnyMessage& request) -> v2::V2Outcome {
      if (bodies.empty()) return v2::V2RequestError::connectionLost();
      std::string body = bodies.front();
      bodies.pop_front();
      if (body == "other") return proto::AnyMessage(proto::AdminNotifyPrefsGet({.rid = 1}));
      const auto* get = request.as<proto::AdminNotifyPrefsGet>();
      const auto* put = request.as<proto::AdminNotifyPrefsPut>();
      const std::uint32_t rid = get ? get->rid : put->rid;
      if (body == "echo" && put) {
        body = proto::notifyPrefsToJson({put->calls, put->missedCalls, put->messages});
      }
      return proto::AnyMessage(proto::AdminRsp({.rid = rid, .body = proto::ProtoStr::of(body)}));
    };
  }
  // Starts an operation and runs what is due now.
  void begin(QCoro::Task<> task) {
    tasks.push_back(std::move(task));
    scheduler.advance(0ms);
  }

  base::VirtualScheduler scheduler;
  v2::testing::FakeV2Port port;
  std::deque<base::Millis> delays;
  std::deque<std::string> bodies;
  std::vector<QCoro::Task<>> tasks;
  std::shared_ptr<V2NotificationPrefsApi> api =
      std::make_shared<V2NotificationPrefsApi>([this] { return &port; });
  NotificationPrefsService service{api};
};

TEST_F(Prefs, ReadsFallBackMemberByMember) {
  bodies = {R"({"calls": false})"};
  begin(service.refresh());
  EXPECT_EQ(service.prefs(), (NotificationPrefs{false, true, true}));
  EXPECT_EQ(service.phase(), Phase::ready);
  ASSERT_TRUE(port.requests.back().as<proto::AdminNotifyPrefsGet>());

  // A save answered with an array or no JSON keeps the sent value.
  for (const char* body : {"[1,2]", "not json"}) {
    bodies = {body};
    begin(service.setMessages(!service.prefs().messages));
    EXPECT_EQ(service.error(), std::nullopt) << body;
  }
  EXPECT_EQ(service.prefs(), (NotificationPrefs{false, true, true}));
  const auto* put = port.requests.back().as<proto::AdminNotifyPrefsPut>();
  ASSERT_NE(put, nullptr);
  EXPECT_TRUE(put->calls == false && put->missedCalls && put->messages);

  // An answer of another kind, or none: the read fails and keeps the value.
  bodies = {"other"};
  begin(service.refresh());
  EXPECT_EQ(service.phase(), Phase::failed);
  EXPECT_EQ(service.error(), std::string(NotificationPrefsService::kLoadFailed));
  EXPECT_EQ(service.prefs(), (NotificationPrefs{false, true, true}));
}

TEST_F(Prefs, TheLatestOperationWins) {
  bodies = {R"({"calls":true,"missedCalls":true,"messages":true})"};
  begin(service.refresh());
  // Off, then on again before the first save answers: its answer is dropped.
  delays = {500ms, 100ms};
  bodies = {"echo", "echo"};
  begin(service.setCalls(false));
  EXPECT_FALSE(service.prefs().calls) << "moves before the answer";
  begin(service.setCalls(true));
  scheduler.advance(1000ms);
  EXPECT_TRUE(service.prefs().calls);

  // A change while loading does nothing.
  delays = {1000ms};
  bodies = {R"({"missedCalls":false})"};
  begin(service.refresh());
  begin(service.setMessages(false));
  EXPECT_TRUE(service.prefs().messages);
  EXPECT_EQ(port.requests.size(), 4u);
  // A reset during the read wins over its answer.
  service.reset();
  scheduler.advance(2000ms);
  EXPECT_EQ(service.phase(), Phase::idle);
  EXPECT_EQ(service.prefs(), NotificationPrefs{});

  // A failed save rolls back and stays ready for another try.
  begin(service.setMissedCalls(false));
  EXPECT_TRUE(service.prefs().missedCalls);
  EXPECT_EQ(service.phase(), Phase::ready);
  EXPECT_EQ(service.error(), std::string(NotificationPrefsService::kSaveFailed));
}

}  // namespace
}  // namespace qv::notifications
