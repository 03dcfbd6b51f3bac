// The qvv_renderer_ functions: argument checks, then the renderer object.
// No exception leaves any of them (-1, or 0 for the report functions).
#include "visualizer_plugin/renderer/live_renderers.h"
#include "visualizer_plugin/renderer/qvv_renderer.h"
#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/renderer/text_upload.h"

using qvv::Renderer;

namespace {

// The two overloads keep constness: a command or pushed header reaches the renderer as read-only
// bytes, a poll buffer as writable ones.
auto* bytes(void* p) {
  return static_cast<std::uint8_t*>(p);
}
auto* bytes(const void* p) {
  return static_cast<const std::uint8_t*>(p);
}

// Passes the body's result on, or gives onError when anything is thrown. It is noexcept because
// the callers come through a C interface, which has no way to carry a C++ exception.
template <class F>
std::int32_t guarded(std::int32_t onError, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onError;
  }
}

}  // namespace

extern "C" {

QVV_EXPORT uint32_t qvv_renderer_abi_version(void) {
  return QVV_RENDERER_ABI_VERSION;
}

// Ignores its argument. The new renderer starts with one reference, which belongs to the returned
// handle; if listing it fails, that reference is released and the caller gets null, just as when
// allocation fails.
QVV_EXPORT qvv_renderer* qvv_renderer_create(uint32_t) {
  Renderer* renderer = Renderer::create();
  if (!renderer) return nullptr;
  try {
    qvv::addLiveRenderer(renderer);
  } catch (...) {
    // Not findable, so not attachable: no use to anyone.
    renderer->release();
    return nullptr;
  }
  return renderer->handle();
}

// The order matters: off the live list first, then stopped, then the handle's reference released.
// The other way round, a lookup could return a renderer whose last reference had just gone. The
// handle must not be used after this call, though the object lives on while a texture or stage
// engine still holds a reference.
QVV_EXPORT void qvv_renderer_destroy(qvv_renderer* handle) {
  if (!handle) return;
  Renderer* renderer = Renderer::fromHandle(handle);
  try {
    qvv::removeLiveRenderer(renderer);
  } catch (...) {
    return;  // still findable: leaked rather than freed under a finder
  }
  try {
    renderer->stop();
  } catch (...) {
    // A lock that cannot be taken: the reference still goes.
  }
  renderer->release();
}

QVV_EXPORT int32_t qvv_renderer_send(qvv_renderer* handle, const void* command) {
  if (!handle || !command) return -1;
  return guarded(-1, [&] { return Renderer::fromHandle(handle)->send(bytes(command)); });
}

QVV_EXPORT int32_t qvv_renderer_poll_event(qvv_renderer* handle, void* event) {
  if (!handle || !event) return -1;
  return guarded(-1, [&] { return Renderer::fromHandle(handle)->pollEvent(bytes(event)); });
}

QVV_EXPORT int32_t qvv_renderer_poll_message(qvv_renderer* handle, void* command) {
  if (!handle || !command) return -1;
  return guarded(-1, [&] { return Renderer::fromHandle(handle)->pollMessage(bytes(command)); });
}

// A null payload is not refused here; it goes on to the renderer together with the capacity.
QVV_EXPORT int32_t qvv_renderer_poll_worker_event(qvv_renderer* handle, void* header, void* payload,
                                                  uint32_t capacity) {
  if (!handle || !header) return -1;
  return guarded(-1, [&] {
    return Renderer::fromHandle(handle)->pollWorkerEvent(bytes(header), bytes(payload), capacity);
  });
}

QVV_EXPORT int32_t qvv_renderer_worker_event_fd(qvv_renderer* handle) {
  if (!handle) return -1;
  return guarded(-1, [&] { return Renderer::fromHandle(handle)->workerEventFd(); });
}

QVV_EXPORT int32_t qvv_renderer_push_worker_event(qvv_renderer* handle, const void* header,
                                                  const void* payload) {
  if (!handle || !header) return -1;
  return guarded(-1, [&] {
    return Renderer::fromHandle(handle)->pushWorkerEvent(bytes(header), bytes(payload));
  });
}

// Needs no guarded wrapper, since uploadText is noexcept and turns its own exceptions into -1.
// Null items are left to it as well, because they are valid when count is 0.
QVV_EXPORT int32_t qvv_renderer_recompute_coordinates(qvv_renderer* handle,
                                                      const qvv_text_upload_item* items,
                                                      uint32_t count) {
  if (!handle) return -1;
  return qvv::uploadText(*Renderer::fromHandle(handle), items, count);
}

QVV_EXPORT int32_t qvv_renderer_get_stage(qvv_renderer* handle, void* stage) {
  if (!handle || !stage) return -1;
  return guarded(-1, [&] { return Renderer::fromHandle(handle)->getStage(bytes(stage)); });
}

// The samples go into a ring that has no lock and is read by the stage engine, so this call
// belongs on the render thread.
QVV_EXPORT int32_t qvv_renderer_push_pcm(qvv_renderer* handle, const float* samples, uint32_t count,
                                         float sample_rate) {
  if (!handle || !samples) return -1;
  return Renderer::fromHandle(handle)->pushPcm(samples, count, sample_rate);
}

QVV_EXPORT int32_t qvv_renderer_set_max_fps(qvv_renderer* handle, uint32_t fps) {
  if (!handle) return -1;
  return Renderer::fromHandle(handle)->setMaxFps(fps);
}

// A null handle gets the default of 60. The stored value is a lone atomic read without a lock, so
// any thread may ask for it.
QVV_EXPORT uint32_t qvv_renderer_get_max_fps(qvv_renderer* handle) {
  if (!handle) return Renderer::kDefaultFps;
  return Renderer::fromHandle(handle)->maxFps();
}

QVV_EXPORT int32_t qvv_renderer_set_power_state(qvv_renderer* handle, uint32_t state) {
  if (!handle) return -1;
  return Renderer::fromHandle(handle)->setPowerState(state);
}

// 1,000,000 / 60 is about 16666.7, so a null handle gets the rounded interval of the default 60
// frames per second.
QVV_EXPORT uint32_t qvv_renderer_frame_interval_micros(qvv_renderer* handle) {
  if (!handle) return 16667;
  return Renderer::fromHandle(handle)->frameIntervalMicros();
}

// From here on failure is 0 rather than -1, so the null check and guarded both give 0.
QVV_EXPORT int32_t qvv_renderer_set_texture_id(qvv_renderer* handle, int64_t texture_id) {
  if (!handle) return 0;
  return guarded(0, [&] { return Renderer::fromHandle(handle)->setTextureId(texture_id); });
}

QVV_EXPORT int32_t qvv_renderer_report_fallback(qvv_renderer* handle, uint32_t backend_id,
                                                uint32_t reason) {
  if (!handle) return 0;
  return guarded(0,
                 [&] { return Renderer::fromHandle(handle)->reportFallback(backend_id, reason); });
}

QVV_EXPORT int32_t qvv_renderer_report_backend_loss(qvv_renderer* handle, uint32_t backend_id,
                                                    uint32_t restored) {
  if (!handle) return 0;
  return guarded(
      0, [&] { return Renderer::fromHandle(handle)->reportBackendLoss(backend_id, restored); });
}

QVV_EXPORT int32_t qvv_renderer_report_frame_metrics(qvv_renderer* handle, uint64_t frame_micros,
                                                     uint64_t skipped_frames) {
  if (!handle) return 0;
  return guarded(0, [&] {
    return Renderer::fromHandle(handle)->reportFrameMetrics(frame_micros, skipped_frames);
  });
}

}  // extern "C"
