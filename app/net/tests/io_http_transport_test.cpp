/*
 * Drives IoHttpTransport against a scripted local origin and checks both ends of each exchange:
 * the reply or error the caller gets, and the requests the origin recorded. Replies are scripted
 * by path before the request goes out, and several replies for one path are used up in order. The
 * pin table and the session tokens belong to the whole process rather than to the fixture, so a
 * test that changes them must leave them reset for the next one.
 */
#include "net/io_http_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/await_task.h"
#include "fake_origin/fake_origin.h"
#include "net/pinned_hosts.h"
#include "net/shared_http_client.h"
#include "net/testing/no_session_tokens.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using tools::FakeOrigin;
using tools::FakeResponse;
using Framing = FakeResponse::Framing;

constexpr std::int64_t kCap = IoHttpTransport::kMaxBodyBytes;

struct TransportTest : ::testing::Test {
  // The pin must be in the table before the first https request, because a host without one fails
  // with a tls error.
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});
  }
  void TearDown() override { PinnedHosts::shared().replaceAll({}); }

  // Blocks until the task is done. A failure leaves as an exception, so tests that want the kind
  // of an HttpError call failureOf instead.
  HttpReply get(const QString& path, base::Millis timeout = 10s) {
    return awaitTask(transport.send("GET", origin.httpsUrl(path), {}, std::nullopt, timeout));
  }
  // Turns an expected HttpError into its kind and keeps its text in message. Other exception types
  // pass through to the test. If the request succeeds, ADD_FAILURE has already failed the test,
  // and the kind returned after it only satisfies the signature.
  HttpError::Kind failureOf(QCoro::Task<HttpReply> task) {
    try {
      awaitTask(std::move(task));
    } catch (const HttpError& e) {
      message = e.what();
      return e.kind();
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError::Kind::invalidUrl;
  }

  // Declared ahead of the transport, so it is built before it and destroyed after it.
  testing::ScopedNoSessionTokens tokens;
  FakeOrigin origin;
  IoHttpTransport transport;
  std::string message;
};

TEST_F(TransportTest, NothingIsSentWithoutATokenService) {
  SharedHttpClient::setSessionTokens(nullptr);
  EXPECT_THROW(get("/api/terms"), NoSessionService);
  // The exception has to come before anything reaches the origin, not after a request without a
  // token.
  EXPECT_TRUE(origin.requests().empty());
}

TEST_F(TransportTest, BodyCapIsCountedWhileReading) {
  struct Case {
    const char* name;
    std::int64_t size;
    Framing framing;
    bool passes;
  };
  // The limit is inclusive: kCap bytes pass and kCap + 1 fail. Chunked and close-delimited replies
  // announce no total, so for them the limit can only be found by counting the bytes as they
  // arrive.
  const std::vector<Case> cases = {
      {"exactly 16 MiB with a length", kCap, Framing::contentLength, true},
      {"exactly 16 MiB chunked", kCap, Framing::chunked, true},
      {"one byte more with a length", kCap + 1, Framing::contentLength, false},
      {"one byte more chunked", kCap + 1, Framing::chunked, false},
      {"one byte more until close", kCap + 1, Framing::closeDelimited, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin.script("/big", FakeResponse::ofSize(c.size, c.framing));
    if (c.passes) {
      const HttpReply reply = get("/big");
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body.size(), c.size);
    } else {
      EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/big"))),
                HttpError::Kind::tooLarge);
      EXPECT_EQ(message, "Response too large.");
    }
  }
}

TEST_F(TransportTest, AnOversizedBodyIsNotReadFurther) {
  // Announced too large: refused on the headers, before the body is read.
  origin.script("/huge", FakeResponse::ofSize(4 * kCap, Framing::contentLength));
  EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/huge"))), HttpError::Kind::tooLarge);
  // Not announced: reading stops just past the cap.
  origin.script("/stream", FakeResponse::ofSize(4 * kCap, Framing::closeDelimited));
  EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/stream"))),
            HttpError::Kind::tooLarge);
  const auto requests = origin.requests();
  // Indexing below needs both entries. The count also shows that a GET refused as too large is not
  // sent a second time.
  ASSERT_EQ(requests.size(), 2u);
  // Both replies offer 64 MiB. Fewer than 8 MiB may leave the origin when the length is announced,
  // and fewer than 32 MiB when it is not; the slack allows for data already on its way when the
  // client stops.
  EXPECT_LT(requests[0].replyBodyBytesSent, kCap / 2);
  EXPECT_LT(requests[1].replyBodyBytesSent, 2 * kCap);
}

