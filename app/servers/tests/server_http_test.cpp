// The invite and member APIs over loopback against the fake origin's
// server routes: failure kinds, reply checks, limits and certificate pins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "base/virtual_clock.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_server_routes.h"
#include "net/pinned_hosts.h"
#include "servers/invite_api.h"
#include "servers/member_api.h"
#include "servers/testing/server_fakes.h"
#include "v2_client/session_scope.h"
#include "v2_client/tokenless_session.h"

namespace qv::servers {
namespace {

using nlohmann::json;
using tools::FakeOrigin;
using tools::FakeResponse;

// Two fake origins run for every test. The routes and the invite code-1 for srv-1 live on
// `origin`; `other` mainly supplies a second certificate, so that a pin can be well formed and
// still belong to the wrong server.
struct ServerHttp : ::testing::Test {
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no link is built from the port
    // of an origin that did not start.
    ASSERT_TRUE(origin.start());
    ASSERT_TRUE(other.start());
    routes.addInvite({"code-1", "srv-1", "Night Owls"});
  }
  // The pin table is shared by the whole process. Pins left in it would change which certificates
  // the next test accepts for localhost.
  void TearDown() override { app::PinnedHosts::shared().replaceAll({}); }

  // Goes through the real link parser and the cleartext port, so no certificate is involved. The
  // result is dereferenced unchecked, so pass only codes that the parser accepts.
  InviteLink plainLink(std::string code = "code-1") const {
    return *InviteLink::parse("quorvanta-lantern://join?host=127.0.0.1:" +
                              std::to_string(origin.httpPort()) + "&server=srv-1&invite=" + code);
  }
  // Built field by field instead of parsed, which lets a test choose the pin or leave it out. The
  // host is the name localhost, the same key the tests use in the pin table.
  static InviteLink tlsLink(const FakeOrigin& at, std::optional<QString> pin) {
    InviteLink link{ServerOrigin("https", "localhost", at.httpsPort()), "code-1", "srv-1",
                    std::nullopt};
    if (pin) link.pin = pin->toStdString();
    return link;
  }
  // Runs the preview to its end and returns the kind it failed with. A preview that succeeds is
  // recorded as a failure, and the value returned then is a kind that no case here expects, so the
  // caller's comparison fails too.
  InviteFailureKind previewFailure(IoInviteApi& api, const InviteLink& link) {
    try {
      testing::finish(api.preview(link));
    } catch (const InviteFailure& f) {
      return f.kind();
    }
    ADD_FAILURE() << "preview succeeded";
    return InviteFailureKind::malformedLink;
  }

