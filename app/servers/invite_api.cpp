/*
 * Talks to a server's invite endpoints: preview() shows what a link leads to, redeem() trades it
 * for a member token. Both go through send(), which turns transport errors and error replies into
 * an InviteFailure, and then check each field of the answer before using it. A link may carry a
 * certificate pin. linkPin() decides whether it counts, and a ProvisionalPin puts it in force for
 * the length of one call, both for the network manager here and for the installed session service.
 */
#include "servers/invite_api.h"

#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <span>

#include "net/http_error.h"
#include "net/http_reply.h"
#include "net/pinned_hosts.h"
#include "net/session_http_client.h"
#include "net/shared_http_client.h"
#include "net/v2_pin.h"
#include "servers/server_text.h"
#include "text/name_folding.h"
#include "v2_client/session_scope.h"

namespace qv::servers {

std::string_view inviteFailureKindName(InviteFailureKind kind) {
  switch (kind) {
    case InviteFailureKind::malformedLink:
      return "malformedLink";
    case InviteFailureKind::notFound:
      return "notFound";
    case InviteFailureKind::expired:
      return "expired";
    case InviteFailureKind::usedUp:
      return "usedUp";
    case InviteFailureKind::revoked:
      return "revoked";
    case InviteFailureKind::rejected:
      return "rejected";
    case InviteFailureKind::unreachable:
      return "unreachable";
    case InviteFailureKind::invalidResponse:
      return "invalidResponse";
    case InviteFailureKind::reservedName:
      return "reservedName";
    case InviteFailureKind::hostInUse:
      return "hostInUse";
  }
  // Reached by a value that none of the cases names.
  return "unknown";
}

namespace {

// The words in the code come before the status: "invite_expired" with a 404 is expired, not
// notFound. They are matched as parts of the code and in lower case, so callers pass the code
// lowered. An empty code leaves the decision to the status.
InviteFailureKind kindForCode(int status, const std::string& code) {
  auto has = [&](const char* part) { return code.find(part) != std::string::npos; };
  if (has("expire")) return InviteFailureKind::expired;
  if (has("revok")) return InviteFailureKind::revoked;
  if (has("exhaust") || has("used") || has("max_uses") || has("limit_reached")) {
    return InviteFailureKind::usedUp;
  }
  if (has("not_found")) return InviteFailureKind::notFound;
  // From here on the status decides too, for servers that send no code or one not listed above.
  if (has("unknown") || status == 404) return InviteFailureKind::notFound;
  if (status == 410) return InviteFailureKind::expired;
  if (status == 401 || status == 403 || status == 429) return InviteFailureKind::rejected;
  // Whatever is left below 500 is an answer that makes no sense here, including a redirect, which
  // is not followed, and the 0 that preview() passes. From 500 on the server counts as
  // unreachable.
  if (status < 500) return InviteFailureKind::invalidResponse;
  return InviteFailureKind::unreachable;
}

// A name a reply gives: the name check, then the cleaning of shown names.
std::optional<std::string> replyName(const nlohmann::json& object, const char* member) {
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto checked = checkedName(it->get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  return cleanServerNameText(*checked);
}

// Gives nothing for an id that is missing, not a string or not well formed. A preview can do
// without it, a redemption cannot.
std::optional<std::string> replyId(const nlohmann::json& object) {
  const auto it = object.find("serverId");
  if (it != object.end() && it->is_string() && isIdText(it->get_ref<const std::string&>())) {
    return it->get<std::string>();
  }
  return std::nullopt;
}

// Returns a reference, either into the object or to one static null, so the object must outlive
// the result; do not pass a temporary. The null lets callers test the type without asking first
// whether the member exists.
const nlohmann::json& memberOr(const nlohmann::json& object, const char* name) {
  static const nlohmann::json kNull;
  const auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

}  // namespace

// Expects {"error": {"code": "..."}}. Any other shape, or a body that is no JSON, leaves the code
// empty, so the status alone decides. With "INVITE_REVOKED" and a 403 the result is revoked, not
// rejected.
InviteFailureKind inviteFailureKindFor(int status, const std::optional<nlohmann::json>& json) {
  std::string code;
  if (json && json->is_object()) {
    const auto error = json->find("error");
    if (error != json->end() && error->is_object()) {
      const auto c = error->find("code");
      if (c != error->end() && c->is_string()) code = asciiLower(c->get<std::string>());
    }
  }
  return kindForCode(status, code);
}

void checkRedeemedName(std::string_view name) {
  if (app::isReservedBrandName(name)) throw InviteFailure(InviteFailureKind::reservedName);
}

// Pins shared with the network manager's certificate check.
struct IoInviteApi::Pins {
  // A link's pin, only while its preview or redemption runs.
  std::map<std::string, std::string> provisional;
};

// The link's pin for one preview or redemption. Nothing of it stays behind:
// what stays is the pin the server list saves with an entry it accepts.
class IoInviteApi::ProvisionalPin {
 public:
  // Holds what it undoes, not the API, which may go before the call ends.
  ProvisionalPin(IoInviteApi& api, const InviteLink& link)
      : pins_(api.pins_), network_(api.network_), host_(link.origin.host()) {
    // Any other answer leaves the pin empty, which tells the destructor that there is nothing to
    // undo.
    if (api.linkPin(link) != LinkPin::fresh) return;
    pin_ = *link.pin;
    pins_->provisional[host_] = pin_;
    url_ = QUrl(QString::fromStdString(link.origin.toString()));
    // The session service checks certificates on its own, so it needs the pin as well. The
    // returned check is kept because withdrawing the trust asks for it.
    if (auto service = v2::SessionScope::installed()) {
      service_ = service;
      check_ = service->trustCertificate(url_, [pin = pin_](std::span<const std::uint8_t> der) {
        return app::V2Pin::matches(pin, der);
      });
    }
  }
  ~ProvisionalPin() {
    if (pin_.empty()) return;
    // Removes the entry only while it still holds this pin. Another call for the same host may
    // have replaced it with the pin of a different link.
    if (auto it = pins_->provisional.find(host_);
        it != pins_->provisional.end() && it->second == pin_)
      pins_->provisional.erase(it);
    if (auto service = service_.lock()) service->withdrawTrust(url_, check_);
    // Kept-alive connections were admitted under the provisional pin.
    if (network_) network_->clearConnectionCache();
  }
  ProvisionalPin(const ProvisionalPin&) = delete;
  ProvisionalPin& operator=(const ProvisionalPin&) = delete;

 private:
  // Shared with the API, so the destructor can still reach the map after the API is gone.
  std::shared_ptr<Pins> pins_;
  // Becomes null when the API deletes the manager, which the destructor tests before it clears the
  // connections.
  QPointer<QNetworkAccessManager> network_;
  std::string host_;
  std::string pin_;
  QUrl url_;
  // Weak, so that a running call does not keep the service alive.
  std::weak_ptr<v2::SessionTokenService> service_;
  std::shared_ptr<const v2::CertificateCheck> check_;
};

IoInviteApi::IoInviteApi(std::string builtInHost, base::Millis timeout)
    : builtInHost_(asciiLower(builtInHost)),
      timeout_(timeout),
      pins_(std::make_shared<Pins>()),
      network_(new QNetworkAccessManager()) {
  // A redirect comes back as a plain 3xx reply, which send() refuses. Followed, it could lead away
  // from the host the link and its pin are about.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // The system's trust first; past it only a pin known for the host.
  std::weak_ptr<Pins> weak = pins_;
  QObject::connect(network_, &QNetworkAccessManager::sslErrors, network_,
                   [weak](QNetworkReply* reply, const QList<QSslError>& errors) {
                     const auto pins = weak.lock();
                     if (!pins) return;
                     QSslCertificate cert = reply->sslConfiguration().peerCertificate();
                     // The reply may not have the peer certificate yet; the first error then
                     // supplies it.
                     if (cert.isNull() && !errors.isEmpty()) cert = errors.first().certificate();
                     if (cert.isNull()) return;
                     const std::string host = reply->url().host().toLower().toStdString();
                     std::optional<std::string> pin;
                     // A saved pin comes first. If it does not match, the provisional one is not
                     // tried.
                     if (auto saved = app::PinnedHosts::shared().lookup(host)) {
                       pin = saved;
                     } else if (auto p = pins->provisional.find(host);
                                p != pins->provisional.end()) {
                       pin = p->second;
                     }
                     if (!pin) return;
                     const QByteArray der = cert.toDer();
                     const std::span<const std::uint8_t> bytes(
                         reinterpret_cast<const std::uint8_t*>(der.constData()),
                         static_cast<std::size_t>(der.size()));
                     // Waives the errors for this reply alone. Each earlier return leaves them
                     // standing, and the request then fails.
                     if (app::V2Pin::matches(*pin, bytes)) reply->ignoreSslErrors(errors);
                   });
  QNetworkAccessManager* network = network_;
  // The client gets the manager and the session tokens through callbacks, and the size of a reply
  // body is limited.
  client_ = std::make_unique<app::SessionHttpClient>(
      kMaxBodyBytes, [network](const QUrl&) { return network; },
      [] { return app::SharedHttpClient::sessionTokens(); });
}

IoInviteApi::~IoInviteApi() {
  // Now, not later: its certificate check is our code, which may be unloaded
  // with the application library before a later turn of the loop. Replies
  // still running are children of the manager and go with it.
  delete network_;
}

// Decides what a link's pin may do. "fresh" has to be put in force for the call, "trusted" equals
// the pin already saved for the host, "ignored" must not be used, and "none" means the link has no
// pin. The tests run from the strongest reason to ignore a pin to the weakest, and only a host
// that nothing is known about yet gets "fresh".
IoInviteApi::LinkPin IoInviteApi::linkPin(const InviteLink& link) const {
  if (!link.pin) return LinkPin::none;
  const std::string host = asciiLower(link.origin.host());
  // The built-in host is reached through the system's trust only: a pin for
  // it would let a link vouch for a foreign certificate of the account API.
  if (host == builtInHost_) return LinkPin::ignored;
  // Nor does a link overrule the trust of a host already in use: a saved
  // server there (pinned or trusted by the system) or the check its
  // connection registered.
  const std::optional<std::string> decided = app::PinnedHosts::shared().lookup(host);
  // A saved pin settles it either way: the same pin is trusted, a different one in the link has no
  // effect.
  if (decided) return *decided == *link.pin ? LinkPin::trusted : LinkPin::ignored;
  if (savedHost_ && savedHost_(host)) return LinkPin::ignored;
  const auto service = v2::SessionScope::installed();
  if (service && service->trusts(QUrl(QString::fromStdString(link.origin.toString()))))
    return LinkPin::ignored;
  return LinkPin::fresh;
}

// The arguments are taken by value because the coroutine goes on using them after it has been
// suspended.
QCoro::Task<nlohmann::json> IoInviteApi::send(QByteArray method, ServerOrigin origin,
                                              std::string path, std::optional<QByteArray> body) {
  app::HttpHeaders headers{{"accept", "application/json"}};
  if (body) headers["content-type"] = "application/json";
  const QUrl url(QString::fromStdString(origin.toString() + path));
  app::SessionReply reply;
  try {
    reply = co_await client_->send(std::move(method), url, std::move(body), std::move(headers),
                                   timeout_);
  } catch (const app::NoSessionService&) {
    throw;
  } catch (const InviteFailure&) {
    throw;
  } catch (...) {
    // Timeouts, refused certificates and broken connections all end here, so callers see one kind
    // for a server that cannot be reached.
    throw InviteFailure(InviteFailureKind::unreachable);
  }
  // Parsed before the status is looked at, because an error reply carries its code in the body.
  const std::optional<nlohmann::json> json = app::HttpReply{reply.status, reply.body}.json();
  if (reply.status < 200 || reply.status > 299) {
    throw InviteFailure(inviteFailureKindFor(reply.status, json));
  }
  if (!json || !json->is_object()) throw InviteFailure(InviteFailureKind::invalidResponse);
  co_return *json;
}

QCoro::Task<InvitePreview> IoInviteApi::preview(InviteLink link) {
  // Asked before any pin is registered: without the session service a pinned link cannot be
  // checked, so the call ends here.
  if (link.pin && !v2::SessionScope::installed()) throw app::NoSessionService();
  // Lives until the coroutine ends, so the pin is withdrawn after a good reply and after an
  // exception alike.
  const ProvisionalPin provisional(*this, link);
  auto sending =
      send("GET", link.origin, "/api/invites/" + percentEncodeComponent(link.code), std::nullopt);
  const nlohmann::json reply = co_await std::move(sending);
  // A server may refuse with a 2xx status and "valid": false. A missing "valid" is no refusal; the
  // other fields then decide.
  if (const auto valid = reply.find("valid"); valid != reply.end() && *valid == false) {
    const nlohmann::json& reason =
        reply.contains("reason") ? reply["reason"] : memberOr(reply, "status");
    if (!reason.is_string()) throw InviteFailure(InviteFailureKind::expired);
    // There is no error status to go by, so 0 leaves it to the words: "revoked" gives revoked,
    // while a reason not known here gives invalidResponse.
    throw InviteFailure(kindForCode(0, asciiLower(reason.get<std::string>())));
  }
  const auto name = replyName(reply, "serverName");
  const auto endpoint = normalizeServerEndpoint(memberOr(reply, "endpoint"));
  if (!name || !endpoint) throw InviteFailure(InviteFailureKind::invalidResponse);
  co_return InvitePreview{*name, *endpoint, replyId(reply)};
}

QCoro::Task<InviteRedemption> IoInviteApi::redeem(InviteLink link, std::string deviceId,
                                                  std::string displayName) {
  // The pin goes back with the reply; the server list decides whether it
  // stays, once it has seen where the reply points. A refused or failed
  // redemption leaves no trust behind.
  if (link.pin && !v2::SessionScope::installed()) throw app::NoSessionService();
  // Asked before the provisional pin is set up. That registers a check with the session service,
  // and a later question could find the host trusted already and call the pin ignored.
  const LinkPin use = linkPin(link);
  const bool linkPinUsed = use == LinkPin::fresh || use == LinkPin::trusted;
  const ProvisionalPin provisional(*this, link);
  nlohmann::ordered_json body = {{"deviceId", deviceId}, {"displayName", displayName}};
  // Bytes in the names that are not valid UTF-8 are replaced; by default dump() would throw on
  // them.
  const QByteArray text = QByteArray::fromStdString(
      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto sending = send("POST", link.origin,
                      "/api/invites/" + percentEncodeComponent(link.code) + "/redeem", text);
  const nlohmann::json reply = co_await std::move(sending);
  const auto serverId = replyId(reply);
  const auto name = replyName(reply, "serverName");
  const nlohmann::json& token = memberOr(reply, "memberToken");
  const auto endpoint = normalizeServerEndpoint(memberOr(reply, "endpoint"));
  // The type is tested before the text is read, since get_ref() throws on anything but a string. A
  // token of 4096 bytes still passes, one of 4097 does not.
  if (!serverId || !name || !token.is_string() || token.get_ref<const std::string&>().empty() ||
      token.get_ref<const std::string&>().size() > 4096 || !endpoint) {
    throw InviteFailure(InviteFailureKind::invalidResponse);
  }
  InviteRedemption r;
  try {
    // An expiry out of range makes the whole reply invalid and is not treated as a missing one.
    r.expiresAtMs = parseExpiry(memberOr(reply, "expiresAt"));
  } catch (const ExpiryOutOfRange&) {
    throw InviteFailure(InviteFailureKind::invalidResponse);
  }
  // The expiry in the reply comes first; without one, the token itself is asked.
  if (!r.expiresAtMs) r.expiresAtMs = memberTokenExpiry(token.get_ref<const std::string&>());
  r.primaryHost = PrimaryHostInfo::parse(memberOr(reply, "primaryHost"), memberOr(reply, "hosts"));
  const nlohmann::json& tlsPin = memberOr(reply, "tlsPin");
  // A valid pin in the reply wins over the link's. A malformed one counts as absent, and then the
  // link's pin is handed on, but only if it was in use for this call, so an ignored pin does not
  // get saved this way.
  if (tlsPin.is_string() && app::V2Pin::isValid(tlsPin.get_ref<const std::string&>())) {
    r.tlsPin = tlsPin.get<std::string>();
  } else if (linkPinUsed) {
    r.tlsPin = link.pin;
  }
  r.serverId = *serverId;
  r.serverName = *name;
  r.endpoint = *endpoint;
  r.memberToken = token.get<std::string>();
  co_return r;
}

}  // namespace qv::servers
