/*
 * Builds the failure thrown by the safety requests, composing its text once.
 */
#include "safety/safety_api_exception.h"

#include <utility>

namespace qv::v2 {

// what_ reads the members, as error is already moved from; it must be declared after them.
SafetyApiException::SafetyApiException(int status, std::string error,
                                       std::optional<base::Millis> retryAfter)
    : status_(status),
      error_(std::move(error)),
      retryAfter_(retryAfter),
      what_("SafetyApiException(" + std::to_string(status_) + ", " + error_ + ")") {}

}  // namespace qv::v2
