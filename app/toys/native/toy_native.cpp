/*
 * Chooses the path of the engine library, opens it and fills a table of function pointers from its
 * exported names. Opening goes through a process-wide map of handles guarded by one mutex, and the
 * resulting handle is passed to ToyNative, whose lookups run through two callables so that a
 * source other than dlsym can supply the functions. A path that cannot be chosen or opened ends in
 * HapticoreException, a missing required name in ToyNativeSymbolError. Binding does not check the
 * interface version; requireAbi() is a separate call, to be made before the other bound functions
 * are used.
 */
#include "toys/native/toy_native.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "base/native_library_path.h"
#include "base/test_environment.h"
#include "toys/core/toy_error.h"
#include "toys/native/native_log.h"

namespace qv::toys {

namespace {

constexpr const char* kLibraryFile = "libhapticore.so";
constexpr const char* kPathVariable = "QUORVANTA_HAPTICORE_LIB";

std::mutex& openMutex() {
  static std::mutex m;
  return m;
}

// The libraries opened so far, by path: each is opened once and kept.
std::map<std::string, void*>& openLibraries() {
  // Allocated and not deleted, so no destructor runs at exit and code running during static
  // destruction can still use the map.
  static auto* m = new std::map<std::string, void*>;
  return *m;
}

}  // namespace

std::optional<std::string> hapticoreLibraryBeside(std::string_view executable) {
  return base::fileBeside(executable, kLibraryFile);
}

std::string hapticoreLibraryPath() {
  // Test programs may open a variant; the product only the file beside it.
  const std::string path = base::nativeLibraryPath(kPathVariable, kLibraryFile);
  if (const char* set = base::testEnvironment(kPathVariable); set != nullptr && *set != '\0') {
    static std::once_flag logged;
    // Logged once per process, so the line shows the path of the first call that found the
    // variable set.
    std::call_once(logged, [&path] {
      nativeLog(std::string("hapticore: ") + kPathVariable + " selects " + path);
    });
  }
  return path;
}

// Classifies the bare loader text, not the prefixed message, so the word "hapticore" added here
// cannot sway the match. The exception and its ToyError both carry the prefixed message.
HapticoreException hapticoreLoadError(const std::string& loaderText) {
  const std::string message = "cannot load hapticore: " + loaderText;
  // The message names the engine itself, so the engine group counts as
  // matched: only a group checked before it ("denied") still wins.
  int code = classifyToyText(loaderText);
  if (code == 0) code = 10;
  return HapticoreException(message, ToyError::fromFault(code, message));
}

void* openHapticoreLibraryAt(const std::string& path) {
  // dlopen searches the system's library folders for a name without a slash, so "libhapticore.so"
  // alone is refused here. The empty test comes first because front() needs a character.
  if (path.empty() || path.front() != '/')
    throw hapticoreLoadError(path + ": not an absolute path");
  // Held across find, dlopen and emplace, so two threads asking for the same path cannot both open
  // it.
  std::lock_guard lock(openMutex());
  auto& libs = openLibraries();
  if (auto it = libs.find(path); it != libs.end()) return it->second;
  // Drops any older loader error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, where the error can be reported, and not at
  // their first call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries
  // loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    throw hapticoreLoadError(err != nullptr ? err : path + ": cannot open");
  }
  // Only successful opens are stored, so a path that failed is tried again on the next call.
  libs.emplace(path, handle);
  return handle;
}

void* openHapticoreLibrary() {
  std::string path;
  try {
    path = hapticoreLibraryPath();
  } catch (const base::NativeLibraryPathError& e) {
    // Gives callers the same exception type for a bad path as for a failed open; there is no
    // loader text to classify here.
    const std::string message = std::string("cannot load hapticore: ") + e.what();
    throw HapticoreException(message, HapticoreFailure(message));
  }
  return openHapticoreLibraryAt(path);
}

