/*
 * Finds the network interface that carries the route to the public internet and tells what kind of
 * link it is. The route comes from the kernel: a connected UDP socket gets a local address, and
 * the interface list is searched for its owner. The classification reads only small sysfs files
 * under a root folder the caller passes in, so it works on any folder laid out the same way. The
 * two steps share no state and join through the interface name, where an empty name stands for no
 * route and classifies as "unknown".
 */
#include "watchers/network_link.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace qv::audio {

namespace {

// Any stable public unicast address serves: the kernel only looks up the
// route, nothing is sent.
constexpr const char* kPublicIpv4 = "9.9.9.9";
constexpr const char* kPublicIpv6 = "2000::";

// Matches the address alone, not the port, and stops at the first interface that holds it. An
// entry may carry no address at all, hence the null test before its family is read.
std::string interfaceOwning(const sockaddr* local) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string name;
  for (ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != local->sa_family) continue;
    if (local->sa_family == AF_INET) {
      const auto* x = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* y = reinterpret_cast<const sockaddr_in*>(local);
      if (x->sin_addr.s_addr == y->sin_addr.s_addr) name = a->ifa_name;
    } else {
      const auto* x = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      const auto* y = reinterpret_cast<const sockaddr_in6*>(local);
      if (std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(in6_addr)) == 0) name = a->ifa_name;
    }
  }
  freeifaddrs(list);
  return name;
}

// Connecting a datagram socket makes the kernel choose the route and bind the matching source
// address, which getsockname then reads back. With no route the connect fails and the name stays
// empty.
std::string routeVia(int family) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_storage target{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&target);
    a->sin_family = AF_INET;
    a->sin_port = htons(53);
    inet_pton(AF_INET, kPublicIpv4, &a->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&target);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(53);
    inet_pton(AF_INET6, kPublicIpv6, &a->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  std::string name;
  sockaddr_storage local{};
  socklen_t localLength = sizeof(local);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
    name = interfaceOwning(reinterpret_cast<sockaddr*>(&local));
  close(fd);
  return name;
}

// A missing or unreadable file gives an empty line, which matches none of the values compared
// below.
std::string readLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The error_code form does not throw on a failed lookup; a failure counts as absent.
bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

std::string bestRouteInterface() {
  std::string name = routeVia(AF_INET);
  if (name.empty()) name = routeVia(AF_INET6);
  return name;
}

LinkSnapshot classifyInterface(const std::string& netRoot, const std::string& name) {
  LinkSnapshot s;
  // A name with a slash could walk out of the sysfs folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return s;
  const std::filesystem::path dir = std::filesystem::path(netRoot) / name;
  if (readLine(dir / "operstate") != "up") return s;
  const std::string type = readLine(dir / "type");
  // 772 loopback, 65534 a tunnel without link layer.
  if (type == "772" || type == "65534" || present(dir / "tun_flags")) return s;
  // Devices without hardware behind them (veth, bridges, dummies) say
  // nothing about the link they ride on.
  if (!present(dir / "device")) return s;
  // This test has to come before the one for type 1, because Wi-Fi interfaces report the Ethernet
  // type too: type "1" with a "wireless" folder must end as "wifi", not "wired".
  if (present(dir / "wireless") || present(dir / "phy80211")) {
    s.linkClass = "wifi";
    return s;
  }
  std::ifstream uevent(dir / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line == "DEVTYPE=wwan") {
      s.linkClass = "cellular";
      s.expensive = true;
      return s;
    }
  }
  // Other hardware types keep "unknown".
  if (type == "1") s.linkClass = "wired";
  return s;
}

}  // namespace qv::audio
