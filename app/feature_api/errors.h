// Caller errors of the feature host and its services.
#pragma once

#include <stdexcept>
#include <string>

namespace qv::feature {

// A bad argument: which one, why, and the offending value.
class InvalidArgument : public std::invalid_argument {
 public:
  InvalidArgument(std::string name, std::string message, std::string value)
      : std::invalid_argument("Invalid argument (" + name + "): " + message + ": \"" + value +
                              "\""),
        name_(std::move(name)),
        message_(std::move(message)),
        value_(std::move(value)) {}
  const std::string& name() const noexcept { return name_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& value() const noexcept { return value_; }

 private:
  std::string name_;
  std::string message_;
  std::string value_;
};

// An operation that the current state does not allow.
class StateError : public std::logic_error {
 public:
  explicit StateError(const std::string& message) : std::logic_error(message) {}
};

}  // namespace qv::feature
