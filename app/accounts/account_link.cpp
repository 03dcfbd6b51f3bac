/*
 * Turns an address from an account e-mail into an action with its token, and builds the matching
 * web address from such a value. The https form and the app-scheme form are first brought to the
 * same path, so one comparison picks the action. The token is then decoded from the query and
 * checked, and a step that fails yields none rather than a half-filled link.
 */
#include "accounts/account_link.h"

#include "servers/invite_link.h"
#include "servers/server_origin.h"

namespace qv::account {

namespace {

// Runs on the decoded token, so an escaped blank, "&" or control character is refused here, and
// the limit of 512 counts decoded bytes.
bool isLinkTokenText(std::string_view token) {
  if (token.empty() || token.size() > 512) return false;
  for (char c : token) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool extra =
        c == '_' || c == '-' || c == '.' || c == '~' || c == '=' || c == '+' || c == '/';
    if (!plain && !extra) return false;
  }
  return true;
}

// The decoded "t" of a query; other parameters are ignored.
std::optional<std::string> linkToken(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view rest(*query);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    // The first "t=" decides: "a=1&t=x&t=y" gives "x".
    if (part.starts_with("t=")) {
      // "+" is one of the token's characters, not a blank.
      return servers::percentDecode(part.substr(2), false);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

}  // namespace

std::optional<AccountLink> parseAccountLink(std::string_view address, std::string_view host) {
  const auto uri = servers::parseUri(address);
  if (!uri || !uri->hasAuthority) return std::nullopt;
  const std::string scheme = servers::asciiLower(uri->scheme);
  const std::string linkHost = servers::asciiLower(uri->host);
  std::string path;
  if (scheme == "https") {
    if (linkHost != servers::asciiLower(host)) return std::nullopt;
    path = uri->path;
  } else if (servers::isAppLinkScheme(scheme)) {
    if (linkHost != "account") return std::nullopt;
    // In the app form "account" is the host, so its path "/verify" becomes "/account/verify".
    path = "/account" + uri->path;
  } else {
    return std::nullopt;
  }
  // One trailing slash is tolerated, two are not.
  if (path.size() >= 2 && path.back() == '/') path.pop_back();
  AccountLink link;
  if (path == "/account/verify") {
    link.kind = AccountLinkKind::verify;
  } else if (path == "/account/reset") {
    link.kind = AccountLinkKind::reset;
  } else if (path == "/account/email") {
    link.kind = AccountLinkKind::emailConfirm;
  } else {
    return std::nullopt;
  }
  auto token = linkToken(uri->query);
  if (!token || !isLinkTokenText(*token)) return std::nullopt;
  link.token = std::move(*token);
  // The caller's host, since an app link's own host is just "account" and webUrl needs a real one.
  link.host = std::string(host);
  return link;
}

std::string AccountLink::webUrl() const {
  const char* path = kind == AccountLinkKind::verify  ? "/account/verify"
                     : kind == AccountLinkKind::reset ? "/account/reset"
                                                      : "/account/email";
  return "https://" + host + path + "?t=" + servers::percentEncodeComponent(token);
}

}  // namespace qv::account
