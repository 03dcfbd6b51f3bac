#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "base/scheduler.h"
#include "net/http_error.h"

namespace qv::v2 {

// No app session token could be had for an origin. Reasons: "disposed",
// "backing off", "network", "rejected", "bad challenge", "challenge
// refused", "bad token reply", "verify refused", "rate limited".
class SessionUnreachable : public std::runtime_error {
 public:
  explicit SessionUnreachable(std::string reason,
                              std::optional<base::Millis> retryAfter = std::nullopt)
      : std::runtime_error("SessionUnreachable(" + reason + ")"),
        reason_(std::move(reason)),
        retryAfter_(retryAfter) {}
  const std::string& reason() const { return reason_; }
  std::optional<base::Millis> retryAfter() const { return retryAfter_; }

 private:
  std::string reason_;
  std::optional<base::Millis> retryAfter_;
};

using NoSessionService = app::NoSessionService;

}  // namespace qv::v2
