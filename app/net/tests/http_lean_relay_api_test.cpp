/*
 * Drives HttpLeanRelayApi against a local HTTPS origin and checks both directions: the path,
 * bearer and JSON body it sends, and the grants, seats, error codes and diagnostics it makes of
 * the replies. Tests either use the origin's built-in relay routes or script a reply just before
 * the call it should answer. A scripted reply is used up by one request, after which the built-in
 * route answers again.
 */
#include "net/http_lean_relay_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/testing/await_task.h"
#include "fake_forwarder/fake_pair_relay.h"
#include "fake_origin/fake_origin.h"
#include "net/pinned_hosts.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"
#include "relay_wire.h"

namespace qv::app {
namespace {

using testing::awaitTask;
using testing::FakeCredentials;
using tools::FakeOrigin;
using tools::FakeResponse;

// 32 hex digits, so 16 bytes. The mixed case lets a test see that tokens are turned to lower case.
const std::string kHex = "0123456789abcdef0123456789ABCDEF";

struct RelayTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    // Without the pin the shared client would refuse a certificate that the system's trust store
    // does not know. Pins belong to the process, so TearDown clears them for the next test.
    PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
    credentials->token = "member";
  }
  void TearDown() override { PinnedHosts::shared().replaceAll({}); }

  // The lambdas read the fixture's members when they are called, so a test can change the
  // credentials or accountsHost after the client is built. The base URL has a path, query and
  // fragment on purpose: none of them may reach the relay requests.
  std::unique_ptr<HttpLeanRelayApi> makeApi() {
    return std::make_unique<HttpLeanRelayApi>(
        [this] { return origin.httpsUrl("/some/path?q=1#frag"); }, [this] { return credentials; },
        [this](const QUrl& uri) -> std::optional<QString> {
          // With accountsHost empty, as it is by default, no account token is offered and the
          // member token is used.
          if (accountsHost.isEmpty() || uri.host() != accountsHost) return std::nullopt;
          return QString("acct-token");
        },
        [this](std::string_view line) { diagnostics.emplace_back(line); });
  }

  void scriptJson(const QByteArray& path, int status, const nlohmann::json& body) {
    origin.script(path, FakeResponse::json(status, QByteArray::fromStdString(body.dump())));
  }

  testing::ScopedNoSessionTokens tokens;
  FakeOrigin origin;
  std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
  QString accountsHost;
  std::vector<std::string> diagnostics;
  // Built during the fixture's construction, before SetUp starts the origin, which is why the URL
  // is passed as a lambda and not as a value. Declared last, it is destroyed first, while the
  // members its lambdas read still exist.
  std::unique_ptr<HttpLeanRelayApi> api = makeApi();
};

// A grant that passes every check; tests replace or add one member at a time, so a refusal can
// come only from that change.
nlohmann::json grantJson() {
  return {{"relayAddr", "127.0.0.1:3478"},
          {"allocId", 77},
          {"legToken", {kHex, kHex}},
          {"expiry", 600},
          {"stream", nlohmann::json::object()}};
}

TEST_F(RelayTest, AllocateRequestAndGrant) {
  const auto grant = awaitTask(api->allocate("peer-1"));
  ASSERT_TRUE(grant);
  EXPECT_GE(grant->allocId, 1u);
  EXPECT_TRUE(grant->stream);
  EXPECT_FALSE(api->lastErrorCode());
  const auto request = origin.requests().back();
  EXPECT_EQ(request.path, "/api/relay/allocate");
  // The "q=1" of the base URL must be gone.
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.header("authorization"), "Bearer member");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(request.body.toStdString()),
            (nlohmann::json{{"peerFingerprint", "peer-1"}, {"carrier", "stream"}}));
  const auto hint = awaitTask(api->forwarderHint());
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->available);
  EXPECT_EQ(hint->maxMembers, 25);
}

