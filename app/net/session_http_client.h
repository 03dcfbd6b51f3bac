#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "net/http_error.h"

class QNetworkAccessManager;

namespace qv::app {

struct SessionReply {
  int status = 0;
  QByteArray body;
};

// The app session tokens of server origins, as the session-token service
// hands them out.
class SessionTokens {
 public:
  virtual ~SessionTokens() = default;
  // The token for the URL's origin; empty: the request carries none. May
  // throw when no token can be had; the request is then not sent.
  virtual QCoro::Task<QString> tokenFor(QUrl url) = 0;
  // After a 401 or 403 to a request that carried `rejected`: a fresh token,
  // or none when none can be had (the first reply then stands).
  virtual QCoro::Task<std::optional<QString>> onUnauthorized(QUrl url, QString rejected) = 0;
};

// One HTTP request against a server: redirects are not followed, the body is
// collected up to maxBytes (one byte more fails the request at once with
// "Response too large."), and the time-out bounds connecting, sending and
// every wait for more of the reply. Plain "http" goes to loopback hosts
// only. Every status comes back as a reply; failures throw HttpError.
class SessionHttpClient {
 public:
  using ClientFor = std::function<QNetworkAccessManager*(const QUrl&)>;
  using TokensFor = std::function<std::shared_ptr<SessionTokens>()>;

  SessionHttpClient(qint64 maxBytes, ClientFor clientFor, TokensFor tokensFor = {});

  // Adds "X-App-Session-Token" when the origin has a token, and after a 401
  // or 403 sends once more with a fresh one. Throws NoSessionService when
  // `tokensFor` was given and has no token service to offer. A "GET" whose connection was
  // closed under it is sent once more.
  QCoro::Task<SessionReply> send(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                 HttpHeaders headers, base::Millis timeout) const;

  qint64 maxBytes() const { return maxBytes_; }

 private:
  qint64 maxBytes_;
  ClientFor clientFor_;
  TokensFor tokensFor_;
};

}  // namespace qv::app
