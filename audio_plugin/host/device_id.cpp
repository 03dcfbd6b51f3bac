/*
 * Writes and reads the text ids of devices; both directions build the same prefix, so an id made
 * for another api number doesn't parse.
 */
#include "host/device_id.h"

namespace qv::audio {

namespace {
std::string prefixFor(uint32_t api) {
  return "rtaudio:" + std::to_string(api) + ":";
}
}  // namespace

std::string formatDeviceId(uint32_t api, uint32_t device) {
  return prefixFor(api) + std::to_string(device);
}

std::optional<uint32_t> parseDeviceId(std::string_view text, uint32_t api) {
  const std::string prefix = prefixFor(api);
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap: 4294967295 passes, 4294967296 is
    // refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace qv::audio
