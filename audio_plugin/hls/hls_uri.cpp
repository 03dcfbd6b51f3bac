/*
 * Splits URI references into their parts, resolves relative ones against a base in the way of RFC
 * 3986, and joins the parts again. parseReference() does the splitting, and both parseAbsolute()
 * and resolveReference() build on it. Text that does not parse gives nullopt, not a partial
 * result. Query and fragment are optional values, so an empty one stays distinct from an absent
 * one.
 */
#include "hls/hls_uri.h"

#include <cctype>

namespace qv::hls {

namespace {

bool schemeValid(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Brackets stay in the host: "[::1]:8443" gives the host "[::1]" and the port "8443". Without
// brackets the last colon starts the port.
bool parseAuthority(std::string_view a, HlsUri& u) {
  const size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    u.hasUserinfo = true;
    u.userinfo = std::string(a.substr(0, at));
    a = a.substr(at + 1);
  }
  std::string_view portText;
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) return false;
    for (const char c : a.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    u.host = std::string(a.substr(0, close + 1));
    const std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = a.rfind(':');
    if (colon != std::string_view::npos) {
      portText = a.substr(colon + 1);
      a = a.substr(0, colon);
    }
    if (a.find_first_of("[]") != std::string_view::npos) return false;
    u.host = std::string(a);
  }
  // The limits on length and digits come before std::stoul, so it cannot throw; 70000 then fails
  // the range test. An empty port, as in "host:", counts as none.
  if (portText.size() > 5) return false;
  for (const char c : portText)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (!portText.empty() && std::stoul(std::string(portText)) > 65535) return false;
  u.port = std::string(portText);
  return true;
}

// Section 5.2.3.
std::string merge(const HlsUri& base, std::string_view path) {
  // The reference replaces what follows the base's last slash: "seg1.ts" against
  // "/live/index.m3u8" gives "/live/seg1.ts".
  if (base.hasAuthority && base.path.empty()) return "/" + std::string(path);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

std::optional<HlsUri> HlsUri::parseReference(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  HlsUri u;
  std::string_view rest = text;
  // scheme: up to the first ':' if that comes before any '/', '?' or '#'.
  const size_t colon = rest.find(':');
  // A colon after one of these characters is no scheme separator: "a/b:c" is all path, while "a:b"
  // has the scheme "a".
  const size_t stop = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    const std::string_view scheme = rest.substr(0, colon);
    if (!schemeValid(scheme)) return std::nullopt;
    u.scheme = lower(scheme);
    rest = rest.substr(colon + 1);
  }
  // The fragment is cut off before the query because it may hold a "?" itself: "p?x#y?z" has the
  // query "x" and the fragment "y?z".
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // Query and fragment are gone by now, so only a slash can end the authority.
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    u.hasAuthority = true;
    if (!parseAuthority(authority, u)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  u.path = std::string(rest);
  return u;
}

std::optional<HlsUri> HlsUri::parseAbsolute(std::string_view text) {
  auto u = parseReference(text);
  if (!u || u->scheme.empty() || !u->hasAuthority || u->host.empty()) return std::nullopt;
  return u;
}

// A port that passed parseAuthority() is at most 65535, so the cast loses nothing. 0 means that
// the scheme has no default here.
uint16_t HlsUri::effectivePort() const {
  if (!port.empty()) return static_cast<uint16_t>(std::stoul(port));
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

std::string HlsUri::lowerHost() const {
  return lower(host);
}

// Parsing lowers the scheme but keeps the host as written, so two spellings of one host give
// different strings.
std::string HlsUri::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (hasUserinfo) out += userinfo + "@";
    out += host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Each round shortens in, so the loop ends. "/a/b/../c" builds "/a/b" in out, drops "/b" at the
// "..", and ends as "/a/c".
std::string removeDotSegments(std::string_view input) {
  std::string in(input);
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? std::string("/") : in.substr(3);
      // With nothing left to drop, out stays empty, so "/../x" gives "/x".
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash; finding that one would move nothing and the loop would
      // not end.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::optional<HlsUri> resolveReference(const HlsUri& base, std::string_view reference) {
  if (!base.absolute()) return std::nullopt;
  const auto r = HlsUri::parseReference(reference);
  if (!r) return std::nullopt;
  HlsUri t;
  if (r->absolute()) {
    t = *r;
    t.path = removeDotSegments(r->path);
  } else {
    t.scheme = base.scheme;
    if (r->hasAuthority) {
      t.hasAuthority = true;
      t.hasUserinfo = r->hasUserinfo;
      t.userinfo = r->userinfo;
      t.host = r->host;
      t.port = r->port;
      t.path = removeDotSegments(r->path);
      t.query = r->query;
    } else {
      t.hasAuthority = base.hasAuthority;
      t.hasUserinfo = base.hasUserinfo;
      t.userinfo = base.userinfo;
      t.host = base.host;
      t.port = base.port;
      if (r->path.empty()) {
        t.path = base.path;
        // An empty path keeps the base's path: "?b=2" replaces only the query, and an empty
        // reference keeps the base's query too.
        t.query = r->query ? r->query : base.query;
      } else {
        // A reference with its own path does not inherit the base's query, even when it has none.
        t.path = removeDotSegments(r->path.front() == '/' ? r->path : merge(base, r->path));
        t.query = r->query;
      }
    }
    t.fragment = r->fragment;
  }
  return t;
}

}  // namespace qv::hls
