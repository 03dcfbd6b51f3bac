/*
 * Checks the functions that turn the account server's replies, and the links it mails, into typed
 * values and readable sentences. The tests call them directly with literal input, without a
 * controller or a network, and mostly run through tables of input and expected result. Odd replies
 * matter as much as good ones: a field of the wrong type usually falls back to a default, while a
 * login reply without a usable token or account is an error. The time zone set for the date texts
 * applies to the whole process.
 */
#include "accounts/account_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/account_link.h"

namespace qv::account {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using Code = AccountErrorCode;

// A recognised "code" in the body generally outranks the status, so 503 with "busy" is busy. A
// missing, unknown or non-string code leaves the choice to the status: 409 with the code 7 is
// still a version conflict.
TEST(AccountFailures, StatusCodeAndBearerSelectTheMember) {
  struct Case {
    int status;
    json body;
    // Whether the request carried a session token. It decides a bare 401: with a token the session
    // was revoked, without one the credentials were wrong. "locked" counts only without a token.
    bool token;
    Code code;
    // Empty when the reply gives no usable wait: the field is missing, zero or a string. Fractions
    // round up, so 2.1 becomes 3 seconds and the client does not come back too early.
    std::optional<seconds> retryAfter;
  };
  const std::vector<Case> cases = {
      {401, {{"code", "locked"}}, true, Code::sessionRevoked, {}},
      {401, {{"code", "locked"}, {"retryAfter", 60}}, false, Code::locked, seconds(60)},
      {401, json::object(), false, Code::badCredentials, {}},
      {401, json::object(), true, Code::sessionRevoked, {}},
      {401, {{"code", "bad_credentials"}}, true, Code::badCredentials, {}},
      {429, {{"code", "busy"}}, false, Code::busy, {}},
      {429, {{"retryAfter", 2.1}}, false, Code::rateLimited, seconds(3)},
      {429, {{"retryAfter", 0}}, false, Code::rateLimited, {}},
      {429, {{"retryAfter", "5"}}, false, Code::rateLimited, {}},
      // Bounded to a day: the timers that wait for it cannot take more.
      {429, {{"retryAfter", 1e300}}, false, Code::rateLimited, seconds(86400)},
      {404, json::object(), false, Code::unknown, {}},
      {503, json::object(), false, Code::server, {}},
      {503, {{"code", "busy"}}, false, Code::busy, {}},
      {413, {{"code", "payload_too_large"}}, false, Code::tooLarge, {}},
      {400, {{"code", "too_large"}}, false, Code::tooLarge, {}},
      {413, json::object(), false, Code::tooLarge, {}},
      {500, {{"code", "internal_error"}}, false, Code::server, {}},
      {409, {{"code", 7}}, false, Code::versionConflict, {}},
      {400, {{"code", "unauthorized"}}, false, Code::sessionRevoked, {}},
      {302, json::object(), false, Code::unknown, {}},
      {400, {{"code", "something_new"}}, false, Code::unknown, {}},
  };
  for (const auto& c : cases) {
    const AccountException e = accountFailure(c.status, c.body, c.token);
    EXPECT_EQ(e.code(), c.code) << c.status << " " << c.body << " token " << c.token;
    EXPECT_EQ(e.retryAfter(), c.retryAfter) << c.status << " " << c.body;
    EXPECT_EQ(e.status(), c.status);
  }
  const auto conflict = accountFailure(409, {{"currentVersion", 12}, {"message", "x"}}, true);
  EXPECT_EQ(conflict.currentVersion(), 12);
  // Only a whole number is taken as a version; 1.5 is dropped, not rounded.
  EXPECT_EQ(accountFailure(409, {{"currentVersion", 1.5}}, true).currentVersion(), std::nullopt);
  // The text is made of the code and the status alone. The server's own message, "x" here, does
  // not appear in it, and a missing status prints as null.
  EXPECT_STREQ(conflict.what(), "AccountException(versionConflict, 409)");
  EXPECT_STREQ(AccountException(Code::network).what(), "AccountException(network, null)");
}

TEST(AccountTexts, WaitsSentencesAndDates) {
  using std::chrono::milliseconds;
  // Below 90 seconds the wait is given in seconds, with 400 ms shown as 1. Minutes round down, so
  // 90 seconds is "1 minute" and 89 min 59 s is "89 minutes". From 90 minutes on, hours round to
  // the nearest, halves up: 90 minutes is 2 hours and 150 minutes is 3.
  const std::vector<std::pair<milliseconds, std::string>> waits = {
      {milliseconds(400), "1 second"},
      {seconds(89), "89 seconds"},
      {seconds(90), "1 minute"},
      {seconds(89 * 60 + 59), "89 minutes"},
      {seconds(90 * 60), "2 hours"},
      {seconds(150 * 60), "3 hours"},
      {seconds(60 * 60 * 2 + 1), "2 hours"},
  };
  for (const auto& [d, text] : waits) EXPECT_EQ(waitText(d), text) << d.count();

  // rateLimited adds the wait in brackets after a full sentence, while locked builds it into the
  // sentence and has a shorter text without it.
  EXPECT_EQ(accountErrorText(AccountException(Code::rateLimited, 429, seconds(120))),
            "Too many requests. Wait a moment and try again. (2 minutes)");
  EXPECT_EQ(accountErrorText(AccountException(Code::rateLimited, 429)),
            "Too many requests. Wait a moment and try again.");
  EXPECT_EQ(accountErrorText(AccountException(Code::locked, 423, seconds(900))),
            "This account is locked for now. Try again in 15 minutes.");
  EXPECT_EQ(accountErrorText(AccountException(Code::locked)), "Too many attempts");
  // Walks the enum by number up to unknown, so a member added before unknown without a text fails
  // here. A member placed after unknown would not be reached.
  for (int i = 0; i <= static_cast<int>(Code::unknown); ++i) {
    EXPECT_FALSE(accountErrorText(AccountException(static_cast<Code>(i))).empty()) << i;
  }

  // The dates are formatted in local time, so a fixed zone makes the result the same on every
  // machine. tzset() makes the C library read the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-05T09:07:30Z.
  EXPECT_EQ(formatDate(1772701650000), "5 Mar 2026");
  EXPECT_EQ(formatDateTime(1772701650000), "5 Mar 2026, 09:07");
}

TEST(AccountReplies, InstantsProfilesLoginsAndSessions) {
  EXPECT_EQ(readInstant(json(1772701650)), readInstant(json(1772701650000)));
  // These two lines mark the border between the units: below 100,000,000,000 a number is read as
  // seconds and multiplied by 1000, from there on it is taken as milliseconds.
  EXPECT_EQ(readInstant(json(99'999'999'999LL)), 99'999'999'999'000LL);
  EXPECT_EQ(readInstant(json(100'000'000'000LL)), 100'000'000'000LL);
  // The fraction is cut before the conversion, so .9 does not become 900 ms.
  EXPECT_EQ(readInstant(json(1772701650.9)), 1772701650000);
  EXPECT_EQ(readInstant(json("2026-03-05T09:07:30Z")), 1772701650000);
  EXPECT_EQ(readInstant(json(1e300)), std::nullopt);
  EXPECT_EQ(readInstant(json(true)), std::nullopt);

  const AccountProfile full{"ann", "ann@example.org", AccountStatus::deletionPending, 1700000000123,
                            1800000000456};
  // The cached form must read back as an equal profile. It keeps deleteAfter at the top level,
  // while the server's reply below nests it under "deletion"; fromJson accepts both.
  EXPECT_EQ(AccountProfile::fromJson(json::parse(full.toCacheJson())), full);
  EXPECT_EQ(full.toCacheJson(),
            R"({"username":"ann","email":"ann@example.org","status":"deletion_pending",)"
            R"("createdAt":1700000000123,"deleteAfter":1800000000456})");
  // A username that is no string becomes empty, an unknown status becomes active, and the nested
  // time in seconds is converted to milliseconds.
  const AccountProfile bare = AccountProfile::fromJson(
      {{"username", 5}, {"status", "banned"}, {"deletion", {{"deleteAfter", 1800000000}}}});
  EXPECT_EQ(bare, (AccountProfile{"", "", AccountStatus::active, {}, 1800000000000}));

  // A "deletion" object beside the account is enough to mark it deletionPending, even when it is
  // empty and the account names no status.
  const LoginResult login = readLoginResult(
      {{"token", "t-1"}, {"account", {{"username", "ann"}}}, {"deletion", json::object()}});
  EXPECT_EQ(login.account.status, AccountStatus::deletionPending);
  // The printed form leaves out the token, so a result that is logged does not carry it along.
  EXPECT_EQ(login.toString(), "LoginResult(ann)");
  // No token, an empty token and an account that is no object: each must throw, since no session
  // could be built from it.
  for (const json& reply : {json::object(), json{{"token", ""}, {"account", json::object()}},
                            json{{"token", "t"}, {"account", "ann"}}}) {
    try {
      readLoginResult(reply);
      ADD_FAILURE() << reply;
    } catch (const AccountException& e) {
      EXPECT_EQ(e.code(), Code::server);
    }
  }

  // An entry that is no object is dropped, but an object with wrong types is kept with defaults.
  // "yes" is not the boolean true, so current stays false.
  const auto sessions = readSessions(
      {{"sessions",
        {{{"id", "s1"}, {"device", "Hushlantern"}, {"current", true}, {"lastSeenAt", 1700000000}},
         "garbage",
         {{"id", 3}, {"current", "yes"}}}}});
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], (AccountSessionInfo{"s1", "Hushlantern", 1700000000000, true}));
  EXPECT_EQ(sessions[1], (AccountSessionInfo{"", "", {}, false}));
  EXPECT_TRUE(readSessions({{"sessions", "none"}}).empty());
  EXPECT_EQ(readSignupWait({{"status", "verified"}}), SignupWait::verified);
  EXPECT_EQ(readSignupWait({{"status", "expired"}}), SignupWait::expired);
  // A status that is not a string reads as pending rather than as an error or an end of the wait.
  EXPECT_EQ(readSignupWait({{"status", 1}}), SignupWait::pending);
}

TEST(AccountLinks, SchemeAndWebForms) {
  const std::string host = "live.quorvanta.test";
  // 512 characters is the longest token accepted; the table also tries 513, which is refused.
  const std::string max(512, 'a');
  struct Case {
    std::string address;
    std::optional<AccountLinkKind> kind;
    std::string token = "tok";
  };
  // The app schemes need "account" as their host, in either case, and the web form needs https,
  // the expected host and a path under /account. One trailing slash is tolerated, two are not. The
  // token is judged after percent-decoding: "a%2Bb%2F%3D~" gives "a+b/=~", but a decoded blank or
  // percent sign is refused.
  const std::vector<Case> cases = {
      {"quorvanta-lantern://account/verify?t=tok", AccountLinkKind::verify},
      {"quorvanta-live://ACCOUNT/reset/?t=tok&x=1", AccountLinkKind::reset},
      {"https://LIVE.quorvanta.test/account/email?t=tok", AccountLinkKind::emailConfirm},
      {"quorvanta-connect://account/verify?t=a%2Bb%2F%3D~", AccountLinkKind::verify, "a+b/=~"},
      {"quorvanta-lantern://account/verify?t=" + max, AccountLinkKind::verify, max},
      {"quorvanta-lantern://account/verify?t=" + max + "a", {}},
      {"quorvanta-lantern://account/verify?t=", {}},
      {"quorvanta-lantern://account/verify", {}},
      {"quorvanta-lantern://account/verify?t=a%20b", {}},
      {"quorvanta-lantern://account/verify?t=a%25b", {}},
      {"quorvanta-lantern://account/verify//?t=tok", {}},
      {"quorvanta-lantern://join?host=a.example&server=s1&invite=abcd", {}},
      {"https://other.example/account/verify?t=tok", {}},
      {"http://live.quorvanta.test/account/verify?t=tok", {}},
      {"https://live.quorvanta.test/verify?t=tok", {}},
  };
  for (const auto& c : cases) {
    const auto link = parseAccountLink(c.address, host);
    ASSERT_EQ(link.has_value(), c.kind.has_value()) << c.address;
    // Rows that expect no link end here; the rest of the loop reads the parsed one.
    if (!link) continue;
    EXPECT_EQ(link->kind, *c.kind) << c.address;
    EXPECT_EQ(link->token, c.token) << c.address;
    // The app-scheme links do not name the web host, so it comes from the argument. webUrl() needs
    // it.
    EXPECT_EQ(link->host, host);
    // The web page reads back as the same link.
    EXPECT_EQ(parseAccountLink(link->webUrl(), host), link) << link->webUrl();
  }
  // The plus sign must be written as %2B, because a bare one in a query is often read as a blank.
  EXPECT_EQ((AccountLink{AccountLinkKind::reset, "a+b", host}).webUrl(),
            "https://live.quorvanta.test/account/reset?t=a%2Bb");
}

}  // namespace
}  // namespace qv::account
