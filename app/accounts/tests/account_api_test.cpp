// The account API over loopback against scripted fake-origin replies, the
// session store over a failing secret store, and the URL opener's rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTcpServer>
#include <memory>
#include <string>

#include "accounts/account_api.h"
#include "accounts/account_session_store.h"
#include "accounts/external_url_opener.h"
#include "base/qt_scheduler.h"
#include "base/virtual_clock.h"
#include "fake_origin/fake_origin.h"
#include "servers/testing/server_fakes.h"
#include "v2_client/tokenless_session.h"

namespace qv::account {
namespace {

using nlohmann::json;
using servers::testing::finish;
using tools::FakeResponse;

// Runs the real `HttpAccountApi` against a fake origin on the loopback address. `answer` scripts a
// reply for a path, `finish` drives the task to its end, and `last` shows the request that
// arrived. `api` is declared after the origin and the session, so it is destroyed before them.
struct AccountApiOverLoopback : ::testing::Test {
  // `ASSERT_TRUE` needs a function returning void, so the start is here and not in a constructor.
  void SetUp() override { ASSERT_TRUE(origin.start()); }
  servers::ServerOrigin at() const {
    return servers::ServerOrigin("http", "127.0.0.1", origin.httpPort());
  }
  void answer(const QByteArray& path, int status, const json& body) {
    origin.script(path, FakeResponse::json(status, QByteArray::fromStdString(body.dump())));
  }
  template <class T>
  AccountErrorCode failure(QCoro::Task<T> task) {
    // Turns the exception into its code for comparison. A task that succeeds fails the test, and
    // exceptions of other types pass through to it.
    try {
      finish(std::move(task));
    } catch (const AccountException& e) {
      return e.code();
    }
    ADD_FAILURE() << "no failure";
    return AccountErrorCode::unknown;
  }
  // Needs a request to have arrived, since `back()` on an empty list is undefined.
  tools::FakeHttpRequest last() const { return origin.requests().back(); }

