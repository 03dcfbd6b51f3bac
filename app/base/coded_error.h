#pragma once
// An error named by a short code text ("busy", "not_found", "error_4500")
// that says whether trying again may help; its text form is the error's
// kind with the code, as in "DocsException(busy)".
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace qv::base {

class CodedError : public std::exception {
 public:
  CodedError(std::string_view kind, std::string codeText, bool retryable)
      : code_(std::move(codeText)),
        retryable_(retryable),
        text_(std::string(kind) + "(" + code_ + ")") {}

  const std::string& codeText() const noexcept { return code_; }
  bool retryable() const noexcept { return retryable_; }
  const std::string& toString() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  bool retryable_;
  std::string text_;
};

}  // namespace qv::base
