#pragma once

// The table of back-end operations the engine reaches toys through. Each
// operation checks its arguments synchronously and returns an asynchronous
// call the caller awaits under its own fault guard and time limit.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diag/classify.h"
#include "toydev/async.h"

namespace qv::hapticore {

struct Unit {};

template <class T>
struct Outcome {
  std::optional<T> value;
  ClassifiedError error;

  bool ok() const { return value.has_value(); }
  static Outcome success(T v) { return Outcome{std::move(v), {}}; }
  static Outcome failure(ClassifiedError e) { return Outcome{std::nullopt, std::move(e)}; }
};

using Done = Outcome<Unit>;
inline Done done() {
  return Done::success(Unit{});
}

template <class T>
using Call = toydev::async::Task<Outcome<T>>;

// A handle the back end made for one device; the back end recognises its
// own by kind.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  virtual const void* kind() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Call<Unit> startScan(bool user) = 0;
  virtual Call<Unit> stopScan() = 0;
  virtual Call<Unit> sendOutput(uint32_t device, uint32_t feature, uint32_t outputType,
                                double value, uint32_t durationMs) = 0;
  virtual std::shared_ptr<const DeviceHandle> deviceHandle(uint32_t device) = 0;
  virtual Call<Unit> sendOutputCached(std::shared_ptr<const DeviceHandle> handle, uint32_t device,
                                      uint32_t feature, uint32_t outputType, double value,
                                      uint32_t durationMs) = 0;
  virtual Call<Unit> stopDevice(uint32_t device) = 0;
  virtual Call<Unit> stopAll() = 0;
  virtual Call<uint8_t> readBattery(uint32_t device) = 0;
  virtual Call<int32_t> readSensor(uint32_t device, uint32_t index, uint32_t sensorType) = 0;
  virtual Call<Unit> subscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) = 0;
  virtual Call<Unit> unsubscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) = 0;
  virtual Call<Unit> disconnectDevice(uint32_t device) = 0;
  virtual Call<Unit> shutdown() = 0;
};

// An already finished call.
template <class T>
Call<T> ready(Outcome<T> outcome) {
  co_return outcome;
}
Call<Unit> readyDone();
Call<Unit> readyError(std::string text);
Call<uint8_t> readyByteError(std::string text);
Call<int32_t> readyIntError(std::string text);

inline constexpr const char* kTimedOut = "backend call timed out";
// A stop of a device the back end no longer has: it did not reach the toy.
inline constexpr const char* kDeviceGone = "the device is gone";
// A battery read whose answer was no battery reading.
inline constexpr const char* kMalformedBattery = "malformed battery reply";

// The call's own result, or "backend call timed out" once limitMs passed
// (the call is then abandoned where it stands). 0 means no limit.
template <class T>
Call<T> limitCall(uint32_t limitMs, Call<T> call) {
  if (limitMs == 0) co_return co_await std::move(call);
  auto r = co_await toydev::async::withTimeout(std::move(call), std::chrono::milliseconds(limitMs));
  if (r) co_return std::move(*r);
  co_return Outcome<T>::failure(ClassifiedError{kTimedOut, kClassTimedOut});
}

// Whether the running task itself is being cancelled (an outer time limit):
// then a fault is not the call's and must pass on.
toydev::async::Task<bool> selfCancelled();

template <class T>
using MakeCall = std::function<Call<T>()>;

// The fault guard: an exception escaping the operation or its call becomes
// the label with class 10; the call runs under limitCall.
template <class T>
Call<T> guardedCall(std::string label, MakeCall<T> make, uint32_t limitMs) {
  std::optional<Call<T>> call;
  try {
    call.emplace(make());
  } catch (...) {
    co_return Outcome<T>::failure(ClassifiedError{label, kClassEngine});
  }
  std::exception_ptr fault;
  try {
    co_return co_await limitCall<T>(limitMs, std::move(*call));
  } catch (...) {
    fault = std::current_exception();
  }
  // Our own cancellation (an outer time limit) is not the call's fault.
  if (co_await selfCancelled()) std::rethrow_exception(fault);
  co_return Outcome<T>::failure(ClassifiedError{label, kClassEngine});
}

}  // namespace qv::hapticore
