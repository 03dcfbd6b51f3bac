/*
 * Loads one shared library per process and resolves its exported C functions into a struct of
 * typed pointers. Two name lists drive both halves: each list is expanded once to declare the
 * pointer fields and once inside open to fill them through dlsym, so a name added to a list gets a
 * field and a lookup together. A failed load leaves the pointers null and the reason in error.
 */
#pragma once

// The library's exported functions, bound through dlopen as a host binds
// them, for tests that exercise a built libhapticore*.so.

#include <dlfcn.h>

#include <string>

#include "hapticore/hapticore.h"
#include "hapticore/hapticore_script.h"

namespace qv::hapticore::testing {

struct LibraryApi {
  void* handle = nullptr;
  std::string error;

// The pointer type is taken from the header's declaration. decltype does not evaluate its operand,
// so this alone creates no link-time reference to the function.
#define QV_HC_FN(name) decltype(&::name) name = nullptr;
// A name added here also raises the count that bound reaches when all are found, now 32.
#define QV_HC_FUNCTIONS(X)                                                                        \
  X(toy_abi_version)                                                                              \
  X(hapticore_create)                                                                             \
  X(hapticore_destroy) X(hapticore_running) X(toy_set_rate_limit_hz) X(toy_set_watchdog_ms)       \
      X(toy_set_log_sink) X(toy_start_scan) X(toy_start_scan_ex) X(toy_stop_scan)                 \
          X(toy_send_scalar) X(toy_send_rotate) X(toy_send_linear) X(toy_stop_device)             \
              X(toy_stop_all) X(toy_read_battery) X(toy_read_sensor) X(toy_subscribe_sensor)      \
                  X(toy_unsubscribe_sensor) X(toy_set_device_enabled) X(toy_disconnect_device)    \
                      X(toy_poll_event) X(toy_device_count) X(toy_device_get) X(toy_device_hw_id) \
                          X(toy_feature_get) X(toy_sensor_count) X(toy_sensor_get)                \
                              X(toy_dropped_commands) X(toy_rejected_commands)                    \
                                  X(toy_dropped_events) X(hapticore_release)
// Kept in a list of its own because these names are looked up but not counted in bound.
#define QV_HC_SCRIPT_FUNCTIONS(X)                                                               \
  X(hapticore_script_plan)                                                                      \
  X(hapticore_script_stall)                                                                     \
  X(hapticore_script_commands) X(hapticore_script_silence_count) X(hapticore_script_push_event) \
      X(hapticore_script_on_command) X(hapticore_script_put_device)                             \
          X(hapticore_script_remove_device)
  QV_HC_FUNCTIONS(QV_HC_FN)
  QV_HC_SCRIPT_FUNCTIONS(QV_HC_FN)
#undef QV_HC_FN

  int bound = 0;  // how many of the 32 interface functions were found

  // The path matters only on the first call. Later calls return the same object, whatever path
  // they pass and even if the first load failed.
  static LibraryApi& open(const char* path) {
    static LibraryApi* api = nullptr;  // one per process: the library stays loaded
    if (api != nullptr) return *api;
    api = new LibraryApi;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded afterwards.
    api->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (api->handle == nullptr) {
      api->error = dlerror();
      return *api;
    }
// A name that dlsym cannot find leaves its pointer null and is not counted.
#define QV_HC_BIND(name)                                                      \
  api->name = reinterpret_cast<decltype(&::name)>(dlsym(api->handle, #name)); \
  if (api->name != nullptr) ++api->bound;
    QV_HC_FUNCTIONS(QV_HC_BIND)
    const int interfaceCount = api->bound;
    // The same macro binds this list and so raises bound again; the count saved before it is put
    // back afterwards.
    QV_HC_SCRIPT_FUNCTIONS(QV_HC_BIND)
    api->bound = interfaceCount;
#undef QV_HC_BIND
    return *api;
  }
};

}  // namespace qv::hapticore::testing