  base::QtScheduler scheduler;
  base::RealClock clock;
  // Built on the clock and the scheduler, so it must stay declared after them: members are
  // destroyed in reverse order, and both then outlive the session. The same holds for `routes` and
  // `origin` below.
  v2::ScopedTokenlessSession session{clock, scheduler};
  FakeOrigin origin;
  FakeOrigin other;  // another certificate
  tools::FakeServerRoutes routes{origin};
  // The argument is the built-in server's host. It has to differ from localhost here, because a
  // link's pin is not honoured for the built-in host.
  IoInviteApi api{"live.quorvanta.test"};
};

TEST_F(ServerHttp, RefusedInvitesByStatusAndCode) {
  struct Case {
    FakeResponse reply;
    InviteFailureKind kind;
  };
  // Wraps the code in a nested error object. The flat form, {"error":"expired"}, is listed
  // separately below and does not count as a code for invites: with status 400 it stays
  // invalidResponse.
  auto error = [](int status, const char* code) {
    return FakeResponse::json(status, QByteArray("{\"error\":{\"code\":\"") + code + "\"}}");
  };
  // A known code in the body outranks the status: a bare 400 is invalidResponse, but a 400 with
  // INVITE_EXPIRED is expired, in either letter case. With status 200, "valid":false is explained
  // by "reason" or "status", and with neither it means expired. The last two rows mark the size
  // limit: a body of exactly kMaxBodyBytes is read and fails on its content, while one byte more
  // ends the transfer as unreachable.
  const Case cases[] = {
      {FakeResponse::json(404, ""), InviteFailureKind::notFound},
      {FakeResponse::json(410, ""), InviteFailureKind::expired},
      {FakeResponse::json(429, ""), InviteFailureKind::rejected},
      {FakeResponse::json(401, ""), InviteFailureKind::rejected},
      {FakeResponse::json(400, ""), InviteFailureKind::invalidResponse},
      {FakeResponse::json(503, ""), InviteFailureKind::unreachable},
      {error(400, "INVITE_EXPIRED"), InviteFailureKind::expired},
      {error(400, "max_uses"), InviteFailureKind::usedUp},
      {error(403, "invite_revoked"), InviteFailureKind::revoked},
      {error(400, "unknown_code"), InviteFailureKind::notFound},
      {FakeResponse::json(400, "{\"error\":\"expired\"}"), InviteFailureKind::invalidResponse},
      {FakeResponse::json(200, "{\"valid\":false,\"reason\":\"revoked\"}"),
       InviteFailureKind::revoked},
      {FakeResponse::json(200, "{\"valid\":false,\"status\":\"exhausted\"}"),
       InviteFailureKind::usedUp},
      {FakeResponse::json(200, "{\"valid\":false,\"reason\":\"nope\"}"),
       InviteFailureKind::invalidResponse},
      {FakeResponse::json(200, "{\"valid\":false}"), InviteFailureKind::expired},
      {FakeResponse::json(200, "[1]"), InviteFailureKind::invalidResponse},
      {FakeResponse::json(200, "not json"), InviteFailureKind::invalidResponse},
      {FakeResponse::json(200, "{\"serverName\":\"Owls\",\"endpoint\":\"https://o.test/x\"}"),
       InviteFailureKind::invalidResponse},
      {FakeResponse::json(200,
                          "{\"serverName\":\"Ow\xE2\x80\xAEls\",\"endpoint\":\"https://o.test\"}"),
       InviteFailureKind::invalidResponse},
      {FakeResponse::ofSize(IoInviteApi::kMaxBodyBytes + 1), InviteFailureKind::unreachable},
      {FakeResponse::ofSize(IoInviteApi::kMaxBodyBytes), InviteFailureKind::invalidResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    origin.script("/api/invites/code-1", c.reply);
    // A 401 or 403 is sent once more with a fresh session token.
    if (c.reply.status == 401 || c.reply.status == 403)
      origin.script("/api/invites/code-1", c.reply);
    EXPECT_EQ(previewFailure(api, plainLink()), c.kind);
  }
  // "valid" absent counts as valid; the server id only when it is one.
  origin.script("/api/invites/code-1",
                FakeResponse::json(200,
                                   "{\"serverName\":\" Owls \",\"endpoint\":"
                                   "\"HTTPS://Owls.Test:8443/\",\"serverId\":\"no\"}"));
  const InvitePreview preview = testing::finish(api.preview(plainLink()));
  EXPECT_EQ(preview.serverName, "Owls");
  EXPECT_EQ(preview.endpoint.toString(), "https://owls.test:8443");
  EXPECT_EQ(preview.serverId, std::nullopt);
  const auto sent = origin.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("accept"), "application/json");
}

TEST_F(ServerHttp, RedemptionsAreCheckedFieldByField) {
  const std::string pin = "sha256:" + std::string(43, 'L');
  InviteLink link = plainLink();
  link.pin = pin;  // a pin for a cleartext origin is never consulted, only carried
  // Starts from a body that is accepted as it stands and overwrites or adds the given keys, so a
  // refusal can be put down to the one field a case changed.
  auto reply = [&](json change) {
    json body = {{"serverId", "srv-1"},
                 {"serverName", "Night Owls"},
                 {"memberToken", testing::tokenExpiringAt(1'800'000'000'000)},
                 {"endpoint", "http://127.0.0.1:" + std::to_string(origin.httpPort())}};
    body.update(change);
    return FakeResponse::json(200, QByteArray::fromStdString(body.dump()));
  };
  // One bad field in each: a token one character over 4096, an empty token, an id that is too
  // short, a name one over 64, a control character in a name, an endpoint with a path, and an
  // expiry that is a valid JSON number but far beyond a 64-bit integer.
  const json refused[] = {
      {{"memberToken", std::string(4097, 't')}},
      {{"memberToken", ""}},
      {{"serverId", "srv"}},
      {{"serverName", std::string(65, 'n')}},
      {{"serverName", "Night\tOwls"}},
      {{"endpoint", "https://owls.test/app"}},
      {{"expiresAt", 1e300}},
  };
  for (const auto& change : refused) {
    SCOPED_TRACE(change.dump());
    origin.script("/api/invites/code-1/redeem", reply(change));
    try {
      testing::finish(api.redeem(link, "client_ab12cd34", "Ann"));
      ADD_FAILURE() << "accepted";
    } catch (const InviteFailure& f) {
      EXPECT_EQ(f.kind(), InviteFailureKind::invalidResponse);
    }
  }

  // A malformed tlsPin does not refuse the redemption. It is ignored, and the pin the link carried
  // is returned in its place.
  origin.script("/api/invites/code-1/redeem", reply({{"tlsPin", "sha256:bad"}}));
  InviteRedemption r = testing::finish(api.redeem(link, "client_ab12cd34", "Ann"));
  EXPECT_EQ(r.tlsPin, pin);
  EXPECT_EQ(r.expiresAtMs, 1'800'000'000'000);  // from inside the token
  // Compared as text, so this also fixes the order of the keys and the absence of any other.
  EXPECT_EQ(origin.requests().back().body,
            "{\"deviceId\":\"client_ab12cd34\",\"displayName\":\"Ann\"}");
  EXPECT_EQ(origin.requests().back().header("content-type"), "application/json");

  // A well-formed pin in the reply replaces the link's. The 43 characters are the length of a
  // 32-byte SHA-256 digest in base64 without padding.
  const std::string replyPin = "sha256:" + std::string(43, 'R');
  origin.script("/api/invites/code-1/redeem", reply({{"tlsPin", replyPin},
                                                     {"expiresAt", "2030-01-01T00:00:00Z"},
                                                     {"primaryHost", "owls.example.org"},
                                                     {"hosts", {"owls.example.org", "10.0.0.1"}}}));
  r = testing::finish(api.redeem(link, "client_ab12cd34", "Ann"));
  EXPECT_EQ(r.tlsPin, replyPin);
  // The explicit date wins over the expiry inside the token: 2030-01-01 is 21,915 days after the
  // epoch, times 86,400,000 ms, where the token said 1,800,000,000,000.
  EXPECT_EQ(r.expiresAtMs, 1'893'456'000'000);
  ASSERT_TRUE(r.primaryHost);
  EXPECT_EQ(r.primaryHost->hosts(), std::vector<std::string>{"owls.example.org"});
}

TEST_F(ServerHttp, SlowServersAreUnreachable) {
  // The client waits 300 ms and the reply's headers take 3000 ms. The status is 200, so the
  // failure comes from the wait and not from the answer.
  IoInviteApi quick{"live.quorvanta.test", base::Millis(300)};
  FakeResponse slow = FakeResponse::json(200, "{}");
  slow.headerDelayMs = 3000;
  origin.script("/api/invites/code-1", slow);
  EXPECT_EQ(previewFailure(quick, plainLink()), InviteFailureKind::unreachable);
}

TEST_F(ServerHttp, ALinksPinOpensItsSelfSignedServerAndNoOther) {
  // The second origin knows the same code under another server name, so reaching the wrong one
  // would show in the preview.
  tools::FakeServerRoutes otherRoutes{other};
  otherRoutes.addInvite({"code-1", "srv-1", "Other Owls"});

  EXPECT_EQ(previewFailure(api, tlsLink(origin, std::nullopt)), InviteFailureKind::unreachable);
  // A pin replaces the system's trust with one exact certificate, so another server's valid pin
  // opens nothing.
  EXPECT_EQ(previewFailure(api, tlsLink(origin, other.pin())), InviteFailureKind::unreachable);
  const InvitePreview preview = testing::finish(api.preview(tlsLink(origin, origin.pin())));
  EXPECT_EQ(preview.serverName, "Night Owls");
  EXPECT_EQ(preview.endpoint.toString(), "https://localhost:" + std::to_string(origin.httpsPort()));
  // A preview leaves no trust behind: the user has not confirmed the server.
  const QUrl at(QString::fromStdString(tlsLink(origin, std::nullopt).origin.toString()));
  EXPECT_FALSE(v2::SessionScope::installed()->trusts(at));
  // Repeated after the successful preview on purpose: were the pin remembered, this link without
  // one would now connect.
  EXPECT_EQ(previewFailure(api, tlsLink(origin, std::nullopt)), InviteFailureKind::unreachable);
  // Nor does a redemption, refused or not: the pin goes back with the reply,
  // and only the server list, once it accepts the entry, keeps it.
  origin.script("/api/invites/code-1/redeem", FakeResponse::json(410, ""));
  EXPECT_THROW(testing::finish(api.redeem(tlsLink(origin, origin.pin()), "client_ab12cd34", "Ann")),
               InviteFailure);
  // The next redemption is answered by the routes and not by a script, so srv-1 is registered with
  // them first.
  routes.addServer("srv-1", "Night Owls");
  const InviteRedemption r =
      testing::finish(api.redeem(tlsLink(origin, origin.pin()), "client_ab12cd34", "Ann"));
  EXPECT_EQ(r.tlsPin, origin.pin().toStdString());
  EXPECT_FALSE(v2::SessionScope::installed()->trusts(at));
  EXPECT_EQ(previewFailure(api, tlsLink(origin, std::nullopt)), InviteFailureKind::unreachable);
  // The server list's pins open the host, for this origin's certificate only.
  app::PinnedHosts::shared().replaceAll({{"localhost", origin.pin().toStdString()}});
  EXPECT_EQ(testing::finish(api.preview(tlsLink(origin, std::nullopt))).serverName, "Night Owls");
  // Both origins are localhost on different ports, and the pin table is keyed by host alone. The
  // pin therefore applies to `other` as well, whose certificate does not match it.
  EXPECT_EQ(previewFailure(api, tlsLink(other, std::nullopt)), InviteFailureKind::unreachable);
}

TEST_F(ServerHttp, ALinksPinNeverOverridesTheTrustOfAHostInUse) {
  struct Case {
    const char* name;
    // Gives localhost one kind of existing trust, either on the API passed in or in state shared
    // by the process.
    std::function<void(IoInviteApi&)> arrange;
  };
  const std::string otherPin = other.pin().toStdString();
  // Held outside the loop because withdrawing the check needs the same pointer that registering it
  // returned. It stays null until the last case runs.
  std::shared_ptr<const v2::CertificateCheck> registered;
  const QUrl at(QString::fromStdString(tlsLink(origin, std::nullopt).origin.toString()));
  const Case cases[] = {
      {"a saved server with its own pin",
       [&](IoInviteApi&) {
         app::PinnedHosts::shared().replaceAll({{"localhost", otherPin}});
       }},
      {"a saved server the system's trust vouches for",
       [](IoInviteApi& api) {
         api.setSavedHostQuery([](const std::string& host) { return host == "localhost"; });
       }},
      {"a connection's own check",
       [&](IoInviteApi&) {
         // This check refuses every certificate, so a connection could succeed only if the link's
         // pin were consulted instead.
         registered = v2::SessionScope::installed()->trustCertificate(
             at, [](std::span<const std::uint8_t>) { return false; });
       }},
  };
  routes.addServer("srv-1", "Night Owls");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new API for each case keeps the saved-host query set by the second one from reaching the
    // third.
    IoInviteApi fresh{"live.quorvanta.test"};
    c.arrange(fresh);
    // The crafted link pins the certificate the origin presents; the host's
    // own trust refuses it, for the preview and the redemption alike.
    EXPECT_EQ(previewFailure(fresh, tlsLink(origin, origin.pin())), InviteFailureKind::unreachable);
    try {
      testing::finish(fresh.redeem(tlsLink(origin, origin.pin()), "client_ab12cd34", "Ann"));
      ADD_FAILURE() << "redeemed";
    } catch (const InviteFailure& f) {
      EXPECT_EQ(f.kind(), InviteFailureKind::unreachable);
    }
    // Undoes the shared state before the next case; otherwise a leftover pin could cause the
    // refusal that the next case means to test.
    app::PinnedHosts::shared().replaceAll({});
    if (registered) v2::SessionScope::installed()->withdrawTrust(at, registered);
  }
}

