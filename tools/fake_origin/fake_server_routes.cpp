/*
 * Plays the invite, join and refresh side of a community server on a FakeOrigin. The constructor
 * routes requests to invite(), join() and refresh(), and these three, like issue(), end in
 * grant(), which mints a token and builds the reply. Tokens are kept as SHA-256 digests: live_
 * decides whether one is accepted, members_ says whose it is, and both are written together.
 * state() and restore() carry servers, live tokens and the member counter across restarts, but not
 * invites or scripted settings. The handlers capture this, so the object must stay in place while
 * the origin can still dispatch to it.
 */
#include "fake_origin/fake_server_routes.h"

#include <QCryptographicHash>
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

// Parsing with exceptions off turns a malformed body into a discarded value, which is_object()
// reports as false. memberFor() then treats it like a body without fields.
nlohmann::json routeBody(const FakeHttpRequest& request) {
  return nlohmann::json::parse(request.body.toStdString(), nullptr, false);
}

}  // namespace

FakeServerRoutes::FakeServerRoutes(FakeOrigin& origin) : origin_(origin) {
  origin.setPrefixHandler("/api/invites/", [this](const FakeHttpRequest& r) { return invite(r); });
  origin.setPrefixHandler("/api/servers/", [this](const FakeHttpRequest& r) { return join(r); });
  origin.setHandler("/api/members/refresh",
                    [this](const FakeHttpRequest& r) { return refresh(r); });
}

// The TLS form uses the name localhost, the plain form the origin's numeric address, each with the
// port of its own listener.
std::string FakeServerRoutes::originOf(const FakeHttpRequest& request) const {
  return request.tls ? "https://localhost:" + std::to_string(origin_.httpsPort())
                     : "http://" + origin_.address().toStdString() + ":" +
                           std::to_string(origin_.httpPort());
}

