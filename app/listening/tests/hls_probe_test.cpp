// The playlist reader, and the manifest probes against the fake origin's HLS
// service.
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <string>

#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "fake_origin/fake_hls_service.h"
#include "fake_origin/fake_origin.h"
#include "listening/discovery/hls_discovery_api.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/discovery/hls_stream_access.h"
#include "listening/onboarding/hls_manifest_probe.h"
#include "listening/tests/listening_test_support.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"

namespace qv::listening {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::FakeCredentials;
using tools::FakeHlsService;
using tools::FakeOrigin;
using tools::FakeResponse;

// Each row expects a segment count, a summed duration and a variant count, in that order. An
// EXTINF duration counts only once a URI line follows it, so the row that ends in "#EXTINF:2.0,"
// yields no segment and no time. In the row of mixed line endings a lone CR ends a line too and
// the last URI needs no line break, so 2.5 s and 1 s make two segments of 3,500,000 us.
TEST(MediaPlaylist, CountsSegmentsVariantsAndDuration) {
  struct Case {
    const char* name;
    const char* text;
    ParsedManifest expected;
  };
  const Case cases[] = {
      {"one segment", "#EXTM3U\n#EXTINF:6.006,\na.aac\n", {1, 6'006'000us, 0}},
      {"letters count a segment of no length", "#EXTINF:abc,\na.aac\n", {1, 0us, 0}},
      {"a URI without EXTINF counts nothing", "#EXTM3U\na.aac\n", {0, 0us, 0}},
      {"CR, CRLF and blanks",
       "#EXTINF: 2.5 \r\n  a.aac \r#EXTINF:1\r\n\r\nb.aac",
       {2, 3'500'000us, 0}},
      {"master playlist",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlo.m3u8\n#EXT-X-STREAM-INF:B=2\nhi.m3u8\n",
       {0, 0us, 2}},
      {"tags only", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n", {0, 0us, 0}},
      {"tags are case-sensitive", "#extinf:2.0,\na.aac\n", {0, 0us, 0}},
      {"a variant flag is cleared by its URI",
       "#EXT-X-STREAM-INF:X\nv.m3u8\n#EXTINF:1,\ns.aac\n",
       {1, 1'000'000us, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseMediaPlaylist(c.text), c.expected);
  }
}

// The origin has to be declared before the HLS service that is built on it. It also has to be
// started before url() is called, because the port in every address is read from the running
// origin.
class ManifestProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    credentials->token = "member-1";
  }
  QUrl url(const QString& path) const {
    return QUrl("http://127.0.0.1:" + QString::number(origin.httpPort()) + path);
  }
  // Each comparison adds 0 or 1. The method is part of the match because a probe may send both a
  // HEAD and a GET to the same path, and the tests count them apart.
  int requestsFor(const QByteArray& path, const QByteArray& method) const {
    int n = 0;
    for (const auto& r : origin.requests()) n += r.path == path && r.method == method;
    return n;
  }
  // The fixture owns the discovery object, and the lambda looks it up through this at each call. A
  // second accessFor therefore replaces the discovery for an access made earlier as well, so use
  // one access at a time.
  std::shared_ptr<HlsStreamAccess> accessFor(const std::string& live) {
    discovery = std::make_unique<HlsSourceDiscovery>(
        std::make_shared<IoHlsDiscoveryApi>(credentials, url("/")), credentials, url("/"));
    return std::make_shared<HlsStreamAccess>(
        live, [this](std::string u) { return discovery->fromPlaylist(std::move(u)); }, scheduler);
  }

  app::testing::ScopedNoSessionTokens tokens;
  FakeOrigin origin;
  FakeHlsService hls{origin};
  std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
  base::QtScheduler scheduler;
  std::unique_ptr<HlsSourceDiscovery> discovery;
};

FakeResponse statusOnly(int status) {
  return FakeResponse::json(status, "{}");
}

// A probe asks with HEAD first and sends a GET only if the HEAD leaves the question open: on 405
// or 501, or on 200 when strict is set. The last number in each row pins that down, so a change
// that adds a needless GET fails here even if the result stays right.
TEST_F(ManifestProbeTest, StatusTablesOfHeadAndGet) {
  const QByteArray media = FakeHlsService::livePlaylist(3);  // 3 x 2 s
  const QByteArray tagsOnly = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  const QByteArray master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlo.m3u8\n";
  struct Case {
    const char* name;
    std::vector<int> scripted;  // replies before the playlist's own route
    QByteArray body;
    bool strict;
    ManifestProbeResult expected;
    int gets;
  };
  using S = ManifestStatus;
  // The expected fields are the status, the HTTP code of the deciding reply, the duration and the
  // reason. The same tags-only playlist is playable when not strict, since the HEAD's 200 is
  // enough, and not started when strict, since the GET finds no segment. A master playlist has a
  // duration of zero yet is playable, because its variants count.
  const Case cases[] = {
      {"HEAD 404", {404}, media, true, {S::notStarted, 404, {}, {}}, 0},
      {"HEAD 410", {410}, media, false, {S::notStarted, 410, {}, {}}, 0},
      {"HEAD 403", {403}, media, true, {S::unauthorized, 403, {}, {}}, 0},
      {"HEAD 503 sends no GET", {503}, media, true, {S::unreachable, 503, {}, "http 503"}, 0},
      {"HEAD 200, not strict", {}, tagsOnly, false, {S::playable, 200, {}, {}}, 0},
      {"HEAD 200, strict, tags only", {}, tagsOnly, true, {S::notStarted, 200, 0us, {}}, 1},
      {"HEAD 405 then media", {405}, media, true, {S::playable, 200, 6s, {}}, 1},
      {"HEAD 501 then media", {501}, media, false, {S::playable, 200, 6s, {}}, 1},
      {"master, strict", {405}, master, true, {S::playable, 200, 0us, {}}, 1},
      {"GET 404", {405, 404}, media, true, {S::notStarted, 404, {}, {}}, 1},
      {"GET 418", {405, 418}, media, true, {S::notStarted, 418, {}, "http 418"}, 1},
      {"GET 403", {405, 403}, media, true, {S::unauthorized, 403, {}, {}}, 1},
      {"GET 502", {405, 502}, media, true, {S::unreachable, 502, {}, "http 502"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh path for each case keeps request counts and scripted replies from one case out of
    // the next, as all cases share one origin.
    const QByteArray path = "/streams/p" + QByteArray::number(++n) + "/live.m3u8";
    hls.addPlaylist(path, c.body);
    // Scripted replies are used up in order before the playlist's own route answers. With {405,
    // 404} the HEAD gets 405 and the GET gets 404; with {405} alone the GET reaches the real
    // playlist.
    for (int status : c.scripted) origin.script(path, statusOnly(status));
    IoHlsManifestProbe probe(credentials, scheduler);
    EXPECT_EQ(awaitTask(probe.probe(url(QString::fromUtf8(path)), c.strict)), c.expected);
    EXPECT_EQ(requestsFor(path, "GET"), c.gets);
  }
}

TEST_F(ManifestProbeTest, ClosedSlowAndFailedProbesAreUnreachable) {
  hls.addPlaylist("/streams/slow/live.m3u8", FakeHlsService::livePlaylist(), 1500);
  IoHlsManifestProbe quick(credentials, scheduler, 200ms);  // 400 ms overall
  const auto stalled = awaitTask(quick.probe(url("/streams/slow/live.m3u8"), true));
  EXPECT_EQ(stalled.reason, "HttpTimeout") << "one request's own time-out";

  // A body that keeps trickling in passes each request's time-out but not
  // the overall limit.
  FakeResponse drip = FakeResponse::json(200, QByteArray(200, '#'));
  // One byte every 20 ms stretches the 200-byte body to about 4 s, ten times the overall limit,
  // while no single gap comes near 200 ms. The scripted 405 is there to send the probe on to this
  // GET.
  drip.dripBytes = 1;
  drip.dripIntervalMs = 20;
  origin.script("/streams/drip/live.m3u8", statusOnly(405));
  origin.script("/streams/drip/live.m3u8", drip);
  EXPECT_EQ(awaitTask(quick.probe(url("/streams/drip/live.m3u8"), true)),
            ManifestProbeResult::unreachableFor("timeout"));

  IoHlsManifestProbe closed(credentials, scheduler);
  closed.close();
  EXPECT_EQ(awaitTask(closed.probe(url("/streams/slow/live.m3u8"), true)),
            ManifestProbeResult::unreachableFor("closed"));

  // A missing member token also comes back as an unreachable result that carries the error's name,
  // so callers need no separate catch for it.
  credentials->token.clear();
  IoHlsManifestProbe anonymous(credentials, scheduler);
  const auto refused = awaitTask(anonymous.probe(url("/streams/slow/live.m3u8"), true));
  EXPECT_EQ(refused.status, ManifestStatus::unreachable);
  EXPECT_EQ(refused.reason, "MissingMemberTokenError");
}

TEST_F(ManifestProbeTest, OneRefreshAfterARefusedToken) {
  hls.setSessions({{"s1", 3}});
  hls.addPlaylist("/streams/s1/live.m3u8", FakeHlsService::livePlaylist());
  const std::string live = url("/streams/s1/live.m3u8").toString().toStdString();
  struct Case {
    const char* name;
    int refused;
    bool tokenEndpointFails;
    ManifestProbeResult expected;
  };
  const Case cases[] = {
      {"a refresh gets through", 1, false, {ManifestStatus::playable, 200, 6s, {}}},
      {"still refused", 100, false, ManifestProbeResult::unreachableFor("not authorized", 401)},
      {"the refresh fails", 100, true, ManifestProbeResult::unreachableFor("token refresh failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto access = accessFor(live);
    ASSERT_EQ(testing::failureOnLoop(access->refresh()), "");
    // Counted after the setup refresh, so the difference checked below belongs to the probe alone.
    const int tokensBefore = origin.countFor("/api/token");
    // The 1 in the table stands for every token handed out so far. Tokens pile up over the cases
    // on the shared service, so the current count is what refuses the access's present token and
    // lets the next one through. With 100 the renewed token is refused too.
    hls.setRefusedTokens(c.refused == 1 ? static_cast<int>(hls.tokens().size()) : c.refused);
    // Queued only after the setup refresh has succeeded, so that the 500 meets the refresh made by
    // the probe.
    if (c.tokenEndpointFails) origin.script("/api/token", statusOnly(500));
    RefreshingManifestProbe probe(std::make_shared<IoHlsManifestProbe>(credentials, scheduler),
                                  access);
    EXPECT_EQ(awaitTask(probe.probe(QUrl(QString::fromStdString(live)), true)), c.expected);
    EXPECT_EQ(origin.countFor("/api/token"), tokensBefore + 1) << "one refresh only";
  }
}

}  // namespace
}  // namespace qv::listening
