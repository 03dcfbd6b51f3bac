// Every failure on the toy side reaches the user as one of eleven error
// kinds with a fixed message and hint. `ToyError` is the value (and the
// exception) that carries one; its classes only pick the kind, so a copy
// through the base keeps everything.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toys/core/toy_enum.h"

namespace qv::toys {

enum class ToyErrorKind {
  permissionDenied,
  adapterOff,
  adapterUnavailable,
  deviceBusy,
  deviceOutOfRange,
  connectionLost,
  writeFailed,
  timeout,
  unsupportedFeature,
  engineFailure,
  unknown,
};

template <>
struct EnumInfo<ToyErrorKind> {
  static constexpr std::string_view type = "ToyErrorKind";
  static constexpr std::array<std::string_view, 11> names = {
      "permissionDenied", "adapterOff",       "adapterUnavailable",
      "deviceBusy",       "deviceOutOfRange", "connectionLost",
      "writeFailed",      "timeout",          "unsupportedFeature",
      "engineFailure",    "unknown"};
};

using OptText = std::optional<std::string>;

class ToyError : public std::exception {
 public:
  ToyErrorKind kind() const noexcept { return kind_; }
  // The engine library's fault code of the kind (0 for unknown).
  int code() const noexcept;
  std::string_view message() const noexcept;
  std::string_view hint() const noexcept;
  // Whether automatic retries may go on.
  bool retryable() const noexcept;
  const OptText& detail() const noexcept { return detail_; }
  const OptText& deviceId() const noexcept { return deviceId_; }

  // The same kind and detail, for another toy.
  ToyError forDevice(std::string deviceId) const;

  // The kind of the fault code (0..10; anything else is unknown).
  static ToyError fromFault(int code, OptText detail = {}, OptText deviceId = {});
  static ToyError ofKind(ToyErrorKind kind, OptText detail = {}, OptText deviceId = {});
  // Anything thrown, as an error: errors and the exceptions that carry one
  // as they are (re-addressed when a device id is given), our time-out as
  // `ToyTimeout`, anything else by its text (cut to 300 units).
  static ToyError classify(std::exception_ptr thrown, OptText deviceId = {});

  // "ToyError(kind: detail, device)".
  const std::string& toString() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Kind, device id and detail.
  bool operator==(const ToyError& other) const noexcept {
    return kind_ == other.kind_ && deviceId_ == other.deviceId_ && detail_ == other.detail_;
  }

 protected:
  ToyError(ToyErrorKind kind, OptText detail, OptText deviceId);

 private:
  ToyErrorKind kind_;
  OptText detail_;
  OptText deviceId_;
  std::string text_;
};

#define QV_TOY_ERROR_CLASS(Name, Kind)                                            \
  class Name final : public ToyError {                                            \
   public:                                                                        \
    explicit Name(OptText detail = {}, OptText deviceId = {})                     \
        : ToyError(ToyErrorKind::Kind, std::move(detail), std::move(deviceId)) {} \
  };
QV_TOY_ERROR_CLASS(ToyPermissionDenied, permissionDenied)
QV_TOY_ERROR_CLASS(ToyAdapterOff, adapterOff)
QV_TOY_ERROR_CLASS(ToyAdapterUnavailable, adapterUnavailable)
QV_TOY_ERROR_CLASS(ToyDeviceBusy, deviceBusy)
QV_TOY_ERROR_CLASS(ToyDeviceOutOfRange, deviceOutOfRange)
QV_TOY_ERROR_CLASS(ToyConnectionLost, connectionLost)
QV_TOY_ERROR_CLASS(ToyWriteFailed, writeFailed)
QV_TOY_ERROR_CLASS(ToyTimeout, timeout)
QV_TOY_ERROR_CLASS(ToyUnsupportedFeature, unsupportedFeature)
QV_TOY_ERROR_CLASS(HapticoreFailure, engineFailure)
QV_TOY_ERROR_CLASS(ToyUnknownError, unknown)
#undef QV_TOY_ERROR_CLASS

// The engine library could not be used (missing, wrong interface version,
// creation failed).
class HapticoreException : public std::exception {
 public:
  HapticoreException(std::string message, ToyError error);
  const std::string& message() const noexcept { return message_; }
  const ToyError& error() const noexcept { return error_; }
  // "HapticoreException: " + message.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  ToyError error_;
  std::string text_;
};

// What the stand-in back end fails with when the real one could not start.
class FaultedToyBackendException : public std::exception {
 public:
  explicit FaultedToyBackendException(ToyError error);
  const ToyError& error() const noexcept { return error_; }
  // "FaultedToyBackendException: " + the error's message.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ToyError error_;
  std::string text_;
};

// A wait that ran out of time; classified as `ToyTimeout`.
class TimeoutException : public std::exception {
 public:
  explicit TimeoutException(OptText message = {});
  const OptText& message() const noexcept { return message_; }
  const char* what() const noexcept override;

 private:
  OptText message_;
};

// The fault code (0..10) of an error text: lower-cased, the first group of
// keywords with one contained anywhere in it; 0 when none is.
int classifyToyText(std::string_view text);

}  // namespace qv::toys

template <>
struct std::hash<qv::toys::ToyError> {
  std::size_t operator()(const qv::toys::ToyError& e) const noexcept;
};
