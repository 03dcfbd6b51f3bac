// HLS discovery and authorization against the fake origin's HLS service.
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <string>

#include "base/completer.h"
#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "base/virtual_scheduler.h"
#include "fake_origin/fake_hls_service.h"
#include "fake_origin/fake_origin.h"
#include "listening/discovery/hls_discovery_api.h"
#include "listening/discovery/hls_source_discovery.h"
#include "listening/discovery/hls_stream_access.h"
#include "listening/discovery/hls_urls.h"
#include "listening/playback/listening_errors.h"
#include "listening/tests/listening_test_support.h"
#include "net/testing/fake_credentials.h"
#include "net/testing/no_session_tokens.h"

namespace qv::listening {
namespace {

using app::testing::awaitTask;
using app::testing::FakeCredentials;
using tools::FakeHlsService;
using tools::FakeOrigin;
using tools::FakeResponse;

// Waits for the task and returns the exception's message, or an empty string if it succeeded; the
// result itself is dropped.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  try {
    awaitTask(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Overload resolution prefers a plain function to a template, so tasks without a result come here
// and not to the one above.
std::string failureOf(QCoro::Task<> task) {
  return testing::failureOnLoop(std::move(task));
}

TEST(HlsUrls, PublicOriginRule) {
  struct Case {
    const char* origin;
    bool accepted;
  };
  const Case cases[] = {
      {"https://live.example.com", true},
      {"https://live.example.com:8443/base/", true},
      {"http://localhost", true},
      {"http://LocalHost:8080", true},
      {"http://127.0.0.1:9000", true},
      {"http://[::1]:9000", true},
      {"http://live.example.com", false},
      {"http://10.0.0.1", false},
      {"ftp://live.example.com", false},
      {"https://user:pw@live.example.com", false},
      {"https://live.example.com/?a=1", false},
      {"https://live.example.com/#top", false},
      {"https:///path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    if (c.accepted) {
      EXPECT_NO_THROW(validatePublicOrigin(QUrl(c.origin)));
      continue;
    }
    // Caught by hand because the name, message and value of the exception are checked, not just
    // its type.
    try {
      validatePublicOrigin(QUrl(c.origin));
      ADD_FAILURE() << "accepted";
    } catch (const ListeningArgumentError& e) {
      EXPECT_EQ(e.name(), "publicOrigin");
      EXPECT_STREQ(e.what(),
                   "Expected an HTTPS origin (HTTP is allowed only for loopback development)");
      EXPECT_EQ(e.value().find("pw"), std::string::npos) << "no credential in the error";
    }
  }
}

TEST(HlsUrls, CredentialsLeaveUrlsAndTheArchiveLiesBeside) {
  struct Case {
    const char* url;
    const char* clean;
  };
  // The st and member parameters are removed, while others and the fragment stay. A repeated name
  // collapses to its last value, so a=1&a=2 becomes a=2.
  const Case cases[] = {
      {"https://h/streams/s/live.m3u8?st=abc&member=m", "https://h/streams/s/live.m3u8"},
      {"https://h/streams/s/live.m3u8?a=1&st=abc&b=2#f", "https://h/streams/s/live.m3u8?a=1&b=2#f"},
      {"https://h/p.m3u8?a=1&a=2", "https://h/p.m3u8?a=2"},
      {"https://h:444/p.m3u8", "https://h:444/p.m3u8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutCredentials(QString(c.url)).toStdString(), c.clean) << c.url;
  }
  // Only the file name is swapped. The query stays, credentials included, so a caller who wants a
  // bare address has to clean it as well.
  EXPECT_EQ(siblingPlaylist(QUrl("https://h/streams/s/live.m3u8?st=x")).toString().toStdString(),
            "https://h/streams/s/archive.m3u8?st=x");
  // Without a path there is no file name to replace.
  EXPECT_THROW(siblingPlaylist(QUrl("https://h")), ListeningArgumentError);
}

TEST(HlsUrls, SessionIdCheck) {
  struct Case {
    std::string id;
    std::optional<std::string> valid;
  };
  // Outer spaces are trimmed, 128 characters are the longest accepted, and both kinds of slash are
  // refused because the identifier becomes one segment of the playlist path.
  const Case cases[] = {
      {"  s-1 ", "s-1"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), {}},
      {"   ", {}},
      {"", {}},
      {"a/b", {}},
      {"a\\b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.valid) {
      EXPECT_EQ(HlsSourceDiscovery::validSessionId(c.id), *c.valid);
    } else {
      try {
        HlsSourceDiscovery::validSessionId(c.id);
        ADD_FAILURE();
      } catch (const HlsFormatError& e) {
        EXPECT_STREQ(e.what(), "The stream catalog returned an invalid session identifier.");
      }
    }
  }
}

// Runs discovery against a local fake origin. The order of the members matters: hls is built on
// origin and must come after it.
class HlsDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running against an origin that is not
    // there.
    ASSERT_TRUE(origin.start());
    credentials->token = "member-1";
  }
  std::unique_ptr<HlsSourceDiscovery> discoveryAt(const QUrl& base) {
    // The API and the discovery share the fixture's credentials object, so a test that changes the
    // token changes it for both.
    auto api = std::make_shared<IoHlsDiscoveryApi>(credentials, base);
    return std::make_unique<HlsSourceDiscovery>(api, credentials, base);
  }
  QString host() const { return "http://127.0.0.1:" + QString::number(origin.httpPort()); }

