#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::app {

// Hosts whose certificate is trusted through a pin when the platform's own
// trust rejects it. The application's HTTP clients consult the one
// process-wide table (shared()); the server list replaces it as a whole.
// Main thread only.
class PinnedHosts {
 public:
  static PinnedHosts& shared();

  // Keeps the entries with a valid pin, hosts in lower case.
  void replaceAll(const std::map<std::string, std::string>& hostPins);
  std::optional<std::string> lookup(std::string_view host) const;
  // True when the host has a pin and the certificate matches it; the port
  // is not consulted.
  bool accepts(std::span<const std::uint8_t> certificateDer, std::string_view host, int port) const;

 private:
  std::map<std::string, std::string> pins_;
};

}  // namespace qv::app