std::int32_t NativeCreate::operator()(std::uintptr_t config, std::uintptr_t outEngine,
                                      std::uintptr_t text, std::uint32_t capacity) const {
  // The address must come from a bound ToyNative, as the default 0 would be a call through null.
  // The buffers behind the numbers must stay valid until the call returns.
  const auto fn = reinterpret_cast<decltype(&::hapticore_create)>(address);
  return fn(reinterpret_cast<const ToyConfigStruct*>(config),
            reinterpret_cast<HapticoreEngine*>(outEngine), reinterpret_cast<char*>(text), capacity);
}

namespace {

template <class Fn>
void bindOne(Fn& slot, const char* name, const ToyNative::Lookup& lookup,
             const std::function<std::string()>& lookupError) {
  void* address = lookup(name);
  // The error text is fetched straight after the failed lookup, because another loader call could
  // replace it.
  if (address == nullptr) throw ToyNativeSymbolError(lookupError());
  slot = reinterpret_cast<Fn>(address);
}

}  // namespace

ToyNative::ToyNative(void* library)
    : ToyNative(
          [library](const char* name) {
            dlerror();
            return dlsym(library, name);
          },
          [] {
            const char* err = dlerror();
            // dlerror() can return null, and a std::string must not be built from a null pointer.
            return std::string(err != nullptr ? err : "undefined symbol");
          }) {}

ToyNative::ToyNative(const Lookup& lookup, const std::function<std::string()>& lookupError) {
  // In the interface's order; the first missing name ends the binding.
  const auto bind = [&](auto& slot, const char* name) { bindOne(slot, name, lookup, lookupError); };
  bind(abiVersion, "toy_abi_version");
  bind(create, "hapticore_create");
  bind(destroy, "hapticore_destroy");
  bind(running, "hapticore_running");
  bind(startScan, "toy_start_scan");
  bind(startScanEx, "toy_start_scan_ex");
  bind(stopScan, "toy_stop_scan");
  bind(setRateLimitHz, "toy_set_rate_limit_hz");
  bind(setWatchdogMs, "toy_set_watchdog_ms");
  bind(pollEvent, "toy_poll_event");
  bind(deviceCount, "toy_device_count");
  bind(deviceGet, "toy_device_get");
  bind(deviceHwId, "toy_device_hw_id");
  bind(featureGet, "toy_feature_get");
  bind(sendScalar, "toy_send_scalar");
  bind(sendRotate, "toy_send_rotate");
  bind(sendLinear, "toy_send_linear");
  bind(stopDevice, "toy_stop_device");
  bind(stopAll, "toy_stop_all");
  bind(readBattery, "toy_read_battery");
  bind(setDeviceEnabled, "toy_set_device_enabled");
  bind(disconnectDevice, "toy_disconnect_device");
  bind(sensorCount, "toy_sensor_count");
  bind(sensorGet, "toy_sensor_get");
  bind(readSensor, "toy_read_sensor");
  bind(subscribeSensor, "toy_subscribe_sensor");
  bind(unsubscribeSensor, "toy_unsubscribe_sensor");
  bind(droppedCommands, "toy_dropped_commands");
  bind(rejectedCommands, "toy_rejected_commands");
  bind(droppedEvents, "toy_dropped_events");
  // Looked up without bind(), so a missing name leaves null here and does not throw; test the
  // pointer before calling it.
  release = reinterpret_cast<decltype(release)>(lookup("hapticore_release"));
}

void ToyNative::requireAbi() const {
  const std::uint32_t version = abiVersion();
  // Only an exact match passes: 3 and 5 are both refused. The 4 in the two texts is written out
  // and has to change along with kHapticoreAbi.
  if (version == kHapticoreAbi) return;
  const std::string v = std::to_string(version);
  throw HapticoreException("hapticore ABI " + v + " does not match expected 4",
                           HapticoreFailure("ABI " + v + ", expected 4"));
}

}  // namespace qv::toys
