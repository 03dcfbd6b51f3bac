// The codes and keys of "sys.error": the code is 4000 plus a web-style
// status, the key a short snake_case word, the message an English sentence.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::proto {

namespace errors {
inline constexpr uint16_t kBadRequest = 4400;
inline constexpr uint16_t kUnauthorized = 4401;
inline constexpr uint16_t kForbidden = 4403;
inline constexpr uint16_t kNotFound = 4404;
inline constexpr uint16_t kRateLimited = 4429;
// This and every higher code is a failure of the server.
inline constexpr uint16_t kServerFailure = 4500;

inline constexpr std::string_view kAccountRequired = "account_required";
inline constexpr std::string_view kBanned = "banned";
inline constexpr std::string_view kKicked = "kicked";
inline constexpr std::string_view kRevoked = "revoked";
inline constexpr std::string_view kDevOnlyAccount = "dev_only_account";
inline constexpr std::string_view kLeanRate = "lean_rate";
inline constexpr std::string_view kBusy = "busy";
}  // namespace errors

// The web-style status of an error code: the code less 4000 for the known
// client errors, 500 for any server failure, the code itself otherwise.
constexpr uint16_t errorStatus(uint16_t code) noexcept {
  switch (code) {
    case errors::kBadRequest:
    case errors::kUnauthorized:
    case errors::kForbidden:
    case errors::kNotFound:
    case errors::kRateLimited:
      return static_cast<uint16_t>(code - 4000);
    default:
      return code >= errors::kServerFailure ? uint16_t{500} : code;
  }
}

// Keys that refuse the member itself, not just one request.
constexpr bool isRefusalKey(std::string_view key) noexcept {
  return key == errors::kAccountRequired || key == errors::kBanned || key == errors::kKicked ||
         key == errors::kRevoked || key == errors::kDevOnlyAccount;
}

}  // namespace qv::proto
