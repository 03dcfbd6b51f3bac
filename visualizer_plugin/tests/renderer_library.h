// The built renderer library, opened with dlopen like the application
// opens it, with every qvv_ function bound by name.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "visualizer_plugin/renderer/qvv_renderer.h"

namespace qvv::testing {

// Loads the shared library once per process and serves a read-only table of its functions. The
// first get() runs open(), which loads the library and then fills the fields through symbol();
// later calls return the same object. A failed load or a missing name throws, so get() yields a
// fully bound table or an exception.
struct RendererLibrary {
  void* library = nullptr;
  // Pointer types follow the header through decltype, which leaves its operand unevaluated, so
  // naming the functions here needs no link against the library.
  decltype(&qvv_renderer_abi_version) abiVersion = nullptr;
  decltype(&qvv_renderer_create) create = nullptr;
  decltype(&qvv_renderer_destroy) destroy = nullptr;
  decltype(&qvv_renderer_send) send = nullptr;
  decltype(&qvv_renderer_poll_event) pollEvent = nullptr;
  decltype(&qvv_renderer_poll_message) pollMessage = nullptr;
  decltype(&qvv_renderer_poll_worker_event) pollWorkerEvent = nullptr;
  decltype(&qvv_renderer_push_worker_event) pushWorkerEvent = nullptr;
  decltype(&qvv_renderer_get_stage) getStage = nullptr;
  decltype(&qvv_renderer_push_pcm) pushPcm = nullptr;
  decltype(&qvv_renderer_set_max_fps) setMaxFps = nullptr;
  decltype(&qvv_renderer_get_max_fps) getMaxFps = nullptr;
  decltype(&qvv_renderer_set_power_state) setPowerState = nullptr;
  decltype(&qvv_renderer_frame_interval_micros) frameIntervalMicros = nullptr;
  decltype(&qvv_renderer_set_texture_id) setTextureId = nullptr;
  decltype(&qvv_renderer_report_fallback) reportFallback = nullptr;
  decltype(&qvv_renderer_report_backend_loss) reportBackendLoss = nullptr;
  decltype(&qvv_renderer_report_frame_metrics) reportFrameMetrics = nullptr;
  decltype(&qvv_renderer_recompute_coordinates) recomputeCoordinates = nullptr;

  static const RendererLibrary& get() {
    // Initialised once even if threads race here; when open() throws, the next call tries again.
    static const RendererLibrary lib = open(QVV_LIBRARY_PATH);
    return lib;
  }

  template <class F>
  F symbol(const char* name) const {
    void* s = ::dlsym(library, name);
    if (!s) throw std::runtime_error(std::string("missing ") + name);
    return reinterpret_cast<F>(s);
  }

 private:
  static RendererLibrary open(const char* path) {
    RendererLibrary lib;
    // RTLD_NOW resolves undefined functions during the load, so a missing one fails here and not
    // at its first call. RTLD_LOCAL keeps the library's names from later loaded libraries.
    lib.library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib.library) throw std::runtime_error(::dlerror());
// The field's own type becomes F and #name the looked-up string, so a field cannot be cast to a
// signature other than its own. The library handle must be set first, because symbol() searches
// through it.
#define QVV_BIND(field, name) lib.field = lib.symbol<decltype(lib.field)>(#name)
    QVV_BIND(abiVersion, qvv_renderer_abi_version);
    QVV_BIND(create, qvv_renderer_create);
    QVV_BIND(destroy, qvv_renderer_destroy);
    QVV_BIND(send, qvv_renderer_send);
    QVV_BIND(pollEvent, qvv_renderer_poll_event);
    QVV_BIND(pollMessage, qvv_renderer_poll_message);
    QVV_BIND(pollWorkerEvent, qvv_renderer_poll_worker_event);
    QVV_BIND(pushWorkerEvent, qvv_renderer_push_worker_event);
    QVV_BIND(getStage, qvv_renderer_get_stage);
    QVV_BIND(pushPcm, qvv_renderer_push_pcm);
    QVV_BIND(setMaxFps, qvv_renderer_set_max_fps);
    QVV_BIND(getMaxFps, qvv_renderer_get_max_fps);
    QVV_BIND(setPowerState, qvv_renderer_set_power_state);
    QVV_BIND(frameIntervalMicros, qvv_renderer_frame_interval_micros);
    QVV_BIND(setTextureId, qvv_renderer_set_texture_id);
    QVV_BIND(reportFallback, qvv_renderer_report_fallback);
    QVV_BIND(reportBackendLoss, qvv_renderer_report_backend_loss);
    QVV_BIND(reportFrameMetrics, qvv_renderer_report_frame_metrics);
    QVV_BIND(recomputeCoordinates, qvv_renderer_recompute_coordinates);
#undef QVV_BIND
    return lib;
  }
};

}  // namespace qvv::testing
