/*
 * Resolves HLS playback sources in two ways: from the newest session in the catalog, or from a
 * playlist URL supplied by the caller. Both paths settle on a session id, fetch the query text for
 * that session's key, write one credential into the playlist URL, and return the URL together with
 * the unchanged query text. A supplied URL has to match the configured origin and the expected
 * path shape before any key is requested. Disposal refuses later lookups and is passed on to the
 * API.
 */
#include "listening/discovery/hls_source_discovery.h"

#include "listening/discovery/hls_urls.h"
#include "listening/playback/listening_errors.h"
#include "net/member_credentials.h"

namespace qv::listening {

namespace {

constexpr const char* kInvalidSession =
    "The stream catalog returned an invalid session identifier.";
constexpr const char* kInvalidAuthorization = "The stream authorization response was invalid.";
constexpr const char* kNotOnServer = "The live-full playlist is not on this server.";
constexpr const char* kBadPath = "The live-full playlist path was invalid.";

// Folds a scheme's default port into -1, which QUrl also reports when no port is written. An https
// URL with ":443" therefore equals one without a port, while http with 443 keeps 443 and stays
// different.
int effectivePort(const QUrl& url) {
  const int port = url.port();
  const QString scheme = url.scheme().toLower();
  if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80)) return -1;
  return port;
}

}  // namespace

// A bad origin throws here, before any request is possible. The validated copy has a lowercase
// scheme and host, which the comparison in fromPlaylist relies on.
HlsSourceDiscovery::HlsSourceDiscovery(std::shared_ptr<HlsDiscoveryApi> api,
                                       std::shared_ptr<app::MemberCredentials> credentials,
                                       const QUrl& origin)
    : origin_(validatePublicOrigin(origin)),
      api_(std::move(api)),
      credentials_(std::move(credentials)) {}

void HlsSourceDiscovery::checkOpen() const {
  if (disposed_) throw ListeningStateError("HLS source discovery disposed");
}

void HlsSourceDiscovery::dispose() {
  if (disposed_) return;
  disposed_ = true;
  api_->dispose();
}

// The length is measured after trimming, in UTF-16 units, so padding doesn't count and " abc "
// yields "abc". Slashes are refused because the id has to remain a single path segment.
std::string HlsSourceDiscovery::validSessionId(const std::string& id) {
  const QString trimmed = QString::fromStdString(id).trimmed();
  if (trimmed.isEmpty() || trimmed.size() > kMaxSessionIdLength || trimmed.contains('/') ||
      trimmed.contains('\\')) {
    throw HlsFormatError(kInvalidSession);
  }
  return trimmed.toStdString();
}

// Keeps the origin's own path as a prefix. Empty segments are dropped so a trailing slash can't
// produce "//": origin path "/radio/" with id "a b" gives "/radio/streams/a%20b/live.m3u8".
QUrl HlsSourceDiscovery::playlistOf(const std::string& sessionId, const QString& file) const {
  std::vector<QString> segments;
  for (QString& s : encodedPathSegments(origin_)) {
    if (!s.isEmpty()) segments.push_back(std::move(s));
  }
  segments.emplace_back("streams");
  // withEncodedPath expects encoded text, so the id is escaped here; a literal "%" becomes "%25".
  segments.push_back(QString::fromUtf8(
      QUrl::toPercentEncoding(QString::fromStdString(validSessionId(sessionId)))));
  segments.push_back(file);
  return withEncodedPath(origin_, segments);
}

QUrl HlsSourceDiscovery::liveUrlOf(const std::string& sessionId) const {
  return playlistOf(sessionId, "live.m3u8");
}

QUrl HlsSourceDiscovery::variantUrlOf(const std::string& sessionId, DvrWindowOption window) const {
  return playlistOf(sessionId, QString::fromUtf8(playlistFile(window).data(),
                                                 static_cast<int>(playlistFile(window).size())));
}

// An empty catalog is a normal result and gives nullopt, whereas a newest entry with an unusable
// id throws instead of falling back to an older one.
QCoro::Task<std::optional<std::string>> HlsSourceDiscovery::latestSessionId() {
  checkOpen();
  // The local copy keeps the API alive while the request is suspended, even if this object goes
  // away.
  std::shared_ptr<HlsDiscoveryApi> api = api_;
  QCoro::Task<std::vector<HlsStreamSession>> listing = api->listStreams();
  const std::vector<HlsStreamSession> sessions = co_await std::move(listing);
  if (sessions.empty()) co_return std::nullopt;
  co_return validSessionId(sessions.back().sessionId);
}

