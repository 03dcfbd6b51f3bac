/*
 * Serves the stream catalog, stream tokens and playlists as handlers on the origin it is given.
 * The handlers hold this object and read its fields when a request comes, so a setter affects the
 * next reply. Each of them answers through logged().
 */
#include "fake_origin/fake_hls_service.h"

#include <nlohmann/json.hpp>

#include <QUrlQuery>

namespace qv::tools {

FakeHlsService::FakeHlsService(FakeOrigin& origin) : origin_(origin) {
  origin_.setHandler("/api/streams", [this](const FakeHttpRequest& r) {
    return logged(r, FakeResponse::json(200, catalogBody_));
  });
  // Counts before choosing a reply, so fixed bodies and rejected keys count too, while tokens_
  // grows only with default-form replies.
  origin_.setHandler("/api/token", [this](const FakeHttpRequest& r) {
    ++tokenRequests_;
    if (tokenBody_) return logged(r, FakeResponse::json(200, *tokenBody_));
    const QUrlQuery query(QString::fromUtf8(r.query));
    if (!query.queryItemValue("key").endsWith(".key")) {
      return logged(r, FakeResponse::json(400, R"({"error":"bad key"})"));
    }
    // With no query set, an empty tokens_ gives "st=stream-1" and the next request "st=stream-2".
    std::string text = tokenQuery_.value_or("st=stream-" + std::to_string(tokens_.size() + 1));
    tokens_.push_back(text);
    const nlohmann::json body = {{"queryParam", text}};
    return logged(r, FakeResponse::json(200, QByteArray::fromStdString(body.dump())));
  });
}

void FakeHlsService::setSessions(std::vector<std::pair<std::string, int>> sessions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, count] : sessions)
    list.push_back({{"sessionId", id}, {"segmentCount", count}});
  catalogBody_ = QByteArray::fromStdString(nlohmann::json{{"sessions", list}}.dump());
}

// Adding the same path again replaces its body and delay.
void FakeHlsService::addPlaylist(const QByteArray& path, QByteArray body, int delayMs) {
  origin_.setHandler(path, [this, body, delayMs](const FakeHttpRequest& r) {
    FakeResponse response;
    response.status = 200;
    response.headers = {{"content-type", "application/vnd.apple.mpegurl"}};
    response.body = body;
    response.headerDelayMs = delayMs;
    return logged(r, std::move(response));
  });
}

FakeResponse FakeHlsService::logged(const FakeHttpRequest& request, FakeResponse response) {
  log_.push_back({request.path, request.query, request.header("authorization")});
  return response;
}

// Three segments give seg0.aac to seg2.aac. No end tag is written, so players treat the list as
// live and reload it.
QByteArray FakeHlsService::livePlaylist(int segments) {
  QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < segments; ++i) {
    text += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".aac\n";
  }
  return text;
}

}  // namespace qv::tools
