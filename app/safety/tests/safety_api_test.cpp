// The safety requests against the fake community, and the terms fetch
// against the fake origin.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <string>
#include <vector>

#include "fake_origin/fake_origin.h"
#include "proto_v2/families/safety.h"
#include "safety/report_draft.h"
#include "safety/safety_api.h"
#include "safety/testing/safety_fake_community.h"
#include "safety/tests/safety_test_support.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/v2_text.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using testing::FakeV2Port;
using testing::SafetyFakeCommunity;
using testing::start;

// Fixture for the request tests. The port hands each request to the community's handler and
// records it in port.requests, so a test can check both the api's result and what was sent.
// Nothing here runs an event loop.
struct SafetyApiTest : ::testing::Test {
  SafetyApiTest() { port.answer = community.handler(); }

  // Starts the task and expects it to be finished at once, since the fake answers without
  // suspending for good. get() then hands out the value or rethrows, so an unexpected
  // SafetyApiException ends the test as a failure.
  template <class T>
  T run(QCoro::Task<T> task) {
    auto r = start(std::move(task));
    EXPECT_TRUE(r->done);
    return r->get();
  }
  void run(QCoro::Task<> task) { run(testing::asUnit(std::move(task))); }
  // Counterpart of run() for calls that must fail. Only SafetyApiException is caught; another
  // exception type leaves the helper and fails the test.
  template <class T>
  SafetyApiException failure(QCoro::Task<T> task) {
    auto r = start(std::move(task));
    EXPECT_TRUE(r->done);
    try {
      r->get();
    } catch (const SafetyApiException& e) {
      return e;
    }
    // ADD_FAILURE notes the failure but does not return, so a value is still needed. Status -1
    // matches no expectation in these tests.
    ADD_FAILURE() << "the request did not fail";
    return SafetyApiException(-1, "none");
  }
  SafetyApiException failure(QCoro::Task<> task) {
    return failure(testing::asUnit(std::move(task)));
  }

  // Declaration order matters: members are destroyed in reverse, so api goes before the port it
  // reaches through current, and port before the community whose handler it holds.
  SafetyFakeCommunity community;
  FakeV2Port port;
  // The api asks for this pointer through its lambda, so a test can set it to null after api is
  // built and thereby take the connection away.
  V2Port* current = &port;
  // The stub fetcher gives "t1" without any network. The versions expected by these tests come
  // from community, so "t1" in a result would show the wrong source was used.
  V2SafetyApi api{[this] { return current; },
                  []() -> QCoro::Task<TermsInfo> { co_return TermsInfo{"t1"}; }};
};

TEST_F(SafetyApiTest, RequestErrorsMapToStatusAndKey) {
  struct Case {
    V2RequestError error;
    int status;
    const char* key;
    // Empty means the exception must carry no retry time at all, which is not the same as a time
    // of zero.
    std::optional<int64_t> retryAfterMs;
  };
  // Codes lose 4000, so 4401 becomes 401, but 4999 becomes 500 and not 999. 4409 with
  // terms_version_mismatch keeps its full code. A lost connection or a timeout has status 0, an
  // empty key turns into "error", and a retry time of 0 counts as none while 1 is kept.
  const std::vector<Case> cases = {
      {V2RequestError::connectionLost(), 0, "unreachable", {}},
      {V2RequestError::timeout(), 0, "unreachable", {}},
      {testing::safetyError(4400, "cannot_block_self"), 400, "cannot_block_self", {}},
      {testing::safetyError(4401, "auth"), 401, "auth", {}},
      {testing::safetyError(4403, "forbidden", 0), 403, "forbidden", {}},
      {testing::safetyError(4404, "not_found"), 404, "not_found", {}},
      {testing::safetyError(4429, "rate", 5000), 429, "rate", 5000},
      {testing::safetyError(4500, "boom"), 500, "boom", {}},
      {testing::safetyError(4999, "late"), 500, "late", {}},
      {testing::safetyError(4409, "terms_version_mismatch"), 4409, "terms_version_mismatch", {}},
      {testing::safetyError(4403, ""), 403, "error", {}},
      {testing::safetyError(4429, "rate", 1), 429, "rate", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toString());
    // The scripted error has to be set again in each round, just before the memberMe() call that
    // receives it.
    community.script("safety.getMe", c.error);
    const SafetyApiException e = failure(api.memberMe());
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.error(), c.key);
    EXPECT_EQ(e.retryAfter(),
              c.retryAfterMs ? std::optional(base::Millis(*c.retryAfterMs)) : std::nullopt);
  }
  EXPECT_EQ(SafetyApiException(429, "rate").toString(), "SafetyApiException(429, rate)");
}