// Follows a grant through to the relay itself. The origin reports each allocation to the callback,
// which registers the id and both leg tokens with the relay; a bind sent with the granted token
// then has to be accepted.
TEST_F(RelayTest, AnAllocationNamesThePairRelayWhichKnowsItsTokens) {
  qv::tools::FakePairRelay relay;
  ASSERT_TRUE(relay.start());
  origin.setPairRelay(relay.address(),
                      [&](std::int64_t id, const std::string& leg0, const std::string& leg1) {
                        qv::tools::FakePairRelay::Token t[2];
                        // Each leg token arrives as 32 hex digits and decodes to the 16 bytes that
                        // memcpy reads below.
                        const QByteArray b0 = QByteArray::fromHex(QByteArray::fromStdString(leg0)),
                                         b1 = QByteArray::fromHex(QByteArray::fromStdString(leg1));
                        std::memcpy(t[0].data(), b0.constData(), 16);
                        std::memcpy(t[1].data(), b1.constData(), 16);
                        relay.addAllocation(static_cast<uint32_t>(id), t[0], t[1]);
                      });
  const auto grant = awaitTask(api->allocate("peer-1"));
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->relayAddr, relay.address());
  // Leg 1 binds at that relay with the granted token.
  corvel::relay::Bind bind;
  bind.allocation = grant->allocId;
  bind.leg = 1;
  // The token's index must match the leg number set above, since each leg has its own token.
  const QByteArray token = QByteArray::fromHex(QByteArray::fromStdString(grant->legTokens[1]));
  std::memcpy(bind.token.data(), token.constData(), 16);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(relay.port());
  const auto out = corvel::relay::encodeBind(bind);
  ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{fd, POLLIN, 0};
  // Bounds the wait to two seconds, so a missing answer fails the test instead of leaving recv
  // blocked.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  uint8_t answer[64];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  ::close(fd);
  // A failed recv returns -1, which would turn into a huge length; it becomes an empty span
  // instead.
  const auto bound = corvel::relay::parseBound(std::span<const uint8_t>(answer, n > 0 ? n : 0));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->status, corvel::relay::Status::ok);
  EXPECT_TRUE(relay.bound(grant->allocId, 1));
}

// A 200 with an unusable grant gives no grant and no error code. Other statuses give the server's
// error code if it is a text, and otherwise "http_" with the status: a 409 whose code is the
// number 5 gives "http_409". Allocation ids run from 1 to 16,777,215, the largest 24-bit value, so
// 16,777,216 is refused.
TEST_F(RelayTest, AllocateRepliesAndErrors) {
  auto with = [](const char* key, nlohmann::json value) {
    auto j = grantJson();
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    int status;
    std::optional<nlohmann::json> body;  // none: a body that is not JSON
    bool grant;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"valid", 200, grantJson(), true, std::nullopt},
      {"allocId 0", 200, with("allocId", 0), false, std::nullopt},
      {"allocId 16,777,216", 200, with("allocId", 16'777'216), false, std::nullopt},
      {"allocId 16,777,215", 200, with("allocId", 16'777'215), true, std::nullopt},
      {"allocId as text", 200, with("allocId", "7"), false, std::nullopt},
      {"one leg token", 200, with("legToken", {kHex}), false, std::nullopt},
      {"31 hex digits", 200, with("legToken", {kHex, kHex.substr(1)}), false, std::nullopt},
      {"no relayAddr", 200, with("relayAddr", 5), false, std::nullopt},
      {"a list", 200, nlohmann::json::array(), false, std::nullopt},
      {"not JSON", 200, std::nullopt, false, std::nullopt},
      {"server code", 403, nlohmann::json{{"error", {{"code", "relay_account_limit"}}}}, false,
       "relay_account_limit"},
      {"403 without JSON", 403, std::nullopt, false, "http_403"},
      {"code not a text", 409, nlohmann::json{{"error", {{"code", 5}}}}, false, "http_409"},
      {"503", 503, nlohmann::json::object(), false, "http_503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted again for each case, because the previous reply has been used up.
    origin.script("/api/relay/allocate",
                  FakeResponse::json(c.status, c.body ? QByteArray::fromStdString(c.body->dump())
                                                      : QByteArray("<html>busy</html>")));
    const auto grant = awaitTask(api->allocate("peer"));
    EXPECT_EQ(grant.has_value(), c.grant);
    EXPECT_EQ(api->lastErrorCode(), c.error);
  }
  const auto grant = [&] {
    scriptJson("/api/relay/allocate", 200, grantJson());
    return awaitTask(api->allocate("peer"));
  }();
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->legTokens[1], "0123456789abcdef0123456789abcdef");  // kept in lower case
  EXPECT_EQ(grant->expiry, 600);
}

