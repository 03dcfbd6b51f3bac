#pragma once
// The three kinds of failure the listening services report; the messages are
// what callers show.
#include <stdexcept>
#include <string>

namespace qv::listening {

// The operation does not fit the current state.
class ListeningStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// This build or target cannot do it.
class ListeningUnsupportedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// An argument that can never work, named.
class ListeningArgumentError : public std::invalid_argument {
 public:
  ListeningArgumentError(std::string name, const std::string& message, std::string value = {})
      : std::invalid_argument(message), name_(std::move(name)), value_(std::move(value)) {}
  const std::string& name() const noexcept { return name_; }
  const std::string& value() const noexcept { return value_; }

 private:
  std::string name_;
  std::string value_;
};

}  // namespace qv::listening