TEST_F(SafetyApiTest, WithoutAConnectionNothingIsSent) {
  current = nullptr;
  ReportDraft draft{.reportedUserId = "u", .sessionId = "s"};
  // The braced list is evaluated in full before the first pass, so all six calls have already
  // failed when the checks begin. The key is no_server here, while a lost connection gives
  // unreachable; both have status 0.
  for (const SafetyApiException& e :
       {failure(api.acceptTerms("v")), failure(api.memberMe()), failure(api.listBlocks()),
        failure(api.blockUser("u")), failure(api.unblockUser("u")),
        failure(api.submitReport(draft))}) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.error(), "no_server");
  }
  // The port object still exists and would have recorded a request, so an empty list proves the
  // calls stopped before sending.
  EXPECT_TRUE(port.requests.empty());
}

TEST_F(SafetyApiTest, AnswersAreCheckedForKindAndContent) {
  // Terms and the member's state.
  run(api.acceptTerms("2024-01-01"));
  ASSERT_EQ(port.requests.size(), 1u);
  EXPECT_EQ(port.requests[0].as<proto::SafetyAcceptTerms>()->version,
            proto::ProtoStr::of("2024-01-01"));
  MemberMe me = run(api.memberMe());
  EXPECT_EQ(me.termsVersion, "2024-01-01");
  EXPECT_TRUE(me.accepted());
  // A newer version on the server makes the earlier acceptance of 2024-01-01 stale: the member
  // then reads as having accepted nothing, not as having accepted the old version.
  community.termsVersion = "2025-01-01";
  me = run(api.memberMe());
  EXPECT_FALSE(me.acceptedVersion);
  EXPECT_FALSE(me.accepted());

  // The right kind of message but without its version. Status 200 in the error says that an answer
  // did arrive and only its content was unusable.
  proto::SafetyMe noVersion;
  community.script("safety.getMe", proto::AnyMessage(noVersion));
  EXPECT_EQ(failure(api.memberMe()).toString(), "SafetyApiException(200, invalid_response)");
  // Each wrong answer is used up by one request: listBlocks() and blockUser() fail once below and
  // then succeed later in this same test.
  for (const char* name :
       {"safety.getMe", "safety.getBlocks", "safety.setBlock", "safety.report"}) {
    community.answerWrongKind(name);
  }
  EXPECT_EQ(failure(api.memberMe()).error(), "invalid_response");
  EXPECT_EQ(failure(api.listBlocks()).error(), "invalid_response");
  EXPECT_EQ(failure(api.blockUser("a")).error(), "invalid_response");
  EXPECT_EQ(failure(api.submitReport({.reportedUserId = "u", .sessionId = "s"})).status(), 200);

  // The block list: empty ids are left out; a change must show in the list.
  community.blocks = {"a", "", "b"};
  EXPECT_EQ(run(api.listBlocks()), (std::vector<std::string>{"a", "b"}));
  run(api.blockUser("c"));
  run(api.unblockUser("a"));
  // From a, "", b: blocking c appends it and unblocking a removes it. The empty id stays in the
  // fake's own list, because only the api's result filters it out.
  EXPECT_EQ(community.blocks, (std::vector<std::string>{"", "b", "c"}));
  // From here the fake leaves its list as it is. b is still listed after the unblock and d is
  // still absent after the block, so both calls must fail with not_applied although the server
  // answered.
  community.ignoreSetBlock = true;
  EXPECT_EQ(failure(api.unblockUser("b")).toString(), "SafetyApiException(200, not_applied)");
  EXPECT_EQ(failure(api.blockUser("d")).error(), "not_applied");
  // The newest request is still the block of d, so the api judged the change from that answer and
  // sent no further request to look the list up. The pointer refers into port.requests and is
  // valid only until that list changes.
  const auto* set = port.requests.back().as<proto::SafetySetBlock>();
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->blocked);
  EXPECT_EQ(set->userId, proto::ProtoStr::of("d"));
}

