// The application's binding of the toy engine library (libhapticore.so):
// opening it, looking up its exported functions and checking its
// interface version. The records come from the library's own C header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hapticore/hapticore.h"
#include "toys/core/toy_error.h"

namespace qv::toys {

// A name the library does not export; carries the loader's text as it is.
class ToyNativeSymbolError : public std::runtime_error {
 public:
  explicit ToyNativeSymbolError(const std::string& loaderText) : std::runtime_error(loaderText) {}
};

// The interface version this binding speaks.
inline constexpr std::uint32_t kHapticoreAbi = 4;

// Where the library is opened from: libhapticore.so beside the running
// executable, or in test programs an absolute QUORVANTA_HAPTICORE_LIB.
// Throws base::NativeLibraryPathError for an override that is no absolute
// path and when the program's folder is unknown.
std::string hapticoreLibraryPath();
// The library in the folder of an absolute executable path; none otherwise.
std::optional<std::string> hapticoreLibraryBeside(std::string_view executable);

// Opens the library (once per path; it is never closed). Throws
// HapticoreException "cannot load hapticore: <loader text>".
void* openHapticoreLibrary();
// The error of a failed open, classified from the loader's text.
HapticoreException hapticoreLoadError(const std::string& loaderText);
void* openHapticoreLibraryAt(const std::string& path);

// The address of hapticore_create as a plain number, so that a worker
// thread can call it with plain buffer addresses.
struct NativeCreate {
  std::uintptr_t address = 0;
  std::int32_t operator()(std::uintptr_t config, std::uintptr_t outEngine, std::uintptr_t text,
                          std::uint32_t capacity) const;
};

// One callable per exported function, bound in the interface's order.
// Plain function pointers: every call is a short one that only queues.
struct ToyNative {
  using Engine = HapticoreEngine;
  // Looks a name up; null when it is missing (the error text is then
  // `lookupError()`'s).
  using Lookup = std::function<void*(const char* name)>;

  // Binds every name through dlsym on an open library.
  explicit ToyNative(void* library);
  // Binds through any lookup (tests and fuzzers bring their own functions).
  ToyNative(const Lookup& lookup, const std::function<std::string()>& lookupError);

  // Throws HapticoreException unless the library speaks kHapticoreAbi.
  void requireAbi() const;

  decltype(&::toy_abi_version) abiVersion = nullptr;
  decltype(&::hapticore_create) create = nullptr;
  decltype(&::hapticore_destroy) destroy = nullptr;
  decltype(&::hapticore_running) running = nullptr;
  decltype(&::toy_start_scan) startScan = nullptr;
  decltype(&::toy_start_scan_ex) startScanEx = nullptr;
  decltype(&::toy_stop_scan) stopScan = nullptr;
  decltype(&::toy_set_rate_limit_hz) setRateLimitHz = nullptr;
  decltype(&::toy_set_watchdog_ms) setWatchdogMs = nullptr;
  decltype(&::toy_poll_event) pollEvent = nullptr;
  decltype(&::toy_device_count) deviceCount = nullptr;
  decltype(&::toy_device_get) deviceGet = nullptr;
  decltype(&::toy_device_hw_id) deviceHwId = nullptr;
  decltype(&::toy_feature_get) featureGet = nullptr;
  decltype(&::toy_send_scalar) sendScalar = nullptr;
  decltype(&::toy_send_rotate) sendRotate = nullptr;
  decltype(&::toy_send_linear) sendLinear = nullptr;
  decltype(&::toy_stop_device) stopDevice = nullptr;
  decltype(&::toy_stop_all) stopAll = nullptr;
  decltype(&::toy_read_battery) readBattery = nullptr;
  decltype(&::toy_set_device_enabled) setDeviceEnabled = nullptr;
  decltype(&::toy_disconnect_device) disconnectDevice = nullptr;
  decltype(&::toy_sensor_count) sensorCount = nullptr;
  decltype(&::toy_sensor_get) sensorGet = nullptr;
  decltype(&::toy_read_sensor) readSensor = nullptr;
  decltype(&::toy_subscribe_sensor) subscribeSensor = nullptr;
  decltype(&::toy_unsubscribe_sensor) unsubscribeSensor = nullptr;
  decltype(&::toy_dropped_commands) droppedCommands = nullptr;
  decltype(&::toy_rejected_commands) rejectedCommands = nullptr;
  decltype(&::toy_dropped_events) droppedEvents = nullptr;
  // Optional: libraries before it have none (then destroy on a worker).
  decltype(&::hapticore_release) release = nullptr;

  NativeCreate nativeCreate() const {
    return NativeCreate{reinterpret_cast<std::uintptr_t>(create)};
  }

  // Narrowing as the interface takes its numbers: integers truncated to
  // the parameter's width, doubles rounded to floats, booleans as 1 or 0.
  static std::uint32_t u32(std::int64_t v) noexcept { return static_cast<std::uint32_t>(v); }
  static float f32(double v) noexcept { return static_cast<float>(v); }
  static std::int32_t flag(bool v) noexcept { return v ? 1 : 0; }
};

}  // namespace qv::toys
