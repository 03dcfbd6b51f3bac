/*
 * Sends relay operations as JSON POST requests and turns the replies into relay types. Allocation,
 * release and the group calls each build a body and hand it to post(), which forms the URL, picks
 * the credentials, sends through sendRelayRequest() and records the outcome in lastErrorCode_. The
 * client may be destroyed during a wait, so code that touches its members afterwards checks a
 * guard token first. allocate() also stores the forwarder hint that forwarderHint() later returns.
 */
#include "net/http_lean_relay_api.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "net/authorized_http.h"
#include "net/http_error.h"
#include "net/io_http_transport.h"

namespace qv::app {

namespace {

// Rethrows the stored error to recover its type. HttpError and MissingMemberTokenError derive from
// std::runtime_error, so they must be caught before std::exception or they would be reported as
// "Error".
std::string errorTypeName(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return std::string(e.kindName());
  } catch (const MissingMemberTokenError&) {
    return "MissingMemberTokenError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "UnknownError";
  }
}

struct Sent {
  std::optional<HttpReply> reply;
  std::string failure;  // the error's type name when nothing came back
};

// Never throws: a failure comes back as no reply plus the error's name.
QCoro::Task<Sent> sendRelayRequest(QUrl uri, std::optional<QString> accountBearer,
                                   std::shared_ptr<MemberCredentials> credentials,
                                   QByteArray body) {
  Sent sent;
  std::exception_ptr error;
  const QByteArray method = "POST";
  try {
    // An empty bearer counts as none. With a bearer the request goes straight to the transport;
    // otherwise AuthorizedHttp sends it with the member credentials.
    if (accountBearer && !accountBearer->isEmpty()) {
      HttpHeaders headers{{"content-type", "application/json"},
                          {"authorization", "Bearer " + accountBearer->toStdString()}};
      sent.reply = co_await IoHttpTransport().send(method, uri, std::move(headers), std::move(body),
                                                   HttpLeanRelayApi::kRequestTimeout);
    } else {
      HttpHeaders headers{{"content-type", "application/json"}};
      sent.reply = co_await AuthorizedHttp(std::move(credentials))
                       .send(method, uri, HttpLeanRelayApi::kRequestTimeout, std::move(body),
                             std::move(headers));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) sent.failure = errorTypeName(error);
  co_return sent;
}

// Redirects count as failures too: a 302 whose body has no error code is recorded as "http_302".
bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

HttpLeanRelayApi::HttpLeanRelayApi(OriginFn origin, CredentialsFn credentials,
                                   AccountBearerFn accountBearer, DiagnosticFn diagnostics)
    : origin_(std::move(origin)),
      credentials_(std::move(credentials)),
      accountBearer_(std::move(accountBearer)),
      diagnostics_(std::move(diagnostics)) {}

QCoro::Task<std::optional<nlohmann::json>> HttpLeanRelayApi::post(std::string path,
                                                                  nlohmann::json body) {
  auto alive = guard_.token();
  Sent sent;
  try {
    QUrl uri = origin_ ? origin_() : QUrl();
    std::optional<QString> bearer = accountBearer_ ? accountBearer_(uri) : std::nullopt;
    std::shared_ptr<MemberCredentials> credentials;
    if (!bearer || bearer->isEmpty()) credentials = credentials_ ? credentials_() : nullptr;
    // The origin's own path, query and fragment are dropped: an origin path of /app is replaced by
    // /api/relay/allocate, not extended.
    uri.setPath(QString::fromStdString(path));
    uri.setQuery(QString());
    uri.setFragment(QString());
    sent =
        co_await sendRelayRequest(uri, std::move(bearer), std::move(credentials), jsonBody(body));
  } catch (...) {
    // Only the origin and bearer functions can get here.
    sent.failure = "Error";
  }
  // Must come before the next member access, because diagnostics_ and lastErrorCode_ go away with
  // the client.
  if (!alive) co_return std::nullopt;
  if (!sent.reply) {
    // The line names the cause, for example "/api/relay/release failed: HttpTimeout", while
    // lastErrorCode_ becomes "network" whatever the cause.
    if (diagnostics_) diagnostics_(path + " failed: " + sent.failure);
    lastErrorCode_ = "network";
    co_return std::nullopt;
  }
  const HttpReply& reply = *sent.reply;
  // Parsed before the status is checked because an error reply can carry a code in its body; a 503
  // without one gives "http_503".
  auto json = reply.json();
  if (!isSuccess(reply.status)) {
    if (diagnostics_) diagnostics_(path + " answered " + std::to_string(reply.status));
    std::optional<std::string> code = json ? relayErrorCode(*json) : std::nullopt;
    lastErrorCode_ = code ? *code : "http_" + std::to_string(reply.status);
    co_return std::nullopt;
  }
  // The code is cleared before the body's shape is checked, so a 2xx reply that is not a JSON
  // object gives none with no error code set.
  lastErrorCode_.reset();
  if (!json || !json->is_object()) co_return std::nullopt;
  co_return std::move(*json);
}

QCoro::Task<std::optional<LeanRelayGrant>> HttpLeanRelayApi::allocate(QString peerFingerprint) {
  auto alive = guard_.token();
  nlohmann::json body = {{"peerFingerprint", peerFingerprint.toStdString()}, {"carrier", "stream"}};
  auto object = co_await post("/api/relay/allocate", std::move(body));
  if (!alive || !object) co_return std::nullopt;
  // The hint is stored even if the grant itself does not parse; a missing or malformed hint leaves
  // the earlier one in place.
  if (auto it = object->find("forwarder"); it != object->end()) {
    if (auto hint = ForwarderHint::fromJson(*it)) forwarderHint_ = std::move(hint);
  }
  co_return LeanRelayGrant::fromJson(*object);
}

QCoro::Task<bool> HttpLeanRelayApi::release(std::int64_t allocId) {
  nlohmann::json body = {{"allocId", allocId}};
  auto object = co_await post("/api/relay/release", std::move(body));
  if (!object) co_return false;
  auto it = object->find("released");
  // Only a JSON true counts; a missing member, 1 or "true" gives false.
  co_return it != object->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<std::optional<GroupSeat>> HttpLeanRelayApi::joinGroup(QString call) {
  nlohmann::json body = {{"call", call.toStdString()}, {"carrier", "stream"}};
  auto object = co_await post("/api/relay/group", std::move(body));
  if (!object) co_return std::nullopt;
  // A JSON null passed for a missing member: as the forwarder it makes fromJson() give none, as
  // the stream it only leaves the stream endpoint unset.
  static const nlohmann::json none;
  auto forwarder = object->find("forwarder");
  auto stream = object->find("stream");
  co_return GroupSeat::fromJson(forwarder != object->end() ? *forwarder : none,
                                stream != object->end() ? *stream : none);
}

QCoro::Task<bool> HttpLeanRelayApi::leaveGroup(std::int64_t groupId) {
  nlohmann::json body = {{"groupId", groupId}};
  auto object = co_await post("/api/relay/group/leave", std::move(body));
  if (!object) co_return false;
  auto it = object->find("left");
  co_return it != object->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<std::optional<ForwarderHint>> HttpLeanRelayApi::forwarderHint() {
  // A copy: co_return of a named member would move out of it.
  co_return std::optional<ForwarderHint>(forwarderHint_);
}

}  // namespace qv::app
