// The token service and the session HTTP client over loopback against the
// fake origin, with the real proof of work on its worker.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <memory>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_session_endpoints.h"
#include "net/pinned_hosts.h"
#include "net/session_http_client.h"
#include "net/shared_http_client.h"
#include "net/v2_pin.h"
#include "v2_client/session_scope.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using tools::FakeHttpRequest;
using tools::FakeOrigin;
using tools::FakeResponse;
using tools::FakeSessionEndpoints;

// Each test gets its own loopback origin, endpoints and token service. The clock and scheduler are
// real ones, so requests and waits take actual time.
struct OverNetwork : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    SessionTokenService::Options o;
    o.clientInfo = {{"app", "live"}, {"platform", "windows"}};
    service = SessionTokenService::create(std::move(o), clock, scheduler);
  }
  void TearDown() override {
    // The app-wide session goes first, because some tests install this same service there.
    disposeAppSession();
    service->dispose();
    // The pin table is shared by the whole process; a pin left in it would let a later test accept
    // an origin it expects to refuse.
    app::PinnedHosts::shared().replaceAll({});
  }

  // Trusts the origin for this service alone, by comparing the presented certificate with its pin.
  // The pin is captured by value because the check runs after this method has returned.
  void trustOriginPin() {
    const std::string pin = origin.pin().toStdString();
    service->trustCertificate(origin.httpsUrl(), [pin](std::span<const std::uint8_t> der) {
      return app::V2Pin::matches(pin, der);
    });
  }

  // Asks for a token and returns why that failed. Success gives "no failure", which matches none
  // of the expected reasons, and another kind of exception is not caught, so it fails the test.
  std::string reasonOf(const QUrl& url) {
    try {
      awaitTask(service->tokenFor(url));
    } catch (const SessionUnreachable& e) {
      return e.reason();
    }
    return "no failure";
  }

  base::RealClock clock;
  base::QtScheduler scheduler;
  FakeOrigin origin;
  FakeSessionEndpoints endpoints{origin};
  std::shared_ptr<SessionTokenService> service;
};

TEST_F(OverNetwork, PinnedHttpsOriginIssuesTokenForARealProof) {
  // Four leading zero digits take about 16^4 = 65,536 tries on average: real work, but short
  // enough for a test.
  endpoints.setDifficulty(4);
  trustOriginPin();
  const QString token = awaitTask(service->tokenFor(origin.httpsUrl("/v2")));
  EXPECT_TRUE(endpoints.valid(token.toUtf8()));
  EXPECT_EQ(endpoints.badProofs(), 0);
  // Another path on the same origin gets the same token, and the single challenge shows that it
  // was reused.
  EXPECT_EQ(awaitTask(service->tokenFor(origin.httpsUrl("/x"))), token);
  EXPECT_EQ(origin.countFor("/api/auth/session/challenge"), 1);
}

TEST_F(OverNetwork, HandshakeFailuresCountAsNetwork) {
  // No pin anywhere: the self-signed certificate is refused.
  EXPECT_EQ(reasonOf(origin.httpsUrl()), "network");
  // A pin that is not the origin's.
  service->trustCertificate(origin.httpsUrl(), [](std::span<const std::uint8_t>) { return false; });
  service->dispose();
  // A new service holds nothing from the failed attempt, so the next result comes from its own
  // handshake.
  service = SessionTokenService::create({}, clock, scheduler);
  service->trustCertificate(origin.httpsUrl(), [](std::span<const std::uint8_t>) { return false; });
  EXPECT_EQ(reasonOf(origin.httpsUrl()), "network");
  // A reply over 8 KiB.
  endpoints.setChallenge(FakeSessionEndpoints::Challenge::oversized);
  // Plain HTTP involves no certificate, which leaves the oversized reply as the cause.
  EXPECT_EQ(reasonOf(origin.httpUrl()), "network");
}

