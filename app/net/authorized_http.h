#pragma once
#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "net/http_error.h"
#include "net/http_reply.h"
#include "net/io_http_transport.h"
#include "net/member_credentials.h"

namespace qv::app {

// Sends with the member bearer token of one server; after a 401 it sends once
// more when the token could be renewed. At most two requests per call.
class AuthorizedHttp {
 public:
  explicit AuthorizedHttp(std::shared_ptr<MemberCredentials> credentials,
                          IoHttpTransport transport = {});

  // Throws MissingMemberTokenError, before sending anything, when the server
  // has no member token; transport failures as IoHttpTransport.
  QCoro::Task<HttpReply> send(QByteArray method, QUrl uri, base::Millis timeout,
                              std::optional<QByteArray> body = std::nullopt,
                              HttpHeaders headers = {}) const;
  QCoro::Task<HttpReply> get(QUrl uri, base::Millis timeout) const;
  // The object's JSON text as the body, "content-type: application/json".
  QCoro::Task<HttpReply> postJson(QUrl uri, const nlohmann::json& object,
                                  base::Millis timeout = IoHttpTransport::kDefaultTimeout) const;

 private:
  std::shared_ptr<MemberCredentials> credentials_;
  IoHttpTransport transport_;
};

// JSON text of a value as UTF-8; invalid UTF-8 in strings is replaced.
QByteArray jsonBody(const nlohmann::json& value);

}  // namespace qv::app
