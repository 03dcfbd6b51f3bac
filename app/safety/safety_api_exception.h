// The one error of every safety request.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "base/scheduler.h"

namespace qv::v2 {

class SafetyApiException : public std::exception {
 public:
  // status: 0 when no server is known or it cannot be reached, 200 when its
  // answer cannot be used, else an HTTP-style status. error: a snake_case key.
  SafetyApiException(int status, std::string error,
                     std::optional<base::Millis> retryAfter = std::nullopt);

  int status() const noexcept { return status_; }
  const std::string& error() const noexcept { return error_; }
  // The wait the server asked for.
  std::optional<base::Millis> retryAfter() const noexcept { return retryAfter_; }

  // "SafetyApiException(" + status + ", " + error + ")"
  std::string toString() const { return what_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int status_;
  std::string error_;
  std::optional<base::Millis> retryAfter_;
  std::string what_;
};

}  // namespace qv::v2