  base::QtScheduler scheduler;
  base::RealClock clock;
  v2::ScopedTokenlessSession session{clock, scheduler};
  tools::FakeOrigin origin;
  std::unique_ptr<HttpAccountApi> api;
  HttpAccountApi& accounts() {
    // Built on first use, because the origin's port is asked for after `SetUp` has started it.
    if (!api) api = std::make_unique<HttpAccountApi>(at());
    return *api;
  }
};

// Bodies are compared as exact text, so the order in which the API writes its keys is part of what
// is checked.
TEST_F(AccountApiOverLoopback, RequestsCarryTheirBodiesInOrderAndTheBearerWhereMarked) {
  answer("/api/accounts/login", 200,
         {{"token", "sess-1"}, {"account", {{"username", "ann"}, {"email", "a@x.org"}}}});
  const LoginResult login = finish(accounts().login("Hushlantern", "ann", "pw 1"));
  EXPECT_EQ(login.token, "sess-1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().body, R"({"login":"ann","password":"pw 1","device":"Hushlantern"})");
  EXPECT_EQ(last().header("content-type"), "application/json");
  EXPECT_EQ(last().header("accept"), "application/json");
  EXPECT_TRUE(last().header("authorization").isEmpty());

  // Two rules at once: an empty token in the reply counts as none, and a missing device leaves no
  // `device` key in the body.
  answer("/api/accounts/signup", 200, {{"pendingToken", ""}});
  EXPECT_EQ(finish(accounts().signup(std::nullopt, "a@x.org", "pw", "ann")).pendingToken,
            std::nullopt);
  EXPECT_EQ(last().body,
            R"({"username":"ann","email":"a@x.org","password":"pw","ageConfirmed":true})");

  // An array is not an object, so the profile is read from `{}` and comes out as the default one.
  answer("/api/accounts/me", 200, json::array());
  EXPECT_EQ(finish(accounts().me("sess-1")), AccountProfile{});
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().header("authorization"), "Bearer sess-1");
  EXPECT_TRUE(last().body.isEmpty());

  answer("/api/accounts/sessions/revoke-others", 200, {{"revoked", 2}});
  EXPECT_EQ(finish(accounts().revokeOtherSessions("sess-1")), 2);
  // An empty object is sent here, where `me` above sent no body at all.
  EXPECT_EQ(last().body, "{}");

  // Seconds go in and milliseconds come out: 1800000000 times 1000.
  answer("/api/accounts/delete", 200, {{"deleteAfter", 1800000000}});
  EXPECT_EQ(finish(accounts().deleteAccount("sess-1", "pw")), 1800000000000);

  // One path segment: the slash and the blank stay escaped.
  answer("/api/accounts/sessions/a%2Fb%20c", 204, json::object());
  finish(accounts().revokeSession("sess-1", "a/b c"));
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().path, "/api/accounts/sessions/a%2Fb%20c");
}

TEST_F(AccountApiOverLoopback, FailuresMapByStatusCodeAndBearer) {
  // 401s twice: the HTTP client asks once more with a fresh session token.
  for (int i = 0; i < 2; ++i) answer("/api/accounts/me", 401, {{"code", "locked"}});
  // With a bearer, the 401 means the session is gone, even though the body says `locked`.
  EXPECT_EQ(failure(accounts().me("t")), AccountErrorCode::sessionRevoked);
  for (int i = 0; i < 2; ++i) answer("/api/accounts/login", 401, {{"code", "locked"}});
  // The same reply to a call without a bearer keeps the body's code.
  EXPECT_EQ(failure(accounts().login("Hushlantern", "ann", "pw")), AccountErrorCode::locked);
  // No body and so no code: the bare 401 on a log-in means wrong credentials.
  for (int i = 0; i < 2; ++i) origin.script("/api/accounts/login", FakeResponse{401});
  EXPECT_EQ(failure(accounts().login("Hushlantern", "ann", "pw")),
            AccountErrorCode::badCredentials);
  answer("/api/accounts/resend", 429, {{"code", "busy"}});
  // The code in the body decides here, not the 429.
  EXPECT_EQ(failure(accounts().resend("a@x.org")), AccountErrorCode::busy);
  // An empty object has no code, so the 503 itself has to give the answer.
  answer("/api/accounts/resend", 503, json::object());
  EXPECT_EQ(failure(accounts().resend("a@x.org")), AccountErrorCode::server);
  answer("/api/accounts/resend", 413, {{"code", "payload_too_large"}});
  EXPECT_EQ(failure(accounts().resend("a@x.org")), AccountErrorCode::tooLarge);
  // A login reply without its account is the server's fault.
  answer("/api/accounts/signup/complete", 200, {{"token", "t"}});
  EXPECT_EQ(failure(accounts().signupComplete("p", "client_ab12cd34")), AccountErrorCode::server);

  // Fractional seconds round up, 2.1 to 3, so that a retry does not come too early.
  answer("/api/accounts/resend", 429, {{"retryAfter", 2.1}});
  // Caught by hand because `failure` returns the code alone, and the delay and status matter here.
  try {
    finish(accounts().resend("a@x.org"));
    ADD_FAILURE();
  } catch (const AccountException& e) {
    EXPECT_EQ(e.retryAfter(), std::chrono::seconds(3));
    EXPECT_EQ(e.status(), 429);
  }

  // Nothing listens there: no reply at all.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // Read before closing, since a closed server reports port 0. Listening briefly is a way to find
  // a port that nothing else is using.
  const quint16 port = closed.serverPort();
  closed.close();
  HttpAccountApi nowhere(servers::ServerOrigin("http", "127.0.0.1", port));
  EXPECT_EQ(failure(nowhere.forgotPassword("a@x.org")), AccountErrorCode::network);
}

// One store goes through empty, filled, damaged and failing secrets in turn. Later steps build on
// the values left by earlier ones, so their order counts.
TEST(AccountSessionStoreTest, KeepsTokenAndProfileInTheSecretStoreAndNeverRaises) {
  auto secrets = std::make_shared<servers::testing::MemorySecretStore>();
  AccountSessionStore store(secrets);
  EXPECT_EQ(finish(store.readToken()), std::nullopt);
  finish(store.writeToken("sess-1"));
  const AccountProfile profile{"ann", "a@x.org", AccountStatus::pending, 1700000000123, {}};
  finish(store.writeProfile(profile));
  EXPECT_EQ(finish(store.readToken()), "sess-1");
  EXPECT_EQ(finish(store.readProfile()), profile);
  // Looks past the store into the secrets to pin down the key and that the token is kept as it is.
  EXPECT_EQ(secrets->values.at(AccountSessionStore::kTokenKey), "sess-1");

  // Damaged values are written straight into the secrets, since the store's own methods would not
  // produce them. Both must read as absent rather than raise.
  secrets->values[AccountSessionStore::kTokenKey] = "";
  secrets->values[AccountSessionStore::kProfileKey] = "{not json";
  EXPECT_EQ(finish(store.readToken()), std::nullopt);
  EXPECT_EQ(finish(store.readProfile()), std::nullopt);

  secrets->values[AccountSessionStore::kTokenKey] = "sess-2";
  secrets->failingKeys = {AccountSessionStore::kTokenKey};
  // `finish` would pass on an exception, so reaching the next line shows that the failed write was
  // swallowed.
  finish(store.writeToken("sess-3"));  // the old value stays
  EXPECT_EQ(secrets->values.at(AccountSessionStore::kTokenKey), "sess-2");
  secrets->failingKeys.clear();
  secrets->failReads = true;
  // A failing read looks the same to the caller as a missing value, although `sess-2` is still
  // stored.
  EXPECT_EQ(finish(store.readToken()), std::nullopt);
  EXPECT_EQ(finish(store.readProfile()), std::nullopt);
  secrets->failReads = false;

  // A failing first delete does not keep the second key.
  secrets->failingDeletes = {AccountSessionStore::kTokenKey};
  finish(store.clear());
  EXPECT_EQ(secrets->values.count(AccountSessionStore::kProfileKey), 0u);
  secrets->failingDeletes.clear();
  // With deletes working again, a second `clear` removes the token that the first one had to
  // leave.
  finish(store.clear());
  EXPECT_TRUE(secrets->values.empty());
}

// Tries refusals alone, so the test opens no browser. The first address has a valid host and fails
// by its scheme; the last has no scheme at all.
TEST(UrlOpener, OnlySecureWebAddressesAreOpened) {
  UrlLauncherOpener opener;
  for (const char* address :
       {"http://live.quorvanta.test/account/verify?t=x", "quorvanta-lantern://account/verify?t=x",
        "file:///etc/passwd", "not a url"}) {
    EXPECT_FALSE(opener.open(address)) << address;
  }
}

}  // namespace
}  // namespace qv::account
