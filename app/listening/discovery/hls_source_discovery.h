#pragma once
// Finds the newest broadcast session of a server's HLS service and turns a
// session or a playlist URL into an authorized HlsSource: with the stream
// token when the server gives one, else with the member token.
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "listening/discovery/hls_discovery_api.h"
#include "listening/discovery/hls_source.h"

namespace qv::app {
class MemberCredentials;
}

namespace qv::listening {

class HlsSourceDiscovery {
 public:
  static constexpr int kMaxSessionIdLength = 128;
  static constexpr int kMaxQueryLength = 4096;

  // Throws ListeningArgumentError "publicOrigin" like the API.
  HlsSourceDiscovery(std::shared_ptr<HlsDiscoveryApi> api,
                     std::shared_ptr<app::MemberCredentials> credentials, const QUrl& origin);

  // Throw HlsFormatError for an invalid session id.
  QUrl liveUrlOf(const std::string& sessionId) const;
  QUrl variantUrlOf(const std::string& sessionId, DvrWindowOption window) const;

  QCoro::Task<std::optional<std::string>> latestSessionId();
  QCoro::Task<std::optional<HlsSource>> latest(DvrWindowOption window);
  // A playlist of a session on this origin; its window is live.
  QCoro::Task<HlsSource> fromPlaylist(std::string playlistUrl);
  void dispose();

  // The URL authorized by the token endpoint's query text ("st"), else by
  // the member token.
  QUrl authorized(const QUrl& url, const std::string& queryText) const;
  // Trimmed; 1..128 characters without "/" or "\".
  static std::string validSessionId(const std::string& id);

 private:
  void checkOpen() const;
  QUrl playlistOf(const std::string& sessionId, const QString& file) const;
  QCoro::Task<std::string> keyQueryFor(std::string sessionId);

  QUrl origin_;
  std::shared_ptr<HlsDiscoveryApi> api_;
  std::shared_ptr<app::MemberCredentials> credentials_;
  bool disposed_ = false;
};

}  // namespace qv::listening
