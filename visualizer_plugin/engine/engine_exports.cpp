// The qvv_engine_ functions. No exception leaves any of them.
#include "visualizer_plugin/engine/qvv_engine.h"
#include "visualizer_plugin/engine/stage_engine.h"

using qvv::StageEngine;

extern "C" {

QVV_EXPORT int32_t qvv_engine_configure(qvv_engine* engine, const qvv_engine_config* config) {
  if (!engine || !config) return -1;
  // The call only compares and copies plain fields, so it has no catch around it.
  return StageEngine::fromHandle(engine)->configure(*config);
}

QVV_EXPORT qvv_engine* qvv_engine_create(qvv_renderer* renderer, const qvv_engine_desc* desc) {
  try {
    // A null renderer is allowed: the engine then gets no commands or room audio, and its worker
    // events are dropped.
    StageEngine* engine =
        StageEngine::create(renderer ? qvv::Renderer::fromHandle(renderer) : nullptr, desc);
    return engine ? engine->handle() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

QVV_EXPORT void qvv_engine_destroy(qvv_engine* engine) {
  if (!engine) return;
  try {
    // Destroying the engine also frees the process-wide slot, so a new one can be created only
    // after this returns.
    delete StageEngine::fromHandle(engine);
  } catch (...) {
  }
}

QVV_EXPORT int32_t qvv_engine_render(qvv_engine* engine, const qvv_engine_target* target,
                                     double time) {
  // Only null pointers are refused here; the record's size, dimensions and framebuffer are checked
  // by the engine itself.
  if (!engine || !target) return -1;
  try {
    return StageEngine::fromHandle(engine)->render(*target, time);
  } catch (...) {
    return -1;
  }
}

QVV_EXPORT void qvv_engine_set_debug_color(qvv_engine* engine, float r, float g, float b, float a) {
  if (!engine) return;
  StageEngine::fromHandle(engine)->setDebugColor(r, g, b, a);
}

}  // extern "C"