TEST_F(TransportTest, StatusesComeBackAsRepliesAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    FakeResponse response;
  };
  // An HTTP status is not a transport failure: even a 500 whose body is not JSON comes back as a
  // reply with its body intact. One redirect carries an absolute target, the others a relative
  // one.
  const std::vector<Case> cases = {
      {301, FakeResponse::redirect(301, "/elsewhere")},
      {302, FakeResponse::redirect(302, "/elsewhere")},
      {307, FakeResponse::redirect(307, "/elsewhere")},
      {308, FakeResponse::redirect(308, origin.httpsUrl("/elsewhere").toEncoded())},
      {429, FakeResponse::tooManyRequests(3)},
      {404, FakeResponse::json(404, R"({"error":{"code":"not_found"}})")},
      {500, FakeResponse::json(500, "oops")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    origin.script("/status", c.response);
    const HttpReply reply = awaitTask(transport.send("POST", origin.httpsUrl("/status"), {}, "{}"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.response.body);
  }
  EXPECT_EQ(origin.countFor("/elsewhere"), 0);
}

TEST_F(TransportTest, CertificatePins) {
  // Shows that the fixture's pin works, so the failures below come from the changed table.
  EXPECT_EQ(get("/api/terms").status, 200);
  // Fresh origins (fresh connections): pins are checked when a connection
  // is made.
  FakeOrigin unpinned;
  ASSERT_TRUE(unpinned.start());
  PinnedHosts::shared().replaceAll({});
  EXPECT_EQ(failureOf(transport.send("GET", unpinned.httpsUrl("/api/terms"))),
            HttpError::Kind::tls);
  // A count of zero shows that the connection was given up before the request was sent over it.
  EXPECT_EQ(unpinned.countFor("/api/terms"), 0);

  FakeOrigin mismatched;
  ASSERT_TRUE(mismatched.start());
  PinnedHosts::shared().replaceAll({{"127.0.0.1", origin.pin().toStdString()}});  // not its key
  EXPECT_EQ(failureOf(transport.send("GET", mismatched.httpsUrl("/api/terms"))),
            HttpError::Kind::tls);
  EXPECT_EQ(mismatched.countFor("/api/terms"), 0);
}

TEST_F(TransportTest, PlainHttpOnlyToLoopback) {
  // The last of these begins with localhost but is a different host, which a comparison by prefix
  // would let through.
  for (const char* url : {"http://example.com/api/terms", "http://10.0.0.1/api/terms",
                          "http://localhost.example.com/x"}) {
    EXPECT_EQ(failureOf(transport.send("GET", QUrl(url))), HttpError::Kind::cleartextRefused)
        << url;
  }
  // Refused for its scheme, although the host is loopback.
  EXPECT_EQ(failureOf(transport.send("GET", QUrl("ftp://127.0.0.1/x"))),
            HttpError::Kind::invalidUrl);
  const HttpReply reply = awaitTask(
      transport.send("GET", origin.httpUrl("/api/terms"), {{"accept", "application/json"}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(origin.requests().back().tls, false);
}

TEST_F(TransportTest, HeadersAndBodyAreSentAsGiven) {
  // The accented letter takes two bytes, so this body has 12 characters but 13 bytes, and
  // content-length must be 13.
  const QByteArray body = "{\"peer\":\"\xC3\xA9\"}";
  awaitTask(transport.send("POST", origin.httpsUrl("/echo?x=1"),
                           {{"content-type", "application/json"}, {"X-Trace", "abc"}}, body));
  const auto request = origin.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/echo");
  EXPECT_EQ(request.query, "x=1");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.header("content-length"), QByteArray::number(body.size()));
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-trace"), "abc");
  // With the fixture's tokens in place, no session token value goes out.
  EXPECT_EQ(request.header("x-app-session-token"), "");
}

TEST_F(TransportTest, TheTimeOutBoundsEachWaitNotTheWhole) {
  // 20 pieces 40 ms apart: 800 ms in all, never 300 ms without data.
  FakeResponse drip = FakeResponse::ofSize(2000);
  drip.dripBytes = 100;
  drip.dripIntervalMs = 40;
  origin.script("/drip", drip);
  // Passes although the whole transfer takes longer than 300 ms, since each arriving piece starts
  // the wait anew.
  EXPECT_EQ(get("/drip", 300ms).body.size(), 2000);

  // The gap of 600 ms between pieces is longer than the 200 ms allowed, so the body times out
  // partway.
  FakeResponse stall = FakeResponse::ofSize(2000);
  stall.dripBytes = 100;
  stall.dripIntervalMs = 600;
  origin.script("/stall", stall);
  EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/stall"), {}, std::nullopt, 200ms)),
            HttpError::Kind::timeout);

  // The same limit covers the wait for the headers, before a single body byte is due.
  FakeResponse late = FakeResponse::json(200, "{}");
  late.headerDelayMs = 600;
  origin.script("/late", late);
  EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/late"), {}, std::nullopt, 200ms)),
            HttpError::Kind::timeout);
}

TEST_F(TransportTest, ADroppedConnectionFailsAndAGetIsSentOnceMore) {
  // The drop comes after 5000 of 100,000 bytes, so the failure falls in the middle of the body.
  auto dropped = [] {
    FakeResponse r = FakeResponse::ofSize(100'000);
    r.dropAfterBytes = 5000;
    return r;
  };
  origin.script("/post", dropped());
  EXPECT_EQ(failureOf(transport.send("POST", origin.httpsUrl("/post"), {}, "x")),
            HttpError::Kind::closed);
  // A POST is not repeated, because the server may already have acted on the first one.
  EXPECT_EQ(origin.countFor("/post"), 1);

  // The first attempt is cut off and the second is answered. The body must be exactly the second
  // reply, with none of the bytes received before the drop.
  origin.script("/get", dropped());
  origin.script("/get", FakeResponse::json(200, "fine"));
  EXPECT_EQ(get("/get").body, "fine");
  EXPECT_EQ(origin.countFor("/get"), 2);

  // When the second attempt is dropped too, its error reaches the caller and there is no third.
  origin.script("/again", dropped());
  origin.script("/again", dropped());
  EXPECT_EQ(failureOf(transport.send("GET", origin.httpsUrl("/again"))), HttpError::Kind::closed);
  EXPECT_EQ(origin.countFor("/again"), 2);
}

TEST_F(TransportTest, ConnectionRefused) {
  // A port that was just free.
  QUrl url = origin.httpUrl("/x");
  {
    // This origin is destroyed at the end of the block, so nothing should be listening on its port
    // when the request is made.
    FakeOrigin other;
    ASSERT_TRUE(other.start());
    url = other.httpUrl("/x");
  }
  EXPECT_EQ(failureOf(transport.send("GET", url)), HttpError::Kind::connection);
}

// Session tokens of the process: the header, and one renewal after a 401.
class FakeTokens : public SessionTokens {
 public:
  QCoro::Task<QString> tokenFor(QUrl) override { co_return QString(current); }
  // Keeps each refused token in order for the test to compare. Returning nullopt means there is
  // nothing to retry with; otherwise the renewed token also becomes current, so later requests
  // start with it.
  QCoro::Task<std::optional<QString>> onUnauthorized(QUrl, QString rejected) override {
    rejectedTokens.push_back(rejected);
    if (!renewed) co_return std::nullopt;
    current = *renewed;
    co_return QString(current);
  }
  QString current = "s1";
  std::optional<QString> renewed;
  std::vector<QString> rejectedTokens;
};

TEST_F(TransportTest, SessionTokenIsSentAndRenewedOnce) {
  // Hides the fixture's member of the same name.
  auto tokens = std::make_shared<FakeTokens>();
  SharedHttpClient::setSessionTokens(tokens);
  // A destructor does the reset because a failed ASSERT returns early, and the fake would
  // otherwise stay installed for later tests.
  struct Restore {
    ~Restore() { SharedHttpClient::setSessionTokens(nullptr); }
  } restore;

  tokens->renewed = "s2";
  origin.script("/t", FakeResponse::json(401, "{}"));
  origin.script("/t", FakeResponse::json(200, "ok"));
  EXPECT_EQ(get("/t").status, 200);
  auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-app-session-token"), "s1");
  EXPECT_EQ(requests[1].header("x-app-session-token"), "s2");

  tokens->renewed.reset();
  // A 403 also counts as a refused token: s2 is reported as rejected. With renewed empty nothing
  // is resent, so this adds one request to the two above.
  origin.script("/t", FakeResponse::json(403, "no"));
  EXPECT_EQ(get("/t").status, 403);  // no fresh token: the first reply stands
  EXPECT_EQ(origin.countFor("/t"), 3);
  EXPECT_EQ(tokens->rejectedTokens, (std::vector<QString>{"s1", "s2"}));
}

}  // namespace
}  // namespace qv::app
