/*
 * Takes playlist URLs apart and puts them back together under two conventions. Query parameters
 * are held decoded and encoded once when written, while path segments stay encoded throughout.
 * Credential removal and the archive URL are built on these helpers, so the rest of a URL passes
 * through them. Origin validation returns a reduced URL of scheme, host, port and path.
 */
#include "listening/discovery/hls_urls.h"

#include <QUrlQuery>

#include "listening/playback/listening_errors.h"
#include "net/origin_policy.h"

namespace qv::listening {

namespace {

constexpr const char* kOriginMessage =
    "Expected an HTTPS origin (HTTP is allowed only for loopback development)";

// Going through setParameter merges duplicates: "a=1&b=2&a=3" becomes a=3, b=2.
QueryParameters fromQuery(const QUrlQuery& query) {
  QueryParameters params;
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    setParameter(params, key, value);
  }
  return params;
}

}  // namespace

QueryParameters queryParameters(const QUrl& url) {
  return fromQuery(QUrlQuery(url));
}

QueryParameters queryParameters(const QString& queryText) {
  return fromQuery(QUrlQuery(queryText));
}

std::optional<QString> parameter(const QueryParameters& params, const QString& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void setParameter(QueryParameters& params, const QString& key, const QString& value) {
  for (auto& [k, v] : params) {
    if (k == key) {
      v = value;
      return;
    }
  }
  params.emplace_back(key, value);
}

QUrl withQuery(QUrl url, const QueryParameters& params) {
  if (params.empty()) {
    url.setQuery(QString());  // a null text removes the query, "?" included
    return url;
  }
  QUrlQuery query;
  for (const auto& [key, value] : params) {
    // Delimiters inside keys and values stay encoded.
    query.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)),
                       QString::fromUtf8(QUrl::toPercentEncoding(value)));
  }
  // The text is already percent-encoded, so "a&b" arrives as "a%26b" and remains one value.
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

QUrl validatePublicOrigin(const QUrl& origin) {
  const QString scheme = origin.scheme().toLower();
  const QString host = origin.host().toLower();
  const bool schemeOk =
      scheme == "https" || (scheme == "http" && app::allowsCleartextHost(host.toStdString()));
  if (!origin.isValid() || !schemeOk || host.isEmpty() || !origin.userInfo().isEmpty() ||
      origin.hasQuery() || origin.hasFragment()) {
    // The offending URL without anything that may be a secret.
    throw ListeningArgumentError(
        "publicOrigin", kOriginMessage,
        withoutCredentials(origin.adjusted(QUrl::RemoveUserInfo)).toString().toStdString());
  }
  QUrl kept;
  kept.setScheme(scheme);
  kept.setHost(host);
  if (origin.port() != -1) kept.setPort(origin.port());
  kept.setPath(origin.path(QUrl::FullyEncoded), QUrl::StrictMode);
  return kept;
}

// When credentials were the only parameters, the "?" goes too: "live.m3u8?st=x" becomes
// "live.m3u8".
QUrl withoutCredentials(const QUrl& url) {
  QueryParameters kept;
  for (auto& [key, value] : queryParameters(url)) {
    if (key != kStreamTokenKey && key != kMemberTokenKey) kept.emplace_back(key, value);
  }
  return withQuery(url, kept);
}

QString withoutCredentials(const QString& url) {
  return withoutCredentials(QUrl(url)).toString(QUrl::FullyEncoded);
}

// Inner and trailing empty segments are kept, so "/a//b/" gives "a", "", "b", "" and
// withEncodedPath restores it exactly. Both "" and "/" give an empty list.
std::vector<QString> encodedPathSegments(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith('/')) path.remove(0, 1);
  if (path.isEmpty()) return {};
  std::vector<QString> segments;
  for (const QString& s : path.split('/')) segments.push_back(s);
  return segments;
}

// Segments must already be encoded, since strict mode doesn't repair a stray "%".
QUrl withEncodedPath(QUrl url, const std::vector<QString>& segments) {
  QString path;
  for (const QString& s : segments) path += '/' + s;
  url.setPath(path, QUrl::StrictMode);
  return url;
}

// Swaps the last segment and leaves the query alone: "/streams/abc/live.m3u8?st=x" becomes
// "/streams/abc/archive.m3u8?st=x". For a path ending in a slash, the empty last segment is what
// gets replaced.
QUrl siblingPlaylist(const QUrl& url) {
  std::vector<QString> segments = encodedPathSegments(url);
  if (segments.empty()) {
    throw ListeningArgumentError("playlist", "has no path",
                                 withoutCredentials(url).toString().toStdString());
  }
  segments.back() = "archive.m3u8";
  return withEncodedPath(url, segments);
}

}  // namespace qv::listening
