/* The renderer library's C interface (version 8): renderer objects behind
 * the qvv_renderer_ functions and the records that cross by value. Every
 * record is little-endian and begins with a u32 size that the receiver
 * checks against its minimum. Results: 1 done, 0 nothing to do or refused,
 * -1 bad argument or null handle, -2 the caller's buffer is too small. */
#ifndef QVV_RENDERER_H
#define QVV_RENDERER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QVV_EXPORT __attribute__((visibility("default")))
#else
#define QVV_EXPORT
#endif

#ifdef __cplusplus
#define QVV_STATIC_ASSERT(cond, what) static_assert(cond, what)
extern "C" {
#else
#define QVV_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#define QVV_RENDERER_ABI_VERSION 8u

typedef struct qvv_renderer qvv_renderer;

#pragma pack(push, 1)

/* 48 bytes: size, type, then the type's payload (unused bytes zero). */
typedef struct qvv_command_record {
  uint32_t size;
  uint32_t type;
  uint8_t payload[40];
} qvv_command_record;

/* 24 bytes. */
typedef struct qvv_event_record {
  uint32_t size;
  uint32_t type;
  uint64_t first;
  uint64_t second;
} qvv_event_record;

/* 40 bytes, followed by payload_length bytes of payload. */
typedef struct qvv_worker_event_header {
  uint32_t size;
  uint32_t type;
  int32_t first;
  int32_t second;
  double value;
  uint64_t second_value;
  uint32_t payload_kind; /* 0 none, 1 UTF-8 text, 2 f32 array */
  uint32_t payload_length;
} qvv_worker_event_header;

/* 24 bytes. */
typedef struct qvv_stage_record {
  uint32_t size;
  uint32_t configured;
  uint32_t hidden;
  float width;
  float height;
  float pixel_ratio;
} qvv_stage_record;

/* One sentence of a text upload, 32 bytes. */
typedef struct qvv_text_upload_item {
  const void* points; /* point_count 12-byte qvv_text_point records */
  uint32_t point_count;
  uint32_t padding0;
  const int32_t* char_word_ids;
  uint32_t id_count;
  uint32_t padding1;
} qvv_text_upload_item;

/* 12 bytes. */
typedef struct qvv_text_point {
  float x;
  float y;
  int32_t char_index;
} qvv_text_point;

#pragma pack(pop)

QVV_STATIC_ASSERT(sizeof(qvv_command_record) == 48, "command record");
QVV_STATIC_ASSERT(offsetof(qvv_command_record, type) == 4, "command type");
QVV_STATIC_ASSERT(offsetof(qvv_command_record, payload) == 8, "command payload");
QVV_STATIC_ASSERT(sizeof(qvv_event_record) == 24, "event record");
QVV_STATIC_ASSERT(offsetof(qvv_event_record, type) == 4, "event type");
QVV_STATIC_ASSERT(offsetof(qvv_event_record, first) == 8, "event first");
QVV_STATIC_ASSERT(offsetof(qvv_event_record, second) == 16, "event second");
QVV_STATIC_ASSERT(sizeof(qvv_worker_event_header) == 40, "worker header");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, type) == 4, "worker type");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, first) == 8, "worker first");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, second) == 12, "worker second");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, value) == 16, "worker value");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, second_value) == 24, "worker second value");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, payload_kind) == 32, "worker payload kind");
QVV_STATIC_ASSERT(offsetof(qvv_worker_event_header, payload_length) == 36, "worker length");
QVV_STATIC_ASSERT(sizeof(qvv_stage_record) == 24, "stage record");
QVV_STATIC_ASSERT(offsetof(qvv_stage_record, configured) == 4, "stage configured");
QVV_STATIC_ASSERT(offsetof(qvv_stage_record, hidden) == 8, "stage hidden");
QVV_STATIC_ASSERT(offsetof(qvv_stage_record, width) == 12, "stage width");
QVV_STATIC_ASSERT(offsetof(qvv_stage_record, height) == 16, "stage height");
QVV_STATIC_ASSERT(offsetof(qvv_stage_record, pixel_ratio) == 20, "stage ratio");
QVV_STATIC_ASSERT(sizeof(qvv_text_upload_item) == 32, "upload item");
QVV_STATIC_ASSERT(offsetof(qvv_text_upload_item, point_count) == 8, "upload point count");
QVV_STATIC_ASSERT(offsetof(qvv_text_upload_item, char_word_ids) == 16, "upload ids");
QVV_STATIC_ASSERT(offsetof(qvv_text_upload_item, id_count) == 24, "upload id count");
QVV_STATIC_ASSERT(sizeof(qvv_text_point) == 12, "text point");
QVV_STATIC_ASSERT(offsetof(qvv_text_point, y) == 4, "text point y");
QVV_STATIC_ASSERT(offsetof(qvv_text_point, char_index) == 8, "text point index");

