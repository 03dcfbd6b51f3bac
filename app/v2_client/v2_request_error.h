// The one error of every server request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::proto {
class SysError;
}

namespace qv::v2 {

struct V2RequestError {
  static constexpr int kConnectionLostCode = 4504;
  static constexpr int kTimeoutCode = 4408;
  // The same number as close_codes::kSequenceGap, so the code alone does not identify this error;
  // the key does.
  static constexpr int kUnexpectedAnswerCode = 4432;

  int code = 0;
  std::string key;
  std::string message;
  // Zero asks for no retry.
  int64_t retryAfterMs = 0;

  // Tests the key, not the code, so a server error carrying this key counts as well.
  bool isConnectionLost() const noexcept { return key == "connection_lost"; }
  bool isTimeout() const noexcept { return key == "timeout"; }
  std::string toString() const;

  static V2RequestError connectionLost();
  static V2RequestError timeout();
  static V2RequestError unexpectedAnswer(std::string_view messageName);
  static V2RequestError fromSysError(const proto::SysError& error);

  bool operator==(const V2RequestError&) const = default;
};

}  // namespace qv::v2
