#pragma once
// A server's HLS service on a FakeOrigin: the stream catalog "/api/streams",
// the stream token "/api/token?key=<session>.key" and playlists at paths the
// test adds, each with an optional delay. Statuses and faults are scripted
// through FakeOrigin::script. Every request it answers is logged with its
// bearer header and query.
#include <QByteArray>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_origin/fake_origin.h"

namespace qv::tools {

class FakeHlsService {
 public:
  struct Logged {
    QByteArray path;
    QByteArray query;
    QByteArray authorization;
  };

  // The origin must outlive this object's routes.
  explicit FakeHlsService(FakeOrigin& origin);

  // Newest last: (session id, segment count).
  void setSessions(std::vector<std::pair<std::string, int>> sessions);
  // The catalog's body as given (for replies of another shape).
  void setCatalogBody(QByteArray body) { catalogBody_ = std::move(body); }
  // What the token endpoint answers as "queryParam"; by default a fresh
  // "st=stream-<n>" per request. setTokenBody replaces the whole body.
  void setTokenQuery(std::optional<std::string> query) { tokenQuery_ = std::move(query); }
  void setTokenBody(std::optional<QByteArray> body) { tokenBody_ = std::move(body); }
  // A playlist at `path` ("/streams/s1/live.m3u8").
  void addPlaylist(const QByteArray& path, QByteArray body, int delayMs = 0);

  const std::vector<Logged>& log() const { return log_; }
  int tokenRequests() const { return tokenRequests_; }
  // The stream tokens handed out, in order.
  const std::vector<std::string>& tokens() const { return tokens_; }

  static QByteArray livePlaylist(int segments = 3);

 private:
  FakeResponse logged(const FakeHttpRequest& request, FakeResponse response);

  FakeOrigin& origin_;
  QByteArray catalogBody_ = R"({"sessions":[]})";
  std::optional<std::string> tokenQuery_;
  std::optional<QByteArray> tokenBody_;
  std::vector<Logged> log_;
  std::vector<std::string> tokens_;
  int tokenRequests_ = 0;
};

}  // namespace qv::tools
