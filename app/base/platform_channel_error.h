#pragma once

#include <stdexcept>
#include <string>

namespace qv::base {

// A call on a plug-in's method channel that the plug-in refused (its
// snake_case code and English message) or that found no handler for the
// method (not implemented). Every channel client of the application raises
// this one type.
class PlatformChannelError : public std::runtime_error {
 public:
  enum class Kind { error, missingPlugin };

  static PlatformChannelError answered(std::string code, std::string message);
  static PlatformChannelError missingPlugin(const std::string& channel, const std::string& method);

  Kind kind() const { return kind_; }
  bool notImplemented() const { return kind_ == Kind::missingPlugin; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  PlatformChannelError(Kind kind, std::string code, std::string message, const std::string& text);
  Kind kind_;
  std::string code_;
  std::string message_;
};

}  // namespace qv::base
