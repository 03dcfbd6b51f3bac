/*
 * Decides from the text of a host alone, without a name lookup, whether it is loopback, and allows
 * plain http on that basis.
 */
#include "net/origin_policy.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>

namespace qv::app {

bool isLoopbackHost(std::string_view host) {
  if (host.size() == 9) {
    bool local = true;
    for (std::size_t i = 0; i < 9; ++i) {
      local = local && std::tolower(static_cast<unsigned char>(host[i])) == "localhost"[i];
    }
    if (local) return true;
  }
  if (host.empty() || host.size() > 64) return false;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // ntohl puts the first octet on top: 0x7F000001 >> 24 is 127, so the whole 127 block passes.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &loopback, sizeof v6) == 0;
  }
  return false;
}

bool allowsCleartextHost(std::string_view host) {
  return isLoopbackHost(host);
}

}  // namespace qv::app
