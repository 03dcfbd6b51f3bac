/*
 * Splits an absolute URI into its raw parts, converts percent escapes in both directions and
 * reduces origins to one comparable form. parseUri takes pieces off the text one by one, checks
 * each and gives up at the first bad one, so the parts it returns have all passed. Decoding waits
 * until pathSegments runs percentDecode on each segment. ServerOrigin does not use the parser; its
 * constructor normalises the values, and the equality test relies on that.
 */
#include "servers/server_origin.h"

#include <cctype>
#include <string_view>

namespace qv::servers {

namespace {

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character that isHex has accepted. "F" is lower-cased first, giving 5 + 10 = 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// Every character is allowed by `extra` or is unreserved, a sub-delimiter or
// part of a well-formed percent escape.
template <typename Extra>
bool validRun(std::string_view text, Extra extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4" at i = 0, 0 + 2 reaches the size of 2, so
      // the run fails before text[i + 2] is read.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || extra(c)) continue;
    return false;
  }
  return true;
}

bool validPchars(std::string_view text, bool slashes, bool questionMarks) {
  return validRun(text, [&](char c) {
    return c == ':' || c == '@' || (slashes && c == '/') || (questionMarks && c == '?');
  });
}

}  // namespace

std::optional<UriParts> parseUri(std::string_view text) {
  UriParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  parts.scheme = std::string(scheme);
  std::string_view rest = text.substr(colon + 1);

  // The fragment comes off before the query because a "?" after the "#" belongs to the fragment:
  // "a:b#c?d" has the fragment "c?d" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!validPchars(fragment, true, true)) return std::nullopt;
    parts.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    const std::string_view query = rest.substr(q + 1);
    if (!validPchars(query, true, true)) return std::nullopt;
    parts.query = std::string(query);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    parts.hasAuthority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    // With no slash, npos as the count takes all that is left as the authority, and the path ends
    // up empty.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Splitting at the last "@" leaves an earlier one in the user info, where it fails the run
    // because ":" is the sole extra character allowed.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user = authority.substr(0, at);
      if (!validRun(user, [](char c) { return c == ':'; })) return std::nullopt;
      parts.userInfo = std::string(user);
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // Brackets are handled first because the address inside has colons of its own: in "[::1]:8443"
    // the port can only be looked for after the "]".
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      const std::string_view inside = authority.substr(1, close - 1);
      if (inside.empty()) return std::nullopt;
      for (char c : inside) {
        if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
      }
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else if (const std::size_t pc = authority.find(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    if (!host.starts_with('[') && !validRun(host, [](char) { return false; })) {
      return std::nullopt;
    }
    parts.host = std::string(host);
    if (port) {
      // At most five digits keep the value at 99999 or below, so it cannot overflow before the
      // range check.
      if (port->empty() || port->size() > 5) return std::nullopt;
      int value = 0;
      for (char c : *port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (value > 65535) return std::nullopt;
      parts.port = value;
    }
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }
  if (!validPchars(rest, true, false)) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

// Splits before decoding, so an escaped slash stays inside its segment: "/a%2Fb/c" gives "a/b" and
// "c". Empty segments are kept, so "/a/" gives "a" and an empty string.
std::optional<std::vector<std::string>> UriParts::pathSegments() const {
  std::vector<std::string> segments;
  if (path.empty() || path == "/") return segments;
  std::string_view rest(path);
  if (rest.starts_with('/')) rest.remove_prefix(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    auto decoded = percentDecode(rest.substr(0, slash), false);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

// The result is raw bytes, not checked as UTF-8. "%41" becomes 4 * 16 + 1 = 65, the letter "A".
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percentEncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(c);
    } else {
      // Unsigned, because a negative char would shift to an index below zero. The byte 0xC3 gives
      // 12 and 3, written "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {
std::optional<int> defaultPortOf(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}
}  // namespace

// The body tests the lower-cased scheme_, so "HTTPS" with port 443 loses its port and equals an
// origin built without one. A scheme with no known default keeps the port it is given.
ServerOrigin::ServerOrigin(std::string scheme, std::string host, std::optional<int> port)
    : scheme_(asciiLower(scheme)), host_(asciiLower(host)), port_(port) {
  if (port_ && port_ == defaultPortOf(scheme_)) port_.reset();
}

int ServerOrigin::effectivePort() const {
  if (port_) return *port_;
  return defaultPortOf(scheme_).value_or(0);
}

std::string ServerOrigin::toString() const {
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

}  // namespace qv::servers
