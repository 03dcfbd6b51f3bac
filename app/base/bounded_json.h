#pragma once
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace qv::app {

inline constexpr int kMaxJsonDepth = 64;

// Parses untrusted JSON text; none when it is not valid JSON or nests arrays
// and objects deeper than maxDepth. Never throws.
std::optional<nlohmann::json> parseJsonBounded(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace qv::app
