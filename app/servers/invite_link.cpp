/*
 * Turns pasted text into an InviteLink, or into nothing as soon as a rule is broken.
 * InviteLink::parse trims and bounds the text, splits it as a URI and picks a parser by scheme:
 * parseDeepLink for the application's own schemes, parseWebLink for https. Both build the server's
 * origin through originForHostText, which decides between http and https. No state is kept between
 * calls, and a refusal gives no reason.
 */
#include "servers/invite_link.h"

#include <map>

#include "net/origin_policy.h"
#include "net/v2_pin.h"
#include "servers/server_entry.h"
#include "servers/server_text.h"

namespace qv::servers {

bool isAppLinkScheme(std::string_view scheme) {
  const std::string lower = asciiLower(scheme);
  return lower == "quorvanta-lantern" || lower == "quorvanta-live" || lower == "quorvanta-connect";
}

bool InviteLink::isValidHostName(std::string_view host) {
  // The qualifier selects the free function; an unqualified call would find this member again and
  // recurse without end.
  return servers::isValidHostName(host);
}

std::string InviteLink::toString() const {
  // The invite code and the pin are left out, so printing a link does not give the code away.
  return "InviteLink(" + origin.toString() + ", " + serverId.value_or("-") + ")";
}

std::optional<ServerOrigin> originForHostText(std::string_view text, bool allowCleartext) {
  const std::string lower = asciiLower(text);
  std::string host = lower;
  std::optional<int> port;
  // The last colon splits off the port: "example.org:8443" gives host "example.org" and port 8443.
  // Without a colon the port stays unset.
  if (const std::size_t colon = lower.rfind(':'); colon != std::string::npos) {
    const std::string digits = lower.substr(colon + 1);
    // With at most five digits the value cannot pass 99999, so the int cannot overflow before the
    // range check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    port = value;
    host = lower.substr(0, colon);
  }
  if (!servers::isValidHostName(host)) return std::nullopt;
  const bool plain = allowCleartext && app::isLoopbackHost(host);
  return ServerOrigin(plain ? "http" : "https", host, port);
}

namespace {

using Params = std::map<std::string, std::string>;

// A missing or empty query gives an empty map, not a refusal; parseDeepLink then refuses it for
// lacking its required names.
std::optional<Params> uniqueParams(const std::optional<std::string>& query) {
  Params params;
  if (!query || query->empty()) return params;
  std::string_view rest(*query);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. Names are
    // compared decoded, so an escaped spelling of "host" still counts as a duplicate.
    auto name = percentDecode(part.substr(0, eq), true);
    auto value = percentDecode(part.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    if (*name != "host" && *name != "server" && *name != "invite" && *name != "fp") {
      return std::nullopt;
    }
    // An empty value refuses the link, so "fp=" is not taken as a link without a pin.
    if (value->empty() || params.count(*name) != 0) return std::nullopt;
    params.emplace(std::move(*name), std::move(*value));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return params;
}

std::optional<InviteLink> parseDeepLink(const UriParts& uri) {
  // "join" sits where a URI has its host; the real server is named by the "host" parameter.
  if (!uri.hasAuthority || asciiLower(uri.host) != "join" || uri.port || uri.userInfo) {
    return std::nullopt;
  }
  if (!uri.path.empty() && uri.path != "/") return std::nullopt;
  const auto params = uniqueParams(uri.query);
  if (!params) return std::nullopt;
  const auto host = params->find("host");
  const auto server = params->find("server");
  const auto invite = params->find("invite");
  if (host == params->end() || server == params->end() || invite == params->end()) {
    return std::nullopt;
  }
  if (!isIdText(server->second) || !isIdText(invite->second)) return std::nullopt;
  std::optional<std::string> pin;
  if (const auto fp = params->find("fp"); fp != params->end()) {
    if (!app::V2Pin::isValid(fp->second)) return std::nullopt;
    pin = fp->second;
  }
  // Cleartext is allowed here, so "localhost:8080" becomes an http origin while other hosts get
  // https.
  auto origin = originForHostText(host->second, true);
  if (!origin) return std::nullopt;
  return InviteLink{std::move(*origin), invite->second, server->second, std::move(pin)};
}

std::optional<InviteLink> parseWebLink(const UriParts& uri) {
  if (!uri.hasAuthority || uri.userInfo || (uri.query && !uri.query->empty())) return std::nullopt;
  const auto segments = uri.pathSegments();
  if (!segments || segments->size() != 2 || (*segments)[0] != "i" || !isIdText((*segments)[1])) {
    return std::nullopt;
  }
  std::string hostText = uri.host;
  if (uri.port) hostText += ":" + std::to_string(*uri.port);
  auto origin = originForHostText(hostText, false);
  if (!origin) return std::nullopt;
  return InviteLink{std::move(*origin), (*segments)[1], std::nullopt, std::nullopt};
}

// Fallback for text that is not valid UTF-8. Its bytes above 126 survive the trimming, so parse
// still refuses it afterwards.
std::string_view trimAscii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<InviteLink> InviteLink::parse(std::string_view text) {
  // Pasted links may carry any white space around them.
  const auto decoded = decodeUtf8(text);
  const std::string trimmed =
      decoded ? encodeUtf8(trimSpace(*decoded)) : std::string(trimAscii(text));
  if (trimmed.empty() || trimmed.size() > 2048) return std::nullopt;
  for (char c : trimmed) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126) return std::nullopt;
  }
  const auto uri = parseUri(trimmed);
  if (!uri) return std::nullopt;
  if (uri->fragment && !uri->fragment->empty()) return std::nullopt;
  const std::string scheme = asciiLower(uri->scheme);
  if (isAppLinkScheme(scheme)) return parseDeepLink(*uri);
  if (scheme == "https") return parseWebLink(*uri);
  return std::nullopt;
}

}  // namespace qv::servers