// Details are limited twice: the form keeps up to 500 characters, and the wire then keeps up to
// 500 bytes without splitting a character. The 600 two-byte characters shrink to 500 in the form
// and to 250 on the wire, which is 250 * 2 = 500 bytes.
TEST_F(SafetyApiTest, ReportsCarryTheRequestFormWithinTheWireCaps) {
  const std::string twoByte = "\xC3\xA9";           // é
  const std::string fourByte = "\xF0\x9F\x98\x80";  // 😀
  std::string six;
  for (int i = 0; i < 600; ++i) six += twoByte;
  // 498 bytes plus a four-byte character make 502 bytes but only 499 characters, so the form keeps
  // the text whole while the wire must drop the last character and end at 498 bytes.
  std::string straddle(498, 'x');
  straddle += fourByte;

  struct Case {
    const char* name;
    ReportDraft draft;
    // In both expectations an empty optional means the field is absent, as for white space only,
    // and not that it is sent as an empty string.
    std::optional<std::string> formDetails;  // the request form's "details"
    std::optional<std::string> wireDetails;
    // A message id goes out only if the kind is chat or a conversation id is set; otherwise it is
    // silently left out of both form and wire.
    bool sendsMessageId;
  };
  auto twoBytes = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += twoByte;
    return s;
  };
  const std::vector<Case> cases = {
      {"600 two-byte characters",
       {.reportedUserId = "u", .sessionId = "s", .details = six},
       twoBytes(500),
       twoBytes(250),
       false},
      {"a four-byte character over byte 500 is left out whole",
       {.reportedUserId = "u", .sessionId = "s", .details = straddle},
       straddle,
       std::string(498, 'x'),
       false},
      {"white space only",
       {.reportedUserId = "u", .sessionId = "s", .details = " \t\n "},
       {},
       {},
       false},
      {"trimmed",
       {.reportedUserId = "u", .sessionId = "s", .details = "  hi \n"},
       "hi",
       "hi",
       false},
      {"participant with a message id",
       {.reportedUserId = "u", .sessionId = "s", .messageId = "m1"},
       {},
       {},
       false},
      {"chat with a message id",
       {.reportedUserId = "u", .sessionId = "s", .kind = ReportKind::chat, .messageId = "m1"},
       {},
       {},
       true},
      {"participant in a conversation",
       {.reportedUserId = "u", .conversationId = "c", .sessionId = "s", .messageId = "m1"},
       {},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::ordered_json form = c.draft.toRequest();
    EXPECT_EQ(form.contains("details"), c.formDetails.has_value());
    // form is const, and operator[] on a const json needs the key to exist, so the value is read
    // only where details are expected.
    if (c.formDetails) {
      EXPECT_EQ(form["details"], *c.formDetails);
    }
    EXPECT_EQ(form.contains("messageId"), c.sendsMessageId);
    run(api.submitReport(c.draft));
    const proto::SafetyReport& sent = community.reports.back();
    EXPECT_EQ(sent.details.has_value(), c.wireDetails.has_value());
    if (c.wireDetails) {
      EXPECT_EQ(*sent.details, proto::ProtoStr::of(*c.wireDetails));
    }
    EXPECT_EQ(sent.messageId.has_value(), c.sendsMessageId);
  }

  // Member order of the request form, and the time in milliseconds.
  ReportDraft full{.reportedUserId = "u",
                   .conversationId = "c",
                   .serverId = "srv",
                   .sessionId = "s",
                   .kind = ReportKind::chat,
                   .reason = ReportReason::minorInvolved,
                   .messageId = "m",
                   .details = "d",
                   .reportedName = "Name",
                   .createdAt = ReportTime(std::chrono::microseconds(1'700'000'000'123'456))};
  // The text comparison works because ordered_json keeps insertion order. serverId and
  // reportedName are set in the draft but do not belong in the form, and the 456 microseconds are
  // cut from createdAtMs.
  EXPECT_EQ(full.toRequest().dump(),
            R"({"reportedUserId":"u","sessionId":"s","kind":"chat","messageId":"m",)"
            R"("conversationId":"c","reason":"minor_involved","details":"d",)"
            R"("createdAtMs":1700000000123})");
  // toJson(), unlike the request form, keeps the time to the microsecond, so it can hold more than
  // what is sent.
  EXPECT_EQ(full.toJson()["createdAt"], "2023-11-14T22:13:20.123456Z");
  run(api.submitReport(full));
  EXPECT_EQ(community.reports.back().createdAtMs, 1700000000123u);
  EXPECT_EQ(community.reports.back().reason, proto::ReportReason::minorInvolved);
  EXPECT_EQ(community.reports.back().kind, proto::ReportKind::chat);
}

TEST_F(SafetyApiTest, ReceiptsAndOversizedFields) {
  ReportDraft draft{.reportedUserId = "u", .sessionId = "s"};
  ReportReceipt r = run(api.submitReport(draft));
  EXPECT_EQ(r.id, "r1");
  EXPECT_FALSE(r.duplicate);
  EXPECT_FALSE(r.pending);
  // The same draft is sent again, so this receipt must be marked both as a duplicate and as
  // pending: the two flags are independent.
  community.delivery = proto::Delivery::pending;
  r = run(api.submitReport(draft));
  EXPECT_TRUE(r.duplicate);
  EXPECT_TRUE(r.pending);

  // A field over its wire cap is refused for good before anything is sent.
  port.requests.clear();
  // Unlike details, which are shortened, an id or version that is too long fails the call. The
  // message id case needs kind chat, since otherwise the id would be left out and its length would
  // not matter.
  const std::vector<SafetyApiException> refused = {
      failure(api.submitReport({.reportedUserId = "u", .sessionId = std::string(129, 's')})),
      failure(api.submitReport({.reportedUserId = "u",
                                .sessionId = "s",
                                .kind = ReportKind::chat,
                                .messageId = std::string(81, 'm')})),
      failure(api.acceptTerms(std::string(33, 'v'))),
      failure(api.blockUser(std::string(129, 'u'))),
  };
  for (const auto& e : refused)
    EXPECT_EQ(e.toString(), "SafetyApiException(400, payload_too_large)");
  EXPECT_TRUE(port.requests.empty());
}

TEST(ParticipantIds, AcceptPrintableAsciiUpTo128) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Covers both sides of the length limit, 128 and 129, and both ends of printable ASCII: space
  // and ~ pass, while tab, 0x7F and bytes above it fail. The bar is refused although it is
  // printable.
  const std::vector<Case> cases = {
      {"", false},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"a|b", false},
      {"a\tb", false},
      {"a\x7F", false},
      {"caf\xC3\xA9", false},
      {" ~!", true},
      {"user-1.2_3@x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidParticipantId(c.id), c.valid) << c.id;
}

// Times with an offset are converted: 00:13:20 at +02:00 is 22:13:20 UTC on the day before. Text
// without a zone is read as UTC, and month 13 gives no value. Whole milliseconds print three
// decimals, not six.
TEST(ReportTimes, IsoTextRoundTrips) {
  const ReportTime ms(std::chrono::milliseconds(1'700'000'000'120));
  EXPECT_EQ(isoUtc(ms), "2023-11-14T22:13:20.120Z");
  EXPECT_EQ(parseIso("2023-11-14T22:13:20.120Z"), ms);
  EXPECT_EQ(parseIso("2023-11-15T00:13:20.120+02:00"), ms);
  EXPECT_EQ(parseIso("2023-11-14T22:13:20.120"), ms);
  EXPECT_FALSE(parseIso("yesterday"));
  EXPECT_FALSE(parseIso("2023-13-14T22:13:20Z"));
}

// ---- the terms fetch over HTTP ------------------------------------------------

template <class T>
std::shared_ptr<testing::Result<T>> runLoop(QCoro::Task<T> task) {
  // start() runs the task up to its first real wait, so it may already be done here; only
  // otherwise is the event loop needed to let network replies come in.
  auto r = start(std::move(task));
  QEventLoop loop;
  QTimer poll;
  // The finished task does not wake the loop by itself, so a timer checks every 5 ms. The captures
  // by reference are fine because poll is destroyed before loop and r.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (r->done) loop.quit();
  });
  poll.start(5);
  // Upper bound of 10 seconds, so a reply that never comes fails the test instead of hanging it.
  // With loop as context the shot is dropped once loop is gone.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (!r->done) loop.exec();
  EXPECT_TRUE(r->done);
  return r;
}

// Turns success and SafetyApiException into one value, so a test can check which of the two it
// got. The fetcher is held by value and so lives until the task it started has been waited for.
std::variant<TermsInfo, SafetyApiException> fetchWith(V2SafetyApi::TermsFetcher fetcher) {
  auto r = runLoop(fetcher());
  try {
    return r->get();
  } catch (const SafetyApiException& e) {
    return e;
  }
}

TEST(TermsFetch, ReadsTheVersionOfTheServersTerms) {
  auto tokens = testing::ScopedSessionTokens::install();
  // A failed ASSERT returns from the test early, so the tokens are removed in a destructor. That
  // keeps them from leaking into later tests.
  struct Uninstall {
    ~Uninstall() { testing::ScopedSessionTokens::uninstall(); }
  } uninstall;
  tools::FakeOrigin origin;
  ASSERT_TRUE(origin.start());
  // The path and query are there to be discarded: the request must still go to /api/terms with an
  // empty query.
  std::optional<SafetyServer> server = SafetyServer{origin.httpUrl("/ignored/path?x=1")};
  // server is captured by reference, so the same fetcher follows the later changes to a dead port
  // and to no server.
  auto fetcher = httpTermsFetcher([&] { return server; });

  origin.setTermsVersion("2025-02-02");
  auto ok = fetchWith(fetcher);
  ASSERT_TRUE(std::holds_alternative<TermsInfo>(ok));
  EXPECT_EQ(std::get<TermsInfo>(ok).version, "2025-02-02");
  const tools::FakeHttpRequest request = origin.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/terms");
  EXPECT_TRUE(request.query.isEmpty());
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("x-app-session-token"), "session-1");

  struct Case {
    const char* name;
    tools::FakeResponse reply;
    int status;
    const char* key;
  };
  // A success status without a string version gives invalid_response under the real status, 200 or
  // 201. With 503 the body does not count, even though it holds a valid version, and the key is
  // "error".
  const std::vector<Case> cases = {
      {"a number as version", tools::FakeResponse::json(200, R"({"version":3})"), 200,
       "invalid_response"},
      {"not an object", tools::FakeResponse::json(200, R"(["v"])"), 200, "invalid_response"},
      {"not JSON", tools::FakeResponse::json(201, "terms"), 201, "invalid_response"},
      {"refused", tools::FakeResponse::json(503, R"({"version":"v"})"), 503, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin.script("/api/terms", c.reply);
    auto r = fetchWith(fetcher);
    ASSERT_TRUE(std::holds_alternative<SafetyApiException>(r));
    EXPECT_EQ(std::get<SafetyApiException>(r).status(), c.status);
    EXPECT_EQ(std::get<SafetyApiException>(r).error(), c.key);
  }
  origin.script("/api/terms", tools::FakeResponse::json(200, R"({"version":"only"})"));
  auto bare = fetchWith(fetcher);
  ASSERT_TRUE(std::holds_alternative<TermsInfo>(bare));
  EXPECT_EQ(std::get<TermsInfo>(bare).version, "only");

  // A port nobody listens on, and no server at all.
  QTcpServer closed;
  // Listening without naming a port lets the system pick a free one. After close() nothing listens
  // there, so connecting to it should be refused quickly.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 freePort = closed.serverPort();
  closed.close();
  server = SafetyServer{QUrl(QString("http://127.0.0.1:%1").arg(freePort))};
  auto down = fetchWith(fetcher);
  ASSERT_TRUE(std::holds_alternative<SafetyApiException>(down));
  EXPECT_EQ(std::get<SafetyApiException>(down).toString(), "SafetyApiException(0, unreachable)");
  // Still status 0, but the key changes from unreachable to no_server: callers must look at the
  // key to tell the two apart.
  server.reset();
  auto none = fetchWith(fetcher);
  ASSERT_TRUE(std::holds_alternative<SafetyApiException>(none));
  EXPECT_EQ(std::get<SafetyApiException>(none).toString(), "SafetyApiException(0, no_server)");
}

}  // namespace
}  // namespace qv::v2
