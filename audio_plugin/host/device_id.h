#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::audio {

// "rtaudio:<api>:<device>", both numbers in decimal.
std::string formatDeviceId(uint32_t api, uint32_t device);
// The device number of an id for this api: digits only (no sign, no
// spaces), at most 0xFFFFFFFF.
std::optional<uint32_t> parseDeviceId(std::string_view text, uint32_t api);

}  // namespace qv::audio
