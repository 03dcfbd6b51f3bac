/*
 * Checks when the games controller asks the server for a stored game session and what it does with
 * the answer. Side a of a two-sided call rig gets a games client whose requests a fake port passes
 * to a fake community. Joining a call, a renewed sync or the port becoming ready can lead to a
 * resume request, and the tests count those requests. A delay set on the port holds answers back
 * on the virtual scheduler, so the state during a request can be seen. The last test needs no
 * server: it feeds session records straight to the controller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::games {
namespace {

using v2::testing::ConvFakeCommunity;
using v2::testing::FakeV2Port;

struct ResumeRig {
  ResumeRig() : rig(std::vector<GameDefinition>{testing::testGameDefinition()}) {
    port.answer = community.handler();
    port.setState(v2::V2Ready{});
    // The members are already built when this body runs, so the address of the client declared
    // further down is valid here. Only side a gets the port, so the counted requests come from
    // that side alone.
    rig.a.host.setGameStatePort(&client);
  }
  int resumeRequests() const {
    int n = 0;
    for (const auto& r : port.requests) n += r.as<proto::GameResume>() != nullptr;
    return n;
  }

  testing::Rig rig;
  FakeV2Port port;
  ConvFakeCommunity community;
  // Only bob maps to a conversation. For other peers the empty result means there is nowhere to
  // look for a session.
  v2::GamesClient client{port, [](const std::string& peer) -> std::optional<std::string> {
                           if (peer == "bob") return "d-bob";
                           return std::nullopt;
                         }};
};

// The stored session is someone else's (the fake's own ids): found, not
// adopted.
TEST(GamesResume, AStoredSessionIsLookedUpOncePerTransport) {
  ResumeRig r;
  bool opened = false;
  // The lambda has a name because a coroutine reads its captures from the closure object, which
  // must outlive the suspended body.
  auto open = [&]() -> QCoro::Task<> {
    co_await r.client.open("d-bob", "tapper", "s1", Json::object(), Json::object(), Json::object(),
                           Json::object(), Json::object());
    opened = true;
  };
  auto task = open();
  // No answer delay is set yet, so opening finishes without the scheduler being advanced, and s1
  // is stored before the join.
  ASSERT_TRUE(opened);
  r.port.beforeAnswer = [&r]() -> QCoro::Task<> {
    co_await r.rig.scheduler.delay(base::Millis(100));
  };
  r.rig.join();
  EXPECT_EQ(r.resumeRequests(), 1);
  EXPECT_FALSE(r.rig.a.controller->resuming());
  EXPECT_EQ(r.rig.a.diag.back(), "games.resume found session=s1");
  // The same transport is not tried again.
  r.rig.a.controller->sync();
  r.rig.settle(200);
  EXPECT_EQ(r.resumeRequests(), 1);
}

TEST(GamesResume, CheckingWhileAskingAndRetryOnlyForRetryableFailures) {
  ResumeRig r;
  r.port.beforeAnswer = [&r]() -> QCoro::Task<> {
    co_await r.rig.scheduler.delay(base::Millis(100));
  };
  r.community.refuse("game.resume", ConvFakeCommunity::refusal("busy"));
  r.rig.a.joinCall();
  r.rig.b.joinCall();
  // 50 ms is half of the answer delay, so the request is still open: the status is checking and an
  // invitation is refused.
  r.rig.scheduler.advance(base::Millis(50));
  EXPECT_EQ(r.rig.a.controller->status(), GamesStatus::checking);
  EXPECT_FALSE(r.rig.a.controller->invite("tapper"));
  r.rig.settle(100);
  EXPECT_EQ(r.rig.a.controller->status(), GamesStatus::idle);
  EXPECT_EQ(r.rig.a.diag.back(), "games.resume failed busy");
  r.rig.a.controller->sync();  // retryable: tried again
  r.rig.settle(200);
  EXPECT_EQ(r.resumeRequests(), 2);
  EXPECT_EQ(r.rig.a.controller->phase(), GamePhase::idle);  // nothing kept on the server

  // Unlike busy, this refusal is final for the transport. The new call raises the count from 2 to
  // 3, and the sync after it adds none.
  r.community.refuse("game.resume", ConvFakeCommunity::refusal("not_member", 4403));
  r.rig.a.endCall();
  r.rig.join();
  EXPECT_EQ(r.resumeRequests(), 3);
  r.rig.a.controller->sync();
  r.rig.settle(200);
  EXPECT_EQ(r.resumeRequests(), 3);
}

TEST(GamesResume, NoRequestWithoutAReadyClientOrAConversation) {
  ResumeRig r;
  r.port.setState(v2::V2Closed{});
  r.rig.join();
  EXPECT_EQ(r.resumeRequests(), 0);
  r.port.setState(v2::V2Ready{});  // readiness retries
  r.rig.settle(100);
  EXPECT_EQ(r.resumeRequests(), 1);

  ResumeRig strangers;
  strangers.rig.a.host.setGameStatePort(nullptr);
  // A ready port is not enough: this client resolves no peer, so nothing is asked and the status
  // does not stay at checking.
  v2::GamesClient noFriend{strangers.port, [](const std::string&) { return std::nullopt; }};
  strangers.rig.a.host.setGameStatePort(&noFriend);
  strangers.rig.join();
  EXPECT_EQ(strangers.resumeRequests(), 0);
  EXPECT_EQ(strangers.rig.a.controller->status(), GamesStatus::idle);
}

TEST(GamesResume, LifecycleAndGuestPictureFromARecord) {
  feature::GameServerSession pending;
  EXPECT_EQ(GamesController::lifecycleFor(pending).phase(), GamePhase::invited);
  feature::GameServerSession active;
  active.statusCode = 1;
  EXPECT_EQ(GamesController::lifecycleFor(active).phase(), GamePhase::playing);
  // The finished flag outweighs the status code, which is still 1 here.
  active.finished = true;
  EXPECT_EQ(GamesController::lifecycleFor(active).phase(), GamePhase::result);

  testing::Rig rig(std::vector<GameDefinition>{testing::testGameDefinition()});
  rig.join();
  ASSERT_TRUE(rig.a.controller->invite("tapper"));
  rig.settle(100);
  rig.b.controller->accept();
  // From here on the link loses everything, so the host's first state cannot arrive and the guest
  // stays in accepted until the record is applied.
  rig.pair.setModel({.drop = 1.0});
  rig.settle(100);
  feature::GameServerSession record;
  record.view = {{"moves", 4}};
  // bob is the id of side b, which is why the guest has the turn afterwards.
  record.currentPlayer = "bob";
  record.timer = {{"totalMs", 5000}};
  record.scores = {{"points", nlohmann::json::object()}, {"games", 3}};
  auto& guest = *rig.b.controller;
  ASSERT_EQ(guest.phase(), GamePhase::accepted);
  guest.applyGuestRecord(record);
  EXPECT_EQ(guest.phase(), GamePhase::playing);
  EXPECT_EQ(guest.view().at("moves"), 4);
  EXPECT_TRUE(guest.isMyTurn());
  EXPECT_EQ(guest.tally().games(), 3);
}

}  // namespace
}  // namespace qv::games
