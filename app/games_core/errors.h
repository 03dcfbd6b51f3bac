#pragma once
// Errors of the game model. Rules never throw for illegal moves; these are
// for content and snapshots that cannot be accepted, and misuse by callers.
#include <stdexcept>
#include <string>

namespace qv::games {

// A value the game checks has the wrong content ("bad trivia snapshot",
// "bad tone", ...). The message is the system's own text.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value has the wrong JSON type, or a required key is missing.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller passed an argument outside its domain.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(std::string name, std::string message)
      : std::invalid_argument(name + ": " + message),
        name_(std::move(name)),
        message_(std::move(message)) {}
  const std::string& name() const noexcept { return name_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string name_;
  std::string message_;
};

}  // namespace qv::games
