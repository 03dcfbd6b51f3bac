#pragma once

#include <string>

namespace qv::audio {

struct LinkSnapshot {
  std::string linkClass = "unknown";  // "wired", "wifi", "cellular" or "unknown"
  bool expensive = false;
  bool constrained = false;  // no source sets it here
  bool operator==(const LinkSnapshot&) const = default;
};

// The interface that carries the route towards the public internet (IPv4,
// else IPv6), found by connecting a UDP socket (no packet is sent); empty
// when there is no such route.
std::string bestRouteInterface();

// What kind of link an interface is, from its sysfs folder
// (<netRoot>/<name>): down, loopback, tunnels and virtual devices are
// "unknown", wireless ones "wifi", WWAN ones "cellular" and expensive,
// Ethernet ones "wired".
LinkSnapshot classifyInterface(const std::string& netRoot, const std::string& name);

}  // namespace qv::audio
