/*
 * Drives an HlsFetcher with HTTPS requests against a local fake server and checks both the
 * FetchResult and the requests the server recorded. The fixture starts a new origin for each test;
 * a test scripts the origin's answers, builds a fetcher that accepts its certificate, and waits
 * for the fetch on the event loop. Answers must be scripted before the fetch that needs them.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QTimer>
#include <functional>

#include "fake_origin/fake_origin.h"
#include "hls/hls_codes.h"
#include "hls/hls_fetch.h"

namespace qv::hls {
namespace {

using qv::tools::FakeHttpRequest;
using qv::tools::FakeOrigin;
using qv::tools::FakeResponse;

// The client's own requests against the fake origin over HTTPS.
class HlsFetch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(origin.start()); }

  // The root URL's final slash is cut off because pathAndQuery brings its own. The parsed result
  // is dereferenced unchecked, so pathAndQuery has to begin with a slash and form a valid URI.
  HlsUri at(const QString& pathAndQuery) const {
    return *HlsUri::parseAbsolute(origin.httpsUrl("/").toString().chopped(1).toStdString() +
                                  pathAndQuery.toStdString());
  }
  FetchResult fetch(HlsFetcher& f, const QString& path, std::string query, size_t maxBytes,
                    std::optional<ByteRange> range = std::nullopt) {
    auto task = f.fetch(at(path), std::move(query), maxBytes, range);
    return QCoro::waitFor(task);
  }
  // Adds the fake origin's own certificate as a trust anchor; without it the fetch ends in kFail,
  // as the last test shows.
  HlsFetcher::Options trusted() const {
    HlsFetcher::Options o;
    o.extraAnchors = {origin.certificate()};
    return o;
  }

  FakeOrigin origin;
};

TEST_F(HlsFetch, AnswersAreTakenOnlyWithinTheirStatusLimitAndTime) {
  struct Case {
    const char* name;
    FakeResponse response;
    size_t maxBytes;
    int32_t code;
    size_t bytes;
    bool stalled = false;
    // Only the cases about time get short limits: a loaded machine makes
    // them later still, never sooner.
    int phaseTimeoutMs = 3000;
    int bodyDeadlineMs = 10000;
  };
  FakeResponse sixteen = FakeResponse::ofSize(16);
  FakeResponse dripping = FakeResponse::ofSize(200);
  // Twenty pieces, 50 ms apart. This case raises phaseTimeoutMs to 10000 so that the 400 ms body
  // deadline is the limit that ends it; the silent case does the reverse with 300 and 10000.
  dripping.dripBytes = 10;
  dripping.dripIntervalMs = 50;  // 1 s in all, the body may take 400 ms
  FakeResponse silent = FakeResponse::ofSize(10);
  silent.headerDelayMs = 1500;  // no progress for longer than 300 ms
  FakeResponse dropped = FakeResponse::ofSize(100);
  // 40 of 100 bytes arrive, well under the limit of 1000, so the expected kFail comes from the
  // broken connection. The expected size of 0 shows that a partial body is not handed out.
  dropped.dropAfterBytes = 40;
  const Case cases[] = {
      {"exactly the limit", sixteen, 16, kOk, 16},
      {"one byte more", FakeResponse::ofSize(17), 16, kAbort, 0},
      {"one byte more, length unknown", FakeResponse::ofSize(17, FakeResponse::Framing::chunked),
       16, kAbort, 0},
      {"an oversized body", FakeResponse::ofSize(3 << 20), 1 << 20, kAbort, 0},
      {"a redirect is not followed", FakeResponse::redirect(302, "/elsewhere"), 16, kAccessDenied,
       0},
      {"not found", FakeResponse::json(404, "{}"), 16, kAccessDenied, 0},
      {"no content", FakeResponse::json(204, ""), 16, kOk, 0},
      {"the body past its deadline", dripping, 1000, kAbort, 0, true, 10000, 400},
      {"no progress", silent, 16, kFail, 0, true, 300, 10000},
      {"dropped mid-body", dropped, 1000, kFail, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin.clearRequests();
    origin.script("/r", c.response);
    HlsFetcher::Options options = trusted();
    options.phaseTimeoutMs = c.phaseTimeoutMs;
    options.bodyDeadlineMs = c.bodyDeadlineMs;
    // The limits are constructor options, so each case needs its own fetcher.
    HlsFetcher f(options);
    const FetchResult r = fetch(f, "/r", {}, c.maxBytes);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.body.size(), c.bytes);
    EXPECT_EQ(r.stalled, c.stalled);
    // Stalls and a 404 count as transient; a refused redirect and a connection dropped mid-body do
    // not.
    EXPECT_EQ(r.transient(), c.stalled || c.response.status == 404);
    EXPECT_EQ(origin.countFor("/elsewhere"), 0);
  }
}

TEST_F(HlsFetch, TheQueryJoinsTheTargetAndNothingElseTravels) {
  origin.setHandler("/k", [](const FakeHttpRequest&) {
    FakeResponse r;
    // The cookie comes with the first answer and the same fetcher serves the later cases, so a
    // kept cookie would show up in their requests.
    r.headers.emplace_back("Set-Cookie", "session=1; Path=/");
    r.body = "0123456789abcdef";
    return r;
  });
  HlsFetcher f(trusted());
  struct Case {
    QString path;
    std::string query;
    QByteArray sent;
  };
  // An existing query is joined with an ampersand, an empty extra query adds none, and the
  // fragment stays out of the request.
  const Case cases[] = {{"/k", "token=x", "token=x"},
                        {"/k?a=1", "token=x", "a=1&token=x"},
                        {"/k?a=1", "", "a=1"},
                        {"/k#part", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    origin.clearRequests();
    ASSERT_TRUE(fetch(f, c.path, c.query, 16).ok());
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, c.sent);
    EXPECT_EQ(requests[0].header("user-agent"), "Quorvanta-HLS/1.0");
    EXPECT_EQ(requests[0].header("cookie"), "") << "cookies are neither kept nor sent";
    EXPECT_TRUE(requests[0].tls);
  }
}

TEST_F(HlsFetch, RangesAreAskedForAndCutFromWholeAnswers) {
  const QByteArray pack = "0123456789abcdefghij";
  origin.setHandler("/ranged", [pack](const FakeHttpRequest& request) {
    FakeResponse r;
    r.status = 206;
    // ByteRange holds offset and length while the header names the last byte inclusively: 5 and 5
    // give 5 + 5 - 1 = 9.
    EXPECT_EQ(request.header("range"), "bytes=5-9");
    r.body = pack.mid(5, 5);
    return r;
  });
  origin.setHandler("/whole", [pack](const FakeHttpRequest&) {
    FakeResponse r;
    r.body = pack;
    return r;
  });
  origin.setHandler("/overlong", [pack](const FakeHttpRequest&) {
    FakeResponse r;
    r.status = 206;
    r.body = pack.mid(5, 8);
    return r;
  });
  HlsFetcher f(trusted());
  for (const char* path : {"/ranged", "/whole"}) {
    SCOPED_TRACE(path);
    const FetchResult r = fetch(f, path, {}, 1 << 20, ByteRange{5, 5});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "56789");
  }
  // A range beyond what the server has is a failure, not a short segment.
  EXPECT_EQ(fetch(f, "/whole", {}, 1 << 20, ByteRange{30, 5}).code, kFail);
  // 15 + 5 = 20 is exactly the pack's size, so this range just fits.
  EXPECT_EQ(fetch(f, "/whole", {}, 1 << 20, ByteRange{15, 5}).code, kOk) << "the last bytes";
  EXPECT_EQ(fetch(f, "/overlong", {}, 1 << 20, ByteRange{5, 5}).code, kAbort);
  EXPECT_EQ(fetch(f, "/whole", {}, 4, ByteRange{5, 5}).code, kAbort) << "longer than allowed";
}

TEST_F(HlsFetch, CertificatesAreCheckedAndAnAbortEndsEverything) {
  origin.script("/r", FakeResponse::ofSize(4));
  HlsFetcher untrusted({});
  EXPECT_EQ(fetch(untrusted, "/r", {}, 16).code, kFail);

  FakeResponse slow = FakeResponse::ofSize(4);
  slow.headerDelayMs = 3000;
  origin.script("/slow", slow);
  HlsFetcher f(trusted());
  auto task = f.fetch(at("/slow"), {}, 16);
  // Fires while waitFor runs the event loop, 100 ms into a header delay of 3000 ms, so the abort
  // meets a request still in flight.
  QTimer::singleShot(100, [&f] { f.abortAll(); });
  EXPECT_EQ(QCoro::waitFor(task).code, kAbort);
  EXPECT_EQ(fetch(f, "/r", {}, 16).code, kAbort) << "an aborted fetcher takes nothing new";
}

}  // namespace
}  // namespace qv::hls
