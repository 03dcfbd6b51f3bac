#include "fake_origin/fake_server_routes.h"

#include <QDateTime>

namespace qv::tools {

namespace {

FakeResponse routeError(int status, const char* code) {
  nlohmann::json body = {{"error", {{"code", code}}}};
  return FakeResponse::json(status, QByteArray::fromStdString(body.dump()));
}

FakeResponse routeJson(const nlohmann::json& body) {
  return FakeResponse::json(200, QByteArray::fromStdString(body.dump()));
}

std::string routeBase64Url(const std::string& bytes) {
  QByteArray encoded = QByteArray::fromStdString(bytes).toBase64(QByteArray::Base64UrlEncoding |
                                                                 QByteArray::OmitTrailingEquals);
  return encoded.toStdString();
}

nlohmann::json routeBody(const FakeHttpRequest& request) {
  return nlohmann::json::parse(request.body.toStdString(), nullptr, false);
}

}  // namespace

FakeServerRoutes::FakeServerRoutes(FakeOrigin& origin) : origin_(origin) {
  origin.setPrefixHandler("/api/invites/", [this](const FakeHttpRequest& r) { return invite(r); });
  origin.setPrefixHandler("/api/servers/", [this](const FakeHttpRequest& r) { return join(r); });
  origin.setHandler("/api/members/refresh", [this](const FakeHttpRequest& r) { return refresh(r); });
}

std::string FakeServerRoutes::originOf(const FakeHttpRequest& request) const {
  return request.tls ? "https://localhost:" + std::to_string(origin_.httpsPort())
                     : "http://127.0.0.1:" + std::to_string(origin_.httpPort());
}

std::string FakeServerRoutes::issue(const std::string& serverId) {
  std::string payload = "m|" + serverId;
  if (lifetimeMs_) {
    payload += "|" + std::to_string(QDateTime::currentMSecsSinceEpoch() + *lifetimeMs_);
  }
  const std::string token = routeBase64Url(payload) + "." + randomHex(12).toStdString();
  live_.insert(token);
  tokenServer_[token] = serverId;
  return token;
}

nlohmann::json FakeServerRoutes::grant(const std::string& serverId, const std::string& name) {
  const std::string token = issue(serverId);
  nlohmann::json reply = {{"memberToken", token}, {"serverId", replyServerId_.value_or(serverId)},
                          {"serverName", name}};
  if (lifetimeMs_) reply["expiresAt"] = QDateTime::currentMSecsSinceEpoch() + *lifetimeMs_;
  if (primary_) {
    reply["primaryHost"] = *primary_;
    reply["hosts"] = hosts_;
  }
  return reply;
}

FakeResponse FakeServerRoutes::invite(const FakeHttpRequest& request) {
  QByteArray rest = request.path.mid(static_cast<int>(qstrlen("/api/invites/")));
  const bool redeem = rest.endsWith("/redeem");
  if (redeem) rest.chop(static_cast<int>(qstrlen("/redeem")));
  const auto it = invites_.find(QByteArray::fromPercentEncoding(rest).toStdString());
  if (it == invites_.end()) return routeError(404, "invite_not_found");
  const FakeInvite& inv = it->second;
  const std::string endpoint = inv.endpoint.value_or(originOf(request));
  if (!redeem) {
    if (request.method != "GET") return routeError(405, "method_not_allowed");
    nlohmann::json body = {{"valid", !inv.invalidReason}, {"serverName", inv.serverName},
                           {"endpoint", endpoint}, {"serverId", inv.serverId}};
    if (inv.invalidReason) body["reason"] = *inv.invalidReason;
    return routeJson(body);
  }
  if (request.method != "POST") return routeError(405, "method_not_allowed");
  if (inv.invalidReason) return routeError(410, inv.invalidReason->c_str());
  lastBody_ = routeBody(request);
  ++redemptions_;
  servers_.emplace(inv.serverId, inv.serverName);
  nlohmann::json reply = grant(inv.serverId, inv.serverName);
  reply["serverId"] = inv.serverId;
  reply["endpoint"] = endpoint;
  if (inv.tlsPin) reply["tlsPin"] = *inv.tlsPin;
  return routeJson(reply);
}

FakeResponse FakeServerRoutes::join(const FakeHttpRequest& request) {
  QByteArray rest = request.path.mid(static_cast<int>(qstrlen("/api/servers/")));
  if (!rest.endsWith("/join") || request.method != "POST") return routeError(404, "not_found");
  rest.chop(static_cast<int>(qstrlen("/join")));
  const std::string id = QByteArray::fromPercentEncoding(rest).toStdString();
  const auto server = servers_.find(id);
  if (server == servers_.end()) return routeError(404, "server_not_found");
  lastBody_ = routeBody(request);
  ++joins_;
  return routeJson(grant(id, server->second));
}

FakeResponse FakeServerRoutes::refresh(const FakeHttpRequest& request) {
  if (request.method != "POST") return routeError(405, "method_not_allowed");
  const QByteArray auth = request.header("authorization");
  if (!auth.startsWith("Bearer ")) return routeError(401, "unauthorized");
  const std::string token = auth.mid(7).toStdString();
  if (!isLive(token)) return routeError(401, "unauthorized");
  ++refreshes_;
  const std::string id = tokenServer_[token];
  live_.erase(token);
  const auto server = servers_.find(id);
  return routeJson(grant(id, server == servers_.end() ? id : server->second));
}

}  // namespace qv::tools
