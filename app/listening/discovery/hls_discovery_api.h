#pragma once
// The two requests of a server's HLS service: the stream catalog and the
// stream token of one session, over the member-authorized HTTP client.
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "net/authorized_http.h"

namespace qv::app {
class MemberCredentials;
}

namespace qv::listening {

struct HlsStreamSession {
  std::string sessionId;
  bool operator==(const HlsStreamSession&) const = default;
};

// A reply with a status outside 200..299.
class HlsHttpError : public std::runtime_error {
 public:
  explicit HlsHttpError(int status)
      : std::runtime_error("HLS discovery request failed."), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A reply or a URL of the wrong shape.
class HlsFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HlsDiscoveryApi {
 public:
  virtual ~HlsDiscoveryApi() = default;
  // Newest last; entries of another shape are skipped.
  virtual QCoro::Task<std::vector<HlsStreamSession>> listStreams() = 0;
  // The "queryParam" text for the key.
  virtual QCoro::Task<std::string> fetchKeyQuery(std::string key) = 0;
  virtual void dispose() = 0;
};

class IoHlsDiscoveryApi final : public HlsDiscoveryApi {
 public:
  static constexpr base::Millis kTimeout{8000};

  // Throws ListeningArgumentError "publicOrigin" for an origin that is not
  // https (or http on loopback) or carries user info, a query or a fragment.
  IoHlsDiscoveryApi(std::shared_ptr<app::MemberCredentials> credentials, const QUrl& origin);

  QCoro::Task<std::vector<HlsStreamSession>> listStreams() override;
  QCoro::Task<std::string> fetchKeyQuery(std::string key) override;
  void dispose() override { disposed_ = true; }

 private:
  QCoro::Task<nlohmann::json> getJson(QString path, QString query);

  QUrl origin_;
  app::AuthorizedHttp http_;
  bool disposed_ = false;
};

}  // namespace qv::listening
