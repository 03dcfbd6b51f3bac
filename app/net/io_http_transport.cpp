/*
 * Binds a SessionHttpClient to the shared network manager and session tokens, with kMaxBodyBytes
 * as the body cap, and converts its replies to HttpReply. The lambdas look up the manager and the
 * tokens at each send, not when the transport is made.
 */
#include "net/io_http_transport.h"

#include "net/shared_http_client.h"

namespace qv::app {

namespace {

QCoro::Task<HttpReply> asReply(QCoro::Task<SessionReply> pending) {
  SessionReply reply = co_await std::move(pending);
  co_return HttpReply{reply.status, std::move(reply.body)};
}

}  // namespace

IoHttpTransport::IoHttpTransport()
    : client_(
          kMaxBodyBytes, [](const QUrl&) { return SharedHttpClient::manager(); },
          [] { return SharedHttpClient::sessionTokens(); }) {}

QCoro::Task<HttpReply> IoHttpTransport::send(QByteArray method, QUrl uri, HttpHeaders headers,
                                             std::optional<QByteArray> body,
                                             base::Millis timeout) const {
  return asReply(client_.send(std::move(method), std::move(uri), std::move(body),
                              std::move(headers), timeout));
}

}  // namespace qv::app
