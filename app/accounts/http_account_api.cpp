/*
 * Turns account operations into JSON requests on one origin and their replies into typed results.
 * The methods choose verb, path, body and token; `accountCall` builds the headers, sends, and
 * throws on failure, so a method that gets past its `co_await` holds the object of a 2xx reply.
 * Running calls refer to the origin and transport members, so the API object must outlive them.
 */
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QUrl>
#include <utility>

#include "accounts/account_api.h"
#include "net/io_http_transport.h"

namespace qv::account {

namespace {

using ordered = nlohmann::ordered_json;

// One request, filled by position in the methods below, so the field order matters: verb, path,
// body, token, timeout. `{}` for the body or token leaves it out.
struct AccountCall {
  QByteArray method = "POST";
  std::string path;
  // Ordered, so the keys go out as written. Absent means no body and no content type, unlike an
  // empty object, which is sent as `{}`.
  std::optional<ordered> body;
  std::optional<std::string> token;
  std::int64_t timeoutMs = HttpAccountApi::kTimeoutMs;
};

// The reply object of a 2xx reply; an empty object when it was not one.
QCoro::Task<nlohmann::json> accountCall(const app::IoHttpTransport& transport,
                                        const servers::ServerOrigin& origin, AccountCall call) {
  // The path is taken as already encoded and strict mode repairs nothing, so a variable part must
  // be escaped by the caller, as `revokeSession` does.
  const QUrl url =
      QUrl::fromEncoded(QByteArray::fromStdString(origin.toString() + call.path), QUrl::StrictMode);
  app::HttpHeaders headers{{"accept", "application/json"}};
  std::optional<QByteArray> body;
  if (call.body) {
    headers["content-type"] = "application/json";
    // `replace` puts U+FFFD in place of invalid UTF-8. The default handler would throw here,
    // outside the `try`, and not as an `AccountException`.
    body = QByteArray::fromStdString(
        call.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  if (call.token) headers["authorization"] = "Bearer " + *call.token;
  app::HttpReply reply;
  // Creating the task is inside the `try` as well, so a throw before its first suspension is
  // mapped like a later one.
  try {
    auto sending = transport.send(call.method, url, std::move(headers), std::move(body),
                                  base::Millis(call.timeoutMs));
    reply = co_await std::move(sending);
  } catch (const app::NoSessionService&) {
    // Passed on unchanged; without this handler it would turn into a `network` failure below.
    throw;
  } catch (...) {
    throw AccountException(AccountErrorCode::network);
  }
  const auto json = reply.json();
  // A reply without JSON, or with JSON that is not an object, becomes `{}`, so the readers can
  // look up keys without checking the type first.
  const nlohmann::json object = json && json->is_object() ? *json : nlohmann::json::object();
  if (reply.status < 200 || reply.status > 299) {
    // Whether a token was sent changes the meaning: a 401 with code `locked` is `sessionRevoked`
    // with a token and `locked` without one.
    throw accountFailure(reply.status, object, call.token.has_value());
  }
  co_return object;
}

// With no device the key is left out rather than sent as null.
void addDevice(ordered& body, const std::optional<std::string>& device) {
  if (device) body["device"] = *device;
}

}  // namespace

HttpAccountApi::HttpAccountApi(servers::ServerOrigin origin)
    : origin_(std::move(origin)), transport_(std::make_unique<app::IoHttpTransport>()) {}

// Defined in this file, where `IoHttpTransport` is complete, as destroying the `unique_ptr` needs.
HttpAccountApi::~HttpAccountApi() = default;

// The token is taken by value, here and below, because the coroutine's frame keeps its own copy
// across suspension, where a reference could dangle.
QCoro::Task<AccountProfile> HttpAccountApi::me(std::string token) {
  auto calling = accountCall(*transport_, origin_, {"GET", "/api/accounts/me", {}, token});
  co_return AccountProfile::fromJson(co_await std::move(calling));
}

QCoro::Task<LoginResult> HttpAccountApi::login(std::string device, std::string login,
                                               std::string password) {
  ordered body{{"login", login}, {"password", password}, {"device", device}};
  auto calling = accountCall(*transport_, origin_, {"POST", "/api/accounts/login", body, {}});
  co_return readLoginResult(co_await std::move(calling));
}

QCoro::Task<> HttpAccountApi::logout(std::string token) {
  auto calling = accountCall(*transport_, origin_, {"POST", "/api/accounts/logout", {}, token});
  co_await std::move(calling);
}

QCoro::Task<SignupStarted> HttpAccountApi::signup(std::optional<std::string> device,
                                                  std::string email, std::string password,
                                                  std::string username) {
  // `ageConfirmed` is a constant here; the method takes no argument for it.
  ordered body{
      {"username", username}, {"email", email}, {"password", password}, {"ageConfirmed", true}};
  addDevice(body, device);
  auto calling = accountCall(*transport_, origin_, {"POST", "/api/accounts/signup", body, {}});
  const nlohmann::json reply = co_await std::move(calling);
  SignupStarted started;
  const auto it = reply.find("pendingToken");
  // A missing, non-string or empty token leaves `pendingToken` unset, so callers have one
  // condition to test.
  if (it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    started.pendingToken = it->get<std::string>();
  }
  co_return started;
}

QCoro::Task<SignupWait> HttpAccountApi::signupWait(std::string pendingToken,
                                                   std::optional<std::string> device) {
  ordered body{{"pendingToken", pendingToken}};
  addDevice(body, device);
  // The server may hold this request open, so it gets its own timeout instead of the default.
  auto calling = accountCall(*transport_, origin_,
                             {"POST", "/api/accounts/signup/wait", body, {}, kWaitTimeoutMs});
  co_return readSignupWait(co_await std::move(calling));
}

QCoro::Task<LoginResult> HttpAccountApi::signupComplete(std::string pendingToken,
                                                        std::optional<std::string> device) {
  ordered body{{"pendingToken", pendingToken}};
  addDevice(body, device);
  auto calling =
      accountCall(*transport_, origin_, {"POST", "/api/accounts/signup/complete", body, {}});
  // Read like a log-in, so a reply that has a token but no account fails as `server`.
  co_return readLoginResult(co_await std::move(calling));
}

// The link token travels in the body with no bearer, so this needs no session.
QCoro::Task<> HttpAccountApi::verify(std::string linkToken) {
  auto calling = accountCall(*transport_, origin_,
                             {"POST", "/api/accounts/verify", ordered{{"token", linkToken}}, {}});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::resend(std::string email) {
  auto calling = accountCall(*transport_, origin_,
                             {"POST", "/api/accounts/resend", ordered{{"email", email}}, {}});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::confirmEmail(std::string linkToken) {
  auto calling =
      accountCall(*transport_, origin_,
                  {"POST", "/api/accounts/email/confirm", ordered{{"token", linkToken}}, {}});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::changeEmail(std::string token, std::string newEmail,
                                          std::string password) {
  ordered body{{"password", password}, {"newEmail", newEmail}};
  auto calling =
      accountCall(*transport_, origin_, {"POST", "/api/accounts/email/change", body, token});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::forgotPassword(std::string email) {
  auto calling =
      accountCall(*transport_, origin_,
                  {"POST", "/api/accounts/password/forgot", ordered{{"email", email}}, {}});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::resetPassword(std::string linkToken, std::string password) {
  ordered body{{"token", linkToken}, {"password", password}};
  auto calling =
      accountCall(*transport_, origin_, {"POST", "/api/accounts/password/reset", body, {}});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::changePassword(std::string token, std::string current,
                                             std::string password) {
  ordered body{{"current", current}, {"password", password}};
  auto calling =
      accountCall(*transport_, origin_, {"POST", "/api/accounts/password/change", body, token});
  co_await std::move(calling);
}

QCoro::Task<> HttpAccountApi::reactivate(std::string token) {
  // An empty object rather than no body: the request then carries `{}` and a JSON content type.
  auto calling = accountCall(*transport_, origin_,
                             {"POST", "/api/accounts/reactivate", ordered::object(), token});
  co_await std::move(calling);
}

QCoro::Task<std::optional<std::int64_t>> HttpAccountApi::deleteAccount(std::string token,
                                                                       std::string password) {
  auto calling =
      accountCall(*transport_, origin_,
                  {"POST", "/api/accounts/delete", ordered{{"password", password}}, token});
  const nlohmann::json reply = co_await std::move(calling);
  const auto it = reply.find("deleteAfter");
  // Without `deleteAfter` the deletion still succeeded but has no date. Otherwise the instant is
  // converted, for example 1800000000 to 1800000000000 ms.
  co_return it == reply.end() ? std::nullopt : readInstant(*it);
}

QCoro::Task<> HttpAccountApi::requestExport(std::string token) {
  auto calling =
      accountCall(*transport_, origin_, {"POST", "/api/accounts/export", ordered::object(), token});
  co_await std::move(calling);
}

QCoro::Task<std::vector<AccountSessionInfo>> HttpAccountApi::sessions(std::string token) {
  auto calling = accountCall(*transport_, origin_, {"GET", "/api/accounts/sessions", {}, token});
  co_return readSessions(co_await std::move(calling));
}

QCoro::Task<> HttpAccountApi::revokeSession(std::string token, std::string id) {
  // The id must stay one path segment: `a/b c` becomes `a%2Fb%20c`, so its slash cannot change the
  // route.
  auto calling = accountCall(
      *transport_, origin_,
      {"DELETE", "/api/accounts/sessions/" + servers::percentEncodeComponent(id), {}, token});
  co_await std::move(calling);
}

QCoro::Task<int> HttpAccountApi::revokeOtherSessions(std::string token) {
  auto calling =
      accountCall(*transport_, origin_,
                  {"POST", "/api/accounts/sessions/revoke-others", ordered::object(), token});
  const nlohmann::json reply = co_await std::move(calling);
  const auto it = reply.find("revoked");
  // A missing or non-integer count reads as 0, which does not mean failure, since failures throw.
  co_return it != reply.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace qv::account
