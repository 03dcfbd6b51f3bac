/* The stage engine's C interface: an engine draws a renderer's stage into a
 * target framebuffer once a frame on the thread whose GL kit device it was
 * created with. One engine per process at a time. */
#ifndef QVV_ENGINE_H
#define QVV_ENGINE_H

#include "visualizer_plugin/renderer/qvv_renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvv_engine qvv_engine;

#pragma pack(push, 1)

/* 16 bytes: read once, when the engine builds its stage. */
typedef struct qvv_engine_config {
  uint32_t size;
  uint32_t mobile_profile; /* non-zero: the reduced quality profile */
  uint32_t fixed_seed;     /* non-zero: the stage's random source starts at seed */
  uint32_t seed;
} qvv_engine_config;

/* 32 bytes. On Linux device is the GL kit's qv::gfx::Device, current on the
 * calling thread; context and reserved are not read. */
typedef struct qvv_engine_desc {
  uint32_t size;
  uint32_t reserved0;
  void* device;
  void* context;
  void* reserved;
} qvv_engine_desc;

/* 40 bytes. On Linux the frame goes into the GL framebuffer named at +32
 * (0 is refused); the view pointer at +16 is not read. */
typedef struct qvv_engine_target {
  uint32_t size;
  int32_t width;
  int32_t height;
  int32_t color_format; /* 2 RGBA 8-bit, anything else BGRA 8-bit */
  void* render_target_view;
  void* reserved_texture;
  uint32_t framebuffer;
  uint32_t reserved1;
} qvv_engine_target;

#pragma pack(pop)

QVV_STATIC_ASSERT(sizeof(qvv_engine_config) == 16, "engine config");
QVV_STATIC_ASSERT(offsetof(qvv_engine_config, mobile_profile) == 4, "config mobile");
QVV_STATIC_ASSERT(offsetof(qvv_engine_config, fixed_seed) == 8, "config fixed seed");
QVV_STATIC_ASSERT(offsetof(qvv_engine_config, seed) == 12, "config seed");
QVV_STATIC_ASSERT(sizeof(qvv_engine_desc) == 32, "engine desc");
QVV_STATIC_ASSERT(offsetof(qvv_engine_desc, device) == 8, "desc device");
QVV_STATIC_ASSERT(offsetof(qvv_engine_desc, context) == 16, "desc context");
QVV_STATIC_ASSERT(offsetof(qvv_engine_desc, reserved) == 24, "desc reserved");
QVV_STATIC_ASSERT(sizeof(qvv_engine_target) == 40, "engine target");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, width) == 4, "target width");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, height) == 8, "target height");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, color_format) == 12, "target format");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, render_target_view) == 16, "target view");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, reserved_texture) == 24, "target texture");
QVV_STATIC_ASSERT(offsetof(qvv_engine_target, framebuffer) == 32, "target framebuffer");

/* 0 stored; -1 for a null engine or record, a size below 16, or once the
 * stage exists. */
QVV_EXPORT int32_t qvv_engine_configure(qvv_engine* engine, const qvv_engine_config* config);
/* Null on any failure (also while another engine is alive). */
QVV_EXPORT qvv_engine* qvv_engine_create(qvv_renderer* renderer, const qvv_engine_desc* desc);
QVV_EXPORT void qvv_engine_destroy(qvv_engine* engine);
/* 1 drawn, 0 skipped (paused or hidden), -1 bad argument, unusable target or
 * a stage that could not be built. */
QVV_EXPORT int32_t qvv_engine_render(qvv_engine* engine, const qvv_engine_target* target,
                                     double time);
QVV_EXPORT void qvv_engine_set_debug_color(qvv_engine* engine, float r, float g, float b, float a);

#ifdef __cplusplus
}
#endif

#endif
