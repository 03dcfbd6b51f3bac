// The error of every conversations operation, and the argument errors that
// are raised before anything is sent.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qv::conv {

class ConversationsException : public std::exception {
 public:
  explicit ConversationsException(std::string key, int code = 0, bool retryable = false,
                                  std::string detail = {});

  // The server's error key, "error_" and the code when it gave none, or a
  // key of the layer's own.
  const std::string& key() const noexcept { return key_; }
  int code() const noexcept { return code_; }  // 0 when there is none
  bool retryable() const noexcept { return retryable_; }
  const std::string& detail() const noexcept { return detail_; }

  // "ConversationsException(key[, code])"
  const std::string& toString() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // The layer's own refusals.
  static ConversationsException notFriends(std::string detail = {});
  static ConversationsException notMember(std::string detail = {});
  static ConversationsException notFound();
  static ConversationsException notAuthor();
  static ConversationsException role();
  static ConversationsException closed();

  bool operator==(const ConversationsException& o) const noexcept {
    return key_ == o.key_ && code_ == o.code_ && retryable_ == o.retryable_ && detail_ == o.detail_;
  }

 private:
  std::string key_;
  int code_;
  bool retryable_;
  std::string detail_;
  std::string text_;
};

// A bad argument, named, with what was wrong.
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

// An operation that does not fit the object's current state (a retry of a
// message that is no longer unconfirmed, a discarded send).
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace qv::conv