TEST_F(ServerHttp, TheBuiltInHostIsNeverPinnedByALink) {
  // Same link and correct pin as in the successful preview earlier. The only difference is that
  // localhost is now the built-in host.
  IoInviteApi builtInHere{"localhost"};
  EXPECT_EQ(previewFailure(builtInHere, tlsLink(origin, origin.pin())),
            InviteFailureKind::unreachable);
}

TEST_F(ServerHttp, MemberCallsAndTheirFailures) {
  IoMemberApi members;
  const ServerOrigin at("http", "127.0.0.1", origin.httpPort());
  routes.addServer("srv-1", "Night Owls");
  routes.setPrimaryHost("owls.example.org", {"owls.example.org"});
  const MemberGrant joined = testing::finish(members.join(at, "srv-1", "client_ab12cd34", "Ann"));
  EXPECT_TRUE(routes.isLive(joined.token));
  EXPECT_EQ(joined.serverName, "Night Owls");
  EXPECT_TRUE(joined.expiresAtMs);
  EXPECT_TRUE(joined.primaryHost);
  EXPECT_EQ(routes.lastBody(), (json{{"deviceId", "client_ab12cd34"}, {"displayName", "Ann"}}));
  // Refreshing issues a new token and authenticates with the old one, which is what the bearer
  // header below shows.
  const MemberGrant refreshed = testing::finish(members.refresh(at, joined.token));
  EXPECT_NE(refreshed.token, joined.token);
  EXPECT_EQ(origin.requests().back().header("authorization").toStdString(),
            "Bearer " + joined.token);

  struct Case {
    FakeResponse reply;
    std::optional<MemberFailureKind> kind;  // none: accepted
  };
  // As with invites, a known code outranks the status: a bare 401 is unauthorized, but a 401 with
  // "kicked" is revoked. Here the flat form of "error" counts as well. The last row shows the
  // least that is accepted, a token and a server id, with name and expiry absent.
  const Case cases[] = {
      {FakeResponse::json(401, ""), MemberFailureKind::unauthorized},
      {FakeResponse::json(403, ""), MemberFailureKind::revoked},
      {FakeResponse::json(404, ""), MemberFailureKind::notFound},
      {FakeResponse::json(500, ""), MemberFailureKind::unreachable},
      {FakeResponse::json(400, "{\"error\":\"BANNED\"}"), MemberFailureKind::revoked},
      {FakeResponse::json(401, "{\"error\":{\"code\":\"kicked\"}}"), MemberFailureKind::revoked},
      {FakeResponse::json(200, "{}"), MemberFailureKind::invalidResponse},
      {FakeResponse::json(200, "nope"), MemberFailureKind::invalidResponse},
      {FakeResponse::json(200, "{\"token\":\"t\",\"serverId\":\"x\",\"expiresAt\":1e300}"),
       MemberFailureKind::invalidResponse},
      {FakeResponse::json(200, "{\"token\":\"t\",\"serverId\":\"x\"}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body.toStdString());
    origin.script("/api/members/refresh", c.reply);
    // Member calls also repeat once after a 401 or 403, so the reply is queued for both attempts.
    if (c.reply.status == 401 || c.reply.status == 403)
      origin.script("/api/members/refresh", c.reply);
    try {
      const MemberGrant g = testing::finish(members.refresh(at, "tok"));
      // Catches a reply that was accepted but should have failed. The comparison in the handler
      // covers the reverse, since an empty kind never equals a thrown one.
      EXPECT_FALSE(c.kind);
      EXPECT_EQ(g.token, "t");
      EXPECT_EQ(g.serverId, "x");
    } catch (const MemberFailure& f) {
      EXPECT_EQ(std::optional(f.kind()), c.kind);
    }
  }
  const ServerOrigin closed("http", "127.0.0.1", 9);  // discard port: nothing listens
  try {
    testing::finish(members.join(closed, "srv-1", "d", "n"));
    ADD_FAILURE() << "joined";
  } catch (const MemberFailure& f) {
    EXPECT_EQ(f.kind(), MemberFailureKind::unreachable);
  }
}

}  // namespace
}  // namespace qv::servers
