// Peer links over the HTTP relay client and a fake origin's relay routes,
// in real time.
#include "room_media/lean/lean_http_relay_port.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "fake_origin/fake_origin.h"
#include "lean/lean_kill_switch.h"
#include "net/http_lean_relay_api.h"
#include "net/pinned_hosts.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/testing/scripted_lean_connection.h"

namespace qv::room_media {
namespace {

using tools::FakeResponse;

// The runtime has to be given a kill switch, but these tests look at relay traffic, so engaging it
// does nothing.
struct NoKillSwitch final : lean::LeanKillSwitch {
  void engage() override {}
};

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < limitMs) {
    QEventLoop loop;
    // The nested loop serves sockets and timers for about 20 ms before the condition is looked at
    // again; a plain sleep would stop the client and the fake origin from making progress.
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Asked once more, so a condition that came true during the last pass counts even if the time
  // has run out.
  return done();
}

// The condition never holds, so the full time passes. Use it before checking that something did
// not happen.
void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

// The client, its HTTPS requests and the clock are real, while the server is the fake origin and
// the connections are scripted. Limits therefore pass in real time, and the waits need some slack.
struct HttpRelay : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    // The pins are shared by the whole process. The origin's pin must be in place before a link
    // sends its first request, and TearDown clears it so that it does not carry over to later
    // tests.
    app::PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
    credentials->token = "member";
    LeanHostDeps deps;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    deps.relay = &port;
    deps.listAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    // No host name resolves here; the relay addresses in these tests are numeric.
    deps.resolveHost = [](std::string) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
    host = std::make_unique<LeanTransportHost>(
        std::move(deps), LeanNetworkConfig(),
        LeanRuntime::withFactory(factory.factory(), std::make_shared<NoKillSwitch>(),
                                 std::make_shared<lean::FakeDenyList>()));
  }
  void TearDown() override {
    // Disposed while the scheduler, the clock and the port it points to still exist.
    host->dispose();
    app::PinnedHosts::shared().replaceAll({});
  }

  // An initiator link whose connection is established at once.
  std::pair<std::shared_ptr<LeanPeerLink>, testing::ScriptedLeanConnection*> established() {
    LeanRoomContext context;
    context.label = "call:c1";
    // The last argument becomes the peer fingerprint of the allocate request: "call id 1" is sent
    // as "call_id_1:".
    auto l = host->newCallLink(
        context, true, 20000, "peer-1", std::vector<std::uint8_t>(32, 7),
        [](const nlohmann::ordered_json&) {}, std::vector<std::uint8_t>(16, 1), "call id 1");
    l->begin();
    base::runDetached(l->startConnection(), "test start");
    // `made` holds the number of connections from earlier calls, so a second call waits for the
    // second connection and does not pick up the first. ASSERT macros need a function returning
    // void, hence EXPECT.
    EXPECT_TRUE(spinUntil([&] { return factory.made.size() == made + 1; }, 5000));
    auto* c = factory.made.back();
    ++made;
    c->play(lean::LeanEstablished{std::vector<std::uint8_t>(32, 9)});
    return {l, c};
  }

  // Call it before established(), because the link asks for its grant soon after the connection is
  // up. The delay holds back the response headers, which makes the answer late.
  void scriptAllocate(const nlohmann::json& body, int delayMs = 0) {
    auto reply = FakeResponse::json(200, QByteArray::fromStdString(body.dump()));
    reply.headerDelayMs = delayMs;
    origin.script("/api/relay/allocate", reply);
  }

  app::testing::ScopedNoSessionTokens tokens;
  tools::FakeOrigin origin;
  std::shared_ptr<app::testing::FakeCredentials> credentials =
      std::make_shared<app::testing::FakeCredentials>();
  std::vector<std::string> diagnostics;
  // The address is read through a callback because this client is built before SetUp starts the
  // origin, when its port is not yet known. Diagnostic lines are kept in arrival order, which lets
  // a test tell which request failed first.
  app::HttpLeanRelayApi api{[this] { return origin.httpsUrl("/"); }, [this] { return credentials; },
                            [](const QUrl&) { return std::optional<QString>(); },
                            [this](std::string_view line) { diagnostics.emplace_back(line); }};
  HttpLeanRelayPort port{[this] { return &api; }};
  base::QtScheduler scheduler;
  base::RealClock clock;
  testing::ScriptedLeanFactory factory;
  std::size_t made = 0;
  // Declared last and so destroyed first, before the members its dependencies point to.
  std::unique_ptr<LeanTransportHost> host;
};

TEST_F(HttpRelay, GrantIsHandedOverAndReleasedOnceWhenADirectPairWins) {
  origin.setAllocationStream(false);
  // Named members, not a structured binding: clang 14 cannot capture one.
  const auto pair = established();
  const auto& l = pair.first;
  testing::ScriptedLeanConnection* const c = pair.second;
  ASSERT_TRUE(spinUntil([&] { return c->count("setRelayGrant") == 1; }, 5000));
  const auto requests = origin.requests();
  const auto allocate = std::find_if(requests.begin(), requests.end(),
                                     [](const auto& r) { return r.path == "/api/relay/allocate"; });
  ASSERT_NE(allocate, requests.end());
  const auto body = nlohmann::json::parse(allocate->body.toStdString());
  // Spaces became underscores and a colon was added, so the label went through
  // relayFingerprintLabel's rules on its way to the server.
  EXPECT_EQ(body["peerFingerprint"], "call_id_1:");
  EXPECT_EQ(l->relayAddress(), "127.0.0.1:" + std::to_string(origin.httpsPort()));
  EXPECT_EQ(origin.liveAllocations(), 1u);
  EXPECT_FALSE(host->streamRelay());

  // The selected pair does not use the relay, so the link gives its allocation back at once
  // instead of waiting for dispose.
  c->play(lean::LeanPairSelected{false});
  ASSERT_TRUE(spinUntil([&] { return origin.liveAllocations() == 0; }, 5000));
  // Disposing is a second occasion to release the same allocation. The wait gives a duplicate
  // request time to arrive before the count is checked.
  base::runDetached(l->dispose(), "test");
  spinFor(300);
  EXPECT_EQ(origin.releaseRequests().size(), 1u);
}

