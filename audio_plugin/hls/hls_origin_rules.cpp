/*
 * Decides which URIs a session may use. hlsUrlAllowList judges the root playlist by its exact path
 * form, and isSameOrigin holds other resources to the root's scheme, host and port. Both accept
 * plain http for loopback hosts only.
 */
#include "hls/hls_origin_rules.h"

#include <cctype>

namespace qv::hls {

namespace {

bool schemeAllowed(const HlsUri& u) {
  return u.scheme == "https" || (u.scheme == "http" && isLoopbackHostName(u.host));
}

}  // namespace

bool isLoopbackHostName(std::string_view host) {
  std::string h(host);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1") return true;
  if (h.rfind("127.", 0) != 0) return false;
  for (size_t i = 4; i < h.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(h[i])) && h[i] != '.') return false;
  return true;
}

bool hlsUrlAllowList(const HlsUri& uri) {
  if (!schemeAllowed(uri)) return false;
  if (uri.host.empty() || uri.hasUserinfo || uri.query || uri.fragment) return false;
  const std::string& path = uri.path;
  constexpr std::string_view kPrefix = "/streams/";
  for (const std::string_view name : kWindowNames) {
    // The names start with "/" and have no other, so at most one can match and the first match
    // decides.
    if (path.size() <= name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
      continue;
    if (path.rfind(kPrefix, 0) != 0) return false;
    // In "/streams/live.m3u8" prefix and name would share a slash: 18 characters are fewer than 9
    // + 10. Refusing it here also keeps the subtraction below from wrapping.
    if (path.size() < kPrefix.size() + name.size()) return false;
    const std::string_view id =
        std::string_view(path).substr(kPrefix.size(), path.size() - kPrefix.size() - name.size());
    return !id.empty() && id.find('/') == std::string_view::npos;
  }
  return false;
}

bool isSameOrigin(const HlsUri& root, const HlsUri& candidate) {
  if (!schemeAllowed(candidate)) return false;
  if (candidate.hasUserinfo || candidate.fragment) return false;
  // Only the candidate's scheme is checked above; this equality extends the check to the root.
  return root.scheme == candidate.scheme && root.lowerHost() == candidate.lowerHost() &&
         root.effectivePort() == candidate.effectivePort();
}

}  // namespace qv::hls
