// The JSON text rules of the remote-control messages: compact output with
// members in the order they were added and reals in their shortest form,
// bounded parsing of peers' text, and the format error of a bad member.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qv::toys {

// A received message that breaks the format; the message names the member
// ("bad seq", "unsupported version", ...).
class ToyFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxToyJsonDepth = 16;

// No whitespace; reals in their shortest round-trip form, an integral one
// with ".0"; integers without a point; invalid UTF-8 replaced.
std::string dumpCompact(const nlohmann::ordered_json& value);
// Peers' text: none when it is not JSON or nests deeper than maxDepth.
// Never throws.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text,
                                               int maxDepth = kMaxToyJsonDepth);

}  // namespace qv::toys
