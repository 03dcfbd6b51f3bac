/*
 * Obtains a member token from a server, either by joining or by refreshing a token already held.
 * IoMemberApi::join and refresh only shape the request; memberCall sends it and sorts the outcome.
 * A reply with a 2xx status goes to memberGrantOf, which validates it into a MemberGrant, and
 * other statuses go to memberFailureKindFor. Failures surface as MemberFailure, except for
 * NoSessionService, which memberCall passes on unchanged.
 */
#include "servers/member_api.h"

#include <nlohmann/json.hpp>

#include "net/http_error.h"
#include "net/io_http_transport.h"
#include "servers/server_text.h"

namespace qv::servers {

std::string_view memberFailureKindName(MemberFailureKind kind) {
  switch (kind) {
    case MemberFailureKind::unreachable:
      return "unreachable";
    case MemberFailureKind::revoked:
      return "revoked";
    case MemberFailureKind::unauthorized:
      return "unauthorized";
    case MemberFailureKind::notFound:
      return "notFound";
    case MemberFailureKind::invalidResponse:
      return "invalidResponse";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

MemberFailureKind memberFailureKindFor(int status, const std::optional<nlohmann::json>& json) {
  std::string code;
  // The code may be nested as {"error": {"code": "..."}} or given directly as {"error": "..."}.
  // Any other shape leaves it empty, and the status alone decides.
  if (json && json->is_object()) {
    const auto error = json->find("error");
    if (error != json->end() && error->is_object()) {
      const auto c = error->find("code");
      if (c != error->end() && c->is_string()) code = asciiLower(c->get<std::string>());
    } else if (error != json->end() && error->is_string()) {
      code = asciiLower(error->get<std::string>());
    }
  }
  // The code's wording outranks the status: a 401 with code "member_banned" is revoked, not
  // unauthorized.
  for (const char* part : {"revok", "ban", "kick"}) {
    if (code.find(part) != std::string::npos) return MemberFailureKind::revoked;
  }
  switch (status) {
    case 401:
      return MemberFailureKind::unauthorized;
    case 403:
      return MemberFailureKind::revoked;
    case 404:
      return MemberFailureKind::notFound;
    // Statuses such as 400 or 500 land here too, so unreachable does not always mean that no reply
    // came.
    default:
      return MemberFailureKind::unreachable;
  }
}

MemberGrant memberGrantOf(const std::optional<nlohmann::json>& json) {
  if (!json || !json->is_object()) throw MemberFailure(MemberFailureKind::invalidResponse);
  const nlohmann::json& o = *json;
  // Stands in for absent fields. It is static because the lambda returns a reference that must
  // stay valid after the call.
  static const nlohmann::json kNull;
  auto member = [&](const char* name) -> const nlohmann::json& {
    const auto it = o.find(name);
    return it == o.end() ? kNull : *it;
  };
  // The mere presence of "memberToken" decides: if it is null, the reply is refused even when
  // "token" holds a string.
  const nlohmann::json& token = o.contains("memberToken") ? member("memberToken") : member("token");
  if (!token.is_string() || token.get_ref<const std::string&>().empty() ||
      token.get_ref<const std::string&>().size() > 4096) {
    throw MemberFailure(MemberFailureKind::invalidResponse);
  }
  MemberGrant grant;
  grant.token = token.get<std::string>();
  const nlohmann::json& id = member("serverId");
  // A missing or malformed id is dropped without failing the grant, unlike a bad token.
  if (id.is_string() && isIdText(id.get_ref<const std::string&>(), 1, 128)) {
    grant.serverId = id.get<std::string>();
  }
  grant.serverName = cleanServerName(member("serverName"));
  try {
    grant.expiresAtMs = parseExpiry(member("expiresAt"));
  } catch (const ExpiryOutOfRange&) {
    throw MemberFailure(MemberFailureKind::invalidResponse);
  }
  // An expiry stated in the reply wins; the token itself is consulted only when the reply gives
  // none.
  if (!grant.expiresAtMs) grant.expiresAtMs = memberTokenExpiry(grant.token);
  grant.primaryHost = PrimaryHostInfo::parse(member("primaryHost"), member("hosts"));
  return grant;
}

namespace {

QCoro::Task<MemberGrant> memberCall(QUrl url, app::HttpHeaders headers,
                                    std::optional<QByteArray> body) {
  app::HttpReply reply;
  try {
    const app::IoHttpTransport transport;
    auto sending = transport.send("POST", std::move(url), std::move(headers), std::move(body));
    reply = co_await std::move(sending);
  } catch (const app::NoSessionService&) {
    throw;
  } catch (...) {
    throw MemberFailure(MemberFailureKind::unreachable);
  }
  // Parsed before the status is tested because refused replies carry their error code in the body.
  // A 2xx reply without usable JSON is refused by memberGrantOf.
  const auto json = reply.json();
  if (reply.status < 200 || reply.status > 299) {
    throw MemberFailure(memberFailureKindFor(reply.status, json));
  }
  co_return memberGrantOf(json);
}

}  // namespace

QCoro::Task<MemberGrant> IoMemberApi::join(ServerOrigin origin, std::string serverId,
                                           std::string deviceId, std::string displayName) {
  const nlohmann::ordered_json body = {{"deviceId", deviceId}, {"displayName", displayName}};
  const QUrl url(QString::fromStdString(origin.toString() + "/api/servers/" +
                                        percentEncodeComponent(serverId) + "/join"));
  app::HttpHeaders headers{{"accept", "application/json"}, {"content-type", "application/json"}};
  // The replace handler swaps invalid UTF-8, for instance in a display name, for the replacement
  // character; the default handler would throw.
  auto call = memberCall(url, std::move(headers),
                         QByteArray::fromStdString(
                             body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  co_return co_await std::move(call);
}

QCoro::Task<MemberGrant> IoMemberApi::refresh(ServerOrigin origin, std::string token) {
  const QUrl url(QString::fromStdString(origin.toString() + "/api/members/refresh"));
  // The current token authorizes its own renewal, so the request needs no body.
  app::HttpHeaders headers{{"accept", "application/json"}, {"authorization", "Bearer " + token}};
  auto call = memberCall(url, std::move(headers), std::nullopt);
  co_return co_await std::move(call);
}

}  // namespace qv::servers
