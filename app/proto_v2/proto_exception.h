// The one error type of the protocol layer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::proto {

enum class ProtoErrorKind : uint8_t {
  truncated,
  badVarint,
  tooLong,
  badBitmap,
  badBool,
  badEnum,
  badUtf8,
  bufferTooSmall,
  frameTooLarge,
  reservedFlags,
  unknownType,
};

// The fixed label of a kind, used in `ProtoException::detail`.
std::string_view label(ProtoErrorKind kind) noexcept;

using ProtoDetail = std::variant<uint64_t, std::string>;

class ProtoException : public std::exception {
 public:
  explicit ProtoException(ProtoErrorKind kind, std::vector<ProtoDetail> details = {});

  ProtoErrorKind kind() const noexcept { return kind_; }
  const std::vector<ProtoDetail>& details() const noexcept { return details_; }
  // The label followed by each detail, joined with ":".
  std::string detail() const;
  // "ProtoException(" + detail() + ")"
  std::string toString() const { return what_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  ProtoErrorKind kind_;
  std::vector<ProtoDetail> details_;
  std::string what_;
};

namespace detail {
// Out of line so that the hot read and write paths stay small.
[[noreturn]] void fail(ProtoErrorKind kind);
[[noreturn]] void failTooLongRead(uint64_t count, uint64_t cap);
[[noreturn]] void failTooLongWrite(uint64_t length, uint64_t cap);
[[noreturn]] void failBadBool(uint8_t byte);
[[noreturn]] void failBadEnum(std::string_view enumName, uint8_t byte);
[[noreturn]] void failUnknownType(uint8_t family, uint8_t type);
}  // namespace detail

}  // namespace qv::proto
