/*
 * Sends requests through AuthorizedHttp to a local HTTPS origin and checks which bearer token each
 * one carried and how often a refresh was asked for. The fixture pins the origin's certificate and
 * installs a service that yields no session token. Each test then sets the fields of
 * FakeCredentials before it sends.
 */
#include "net/authorized_http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "base/testing/await_task.h"
#include "fake_origin/fake_origin.h"
#include "net/pinned_hosts.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::FakeCredentials;
using tools::FakeOrigin;
using tools::FakeResponse;

struct AuthorizedHttpTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    // The shared client accepts a certificate that fails the system's trust store only when a pin
    // matches. The pins are shared by the whole process, so TearDown empties them again.
    PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
    // The terms route answers 401 unless the bearer is the renewed token.
    origin.setAcceptedBearers({"new"});
  }
  void TearDown() override { PinnedHosts::shared().replaceAll({}); }

  // Declared first, so the token service is installed before the other members exist and removed
  // after they are gone.
  testing::ScopedNoSessionTokens tokens;
  FakeOrigin origin;
  std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
  AuthorizedHttp http{credentials};
};

// Each case starts with "old", which the origin refuses. A refresh to "new" gives a second request
// and 200; a refresh to "newer" gives a second 401, which is returned as it is. Without a
// different token the first 401 stands.
TEST_F(AuthorizedHttpTest, UnauthorizedLadder) {
  struct Case {
    const char* name;
    std::optional<QString> refreshedTo;
    QString acceptedAfter;  // what the origin accepts once a refresh happened
    int status;
    int requests;
    std::vector<QByteArray> bearers;
  };
  const std::vector<Case> cases = {
      {"refresh yields the same token", "old", "new", 401, 1, {"Bearer old"}},
      {"refresh fails", std::nullopt, "new", 401, 1, {"Bearer old"}},
      {"refresh yields a new token", "new", "new", 200, 2, {"Bearer old", "Bearer new"}},
      {"the retry is refused too", "newer", "new", 401, 2, {"Bearer old", "Bearer newer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin.clearRequests();
    credentials->token = "old";
    // The credentials outlive a case, so the count starts again at zero for the check below.
    credentials->refreshes = 0;
    credentials->refreshedToken = c.refreshedTo;
    const HttpReply reply = awaitTask(http.get(origin.httpsUrl("/api/terms"), 5s));
    EXPECT_EQ(reply.status, c.status);
    const auto requests = origin.requests();
    // Must stop the test on a mismatch, because the loop indexes `bearers` by request number.
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("authorization"), c.bearers[i]);
    }
    EXPECT_EQ(credentials->refreshes, 1);
  }
}

TEST_F(AuthorizedHttpTest, WithoutAMemberTokenNothingIsSent) {
  credentials->token.clear();
  try {
    awaitTask(http.get(origin.httpsUrl("/api/terms"), 5s));
    FAIL() << "expected MissingMemberTokenError";
  } catch (const MissingMemberTokenError& e) {
    EXPECT_STREQ(e.what(), "No member token for server \"srv-1\"; join it first.");
  }
  EXPECT_TRUE(origin.requests().empty());
}

// The 200 on a single request shows that the token was read only after the wait had replaced
// "stale".
TEST_F(AuthorizedHttpTest, WaitsForASettledTokenAndReplacesTheCallersAuthorization) {
  credentials->token = "stale";
  credentials->pendingToken = "new";
  const HttpReply reply = awaitTask(http.send("GET", origin.httpsUrl("/api/terms"), 5s,
                                              std::nullopt, {{"Authorization", "Basic x"}}));
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].header("authorization"), "Bearer new");
}

TEST_F(AuthorizedHttpTest, PostJsonSendsTheObjectAsJson) {
  origin.setHandler("/json",
                    [](const tools::FakeHttpRequest&) { return FakeResponse::json(200, "{}"); });
  credentials->token = "new";
  awaitTask(http.postJson(origin.httpsUrl("/json"), {{"groupId", 7}, {"name", "caf\xC3\xA9"}}));
  const auto request = origin.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // Comparing parsed values leaves member order and escaping of the non-ASCII letter free.
  EXPECT_EQ(nlohmann::json::parse(request.body.toStdString()),
            (nlohmann::json{{"groupId", 7}, {"name", "caf\xC3\xA9"}}));
}

}  // namespace
}  // namespace qv::app