TEST_F(OverNetwork, OriginFaultsReachTheService) {
  endpoints.refuseVerifications(3);
  EXPECT_EQ(reasonOf(origin.httpUrl()), "rejected");
  // One tokenFor() call tries the verification three times before it gives up as rejected.
  EXPECT_EQ(origin.countFor("/api/auth/session/verify"), 3);

  service->dispose();
  service = SessionTokenService::create({}, clock, scheduler);
  endpoints.setChallenge(FakeSessionEndpoints::Challenge::rateLimited);
  endpoints.setRetryAfterSeconds(30);
  try {
    awaitTask(service->tokenFor(origin.httpUrl()));
    FAIL();
  } catch (const SessionUnreachable& e) {
    EXPECT_EQ(e.reason(), "rate limited");
    // The origin names its wait in seconds and the service reports milliseconds: 30 becomes
    // 30,000.
    EXPECT_EQ(e.retryAfter(), base::Millis(30'000));
  }
  // The wait is still running, so the next call fails with a reason of its own.
  EXPECT_EQ(reasonOf(origin.httpUrl()), "backing off");
}

TEST_F(OverNetwork, PinnedHostTableCoversTheDefaultClient) {
  // The pin is listed by host, without a port, and nothing is set on the service itself: its
  // default client has to find the pin here.
  app::PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
  const QString token = awaitTask(service->tokenFor(origin.httpsUrl()));
  EXPECT_TRUE(endpoints.valid(token.toUtf8()));
}

TEST_F(OverNetwork, PlainHttpReachesOnlyLoopback) {
  EXPECT_TRUE(endpoints.valid(awaitTask(service->tokenFor(origin.httpUrl())).toUtf8()));
  EXPECT_EQ(reasonOf(QUrl("http://example.invalid/v2")), "network");
}

TEST_F(OverNetwork, SessionHttpClientCarriesAndRenewsTheToken) {
  // The client below is not handed this service; it looks tokens up through SharedHttpClient, so
  // the service must be installed before the first request.
  SessionScope::install(service);
  int calls = 0;
  std::vector<QByteArray> seen;
  origin.setHandler("/api/thing", [&](const FakeHttpRequest& r) {
    seen.push_back(r.header("x-app-session-token"));
    // The first token is refused once.
    return ++calls == 1 ? FakeResponse::json(401, "{}") : FakeResponse::json(200, R"({"ok":1})");
  });
  app::SessionHttpClient client(
      16 * 1024 * 1024, [](const QUrl&) { return app::SharedHttpClient::manager(); },
      [] { return app::SharedHttpClient::sessionTokens(); });
  const auto reply =
      awaitTask(client.send("GET", origin.httpUrl("/api/thing"), std::nullopt, {}, 10s));
  // The caller sees just the final 200. The 401 made the client fetch another token and repeat the
  // request once, hence two requests with different tokens that are both valid.
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(endpoints.valid(seen[0]));
  EXPECT_TRUE(endpoints.valid(seen[1]));
  EXPECT_NE(seen[0], seen[1]);
}

TEST_F(OverNetwork, ServerWithoutSessionsGetsNoTokenHeader) {
  SessionScope::install(service);
  endpoints.setChallenge(FakeSessionEndpoints::Challenge::notFound);
  std::vector<bool> carried;
  origin.setHandler("/api/thing", [&](const FakeHttpRequest& r) {
    // Tests for the header's presence, since an empty value would look the same as a missing one.
    carried.push_back(r.headers.count("x-app-session-token") > 0);
    return FakeResponse::json(200, "{}");
  });
  app::SessionHttpClient client(
      16 * 1024 * 1024, [](const QUrl&) { return app::SharedHttpClient::manager(); },
      [] { return app::SharedHttpClient::sessionTokens(); });
  for (int i = 0; i < 2; ++i) {
    awaitTask(client.send("GET", origin.httpUrl("/api/thing"), std::nullopt, {}, 10s));
  }
  EXPECT_EQ(carried, (std::vector<bool>{false, false}));
  // Two requests cause one challenge: the answer that this server has no sessions is remembered.
  EXPECT_EQ(origin.countFor("/api/auth/session/challenge"), 1);
}

TEST(SessionScopeTest, CurrentFailsWithoutAService) {
  // Clears a service that an earlier test in the process may have left installed.
  disposeAppSession();
  try {
    SessionScope::current();
    FAIL();
  } catch (const NoSessionService& e) {
    EXPECT_STREQ(e.what(),
                 "No SessionTokenService installed: create it at app start "
                 "(sessionTokenServiceProvider) before the first server call.");
  }
  auto s = ensureAppSession();
  EXPECT_EQ(SessionScope::current(), s);
  // A second call returns the installed service and does not replace it.
  EXPECT_EQ(ensureAppSession(), s);
  disposeAppSession();
  // The local shared pointer keeps the service alive, so its state can be read after the scope has
  // let go of it.
  EXPECT_TRUE(s->disposed());
  EXPECT_FALSE(SessionScope::installed());
}

}  // namespace
}  // namespace qv::v2
