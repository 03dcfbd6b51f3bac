#pragma once

#include <stdexcept>
#include <string>

namespace qv::persistence {

// A store call that the persistence plug-in refused (its code and English
// message) or that found no plug-in on the channel.
class PlatformChannelError : public std::runtime_error {
 public:
  enum class Kind { error, missingPlugin };

  static PlatformChannelError answered(std::string code, std::string message);
  static PlatformChannelError missingPlugin(const std::string& channel, const std::string& method);

  Kind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  PlatformChannelError(Kind kind, std::string code, std::string message, const std::string& text);
  Kind kind_;
  std::string code_;
  std::string message_;
};

}  // namespace qv::persistence
