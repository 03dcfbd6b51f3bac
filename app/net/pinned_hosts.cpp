/*
 * Holds a table from host to pin, keyed by lower-case host so that storing and lookup agree on
 * case. A certificate is accepted only if its host has an entry and V2Pin::matches agrees.
 */
#include "net/pinned_hosts.h"

#include <cctype>

#include "net/v2_pin.h"

namespace qv::app {

namespace {
std::string lowerHost(std::string_view host) {
  std::string out(host);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

PinnedHosts& PinnedHosts::shared() {
  static PinnedHosts table;
  return table;
}

void PinnedHosts::replaceAll(const std::map<std::string, std::string>& hostPins) {
  pins_.clear();
  for (const auto& [host, pin] : hostPins) {
    // Hosts that differ only in case share one key and the later in map order wins: "A.example"
    // sorts before "a.example", so the second pin stays.
    if (V2Pin::isValid(pin)) pins_[lowerHost(host)] = pin;
  }
}

std::optional<std::string> PinnedHosts::lookup(std::string_view host) const {
  auto it = pins_.find(lowerHost(host));
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

bool PinnedHosts::accepts(std::span<const std::uint8_t> certificateDer, std::string_view host,
                          int /*port*/) const {
  auto pin = lookup(host);
  return pin && V2Pin::matches(*pin, certificateDer);
}

}  // namespace qv::app
