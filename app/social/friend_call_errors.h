// The errors of friend-call actions and of connecting a call's media.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "conversations/call_info.h"

namespace qv::chats {

// A call action that could not even be tried.
class FriendCallsUnavailable : public std::runtime_error {
 public:
  static constexpr const char* kNotAvailable = "Calls are not available right now.";

  explicit FriendCallsUnavailable(std::string message = kNotAvailable)
      : std::runtime_error("FriendCallsUnavailable(" + message + ")"),
        message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Another application's call holds the audio.
class ExternalCallBlocked : public FriendCallsUnavailable {
 public:
  static constexpr const char* kMessage = "Finish your other call first";
  ExternalCallBlocked() : FriendCallsUnavailable(kMessage) {}
};

// The join hook could not connect the call's media.
class CallMediaFailure : public std::runtime_error {
 public:
  explicit CallMediaFailure(std::string error, std::optional<std::string> cause = std::nullopt)
      : std::runtime_error("CallMediaFailure(" + error + ")"),
        error_(std::move(error)),
        cause_(std::move(cause)) {}
  const std::string& error() const noexcept { return error_; }
  const std::optional<std::string>& cause() const noexcept { return cause_; }

 private:
  std::string error_;
  std::optional<std::string> cause_;
};

// The media can only be connected while the application is in front.
class CallMediaNeedsForeground : public std::runtime_error {
 public:
  explicit CallMediaNeedsForeground(std::string why)
      : std::runtime_error("CallMediaNeedsForeground(" + why + ")"), why_(std::move(why)) {}
  const std::string& why() const noexcept { return why_; }

 private:
  std::string why_;
};

// What the user is told about a call that went wrong; the call is absent
// when none is known.
struct CallFailure {
  std::optional<conv::CallInfo> call;
  std::string message;
  bool operator==(const CallFailure&) const = default;
};

}  // namespace qv::chats
