/*
 * Fetches the stream list and a key's authorization query as JSON from one fixed origin. Both
 * public calls go through getJson, which turns a status outside 200 to 299 or an unreadable body
 * into an exception. They differ on JSON of the wrong shape: listStreams returns what it can use,
 * while fetchKeyQuery throws.
 */
#include "listening/discovery/hls_discovery_api.h"

#include <nlohmann/json.hpp>

#include <QUrlQuery>

#include "listening/discovery/hls_urls.h"
#include "listening/playback/listening_errors.h"

namespace qv::listening {

IoHlsDiscoveryApi::IoHlsDiscoveryApi(std::shared_ptr<app::MemberCredentials> credentials,
                                     const QUrl& origin)
    : origin_(validatePublicOrigin(origin)), http_(std::move(credentials)) {}

QCoro::Task<nlohmann::json> IoHlsDiscoveryApi::getJson(QString path, QString query) {
  if (disposed_) throw ListeningStateError("HLS discovery API disposed");
  QUrl url = origin_;
  url.setPath(path);
  // StrictMode takes the query as already encoded, so callers must encode it themselves.
  if (!query.isEmpty()) url.setQuery(query, QUrl::StrictMode);
  QCoro::Task<app::HttpReply> getting = http_.get(url, kTimeout);
  const app::HttpReply reply = co_await std::move(getting);
  if (reply.status < 200 || reply.status > 299) throw HlsHttpError(reply.status);
  std::optional<nlohmann::json> json = reply.json();
  if (!json) throw HlsFormatError("HLS discovery returned invalid data.");
  co_return std::move(*json);
}

QCoro::Task<std::vector<HlsStreamSession>> IoHlsDiscoveryApi::listStreams() {
  QCoro::Task<nlohmann::json> getting = getJson("/api/streams", QString());
  const nlohmann::json body = co_await std::move(getting);
  std::vector<HlsStreamSession> sessions;
  // A body without a sessions array counts as no streams, not as an error.
  if (!body.is_object()) co_return sessions;
  auto list = body.find("sessions");
  if (list == body.end() || !list->is_array()) co_return sessions;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("sessionId");
    auto count = entry.find("segmentCount");
    if (id == entry.end() || !id->is_string()) continue;
    // The count is only required to be a number and is not kept; an entry without one is skipped.
    if (count == entry.end() || !count->is_number()) continue;
    sessions.push_back(HlsStreamSession{id->get<std::string>()});
  }
  co_return sessions;
}

QCoro::Task<std::string> IoHlsDiscoveryApi::fetchKeyQuery(std::string key) {
  QUrlQuery query;
  // QUrlQuery expects encoded values. The key "a+b&c" goes in as "a%2Bb%26c"; unencoded, the &
  // would end the value early and the + could be read as a space.
  query.addQueryItem("key",
                     QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(key))));
  QCoro::Task<nlohmann::json> getting = getJson("/api/token", query.query(QUrl::FullyEncoded));
  const nlohmann::json body = co_await std::move(getting);
  if (body.is_object()) {
    auto text = body.find("queryParam");
    if (text != body.end() && text->is_string()) co_return text->get<std::string>();
  }
  throw HlsFormatError("The stream authorization response was invalid.");
}

}  // namespace qv::listening