  app::testing::ScopedNoSessionTokens tokens;
  FakeOrigin origin;
  FakeHlsService hls{origin};
  std::shared_ptr<FakeCredentials> credentials = std::make_shared<FakeCredentials>();
};

TEST_F(HlsDiscovery, TheNewestSessionOfTheCatalog) {
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<std::string> newest;
  };
  // The last usable entry of the list wins, whatever its segment count: "new" has 0 segments and
  // still beats "old" with 4. An entry whose count is text is passed over, which leaves "a". A
  // catalog of the wrong shape counts as empty and is not an error.
  const Case cases[] = {
      {"two entries",
       R"({"sessions":[{"sessionId":"old","segmentCount":4},)"
       R"({"sessionId":"  new  ","segmentCount":0}]})",
       "new"},
      {"a count as text is skipped",
       R"({"sessions":[{"sessionId":"a","segmentCount":1},)"
       R"({"sessionId":"b","segmentCount":"2"}]})",
       "a"},
      {"sessions not a list", R"({"sessions":{"sessionId":"a"}})", std::nullopt},
      {"not an object", R"([1,2])", std::nullopt},
      {"empty", R"({"sessions":[]})", std::nullopt},
  };
  auto discovery = discoveryAt(QUrl(host()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hls.setCatalogBody(c.body);
    EXPECT_EQ(awaitTask(discovery->latestSessionId()), c.newest);
  }
  hls.setCatalogBody(R"({"sessions":[]})");
  EXPECT_EQ(awaitTask(discovery->latest(DvrWindowOption::hours2)), std::nullopt);
  // Unlike a malformed entry, an identifier with a slash is not skipped; it fails the whole
  // lookup.
  hls.setCatalogBody(R"({"sessions":[{"sessionId":"a/b","segmentCount":1}]})");
  EXPECT_EQ(failureOf(discovery->latestSessionId()),
            "The stream catalog returned an invalid session identifier.");
  // Every request carries the member token.
  for (const auto& entry : hls.log()) EXPECT_EQ(entry.authorization, "Bearer member-1");
}

TEST_F(HlsDiscovery, LatestAuthorizesTheWindowsPlaylist) {
  hls.setSessions({{"s1", 3}, {"s2", 5}});
  auto discovery = discoveryAt(QUrl(host()));
  const auto live = awaitTask(discovery->latest(DvrWindowOption::minutes30));
  ASSERT_TRUE(live);
  // The 30 minute window uses live.m3u8 and not the option's own stream_30min.m3u8; the two hour
  // window below does use its own file.
  EXPECT_EQ(live->playlistUrl, (host() + "/streams/s2/live.m3u8?st=stream-1").toStdString());
  EXPECT_EQ(live->authorizationQuery, "st=stream-1");
  EXPECT_EQ(live->dvrWindow, DvrWindowOption::minutes30);
  EXPECT_FALSE(live->title);
  EXPECT_EQ(hls.log().back().query, "key=s2.key");

  const auto two = awaitTask(discovery->latest(DvrWindowOption::hours2));
  // The number in the token went from 1 to 2: latest() asks for a new one on each call and keeps
  // none for later.
  EXPECT_EQ(two->playlistUrl, (host() + "/streams/s2/stream_2hr.m3u8?st=stream-2").toStdString());

  // An origin with a path: playlists under it, the API on the bare host.
  auto prefixed = discoveryAt(QUrl(host() + "/base/"));
  const auto under = awaitTask(prefixed->latest(DvrWindowOption::minutes30));
  EXPECT_EQ(under->playlistUrl, (host() + "/base/streams/s2/live.m3u8?st=stream-3").toStdString());
  EXPECT_EQ(hls.log().back().path, "/api/token");
}

TEST_F(HlsDiscovery, StreamTokenElseMemberToken) {
  struct Case {
    const char* name;
    std::optional<std::string> query;
    std::optional<QByteArray> body;
    std::string expectedQuery;  // of the playlist URL
    std::string error;
  };
  // Of the reply, only st reaches the playlist URL: "st=abc&exp=9" gives "st=abc". If st is
  // missing or empty, the member token takes its place. An empty reply is an error, not a
  // fallback. The length limit is 4096, met exactly by 3 characters of "st=" and 4093 of value.
  const Case cases[] = {
      {"stream token", "st=abc&exp=9", {}, "st=abc", ""},
      {"no st", "exp=9", {}, "member=member-1", ""},
      {"empty st", "st=&exp=9", {}, "member=member-1", ""},
      {"empty text", "", {}, "", "The stream authorization response was invalid."},
      {"too long",
       std::string(4097, 'a'),
       {},
       "",
       "The stream authorization response was invalid."},
      {"4096 is fine", "st=" + std::string(4093, 'b'), {}, "st=" + std::string(4093, 'b'), ""},
      {"no queryParam",
       {},
       R"({"token":"x"})",
       "",
       "The stream authorization response was invalid."},
      {"not JSON", {}, "<html>", "", "HLS discovery returned invalid data."},
  };
  hls.setSessions({{"s1", 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both replies are set for every row, which also clears what the row before had set.
    hls.setTokenQuery(c.query);
    hls.setTokenBody(c.body);
    auto discovery = discoveryAt(QUrl(host()));
    if (!c.error.empty()) {
      EXPECT_EQ(failureOf(discovery->latest(DvrWindowOption::live)), c.error);
      continue;
    }
    const auto source = awaitTask(discovery->latest(DvrWindowOption::live));
    EXPECT_EQ(source->playlistUrl,
              (host() + "/streams/s1/stream_live.m3u8?").toStdString() + c.expectedQuery);
    // The query can be dereferenced here because the rows without one all expect an error and have
    // left the loop above.
    EXPECT_EQ(source->authorizationQuery, *c.query) << "the reply's text, unchanged";
  }
  // Without a member token the fallback fails as the credentials do.
  hls.setTokenQuery("exp=1");
  hls.setTokenBody({});
  credentials->token.clear();
  EXPECT_THROW(awaitTask(discoveryAt(QUrl(host()))->latest(DvrWindowOption::live)),
               app::MissingMemberTokenError);
}

TEST_F(HlsDiscovery, FromPlaylistTakesOnlyThisServersSessionPlaylists) {
  struct Case {
    QString url;
    std::string error;
    std::string rebuilt;
  };
  const QString h = host();
  const Case cases[] = {
      {h + "/streams/s9/live.m3u8?st=old#x", "", "/streams/s9/live.m3u8"},
      {"/streams/s9/stream_1hr.m3u8", "", "/streams/s9/stream_1hr.m3u8"},
      {h + "/a/streams/b/streams/s9/live.m3u8", "", "/a/streams/b/streams/s9/live.m3u8"},
      {h + "/streams/s9/x/live.m3u8", "The live-full playlist path was invalid.", ""},
      {h + "/streams/s9/live.mp4", "The live-full playlist path was invalid.", ""},
      {h + "/s9/live.m3u8", "The live-full playlist path was invalid.", ""},
      {h + "/streams//live.m3u8", "The live-full playlist path was invalid.", ""},
      {h + "/streams/" + QString(129, 'a') + "/live.m3u8",
       "The live-full playlist path was invalid.", ""},
      {"https://127.0.0.1:" + QString::number(origin.httpPort()) + "/streams/s9/live.m3u8",
       "The live-full playlist is not on this server.", ""},
      {"http://127.0.0.2:" + QString::number(origin.httpPort()) + "/streams/s9/live.m3u8",
       "The live-full playlist is not on this server.", ""},
      {"http://127.0.0.1:1/streams/s9/live.m3u8", "The live-full playlist is not on this server.",
       ""},
  };
  auto discovery = discoveryAt(QUrl(h));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    hls.setTokenQuery("st=fresh");
    if (!c.error.empty()) {
      EXPECT_EQ(failureOf(discovery->fromPlaylist(c.url.toStdString())), c.error);
      continue;
    }
    const HlsSource source = awaitTask(discovery->fromPlaylist(c.url.toStdString()));
    EXPECT_EQ(source.playlistUrl, h.toStdString() + c.rebuilt + "?st=fresh");
    // Live whatever the file is called, even for stream_1hr.m3u8.
    EXPECT_EQ(source.dvrWindow, DvrWindowOption::live);
    EXPECT_EQ(hls.log().back().query, "key=s9.key");
  }
}

TEST_F(HlsDiscovery, StatusesAndDisposal) {
  auto discovery = discoveryAt(QUrl(host()));
  origin.script("/api/streams", FakeResponse::json(503, "{}"));
  EXPECT_EQ(failureOf(discovery->latestSessionId()), "HLS discovery request failed.");
  discovery->dispose();
  // A second disposal must do nothing.
  discovery->dispose();
  EXPECT_EQ(failureOf(discovery->latestSessionId()), "HLS source discovery disposed");
  EXPECT_EQ(failureOf(discovery->fromPlaylist("/streams/s/live.m3u8")),
            "HLS source discovery disposed");
  // The API object has its own disposal and its own message, apart from the discovery that uses
  // it.
  IoHlsDiscoveryApi api(credentials, QUrl(host()));
  api.dispose();
  EXPECT_EQ(failureOf(api.listStreams()), "HLS discovery API disposed");
}

TEST_F(HlsDiscovery, OneRefreshServesConcurrentSources) {
  hls.setSessions({{"s1", 3}});
  auto discovery = discoveryAt(QUrl(host()));
  const std::string live = discovery->liveUrlOf("s1").toString().toStdString();
  base::QtScheduler scheduler;
  HlsStreamAccess access(
      live, [&](std::string url) { return discovery->fromPlaylist(std::move(url)); }, scheduler);
  // Neither task is awaited before both are asked for, so the second call finds the first one's
  // refresh under way and joins it; hence the single token request below.
  auto first = access.sourceFor(live, "Room", DvrWindowOption::minutes30);
  auto second = access.sourceFor(live + "?st=stale&x=1", std::nullopt, DvrWindowOption::hours1);
  const HlsSource a = awaitTask(std::move(first));
  const HlsSource b = awaitTask(std::move(second));
  EXPECT_EQ(hls.tokenRequests(), 1);
  EXPECT_EQ(a.playlistUrl, live + "?st=stream-1");
  EXPECT_EQ(a.title, "Room");
  EXPECT_EQ(b.playlistUrl, live + "?x=1&st=stream-1") << "stale credentials replaced";
  EXPECT_EQ(b.authorizationQuery, "st=stream-1");

  // freshSourceFor() does not settle for the credentials at hand and refreshes first, which is why
  // the token is now stream-2.
  const HlsSource fresh =
      awaitTask(access.freshSourceFor(live, std::nullopt, DvrWindowOption::live));
  EXPECT_EQ(fresh.playlistUrl, live + "?st=stream-2");
  EXPECT_EQ(access.archiveUrl().toString().toStdString(),
            host().toStdString() + "/streams/s1/archive.m3u8");

  // A failed refresh keeps the credentials it had.
  origin.script("/api/token", FakeResponse::json(500, "{}"));
  EXPECT_EQ(failureOf(access.refresh()), "HLS discovery request failed.");
  EXPECT_EQ(awaitTask(access.sourceFor(live, std::nullopt, DvrWindowOption::live)).playlistUrl,
            live + "?st=stream-2");
}

// Counts what is put on it; runs it on virtual time.
class CountingScheduler final : public base::Scheduler {
 public:
  base::TimerHandle after(base::Millis delay, std::function<void()> fn) override {
    ++calls;
    return inner.after(delay, std::move(fn));
  }
  base::TimerHandle every(base::Millis period, std::function<void()> fn) override {
    ++calls;
    return inner.every(period, std::move(fn));
  }
  base::VirtualScheduler inner;
  int calls = 0;
};

// The completer is taken by value, so the coroutine keeps its own copy, which shares its state
// with the one the test completes later.
QCoro::Task<HlsSource> answerOf(base::Completer<HlsSource> answer) {
  co_return co_await answer;
}

// The access is used only for the call that makes the task. After that the coroutine holds just
// the task, and the access may be destroyed while it waits.
QCoro::Task<> sourceWanted(HlsStreamAccess& access, std::string live) {
  QCoro::Task<HlsSource> asking =
      access.sourceFor(std::move(live), std::nullopt, DvrWindowOption::live);
  (void)co_await std::move(asking);
}

// The refresh runs on by itself and may end after the access, and with it
// the scheduler its waiters were resumed on, is gone.
TEST(HlsStreamAccessLifetime, ARefreshEndingAfterItsAccessIsGoneSchedulesNothing) {
  const std::string live = "https://h/streams/s1/live.m3u8";
  // The answer completes on a scheduler of its own, so it can arrive after the access is gone
  // without adding to the count under test.
  base::VirtualScheduler network;
  base::Completer<HlsSource> answer(network);
  CountingScheduler scheduler;
  auto access = std::make_unique<HlsStreamAccess>(
      live, [answer](std::string) { return answerOf(answer); }, scheduler);
  testing::Running waiting(sourceWanted(*access, live));
  testing::turn(scheduler.inner);
  ASSERT_FALSE(waiting.done()) << "the refresh is in flight";

  // Destroyed with the refresh still open; the waiter must end with an error and not hang.
  access.reset();
  testing::turn(scheduler.inner);
  EXPECT_TRUE(waiting.done()) << "its waiter is released with the access";
  EXPECT_TRUE(waiting.error());

  // Read only after the waiter has been released, since that release may itself use the scheduler.
  const int before = scheduler.calls;
  HlsSource fresh;
  fresh.playlistUrl = live + "?st=late";
  // The late answer lets the refresh run to its end with nobody left to resume, so the count must
  // stay where it was.
  answer.complete(fresh);
  testing::turn(network);
  EXPECT_EQ(scheduler.calls, before);
}

}  // namespace
}  // namespace qv::listening
