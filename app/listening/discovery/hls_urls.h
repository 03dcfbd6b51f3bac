#pragma once
// URL rules of HLS listening: the public origin a server's HLS service runs
// on, the credential parameters of playlist URLs ("st", the stream token, and
// "member", the member token) and the archive playlist beside a playlist.
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::listening {

inline constexpr const char* kStreamTokenKey = "st";
inline constexpr const char* kMemberTokenKey = "member";

// Query parameters, one value per key (the last one), in the order the keys
// first appeared; percent-decoded.
using QueryParameters = std::vector<std::pair<QString, QString>>;
QueryParameters queryParameters(const QUrl& url);
QueryParameters queryParameters(const QString& queryText);
std::optional<QString> parameter(const QueryParameters& params, const QString& key);
void setParameter(QueryParameters& params, const QString& key, const QString& value);
// The URL with exactly these parameters (no query at all when there are none).
QUrl withQuery(QUrl url, const QueryParameters& params);

// https, or http to a loopback host; a host, and no user info, query or
// fragment. Throws ListeningArgumentError "publicOrigin" otherwise.
QUrl validatePublicOrigin(const QUrl& origin);

// The URL without its credential parameters; safe for logs and diagnostics.
QString withoutCredentials(const QString& url);
QUrl withoutCredentials(const QUrl& url);

// The whole broadcast's playlist beside `url`. Throws ListeningArgumentError
// "playlist" for a URL without path segments.
QUrl siblingPlaylist(const QUrl& url);

// The path segments of a URL as written (percent-encoded), without the
// empty one before a leading slash.
std::vector<QString> encodedPathSegments(const QUrl& url);
// "/" + the segments joined, set as the URL's encoded path.
QUrl withEncodedPath(QUrl url, const std::vector<QString>& segments);

}  // namespace qv::listening
