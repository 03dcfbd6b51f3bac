#pragma once
// Failures of the transport library's binding.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "lean/lean_status.h"

namespace qv::lean {

// A failed call: the status, the binding operation ("sendMain",
// "killSwitchEngage", ...) and the raw status when the library returned one
// (absent when the binding refused before calling).
class LeanException : public std::exception {
 public:
  LeanException(LeanStatus status, std::string operation, std::optional<int32_t> code = {});
  LeanStatus status() const noexcept { return status_; }
  const std::string& operation() const noexcept { return operation_; }
  std::optional<int32_t> code() const noexcept { return code_; }
  const std::string& toString() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  LeanStatus status_;
  std::string operation_;
  std::optional<int32_t> code_;
  std::string text_;
};

// The library could not be opened or does not fit this binding.
class LeanLibraryException : public std::exception {
 public:
  explicit LeanLibraryException(std::string message)
      : message_(std::move(message)), text_("LeanLibraryException: " + message_) {}
  const std::string& message() const noexcept { return message_; }
  const std::string& toString() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};

// A malformed argument: its name, what is wrong and a safe form of the
// value (never a secret).
class LeanArgumentError : public std::invalid_argument {
 public:
  LeanArgumentError(std::string name, std::string message, std::string invalidValue = {});
  const std::string& name() const noexcept { return name_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& invalidValue() const noexcept { return invalid_; }

 private:
  std::string name_;
  std::string message_;
  std::string invalid_;
};

// Raises LeanException for a negative status; returns the status otherwise.
int32_t leanCheck(int32_t result, const char* operation);

}  // namespace qv::lean