QVV_EXPORT uint32_t qvv_renderer_abi_version(void);
QVV_EXPORT qvv_renderer* qvv_renderer_create(uint32_t reserved);
/* Stops the renderer and drops the caller's reference; whoever else holds
 * it keeps it alive and sees it stopped. */
QVV_EXPORT void qvv_renderer_destroy(qvv_renderer* renderer);
QVV_EXPORT int32_t qvv_renderer_send(qvv_renderer* renderer, const void* command);
QVV_EXPORT int32_t qvv_renderer_poll_event(qvv_renderer* renderer, void* event);
QVV_EXPORT int32_t qvv_renderer_poll_message(qvv_renderer* renderer, void* command);
QVV_EXPORT int32_t qvv_renderer_poll_worker_event(qvv_renderer* renderer, void* header,
                                                  void* payload, uint32_t capacity);
/* An eventfd that becomes readable when a worker event goes into an empty
 * queue: the reader reads its counter back to zero, then polls until no
 * event is left. Made at the first call and closed with the renderer (the
 * caller stops watching it before its destroy); -1 when none could be made. */
QVV_EXPORT int32_t qvv_renderer_worker_event_fd(qvv_renderer* renderer);
QVV_EXPORT int32_t qvv_renderer_push_worker_event(qvv_renderer* renderer, const void* header,
                                                  const void* payload);
QVV_EXPORT int32_t qvv_renderer_recompute_coordinates(qvv_renderer* renderer,
                                                      const qvv_text_upload_item* items,
                                                      uint32_t count);
QVV_EXPORT int32_t qvv_renderer_get_stage(qvv_renderer* renderer, void* stage);
QVV_EXPORT int32_t qvv_renderer_push_pcm(qvv_renderer* renderer, const float* samples,
                                         uint32_t count, float sample_rate);
QVV_EXPORT int32_t qvv_renderer_set_max_fps(qvv_renderer* renderer, uint32_t fps);
QVV_EXPORT uint32_t qvv_renderer_get_max_fps(qvv_renderer* renderer);
QVV_EXPORT int32_t qvv_renderer_set_power_state(qvv_renderer* renderer, uint32_t state);
QVV_EXPORT uint32_t qvv_renderer_frame_interval_micros(qvv_renderer* renderer);
QVV_EXPORT int32_t qvv_renderer_set_texture_id(qvv_renderer* renderer, int64_t texture_id);
QVV_EXPORT int32_t qvv_renderer_report_fallback(qvv_renderer* renderer, uint32_t backend_id,
                                                uint32_t reason);
QVV_EXPORT int32_t qvv_renderer_report_backend_loss(qvv_renderer* renderer, uint32_t backend_id,
                                                    uint32_t restored);
QVV_EXPORT int32_t qvv_renderer_report_frame_metrics(qvv_renderer* renderer, uint64_t frame_micros,
                                                     uint64_t skipped_frames);

#ifdef __cplusplus
}
#endif

#endif