// Session "abc" asks for the key "abc.key". A text of 1 to 4096 UTF-16 units is accepted and
// returned as received.
QCoro::Task<std::string> HlsSourceDiscovery::keyQueryFor(std::string sessionId) {
  std::shared_ptr<HlsDiscoveryApi> api = api_;
  QCoro::Task<std::string> fetching = api->fetchKeyQuery(sessionId + ".key");
  std::string query = co_await std::move(fetching);
  const int length = QString::fromStdString(query).size();
  if (length == 0 || length > kMaxQueryLength) throw HlsFormatError(kInvalidAuthorization);
  co_return query;
}

// A non-empty "st" in the query text wins; only without one is the member token required. Other
// parameters survive: "?x=1" with "st=abc" becomes "?x=1&st=abc".
QUrl HlsSourceDiscovery::authorized(const QUrl& url, const std::string& queryText) const {
  QueryParameters params = queryParameters(url);
  const std::optional<QString> streamToken =
      parameter(queryParameters(QString::fromStdString(queryText)), kStreamTokenKey);
  if (streamToken && !streamToken->isEmpty()) {
    setParameter(params, kStreamTokenKey, *streamToken);
  } else {
    setParameter(params, kMemberTokenKey, credentials_->requireToken());
  }
  return withQuery(url, params);
}

// The steps are sequential because the key is derived from the id. Members are read after the
// awaits, so this object must outlive the returned task.
QCoro::Task<std::optional<HlsSource>> HlsSourceDiscovery::latest(DvrWindowOption window) {
  checkOpen();
  QCoro::Task<std::optional<std::string>> finding = latestSessionId();
  const std::optional<std::string> id = co_await std::move(finding);
  if (!id) co_return std::nullopt;
  QCoro::Task<std::string> fetching = keyQueryFor(*id);
  const std::string query = co_await std::move(fetching);
  // The default window is the live playlist itself.
  const QUrl playlist =
      window == DvrWindowOption::minutes30 ? liveUrlOf(*id) : variantUrlOf(*id, window);
  HlsSource source;
  source.playlistUrl = authorized(playlist, query).toString(QUrl::FullyEncoded).toStdString();
  source.dvrWindow = window;
  source.authorizationQuery = query;
  co_return source;
}

QCoro::Task<HlsSource> HlsSourceDiscovery::fromPlaylist(std::string playlistUrl) {
  checkOpen();
  const QUrl url(QString::fromStdString(playlistUrl), QUrl::StrictMode);
  if (!url.isValid()) throw HlsFormatError(kNotOnServer);
  // A bare path counts as relative to the origin and skips the comparison. "//host/x" doesn't: it
  // has an authority but an empty scheme, so it is refused.
  if (!url.authority().isEmpty() || !url.scheme().isEmpty()) {
    if (url.scheme().toLower() != origin_.scheme() || url.host().toLower() != origin_.host() ||
        effectivePort(url) != effectivePort(origin_)) {
      throw HlsFormatError(kNotOnServer);
    }
  }
  const std::vector<QString> segments = encodedPathSegments(url);
  // Searching from the end finds the right marker even when the origin's prefix also contains
  // "streams". It must be third from last: "/radio/streams/abc/live.m3u8" has 4 segments and the
  // marker at index 1.
  int streams = -1;
  for (int i = static_cast<int>(segments.size()) - 1; i >= 0; --i) {
    if (QUrl::fromPercentEncoding(segments[i].toUtf8()) == "streams") {
      streams = i;
      break;
    }
  }
  const int count = static_cast<int>(segments.size());
  if (streams < 0 || streams != count - 3 ||
      !QUrl::fromPercentEncoding(segments.back().toUtf8()).endsWith(".m3u8")) {
    throw HlsFormatError(kBadPath);
  }
  // The key needs the decoded id, while the path below reuses the segments as they were written.
  const QString sessionId = QUrl::fromPercentEncoding(segments[streams + 1].toUtf8());
  if (sessionId.isEmpty() || sessionId.size() > kMaxSessionIdLength) throw HlsFormatError(kBadPath);
  QCoro::Task<std::string> fetching = keyQueryFor(sessionId.toStdString());
  const std::string query = co_await std::move(fetching);
  // Only the path is taken from the supplied URL. Its query, fragment and user info are left
  // behind, so old credentials can't travel along with the new one.
  QUrl rebuilt;
  rebuilt.setScheme(origin_.scheme());
  rebuilt.setHost(origin_.host());
  if (origin_.port() != -1) rebuilt.setPort(origin_.port());
  rebuilt = withEncodedPath(rebuilt, segments);
  HlsSource source;
  source.playlistUrl = authorized(rebuilt, query).toString(QUrl::FullyEncoded).toStdString();
  source.dvrWindow = DvrWindowOption::live;
  source.authorizationQuery = query;
  co_return source;
}

}  // namespace qv::listening