std::string FakeServerRoutes::digest(const std::string& token) {
  return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The server id doubles as the server name, and the member has an empty id and display name. The
// member counter does not move, the change hook is not called, and the server need not be in
// servers_.
std::string FakeServerRoutes::issue(const std::string& serverId) {
  return grant(serverId, serverId, Member{serverId, {}, {}})["memberToken"].get<std::string>();
}

std::optional<FakeServerRoutes::Member> FakeServerRoutes::memberOf(const std::string& token) const {
  const std::string key = digest(token);
  const auto it = members_.find(key);
  // Both lookups are needed: revoke() and revokeAll() clear live_ but leave the members_ entry
  // behind.
  if (!live_.count(key) || it == members_.end()) return std::nullopt;
  return it->second;
}

FakeServerRoutes::Member FakeServerRoutes::memberFor(const std::string& serverId,
                                                     const nlohmann::json& body) {
  Member m{serverId, {}, {}};
  if (body.is_object()) {
    if (auto d = body.find("deviceId"); d != body.end() && d->is_string()) m.memberId = *d;
    if (auto n = body.find("displayName"); n != body.end() && n->is_string()) m.displayName = *n;
  }
  // An absent, non-string or empty deviceId ends up here. Starting from 1, two such requests
  // become "member-1" and "member-2"; a request with its own id leaves the counter alone.
  if (m.memberId.empty()) m.memberId = "member-" + std::to_string(nextMember_++);
  return m;
}

nlohmann::json FakeServerRoutes::grant(const std::string& serverId, const std::string& name,
                                       Member member) {
  // For server "s1" the payload is "m|s1", or "m|s1|<expiry in ms>" when a lifetime is set. The
  // random tail after the dot keeps two tokens apart even when their payloads are equal.
  std::string payload = "m|" + serverId;
  if (lifetimeMs_) {
    payload += "|" + std::to_string(QDateTime::currentMSecsSinceEpoch() + *lifetimeMs_);
  }
  const std::string token = routeBase64Url(payload) + "." + randomHex(12).toStdString();
  live_.insert(digest(token));
  members_[digest(token)] = std::move(member);
  nlohmann::json reply = {{"memberToken", token},
                          {"serverId", replyServerId_.value_or(serverId)},
                          {"serverName", name}};
  if (lifetimeMs_) reply["expiresAt"] = QDateTime::currentMSecsSinceEpoch() + *lifetimeMs_;
  // The host list travels with the primary host; without a primary neither field is sent.
  if (primary_) {
    reply["primaryHost"] = *primary_;
    reply["hosts"] = hosts_;
  }
  return reply;
}

nlohmann::json FakeServerRoutes::state() const {
  nlohmann::json servers = nlohmann::json::object();
  for (const auto& [id, name] : servers_) servers[id] = name;
  nlohmann::json tokens = nlohmann::json::array();
  // Walking live_ rather than members_ leaves revoked tokens out of the saved state.
  for (const auto& key : live_) {
    const auto it = members_.find(key);
    if (it == members_.end()) continue;
    tokens.push_back({{"key", key},
                      {"serverId", it->second.serverId},
                      {"memberId", it->second.memberId},
                      {"displayName", it->second.displayName}});
  }
  return {{"version", 1}, {"servers", servers}, {"tokens", tokens}, {"nextMember", nextMember_}};
}

// Everything is read into local containers first, so a missing key or wrong type throws before any
// member is touched and the catch turns it into false.
bool FakeServerRoutes::restore(const nlohmann::json& state) {
  try {
    if (!state.is_object() || state.at("version") != 1) return false;
    std::map<std::string, std::string> servers;
    for (const auto& [id, name] : state.at("servers").items())
      servers[id] = name.get<std::string>();
    std::map<std::string, Member> members;
    std::set<std::string> live;
    for (const auto& one : state.at("tokens")) {
      const std::string key = one.at("key").get<std::string>();
      members[key] =
          Member{one.at("serverId").get<std::string>(), one.at("memberId").get<std::string>(),
                 one.at("displayName").get<std::string>()};
      live.insert(key);
    }
    const auto next = state.at("nextMember").get<std::uint64_t>();
    // Saved servers are merged over those already added, while tokens and members are replaced as
    // a whole. Tokens issued before a successful restore are therefore refused unless the state
    // holds them too.
    for (auto& [id, name] : servers) servers_[id] = std::move(name);
    members_ = std::move(members);
    live_ = std::move(live);
    nextMember_ = next;
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

FakeResponse FakeServerRoutes::invite(const FakeHttpRequest& request) {
  QByteArray rest = request.path.mid(static_cast<int>(qstrlen("/api/invites/")));
  // The suffix is removed before percent-decoding, so "ab%20c/redeem" yields the code "ab c", and
  // an encoded slash inside a code is not taken for the separator.
  const bool redeem = rest.endsWith("/redeem");
  if (redeem) rest.chop(static_cast<int>(qstrlen("/redeem")));
  const auto it = invites_.find(QByteArray::fromPercentEncoding(rest).toStdString());
  if (it == invites_.end()) return routeError(404, "invite_not_found");
  const FakeInvite& inv = it->second;
  const auto byHost = inv.endpointByHost.find(request.header("host").toStdString());
  // A match on the Host header wins, then the invite's own endpoint, then the origin the request
  // reached.
  const std::string endpoint = byHost != inv.endpointByHost.end()
                                   ? byHost->second
                                   : inv.endpoint.value_or(originOf(request));
  // A preview answers 200 even for an invalid invite, with "valid" false and the reason. It issues
  // nothing and leaves the counters and lastBody_ alone.
  if (!redeem) {
    if (request.method != "GET") return routeError(405, "method_not_allowed");
    nlohmann::json body = {{"valid", !inv.invalidReason},
                           {"serverName", inv.serverName},
                           {"endpoint", endpoint},
                           {"serverId", inv.serverId}};
    if (inv.invalidReason) body["reason"] = *inv.invalidReason;
    return routeJson(body);
  }
  if (request.method != "POST") return routeError(405, "method_not_allowed");
  // Redeeming an invalid invite gives 410 with the reason as error code, before the body is
  // recorded or the redemption counted.
  if (inv.invalidReason) return routeError(410, inv.invalidReason->c_str());
  lastBody_ = routeBody(request);
  ++redemptions_;
  // Redeeming makes the server known to join(). emplace keeps a name already registered for that
  // id, though this reply still uses the invite's name.
  servers_.emplace(inv.serverId, inv.serverName);
  nlohmann::json reply = grant(inv.serverId, inv.serverName, memberFor(inv.serverId, lastBody_));
  // Runs after grant(), so a hook that calls state() already sees the new token.
  changed();
  // Overwrites what grant() put there, so the alias from setReplyServerId() does not show in
  // redeem replies.
  reply["serverId"] = inv.serverId;
  reply["endpoint"] = endpoint;
  if (inv.tlsPin) reply["tlsPin"] = *inv.tlsPin;
  return routeJson(reply);
}

FakeResponse FakeServerRoutes::join(const FakeHttpRequest& request) {
  QByteArray rest = request.path.mid(static_cast<int>(qstrlen("/api/servers/")));
  // A wrong method gets the same 404 as an unknown path here, unlike the 405 of the other routes.
  if (!rest.endsWith("/join") || request.method != "POST") return routeError(404, "not_found");
  rest.chop(static_cast<int>(qstrlen("/join")));
  const std::string id = QByteArray::fromPercentEncoding(rest).toStdString();
  const auto server = servers_.find(id);
  if (server == servers_.end()) return routeError(404, "server_not_found");
  lastBody_ = routeBody(request);
  ++joins_;
  nlohmann::json reply = grant(id, server->second, memberFor(id, lastBody_));
  changed();
  return routeJson(reply);
}

FakeResponse FakeServerRoutes::refresh(const FakeHttpRequest& request) {
  if (request.method != "POST") return routeError(405, "method_not_allowed");
  const QByteArray auth = request.header("authorization");
  if (!auth.startsWith("Bearer ")) return routeError(401, "unauthorized");
  const std::string token = auth.mid(7).toStdString();
  // Liveness is membership in live_; the expiry written into the token is not consulted.
  if (!isLive(token)) return routeError(401, "unauthorized");
  ++refreshes_;
  // Copied before the erases below, because the new token must carry the same member. The old
  // token stops working as soon as it is exchanged.
  const Member member = members_[digest(token)];
  live_.erase(digest(token));
  members_.erase(digest(token));
  const auto server = servers_.find(member.serverId);
  nlohmann::json reply =
      grant(member.serverId, server == servers_.end() ? member.serverId : server->second, member);
  changed();
  return routeJson(reply);
}

}  // namespace qv::tools
