#pragma once
// Origins and the strict URI reading that server endpoints and links go
// through. Stricter than a general URI library on purpose: anything outside
// RFC 3986's characters, a malformed percent escape or an empty port is a
// syntax error, so nothing from outside is silently repaired.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::servers {

// The parts of an absolute URI, as written (not decoded, not lower-cased).
struct UriParts {
  std::string scheme;
  bool hasAuthority = false;
  std::optional<std::string> userInfo;
  std::string host;
  std::optional<int> port;  // digits only, up to 65535 in value, or the URI fails
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The path split at "/" after its leading "/", each segment decoded; none
  // when a segment does not decode.
  std::optional<std::vector<std::string>> pathSegments() const;
};

// None on any syntax error, for a relative reference and for a port above
// 65535.
std::optional<UriParts> parseUri(std::string_view text);

// Percent escapes decoded (with "+" as a space when asked); none for a
// malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);
// Everything but unreserved characters escaped, as a path segment or query
// value needs.
std::string percentEncodeComponent(std::string_view text);

std::string asciiLower(std::string_view text);

// Scheme, host and an explicit port that is not the scheme's default: the
// form in which origins are compared and stored.
class ServerOrigin {
 public:
  ServerOrigin() = default;
  ServerOrigin(std::string scheme, std::string host, std::optional<int> port = std::nullopt);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  // 443 for https and 80 for http when no port is written.
  int effectivePort() const;
  // "https://host" or "https://host:8443".
  std::string toString() const;
  // Scheme, host and effective port.
  bool sameOrigin(const ServerOrigin& other) const { return *this == other; }
  bool operator==(const ServerOrigin&) const = default;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
};

}  // namespace qv::servers
