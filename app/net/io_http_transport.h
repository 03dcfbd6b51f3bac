#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <optional>

#include "base/scheduler.h"
#include "net/http_error.h"
#include "net/http_reply.h"
#include "net/session_http_client.h"

namespace qv::app {

// One request, one reply, over the process-wide HTTP client. Cheap to make;
// keeps no per-request state, so one transport serves concurrent requests.
class IoHttpTransport {
 public:
  static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
  static constexpr base::Millis kDefaultTimeout{10'000};

  IoHttpTransport();

  // Every status comes back as a reply. Throws HttpError on connection and
  // TLS failures, time-outs, a body over 16 MiB ("Response too large.") and
  // plain http to a host that is not loopback.
  QCoro::Task<HttpReply> send(QByteArray method, QUrl uri, HttpHeaders headers = {},
                              std::optional<QByteArray> body = std::nullopt,
                              base::Millis timeout = kDefaultTimeout) const;

 private:
  SessionHttpClient client_;
};

}  // namespace qv::app
