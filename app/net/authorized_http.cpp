/*
 * Adds the member's bearer token to HTTP requests and repeats a request after a 401 if the
 * credentials report a renewal. get and postJson go through send, which starts sendAuthorized;
 * that runs sendOnce for each attempt, so the token is read afresh each time.
 */
#include "net/authorized_http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace qv::app {

namespace {

bool sameHeaderName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Parameters are taken by value because the coroutine may still be suspended after the caller's
// arguments are gone.
QCoro::Task<HttpReply> sendOnce(std::shared_ptr<MemberCredentials> credentials,
                                IoHttpTransport transport, QByteArray method, QUrl uri,
                                base::Millis timeout, std::optional<QByteArray> body,
                                HttpHeaders headers) {
  if (!credentials) throw MissingMemberTokenError("");
  // The wait comes before the token is read, so a token replaced during the wait is not sent in
  // its old form.
  co_await credentials->whenSettled();
  const QString token = credentials->requireToken();
  // Removes a caller's own authorization header in whatever letter case, so that two never go out
  // together.
  std::erase_if(headers, [](const auto& h) { return sameHeaderName(h.first, "authorization"); });
  headers["authorization"] = "Bearer " + token.toStdString();
  co_return co_await transport.send(std::move(method), std::move(uri), std::move(headers),
                                    std::move(body), timeout);
}

QCoro::Task<HttpReply> sendAuthorized(std::shared_ptr<MemberCredentials> credentials,
                                      IoHttpTransport transport, QByteArray method, QUrl uri,
                                      base::Millis timeout, std::optional<QByteArray> body,
                                      HttpHeaders headers) {
  // Passes copies, since the same method, body and headers are needed again for a second attempt;
  // that one may move them.
  HttpReply first = co_await sendOnce(credentials, transport, method, uri, timeout, body, headers);
  if (first.status != 401) co_return first;
  // Without a renewal the caller gets the original 401 reply. A 401 on the second attempt is
  // returned as it is, with no further loop.
  if (!co_await credentials->handleUnauthorized()) co_return first;
  co_return co_await sendOnce(credentials, transport, std::move(method), std::move(uri), timeout,
                              std::move(body), std::move(headers));
}

}  // namespace

AuthorizedHttp::AuthorizedHttp(std::shared_ptr<MemberCredentials> credentials,
                               IoHttpTransport transport)
    : credentials_(std::move(credentials)), transport_(std::move(transport)) {}

QCoro::Task<HttpReply> AuthorizedHttp::send(QByteArray method, QUrl uri, base::Millis timeout,
                                            std::optional<QByteArray> body,
                                            HttpHeaders headers) const {
  // Hands over copies of the members, so the running task does not refer back to this object.
  return sendAuthorized(credentials_, transport_, std::move(method), std::move(uri), timeout,
                        std::move(body), std::move(headers));
}

QCoro::Task<HttpReply> AuthorizedHttp::get(QUrl uri, base::Millis timeout) const {
  return send("GET", std::move(uri), timeout);
}

QCoro::Task<HttpReply> AuthorizedHttp::postJson(QUrl uri, const nlohmann::json& object,
                                                base::Millis timeout) const {
  return send("POST", std::move(uri), timeout, jsonBody(object),
              {{"content-type", "application/json"}});
}

// The replace handler matters because dump would otherwise throw on invalid UTF-8. The -1 keeps
// the text on one line.
QByteArray jsonBody(const nlohmann::json& value) {
  return QByteArray::fromStdString(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qv::app