// Only the first reply has a usable hint. The next has none, the third gives `available` as a
// text, and the last is a 500; after all of them the first hint must still be returned.
TEST_F(RelayTest, TheForwarderHintSurvivesRepliesWithoutOne) {
  auto withHint = grantJson();
  withHint["forwarder"] = {{"available", false}, {"meshMax", 3}};
  scriptJson("/api/relay/allocate", 200, withHint);
  awaitTask(api->allocate("peer"));
  scriptJson("/api/relay/allocate", 200, grantJson());
  awaitTask(api->allocate("peer"));
  auto badHint = grantJson();
  badHint["forwarder"] = {{"available", "yes"}};
  scriptJson("/api/relay/allocate", 200, badHint);
  awaitTask(api->allocate("peer"));
  scriptJson("/api/relay/allocate", 500, nlohmann::json::object());
  awaitTask(api->allocate("peer"));
  const auto hint = awaitTask(api->forwarderHint());
  ASSERT_TRUE(hint);
  EXPECT_FALSE(hint->available);
  EXPECT_EQ(hint->meshMax, 3);
}

// The result is true only for the JSON value true in a successful reply. The text "true" and the
// number 1 do not count, nor does a true that comes with a 500.
TEST_F(RelayTest, ReleaseAndLeaveNeedTheJsonValueTrue) {
  struct Case {
    const char* name;
    QByteArray path;
    const char* member;
    int status;
    nlohmann::json value;
    bool result;
  };
  const std::vector<Case> cases = {
      {"released true", "/api/relay/release", "released", 200, true, true},
      {"released text", "/api/relay/release", "released", 200, "true", false},
      {"released 1", "/api/relay/release", "released", 200, 1, false},
      {"released on 500", "/api/relay/release", "released", 500, true, false},
      {"left true", "/api/relay/group/leave", "left", 200, true, true},
      {"left false", "/api/relay/group/leave", "left", 200, false, false},
      {"left text", "/api/relay/group/leave", "left", 200, "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptJson(c.path, c.status, {{c.member, c.value}});
    // The path selects the call as well as the scripted route, so each row tests one of the two
    // methods.
    const bool result = c.path == "/api/relay/release" ? awaitTask(api->release(12))
                                                       : awaitTask(api->leaveGroup(34));
    EXPECT_EQ(result, c.result);
    const auto body = nlohmann::json::parse(origin.requests().back().body.toStdString());
    const nlohmann::json expected = c.path == "/api/relay/release"
                                        ? nlohmann::json{{"allocId", 12}}
                                        : nlohmann::json{{"groupId", 34}};
    EXPECT_EQ(body, expected);
  }
  // The 500 in the table is followed by successful replies, so no error code may be left over from
  // it.
  EXPECT_EQ(api->lastErrorCode(), std::nullopt);
}

// A seat needs a valid `forwarder` object: slot 31 passes and 32 does not, group id 0 is refused,
// and so is a token of 30 digits. The stream endpoint is optional, so a malformed one is dropped
// and the seat is kept.
TEST_F(RelayTest, GroupSeats) {
  const nlohmann::json forwarder = {
      {"relayAddr", "127.0.0.1:4000"}, {"groupId", 9},    {"slot", 31}, {"token", kHex},
      {"audioClass", "voice"},         {"rejoined", true}};
  auto with = [&](const char* key, nlohmann::json value) {
    auto f = forwarder;
    f[key] = std::move(value);
    return f;
  };
  struct Case {
    const char* name;
    nlohmann::json reply;
    bool seat;
    std::optional<std::string> endpoint;
  };
  const std::vector<Case> cases = {
      {"valid",
       {{"forwarder", forwarder}, {"stream", {{"endpoint", "relay.example:443"}}}},
       true,
       "relay.example:443"},
      {"bracketed address",
       {{"forwarder", forwarder}, {"stream", {{"endpoint", "[::1]:9"}}}},
       true,
       "[::1]:9"},
      {"bad endpoint",
       {{"forwarder", forwarder}, {"stream", {{"endpoint", "no-port"}}}},
       true,
       std::nullopt},
      {"no stream", {{"forwarder", forwarder}}, true, std::nullopt},
      {"slot 32", {{"forwarder", with("slot", 32)}}, false, std::nullopt},
      {"groupId 0", {{"forwarder", with("groupId", 0)}}, false, std::nullopt},
      {"short token", {{"forwarder", with("token", kHex.substr(2))}}, false, std::nullopt},
      {"no forwarder", nlohmann::json::object(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptJson("/api/relay/group", 200, c.reply);
    const auto seat = awaitTask(api->joinGroup("call-1"));
    // The seat's presence is checked before anything is read from it; refused cases then skip the
    // field checks.
    ASSERT_EQ(seat.has_value(), c.seat);
    if (!seat) continue;
    EXPECT_EQ(seat->streamEndpoint, c.endpoint);
    EXPECT_EQ(seat->slot, 31);
    // None of the replies gives a member limit, so 25 is the client's default.
    EXPECT_EQ(seat->maxMembers, 25);
    EXPECT_FALSE(seat->created);  // the reply does not say so
    EXPECT_TRUE(seat->rejoined);
    EXPECT_EQ(seat->audioClass, "voice");
    // The token is held as bytes: the first two digits of kHex, "01", become 0x01.
    EXPECT_EQ(seat->token[0], 0x01);
  }
  // Answers the next join only; the one for "call-2" reaches the built-in route.
  scriptJson("/api/relay/group", 403, {{"error", {{"code", "relay_group_full"}}}});
  EXPECT_FALSE(awaitTask(api->joinGroup("call-1")));
  EXPECT_EQ(api->lastErrorCode(), "relay_group_full");
  // The built-in route: a seat, then leaving by its group id.
  const auto seat = awaitTask(api->joinGroup("call-2"));
  ASSERT_TRUE(seat);
  EXPECT_EQ(nlohmann::json::parse(origin.requests().back().body.toStdString()),
            (nlohmann::json{{"call", "call-2"}, {"carrier", "stream"}}));
  EXPECT_TRUE(awaitTask(api->leaveGroup(seat->groupId)));
  EXPECT_EQ(origin.requests().back().path, "/api/relay/group/leave");
}

// Covers three ways to fail. Without a member token the request is never sent, and a connection
// that closes early leaves no full reply; both set the code "network" and log the error's type. A
// 503 is a reply, so its line gives the status instead.
TEST_F(RelayTest, NothingCameBack) {
  credentials->token.clear();
  EXPECT_FALSE(awaitTask(api->allocate("peer")));
  EXPECT_EQ(api->lastErrorCode(), "network");
  EXPECT_TRUE(origin.requests().empty());

  credentials->token = "member";
  FakeResponse dropped = FakeResponse::ofSize(1000);
  // Closes the connection after 10 of the 1000 bytes, in the middle of the reply.
  dropped.dropAfterBytes = 10;
  origin.script("/api/relay/release", dropped);
  EXPECT_FALSE(awaitTask(api->release(1)));
  EXPECT_EQ(api->lastErrorCode(), "network");

  scriptJson("/api/relay/release", 503, nlohmann::json::object());
  awaitTask(api->release(1));
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{"/api/relay/allocate failed: MissingMemberTokenError",
                                      "/api/relay/release failed: HttpConnectionClosed",
                                      "/api/relay/release answered 503"}));
}

// Once accountsHost matches the origin's host, the account token is used and the member
// credentials are not even read, as the zero count shows.
TEST_F(RelayTest, TheAccountTokenStandsInForTheMemberToken) {
  accountsHost = "127.0.0.1";
  credentials->token.clear();  // would fail if it were asked
  ASSERT_TRUE(awaitTask(api->allocate("peer")));
  EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer acct-token");
  EXPECT_EQ(credentials->tokenReads, 0);
}

// Destroys the client while its request is still waiting for the reply. The pending task must
// still finish, and it gives false although the delayed reply says that the allocation was
// released.
TEST_F(RelayTest, AClientDestroyedMidRequestIsNotTouched) {
  FakeResponse slow = FakeResponse::json(200, "{\"released\":true}");
  // Delays the reply so that reset() runs before it can arrive.
  slow.headerDelayMs = 100;
  origin.script("/api/relay/release", slow);
  // A QCoro task starts running when it is called, so the release is already under way before the
  // client is destroyed.
  auto pending = api->release(1);
  api.reset();
  EXPECT_FALSE(awaitTask(std::move(pending)));
}

}  // namespace
}  // namespace qv::app
