#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/encodable_value.h"

namespace qv::engine {

// The standard message codec: a compact type-tagged binary encoding
// (format documented in docs/engine-codec.md). Integers that fit in 32 bits
// are written as int32 whatever alternative holds them; callers rely on it.
class QV_ENGINE_EXPORT StandardMessageCodec {
 public:
  static std::vector<uint8_t> encode(const EncodableValue& value);
  // Fails cleanly on malformed, truncated or trailing bytes and on nesting
  // deeper than kMaxDepth: nullopt, with the reason in *error when given.
  static std::optional<EncodableValue> decode(std::span<const uint8_t> bytes,
                                              std::string* error = nullptr);
  static constexpr int kMaxDepth = 128;
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};

// What one method call came back with.
struct MethodResponse {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  EncodableValue value;  // success
  MethodError error;     // error

  bool ok() const { return kind == Kind::success; }
  static MethodResponse success(EncodableValue v) { return {Kind::success, std::move(v), {}}; }
  static MethodResponse failure(MethodError e) { return {Kind::error, {}, std::move(e)}; }
  static MethodResponse notImplemented() { return {}; }
};

// The standard method codec: a call is the method name then the arguments;
// a success envelope is byte 0 then the value; an error envelope is byte 1
// then code, message and details.
class QV_ENGINE_EXPORT StandardMethodCodec {
 public:
  static std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
  static std::optional<MethodCall> decodeMethodCall(std::span<const uint8_t> bytes,
                                                    std::string* error = nullptr);
  static std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& value);
  static std::vector<uint8_t> encodeErrorEnvelope(const MethodError& error);
  // An absent reply (no handler) is notImplemented; malformed bytes give an
  // error response with code "codec_error".
  static MethodResponse decodeEnvelope(const std::optional<std::vector<uint8_t>>& reply);
};

}  // namespace qv::engine
