#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qv::hls {

// A URI split into its RFC 3986 components. Absolute URIs carry a scheme
// (lower-cased); references may lack any component.
struct HlsUri {
  std::string scheme;
  bool hasAuthority = false;
  bool hasUserinfo = false;
  std::string userinfo;
  std::string host;  // as written; an IPv6 literal keeps its brackets
  std::string port;  // digits as written, empty when none
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // A reference of any kind (RFC 3986 appendix B split). Refuses control
  // characters, spaces, invalid UTF-8, a bad scheme, a bad port and a
  // malformed IPv6 literal.
  static std::optional<HlsUri> parseReference(std::string_view text);
  // An absolute URI with a scheme and a host.
  static std::optional<HlsUri> parseAbsolute(std::string_view text);

  bool absolute() const { return !scheme.empty(); }
  // The port, or the scheme's default (http 80, https 443, else 0).
  uint16_t effectivePort() const;
  std::string lowerHost() const;
  // RFC 3986 section 5.3 recomposition.
  std::string toString() const;
};

// RFC 3986 section 5.2: the target of a reference against an absolute base.
std::optional<HlsUri> resolveReference(const HlsUri& base, std::string_view reference);
// Section 5.2.4.
std::string removeDotSegments(std::string_view path);
using ::qv::base::isValidUtf8;

}  // namespace qv::hls