TEST_F(HttpRelay, AnUnansweredReleaseIsGivenUpBeforeOtherRequests) {
  origin.setAllocationStream(false);
  const auto pair = established();
  const auto& l = pair.first;
  testing::ScriptedLeanConnection* const c = pair.second;
  ASSERT_TRUE(spinUntil([&] { return c->count("setRelayGrant") == 1; }, 5000));
  FakeResponse never;
  // The callback that would send the answer is discarded, so the request stays open until the
  // client gives up.
  never.hold = [](std::function<void(FakeResponse)>) {};
  origin.script("/api/relay/release", never);
  origin.script("/api/relay/group", never);
  // A group request on the client's own time limit, sent first; the link's
  // release has the shorter limit, so it fails first.
  std::optional<std::optional<app::GroupSeat>> seat;
  // The coroutine takes its objects as parameters, not captures: captures live in the lambda
  // object, which may be gone when the coroutine resumes. The outer optional tells that the call
  // has ended, the inner one holds its result.
  auto join = [](app::HttpLeanRelayApi& a, auto& out) -> QCoro::Task<void> {
    out = co_await a.joinGroup("call-1");
  };
  base::runDetached(join(api, seat), "test");
  // The group request must have reached the origin before the release is sent; otherwise the order
  // of the failures would prove nothing about their limits.
  ASSERT_TRUE(spinUntil([&] { return origin.countFor("/api/relay/group") == 1; }, 5000));
  c->play(lean::LeanPairSelected{false});
  ASSERT_TRUE(spinUntil([&] { return seat.has_value(); }, 15000));
  const auto failed = [&](const std::string& path) {
    return std::find_if(diagnostics.begin(), diagnostics.end(), [&](const std::string& line) {
      return line.rfind(path + " failed", 0) == 0;
    });
  };
  ASSERT_NE(failed("/api/relay/group"), diagnostics.end());
  ASSERT_NE(failed("/api/relay/release"), diagnostics.end()) << "the release is still waiting";
  // Both iterators point into the same vector, so the smaller one is the earlier line. The asserts
  // above rule out end(), which would make the comparison meaningless.
  EXPECT_LT(failed("/api/relay/release"), failed("/api/relay/group"));
  base::runDetached(l->dispose(), "test");
  spinFor(100);
}

TEST_F(HttpRelay, UnusableOrLateGrantsAreNotHandedOver) {
  const std::string hex(32, 'a');
  // One token only: no grant, nothing to release.
  scriptAllocate({{"relayAddr", "127.0.0.1:3478"}, {"allocId", 5}, {"legToken", {hex}}});
  auto [l, c] = established();
  ASSERT_TRUE(spinUntil([&] { return origin.countFor("/api/relay/allocate") == 1; }, 5000));
  // The answer may still be on its way when the origin has counted the request, so the link gets
  // time to act on it.
  spinFor(300);
  EXPECT_EQ(c->count("setRelayGrant"), 0);
  EXPECT_TRUE(origin.releaseRequests().empty());

  // An answer after 2.5 s is not used, and the link never asks again.
  scriptAllocate({{"relayAddr", "127.0.0.1:3478"}, {"allocId", 6}, {"legToken", {hex, hex}}}, 3000);
  auto [m, d] = established();
  ASSERT_TRUE(spinUntil([&] { return origin.countFor("/api/relay/allocate") == 2; }, 5000));
  // Runs past the 3,000 ms delay, so the late answer has arrived by the time the check is made.
  spinFor(3500);
  EXPECT_EQ(d->count("setRelayGrant"), 0);
  // A lost connection could prompt another request; the count stays at two, one for each link.
  d->play(lean::LeanIceStateChanged{lean::LeanIceState::disconnected});
  spinFor(200);
  EXPECT_EQ(origin.countFor("/api/relay/allocate"), 2);
}

TEST_F(HttpRelay, NoServerMeansNoGrant) {
  // The port looks its client up through this callback, and a null client must end as an empty
  // grant, not as a crash or an endless wait.
  HttpLeanRelayPort none{[] { return nullptr; }};
  std::optional<std::optional<app::LeanRelayGrant>> out;
  auto ask = [](HttpLeanRelayPort& p, auto& o) -> QCoro::Task<void> {
    o = co_await p.allocate("x:");
  };
  base::runDetached(ask(none, out), "test");
  ASSERT_TRUE(spinUntil([&] { return out.has_value(); }, 1000));
  // Looks at the inner optional: the call has ended, as asserted above, and brought no grant.
  EXPECT_FALSE(*out);
}

}  // namespace
}  // namespace qv::room_media
